#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform {

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  double width = 375;
  double height = 778;
  bool resizable = false;
  bool visible = false;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  std::string tray_icon;
};

// A window of the page. Calls may come from any thread; the shell carries
// them out on its event loop and waits for the outcome.
class Window {
 public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;
  virtual Result<> show() = 0;
  virtual Result<> hide() = 0;
  virtual Result<> unminimize() = 0;
  virtual Result<> set_focus() = 0;
  virtual Result<> center() = 0;
  // Shown and not minimised.
  virtual Result<bool> is_visible() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  // Content size, logical pixels.
  virtual Result<> set_size(LogicalSize size) = 0;
  // Outer top-left corner, logical pixels.
  virtual Result<> set_position(LogicalPosition position) = 0;
  // The native macOS window's shadow; fails where there is no such window.
  virtual Result<> set_shadow(bool enable) = 0;
};

// The tray's menu model: items are found again by id.
struct MenuEntry {
  enum class Kind { Item, Separator, Submenu };

  Kind kind = Kind::Item;
  std::string id;
  std::string title;
  bool enabled = true;
  bool selected = false;
  std::optional<std::string> accelerator;
  std::vector<MenuEntry> entries;

  static MenuEntry item(std::string id, std::string title, bool selected = false,
                        std::optional<std::string> accelerator = std::nullopt);
  static MenuEntry separator();
  static MenuEntry submenu(std::string title, std::vector<MenuEntry> entries);
};

class TrayItem {
 public:
  virtual ~TrayItem() = default;
  virtual std::string id() const = 0;
  virtual Result<> set_title(std::string title) = 0;
  virtual Result<> set_selected(bool selected) = 0;
};

struct TrayEvent {
  enum class Kind { LeftClick, RightClick, DoubleClick, MenuItemClick };
  Kind kind = Kind::MenuItemClick;
  std::string id;
};

struct RunEvent {
  enum class Kind { Ready, Resumed, MainEventsCleared, ExitRequested, Exit, Window };
  enum class WindowKind { CloseRequested, Focused, Unfocused, Other };

  Kind kind = Kind::Ready;
  std::string window_label;
  WindowKind window_kind = WindowKind::Other;
  // Set by the handler of a close request to keep the window.
  bool prevent_close = false;
};

class Shell;

// A copyable reference to the running shell.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(Shell* shell) : shell_(shell) {}
  Shell* operator->() const { return shell_; }
  Shell& operator*() const { return *shell_; }
  explicit operator bool() const { return shell_ != nullptr; }

 private:
  Shell* shell_ = nullptr;
};

using InvokeAnswer = std::function<void(Result<nlohmann::json>)>;

// The page document that sent a command, as the shell names it; empty for
// none in particular. Events sent to a document reach that document only,
// never one loaded in its place.
using Document = std::string;

// The document whose command this thread is dispatching; empty outside a
// dispatch. A shell sets it around each page command it hands on.
const Document& invoking_document();
class InvokingDocument {
 public:
  explicit InvokingDocument(Document document);
  ~InvokingDocument();
  InvokingDocument(const InvokingDocument&) = delete;
  InvokingDocument& operator=(const InvokingDocument&) = delete;

 private:
  Document previous_;
};
using InvokeHandler =
    std::function<void(const std::string& command, const nlohmann::json& args, InvokeAnswer)>;
using SetupHandler = std::function<void(AppHandle)>;
using RunEventHandler = std::function<void(AppHandle, RunEvent&)>;
using TrayHandler = std::function<void(AppHandle, const TrayEvent&)>;

// A piece of the shell that serves the page alone. Page commands named
// "<name>.<verb>" reach it instead of the application's invoke handler.
class ShellPlugin {
 public:
  virtual ~ShellPlugin() = default;

  // The command prefix: not empty, without a dot.
  virtual std::string name() const = 0;
  // Main thread, once, when the shell's loop is ready and before set-up.
  virtual void start(AppHandle app) = 0;
  // Main thread: one command of this plug-in; verb is the part after "<name>.".
  // The answer may be given later and from any thread.
  virtual void invoke(const std::string& verb, const nlohmann::json& args, InvokeAnswer answer) = 0;
  // Main thread, once, when the loop has ended: releases what the plug-in holds.
  virtual void stop() = 0;
};

struct ShellHooks {
  SetupHandler setup;
  TrayHandler on_tray;
  InvokeHandler on_invoke;
  RunEventHandler on_run_event;
  // Started in this order, stopped in the reverse order.
  std::vector<std::shared_ptr<ShellPlugin>> plugins;
};

// The one road of a page command, for every shell: a command "<name>.<verb>"
// goes to the plug-in of that name, any other to on_invoke.
void route_invoke(const ShellHooks& hooks, const std::string& command, const nlohmann::json& args,
                  InvokeAnswer answer);
void start_plugins(const ShellHooks& hooks, AppHandle app);
void stop_plugins(const ShellHooks& hooks);

// The answer to a command that nothing serves.
std::string command_not_found(const std::string& command);

class Shell {
 public:
  virtual ~Shell() = default;

  virtual const ShellConfig& config() const = 0;

  // Runs the event loop; calls setup once it is ready. Returns when the loop ends.
  virtual int run(ShellHooks hooks) = 0;

  // Windows.
  virtual std::shared_ptr<Window> get_window(const std::string& label) = 0;
  virtual Result<std::shared_ptr<Window>> build_window(const WindowConfig& config) = 0;
  virtual Result<> hide_application() = 0;

  // Events to every window of the page; the payload reaches listeners as a string.
  virtual Result<> emit_all(const std::string& event, const std::string& payload) = 0;
  // An event for one document (an empty one: every window). A document that
  // is gone hears nothing, and that is no failure.
  virtual Result<> emit_to(const Document& document, const std::string& event,
                           const std::string& payload) {
    (void)document;
    return emit_all(event, payload);
  }

  // Events of one name to every window, one per payload and in order, handed
  // over together (the tray asks the page for hundreds of delays at once). A
  // shell that can deliver them in one step does.
  virtual Result<> emit_all_each(const std::string& event,
                                 std::span<const std::string_view> payloads);

  // Tray.
  virtual Result<> tray_set_menu(std::vector<MenuEntry> menu) = 0;
  virtual std::shared_ptr<TrayItem> tray_item(const std::string& id) = 0;
  // An item found and changed in one step: false when the installed menu has
  // no such id. A shell that can do it without making a TrayItem does.
  virtual Result<bool> tray_set_item_title(const std::string& id, std::string_view title);
  virtual Result<bool> tray_set_item_selected(const std::string& id, bool selected);
  virtual Result<> tray_set_title(std::string title) = 0;

  // Global shortcuts.
  virtual Result<bool> shortcut_is_registered(const std::string& accelerator) = 0;
  virtual Result<> shortcut_register(const std::string& accelerator,
                                     std::function<void()> handler) = 0;
  virtual Result<> shortcut_unregister(const std::string& accelerator) = 0;

  // Work on the main thread.
  virtual void post(std::function<void()> work) = 0;
  virtual bool on_main_thread() const = 0;
  // Runs work on the main thread and waits for it; runs it in place when
  // called there already.
  void run_on_main(const std::function<void()>& work);

  // Opener and directories.
  virtual Result<> open_url(const std::string& url) = 0;
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  virtual Result<std::filesystem::path> app_cache_dir() = 0;
  virtual Result<std::filesystem::path> resource_dir() = 0;
};

// The configured resource path resolved the way the bundle lays it out:
// ".." becomes "_up_", a root "_root_", "." nothing.
std::filesystem::path resolve_resource(const std::filesystem::path& resource_dir,
                                       const std::filesystem::path& relative);

// Linux places of the macOS directories.
Result<std::filesystem::path> xdg_data_dir(const std::string& identifier);
Result<std::filesystem::path> xdg_cache_dir(const std::string& identifier);
// "../Resources" beside the running executable, made canonical.
Result<std::filesystem::path> bundle_resource_dir();
Result<std::filesystem::path> executable_dir();

}  // namespace platform
