#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/shell.hpp"
#include "platform/shell_signals.hpp"

namespace platform::headless {

// What a headless window holds; tests set and read it through state().
struct WindowState {
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool resizable = false;
  std::string url;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  std::optional<Monitor> monitor = Monitor{{0, 0}, {1440, 900}, 1.0};
  // Operation names ("show", "center", "set_size", ...) that fail.
  std::set<std::string> failing;
  // Every operation in the order it ran.
  std::vector<std::string> calls;
};

class HeadlessWindow : public Window {
 public:
  HeadlessWindow(std::string label, WindowState state);

  std::string label() const override { return label_; }
  Result<> show() override;
  Result<> hide() override;
  Result<> unminimize() override;
  Result<> set_focus() override;
  Result<> center() override;
  Result<bool> is_visible() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> outer_size() override;
  Result<double> scale_factor() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<> set_size(LogicalSize size) override;
  Result<> set_position(LogicalPosition position) override;
  Result<> set_shadow(bool enable) override;

  // A copy of the state, and a way to change it.
  WindowState state() const;
  void update(const std::function<void(WindowState&)>& change);

 private:
  Result<> step(const std::string& op, const std::function<void(WindowState&)>& change);

  std::string label_;
  mutable std::mutex mutex_;
  WindowState state_;
};

struct Emitted {
  std::string event;
  std::string payload;
};

struct Directories {
  std::filesystem::path data;
  std::filesystem::path cache;
  std::filesystem::path resources;
};

// An in-memory shell for tests. run() serves posted work on the calling
// thread, which counts as the main thread, until quit(). A quit signal
// after set-up is the platform's quit request, as in the Qt shell: the exit
// request event, the loop's end, then the exit event.
class HeadlessShell : public Shell {
 public:
  HeadlessShell(ShellConfig config, Directories dirs);
  ~HeadlessShell() override;

  const ShellConfig& config() const override { return config_; }
  int run(ShellHooks hooks) override;

  std::shared_ptr<Window> get_window(const std::string& label) override;
  Result<std::shared_ptr<Window>> build_window(const WindowConfig& config) override;
  Result<> hide_application() override;
  Result<> emit_all(const std::string& event, const std::string& payload) override;
  Result<> emit_to(const Document& document, const std::string& event,
                   const std::string& payload) override;
  Result<> tray_set_menu(std::vector<MenuEntry> menu) override;
  std::shared_ptr<TrayItem> tray_item(const std::string& id) override;
  Result<> tray_set_title(std::string title) override;
  Result<bool> shortcut_is_registered(const std::string& accelerator) override;
  Result<> shortcut_register(const std::string& accelerator,
                             std::function<void()> handler) override;
  Result<> shortcut_unregister(const std::string& accelerator) override;
  void post(std::function<void()> work) override;
  bool on_main_thread() const override;
  // The POSIX locale variables, unless a test set a language.
  Result<> open_url(const std::string& url) override;
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> app_cache_dir() override;
  Result<std::filesystem::path> resource_dir() override;

  // Test side; callable from any thread.
  void quit(int code);
  std::shared_ptr<HeadlessWindow> window(const std::string& label = "main");
  void remove_window(const std::string& label);
  // Delivers a run event on the main thread and returns it as the handler left it.
  RunEvent send_run_event(RunEvent event);
  // Invokes a page command on the main thread, from the current document;
  // the future holds its answer.
  std::future<Result<nlohmann::json>> invoke(const std::string& command, nlohmann::json args);
  // The page loads again: a new document, and events sent to the old one
  // are dropped (counted, never recorded).
  void reload();
  std::size_t dropped_events() const;
  std::vector<Emitted> events() const;
  // Called for every emitted event, on the emitting thread.
  void on_emit(std::function<void(const Emitted&)> listener);
  std::optional<std::vector<MenuEntry>> tray_menu() const;
  std::string tray_title() const;
  void click_tray(const std::string& id);
  // Tests only: no menu installed again.
  void clear_tray_menu();
  // Runs the handler of a registered shortcut; false when none is registered.
  bool trigger_shortcut(const std::string& accelerator);
  std::vector<std::string> opened_urls() const;
  bool application_hidden() const;
  // Simulated failures of shell calls ("hide_application", "shortcut_is_registered", ...).
  void set_failing(const std::string& op, bool failing);

  friend class HeadlessTrayItem;

 private:
  bool failing(const std::string& op) const;
  // Main thread.
  void quit_requested();
  MenuEntry* find_item(std::vector<MenuEntry>& entries, const std::string& id);

  ShellConfig config_;
  Directories dirs_;
  ShellHooks hooks_;
  std::thread::id main_thread_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
  bool exit_event_ = false;
  std::map<std::string, std::shared_ptr<HeadlessWindow>> windows_;
  std::vector<Emitted> events_;
  std::uint64_t document_ = 1;
  std::size_t dropped_ = 0;
  std::vector<std::function<void(const Emitted&)>> emit_listeners_;
  std::optional<std::vector<MenuEntry>> tray_menu_;
  std::string tray_title_;
  std::map<std::string, std::function<void()>> shortcuts_;
  std::vector<std::string> opened_urls_;
  std::set<std::string> failing_;
  bool hidden_ = false;
};

}  // namespace platform::headless
