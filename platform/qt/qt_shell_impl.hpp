/*
 * Declares the Qt shell's working parts: it owns the QApplication, one web profile, a map of
 * windows keyed by label, the tray and the shortcuts, all kept on the main thread. Shell calls
 * from other threads reach that state through the shared MainThread. run() drives the event loop
 * once, and the quit filter and the quit signals both lead to quit_requested, which raises the
 * exit events. Teardown, in run() and again in the destructor, stops MainThread before it deletes
 * windows, tray and profile.
 */
#pragma once

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QShortcut>
#include <QWebEngineProfile>
#include <map>
#include <memory>
#include <string>

#include "platform/qt/main_thread.hpp"
#include "platform/qt/qt_tray.hpp"
#include "platform/qt/qt_window.hpp"
#include "platform/qt/web_bridge.hpp"
#include "platform/shell.hpp"
#include "platform/shell_signals.hpp"

namespace platform::qt {

// Catches the application's quit request so that the shell turns it into
// its exit events instead of closing windows one by one.
class QuitFilter : public QObject {
 public:
  // Set by run() to quit_requested; while it is empty, the filter passes the quit event on
  // untouched.
  std::function<void()> on_quit;

 protected:
  // Returns true, which swallows the event, only for a quit event aimed at the application itself
  // while on_quit is set.
  bool eventFilter(QObject* watched, QEvent* event) override;
};

class QtShell : public Shell {
 public:
  QtShell(int& argc, char** argv, ShellConfig config, std::string asset_root);
  ~QtShell() override;

  const ShellConfig& config() const override { return config_; }
  int run(ShellHooks hooks) override;

  std::shared_ptr<Window> get_window(const std::string& label) override;
  Result<std::shared_ptr<Window>> build_window(const WindowConfig& config) override;
  Result<> hide_application() override;
  Result<> emit_all(const std::string& event, const std::string& payload) override;
  Result<> emit_to(const Document& document, const std::string& event,
                   const std::string& payload) override;
  Result<> emit_all_each(const std::string& event,
                         std::span<const std::string_view> payloads) override;
  Result<> tray_set_menu(std::vector<MenuEntry> menu) override;
  std::shared_ptr<TrayItem> tray_item(const std::string& id) override;
  Result<bool> tray_set_item_title(const std::string& id, std::string_view title) override;
  Result<bool> tray_set_item_selected(const std::string& id, bool selected) override;
  Result<> tray_set_title(std::string title) override;
  Result<bool> shortcut_is_registered(const std::string& accelerator) override;
  Result<> shortcut_register(const std::string& accelerator,
                             std::function<void()> handler) override;
  Result<> shortcut_unregister(const std::string& accelerator) override;
  void post(std::function<void()> work) override;
  bool on_main_thread() const override;
  Result<> open_url(const std::string& url) override;
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> app_cache_dir() override;
  Result<std::filesystem::path> resource_dir() override;

 private:
  // One per label in windows_. widget and bridge read null once Qt deletes their object, so every
  // user checks them first; handle is given to callers and may outlive the widget.
  struct WindowRecord {
    // Compared only, never used: the widget may be half destroyed.
    const QObject* key = nullptr;
    QPointer<WindowWidget> widget;
    QPointer<WebBridge> bridge;
    std::shared_ptr<QtWindow> handle;
  };

  // Main thread.
  void create_profile();
  // Fails while there is no profile (before run or after teardown) or when the label is taken; the
  // destroyed signal of the widget erases the record again.
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config);
  // Runs deliver(bridges) with every window's page bridge, on the main
  // thread: at once there, else posted, so events from a worker keep their order.
  template <class Deliver>
  void to_pages(Deliver deliver);
  void create_tray();
  bool window_event(const std::string& label, RunEvent::WindowKind kind);
  void run_event(RunEvent& event);
  void dispatch_invoke(const std::string& command, const nlohmann::json& args, InvokeAnswer answer);
  void quit_requested();
  void teardown();

  ShellConfig config_;
  std::string asset_root_;
  std::unique_ptr<QApplication> app_;
  // Shared with window handles, bridges and tray items, so a handle that outlives the shell still
  // reaches a stopped MainThread and fails instead of waiting forever.
  std::shared_ptr<MainThread> main_;
  ShellHooks hooks_;
  QuitFilter quit_filter_;
  std::unique_ptr<QuitSignals> quit_signals_;
  // Makes a second run() refuse to start.
  bool ran_ = false;
  // Lets only the first quit request raise ExitRequested and end the loop.
  bool exit_requested_ = false;

  // Main thread only.
  QWebEngineProfile* profile_ = nullptr;
  // A std::map, so labels stay sorted: this is the order in which pages get events and windows are
  // tried as shortcut hosts.
  std::map<std::string, WindowRecord> windows_;
  std::unique_ptr<Tray> tray_;
  // Keyed by the portable text of the parsed accelerator, not by the string the caller gave.
  std::map<std::string, QPointer<QShortcut>> shortcuts_;
};

}  // namespace platform::qt
