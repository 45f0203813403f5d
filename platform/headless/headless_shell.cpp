/*
 * Implements the shell and its windows entirely in process: windows, tray menu, shortcuts, emitted
 * events and opened URLs are recorded state that a caller can read back and drive.
 * HeadlessShell::run is a work loop. It starts the plug-ins, runs setup and sends Ready, then runs
 * posted work one item at a time on the calling thread until quit has set an exit code and the
 * queue is empty. set_failing makes the named operations fail with "<op> failed"; windows do the
 * same through their state's failing set and record each call's name. Each object guards its state
 * with its own mutex.
 */
#include "platform/headless/headless_shell.hpp"

#include <cmath>

namespace platform::headless {

HeadlessWindow::HeadlessWindow(std::string label, WindowState state)
    : label_(std::move(label)), state_(std::move(state)) {}

// The name is recorded before the failure check, so failed calls appear in calls as well. change
// runs under the window's lock and must not call back into this window.
Result<> HeadlessWindow::step(const std::string& op,
                              const std::function<void(WindowState&)>& change) {
  std::lock_guard lock(mutex_);
  state_.calls.push_back(op);
  if (state_.failing.contains(op)) return fail(op + " failed");
  change(state_);
  return {};
}

Result<> HeadlessWindow::show() {
  return step("show", [](WindowState& s) { s.visible = true; });
}

Result<> HeadlessWindow::hide() {
  return step("hide", [](WindowState& s) {
    s.visible = false;
    s.focused = false;
  });
}

Result<> HeadlessWindow::unminimize() {
  return step("unminimize", [](WindowState& s) { s.minimized = false; });
}

Result<> HeadlessWindow::set_focus() {
  return step("set_focus", [](WindowState& s) { s.focused = true; });
}

Result<> HeadlessWindow::center() {
  return step("center", [](WindowState& s) {
    // Without a monitor the position stays as it is, and the call still succeeds.
    if (!s.monitor) return;
    const auto& m = *s.monitor;
    // Signed arithmetic lets a window larger than its monitor get a negative offset. Example: a
    // monitor at x 0, 1920 wide, and a window 800 wide give x = 560.
    s.position.x = m.position.x +
                   (static_cast<int32_t>(m.size.width) - static_cast<int32_t>(s.size.width)) / 2;
    s.position.y = m.position.y +
                   (static_cast<int32_t>(m.size.height) - static_cast<int32_t>(s.size.height)) / 2;
  });
}

Result<bool> HeadlessWindow::is_visible() {
  bool visible = false;
  // A minimized window counts as not visible even when its visible flag is set.
  auto r = step("is_visible", [&](WindowState& s) { visible = s.visible && !s.minimized; });
  if (!r) return Error(r.error());
  return visible;
}

Result<PhysicalPosition> HeadlessWindow::outer_position() {
  PhysicalPosition p;
  auto r = step("outer_position", [&](WindowState& s) { p = s.position; });
  if (!r) return Error(r.error());
  return p;
}

Result<PhysicalSize> HeadlessWindow::outer_size() {
  PhysicalSize size;
  auto r = step("outer_size", [&](WindowState& s) { size = s.size; });
  if (!r) return Error(r.error());
  return size;
}

Result<double> HeadlessWindow::scale_factor() {
  double f = 1;
  auto r = step("scale_factor", [&](WindowState& s) { f = s.scale_factor; });
  if (!r) return Error(r.error());
  return f;
}

Result<std::optional<Monitor>> HeadlessWindow::current_monitor() {
  std::optional<Monitor> m;
  auto r = step("current_monitor", [&](WindowState& s) { m = s.monitor; });
  if (!r) return Error(r.error());
  return m;
}

Result<> HeadlessWindow::set_size(LogicalSize size) {
  return step("set_size", [size](WindowState& s) {
    // Logical sizes become physical through the scale factor, rounded half away from zero.
    // Example: 333 × 1.5 = 499.5 becomes 500.
    s.size.width = static_cast<uint32_t>(std::lround(size.width * s.scale_factor));
    s.size.height = static_cast<uint32_t>(std::lround(size.height * s.scale_factor));
  });
}

Result<> HeadlessWindow::set_position(LogicalPosition position) {
  return step("set_position", [position](WindowState& s) {
    s.position.x = static_cast<int32_t>(std::lround(position.x * s.scale_factor));
    s.position.y = static_cast<int32_t>(std::lround(position.y * s.scale_factor));
  });
}

Result<> HeadlessWindow::set_shadow(bool) {
  auto r = step("set_shadow", [](WindowState&) {});
  // set_shadow always fails, either with the configured failure or with "no native window"; the
  // call is recorded either way.
  if (!r) return r;
  return fail("no native window");
}

WindowState HeadlessWindow::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// Changes state without recording a call or checking the failing set.
void HeadlessWindow::update(const std::function<void(WindowState&)>& change) {
  std::lock_guard lock(mutex_);
  change(state_);
}

// Holds only the id and a raw pointer to the shell, so the shell must outlive it. The entry is
// looked up again on each change, so the item follows a replaced menu and fails once its id is
// gone.
class HeadlessTrayItem : public TrayItem {
 public:
  HeadlessTrayItem(HeadlessShell* shell, std::string id) : shell_(shell), id_(std::move(id)) {}
  std::string id() const override { return id_; }

  Result<> set_title(std::string title) override {
    return change([&](MenuEntry& e) { e.title = std::move(title); });
  }
  Result<> set_selected(bool selected) override {
    return change([&](MenuEntry& e) { e.selected = selected; });
  }

 private:
  Result<> change(const std::function<void(MenuEntry&)>& fn) {
    // fn runs under the shell's lock and must not call back into the shell.
    std::lock_guard lock(shell_->mutex_);
    if (!shell_->tray_menu_) return fail("tray menu not set");
    auto* e = shell_->find_item(*shell_->tray_menu_, id_);
    if (e == nullptr) return fail("menu item not found: " + id_);
    fn(*e);
    return {};
  }

  HeadlessShell* shell_;
  std::string id_;
};

// The main window is built from the config and registered under its label; main_thread_ is set
// again by run.
HeadlessShell::HeadlessShell(ShellConfig config, Directories dirs)
    : config_(std::move(config)), dirs_(std::move(dirs)), main_thread_(std::this_thread::get_id()) {
  WindowState state;
  state.resizable = config_.window.resizable;
  state.visible = config_.window.visible;
  state.url = config_.window.url;
  state.size = {static_cast<uint32_t>(config_.window.width),
                static_cast<uint32_t>(config_.window.height)};
  windows_[config_.window.label] = std::make_shared<HeadlessWindow>(config_.window.label, state);
}

HeadlessShell::~HeadlessShell() = default;

int HeadlessShell::run(ShellHooks hooks) {
  {
    std::lock_guard lock(mutex_);
    hooks_ = std::move(hooks);
    // Whichever thread runs the loop becomes the main thread for on_main_thread.
    main_thread_ = std::this_thread::get_id();
  }
  QuitSignals quit_signals;
  start_plugins(hooks_, AppHandle(this));
  if (hooks_.setup) hooks_.setup(AppHandle(this));
  RunEvent ready;
  ready.kind = RunEvent::Kind::Ready;
  if (hooks_.on_run_event) hooks_.on_run_event(AppHandle(this), ready);
  // From a runtime worker over to this loop.
  quit_signals.arm([this] { post([this] { quit_requested(); }); });
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      // Once an exit code is set, the work already queued still runs, and the loop ends only when
      // the queue is empty.
      wake_.wait(lock, [&] { return !queue_.empty() || exit_code_; });
      if (queue_.empty()) break;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Work runs without the lock, so it can post, quit or call any other method.
    work();
  }
  stop_plugins(hooks_);
  bool exit_event = false;
  int code = 0;
  {
    std::lock_guard lock(mutex_);
    exit_event = exit_event_;
    // The wait ends with an empty queue only when exit_code_ is set, so it holds a value here.
    code = *exit_code_;
  }
  // Exit follows only a quit_requested; a direct quit(code) ends the loop without it.
  if (exit_event && hooks_.on_run_event) {
    RunEvent exit;
    exit.kind = RunEvent::Kind::Exit;
    hooks_.on_run_event(AppHandle(this), exit);
  }
  return code;
}

void HeadlessShell::quit_requested() {
  {
    std::lock_guard lock(mutex_);
    // Only the first request sends ExitRequested. The hook cannot stop the exit, because quit(0)
    // follows anyway.
    if (exit_event_) return;
    exit_event_ = true;
  }
  RunEvent request;
  request.kind = RunEvent::Kind::ExitRequested;
  if (hooks_.on_run_event) hooks_.on_run_event(AppHandle(this), request);
  quit(0);
}

void HeadlessShell::quit(int code) {
  std::lock_guard lock(mutex_);
  // A later quit replaces the code, so the last one before the loop reads it wins.
  exit_code_ = code;
  wake_.notify_all();
}

std::shared_ptr<Window> HeadlessShell::get_window(const std::string& label) {
  return window(label);
}

std::shared_ptr<HeadlessWindow> HeadlessShell::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void HeadlessShell::remove_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

Result<std::shared_ptr<Window>> HeadlessShell::build_window(const WindowConfig& config) {
  // The failure check comes before anything is built. A window with the same label replaces the
  // existing one.
  if (failing("build_window")) return fail("build_window failed");
  WindowState state;
  state.resizable = config.resizable;
  state.visible = config.visible;
  state.url = config.url;
  state.size = {static_cast<uint32_t>(config.width), static_cast<uint32_t>(config.height)};
  auto w = std::make_shared<HeadlessWindow>(config.label, state);
  std::lock_guard lock(mutex_);
  windows_[config.label] = w;
  return std::shared_ptr<Window>(w);
}

Result<> HeadlessShell::hide_application() {
  if (failing("hide_application")) return fail("hide_application failed");
  std::vector<std::shared_ptr<HeadlessWindow>> all;
  {
    std::lock_guard lock(mutex_);
    hidden_ = true;
    for (auto& [_, w] : windows_) all.push_back(w);
  }
  // Windows are hidden outside the shell's lock through update, so no call is recorded and their
  // failing sets are not checked.
  for (auto& w : all) w->update([](WindowState& s) { s.visible = false; });
  return {};
}

Result<> HeadlessShell::emit_all(const std::string& event, const std::string& payload) {
  if (failing("emit_all")) return fail("emit_all failed");
  Emitted e{event, payload};
  std::vector<std::function<void(const Emitted&)>> listeners;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
    // Listeners are copied and then called unlocked, so they may emit or register; a listener
    // added meanwhile misses this event.
    listeners = emit_listeners_;
  }
  for (auto& l : listeners) l(e);
  return {};
}

Result<> HeadlessShell::emit_to(const Document& document, const std::string& event,
                                const std::string& payload) {
  // An empty document goes to everyone. Any other must equal the current document number as
  // decimal text, otherwise the event is counted as dropped and still reported as a success.
  // Example: after two reloads only "2" matches.
  if (!document.empty()) {
    std::lock_guard lock(mutex_);
    if (document != std::to_string(document_)) {
      ++dropped_;
      return {};
    }
  }
  return emit_all(event, payload);
}

void HeadlessShell::reload() {
  std::lock_guard lock(mutex_);
  // Each reload makes events addressed to earlier documents drop.
  ++document_;
}

std::size_t HeadlessShell::dropped_events() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

Result<> HeadlessShell::tray_set_menu(std::vector<MenuEntry> menu) {
  if (failing("tray_set_menu")) return fail("tray_set_menu failed");
  std::lock_guard lock(mutex_);
  tray_menu_ = std::move(menu);
  return {};
}

MenuEntry* HeadlessShell::find_item(std::vector<MenuEntry>& entries, const std::string& id) {
  for (auto& e : entries) {
    // Searches depth first and returns the first Item with the id; a submenu's own id never
    // matches.
    if (e.kind == MenuEntry::Kind::Item && e.id == id) return &e;
    if (e.kind == MenuEntry::Kind::Submenu) {
      if (auto* found = find_item(e.entries, id)) return found;
    }
  }
  return nullptr;
}

std::shared_ptr<TrayItem> HeadlessShell::tray_item(const std::string& id) {
  std::lock_guard lock(mutex_);
  // The item is checked when the handle is created, and HeadlessTrayItem checks it again on every
  // change.
  if (!tray_menu_ || find_item(*tray_menu_, id) == nullptr) return nullptr;
  return std::make_shared<HeadlessTrayItem>(this, id);
}

Result<> HeadlessShell::tray_set_title(std::string title) {
  // Has no failing check and always succeeds.
  std::lock_guard lock(mutex_);
  tray_title_ = std::move(title);
  return {};
}

Result<bool> HeadlessShell::shortcut_is_registered(const std::string& accelerator) {
  if (failing("shortcut_is_registered")) return fail("shortcut_is_registered failed");
  std::lock_guard lock(mutex_);
  return shortcuts_.contains(accelerator);
}

Result<> HeadlessShell::shortcut_register(const std::string& accelerator,
                                          std::function<void()> handler) {
  if (failing("shortcut_register")) return fail("shortcut_register failed");
  std::lock_guard lock(mutex_);
  // A duplicate accelerator fails rather than replacing the existing handler.
  if (shortcuts_.contains(accelerator)) return fail("shortcut already registered: " + accelerator);
  shortcuts_[accelerator] = std::move(handler);
  return {};
}

Result<> HeadlessShell::shortcut_unregister(const std::string& accelerator) {
  if (failing("shortcut_unregister")) return fail("shortcut_unregister failed");
  std::lock_guard lock(mutex_);
  // Unregistering an accelerator that is not registered succeeds.
  shortcuts_.erase(accelerator);
  return {};
}

void HeadlessShell::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  wake_.notify_all();
}

bool HeadlessShell::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

Result<> HeadlessShell::open_url(const std::string& url) {
  if (failing("open_url")) return fail("open_url failed");
  std::lock_guard lock(mutex_);
  opened_urls_.push_back(url);
  return {};
}

Result<std::filesystem::path> HeadlessShell::app_data_dir() {
  // An empty path means unknown and fails.
  if (dirs_.data.empty()) return fail("unknown path");
  return dirs_.data;
}

Result<std::filesystem::path> HeadlessShell::app_cache_dir() {
  if (dirs_.cache.empty()) return fail("unknown path");
  return dirs_.cache;
}

Result<std::filesystem::path> HeadlessShell::resource_dir() {
  if (dirs_.resources.empty()) return fail("unknown path");
  return dirs_.resources;
}

RunEvent HeadlessShell::send_run_event(RunEvent event) {
  auto done = std::make_shared<std::promise<RunEvent>>();
  auto result = done->get_future();
  // Blocks until the loop has run the hook, so this must not be called from the loop's own thread,
  // which would wait on itself.
  post([this, event, done]() mutable {
    if (hooks_.on_run_event) hooks_.on_run_event(AppHandle(this), event);
    done->set_value(event);
  });
  return result.get();
}

std::future<Result<nlohmann::json>> HeadlessShell::invoke(const std::string& command,
                                                          nlohmann::json args) {
  auto answer = std::make_shared<std::promise<Result<nlohmann::json>>>();
  auto result = answer->get_future();
  std::string document;
  {
    std::lock_guard lock(mutex_);
    // The document is taken at call time, so a reload before the work runs does not change which
    // document the invoke comes from.
    document = std::to_string(document_);
  }
  post([this, command, args = std::move(args), answer, document = std::move(document)] {
    // The same road as the real shell's, plug-ins included.
    InvokingDocument from(document);
    route_invoke(hooks_, command, args,
                 [answer](Result<nlohmann::json> r) { answer->set_value(std::move(r)); });
  });
  return result;
}

std::vector<Emitted> HeadlessShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void HeadlessShell::on_emit(std::function<void(const Emitted&)> listener) {
  std::lock_guard lock(mutex_);
  emit_listeners_.push_back(std::move(listener));
}

std::optional<std::vector<MenuEntry>> HeadlessShell::tray_menu() const {
  std::lock_guard lock(mutex_);
  return tray_menu_;
}

std::string HeadlessShell::tray_title() const {
  std::lock_guard lock(mutex_);
  return tray_title_;
}

void HeadlessShell::clear_tray_menu() {
  std::lock_guard lock(mutex_);
  tray_menu_.reset();
}

void HeadlessShell::click_tray(const std::string& id) {
  // The click is handled on the loop thread; whether an item with this id exists is not checked.
  post([this, id] {
    if (hooks_.on_tray)
      hooks_.on_tray(AppHandle(this), TrayEvent{TrayEvent::Kind::MenuItemClick, id});
  });
}

bool HeadlessShell::trigger_shortcut(const std::string& accelerator) {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = shortcuts_.find(accelerator);
    if (it == shortcuts_.end()) return false;
    // The handler is copied, so it still runs if it is unregistered before the loop reaches it;
    // the call returns true at once.
    handler = it->second;
  }
  post(handler);
  return true;
}

std::vector<std::string> HeadlessShell::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

bool HeadlessShell::application_hidden() const {
  std::lock_guard lock(mutex_);
  return hidden_;
}

void HeadlessShell::set_failing(const std::string& op, bool on) {
  std::lock_guard lock(mutex_);
  if (on) {
    failing_.insert(op);
  } else {
    failing_.erase(op);
  }
}

bool HeadlessShell::failing(const std::string& op) const {
  std::lock_guard lock(mutex_);
  return failing_.contains(op);
}

}  // namespace platform::headless
