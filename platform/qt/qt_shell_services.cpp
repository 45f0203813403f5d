/*
 * Implements the Shell calls that callers may make from any thread. A call that reads or changes
 * windows, tray or shortcuts runs its body through MainThread::run, which runs at once on the main
 * thread and otherwise waits until the loop has run it, failing once the loop has stopped. Event
 * delivery posts instead and does not wait, through to_pages. Accelerators are parsed on the
 * calling thread, and their portable text keys the shortcut map.
 */
#include <QDesktopServices>
#include <QUrl>
#include <vector>

#include "platform/qt/accelerator.hpp"
#include "platform/qt/qt_shell_impl.hpp"

namespace platform::qt {

namespace {

// Gives the same key that shortcut_register stores, so lookups and removals match it; a parse
// error is passed on.
Result<std::string> shortcut_key(const std::string& accelerator) {
  auto keys = parse_accelerator(accelerator);
  if (!keys) return Error(keys.error());
  return keys->toString(QKeySequence::PortableText).toStdString();
}

}  // namespace

std::shared_ptr<Window> QtShell::get_window(const std::string& label) {
  auto found = main_->run([&]() -> Result<std::shared_ptr<Window>> {
    auto it = windows_.find(label);
    // A record can outlast its widget until the destroyed handler erases it, so a dead widget
    // counts as no window.
    if (it == windows_.end() || !it->second.widget) return std::shared_ptr<Window>();
    return std::shared_ptr<Window>(it->second.handle);
  });
  // Null for an unknown label and also when the event loop no longer runs.
  return found ? *found : nullptr;
}

Result<std::shared_ptr<Window>> QtShell::build_window(const WindowConfig& config) {
  return main_->run([&] { return create_window(config); });
}

Result<> QtShell::hide_application() {
  return main_->run([&]() -> Result<> {
    for (auto& [label, record] : windows_) {
      // Hidden, not closed: the windows stay in windows_ and can be shown again.
      if (record.widget) record.widget->hide();
    }
    return {};
  });
}

Result<> QtShell::emit_all(const std::string& event, const std::string& payload) {
  return emit_to(Document(), event, payload);
}

template <class Deliver>
void QtShell::to_pages(Deliver deliver) {
  // The bridges are gathered when run executes, not when to_pages is called, so a window built in
  // between also gets the event. Posted work is dropped after stop(), and the emit still reports
  // success.
  auto run = [this, deliver = std::move(deliver)] {
    std::vector<QPointer<WebBridge>> bridges;
    bridges.reserve(windows_.size());
    for (auto& [label, record] : windows_) bridges.push_back(record.bridge);
    deliver(bridges);
  };
  if (main_->on_main()) {
    run();
  } else {
    main_->post(std::move(run));
  }
}

Result<> QtShell::emit_to(const Document& document, const std::string& event,
                          const std::string& payload) {
  // Converted on the caller's thread and captured by value, so the posted work holds its own
  // copies after the caller returns.
  to_pages([name = QString::fromStdString(event), data = QString::fromStdString(payload),
            target = QString::fromStdString(document)](const auto& bridges) {
    for (const auto& bridge : bridges) {
      if (bridge) bridge->deliver(name, data, target);
    }
  });
  return {};
}

Result<> QtShell::emit_all_each(const std::string& event,
                                std::span<const std::string_view> payloads) {
  // The views may end before the posted work runs, so each payload is copied into a QString here.
  std::vector<QString> data;
  data.reserve(payloads.size());
  for (auto payload : payloads) {
    data.push_back(QString::fromUtf8(payload.data(), static_cast<qsizetype>(payload.size())));
  }
  // One hop for the lot; each payload still reaches the page as an event of its own.
  to_pages([name = QString::fromStdString(event), data = std::move(data)](const auto& bridges) {
    // Payload first, then page: each page gets the payloads in the order given.
    for (const auto& payload : data) {
      for (const auto& bridge : bridges) {
        if (bridge) bridge->deliver(name, payload, QString());
      }
    }
  });
  return {};
}

Result<> QtShell::tray_set_menu(std::vector<MenuEntry> menu) {
  return main_->run([&]() -> Result<> {
    // The tray exists only after run() has built it and until teardown.
    if (!tray_) return fail("the tray is not ready");
    tray_->set_menu(std::move(menu));
    return {};
  });
}

std::shared_ptr<TrayItem> QtShell::tray_item(const std::string& id) {
  auto found = main_->run([&]() -> Result<std::shared_ptr<TrayItem>> {
    if (!tray_ || tray_->find(id) == nullptr) return std::shared_ptr<TrayItem>();
    // The handle holds only a QPointer to the tray, so its later calls fail as not found once the
    // tray is gone.
    return std::shared_ptr<TrayItem>(
        std::make_shared<QtTrayItem>(id, QPointer<Tray>(tray_.get()), main_));
  });
  return found ? *found : nullptr;
}

Result<bool> QtShell::tray_set_item_title(const std::string& id, std::string_view title) {
  // An unknown id or a missing tray is a false value, not an error.
  return main_->run([&]() -> Result<bool> { return tray_ && tray_->set_title(id, title); });
}

Result<bool> QtShell::tray_set_item_selected(const std::string& id, bool selected) {
  return main_->run([&]() -> Result<bool> { return tray_ && tray_->set_selected(id, selected); });
}

Result<> QtShell::tray_set_title(std::string title) {
  return main_->run([&]() -> Result<> {
    if (!tray_) return fail("the tray is not ready");
    tray_->set_tooltip(QString::fromStdString(title));
    return {};
  });
}

Result<bool> QtShell::shortcut_is_registered(const std::string& accelerator) {
  auto key = shortcut_key(accelerator);
  if (!key) return Error(key.error());
  return main_->run([&]() -> Result<bool> {
    // The entry may be stale: its QShortcut went with its host window.
    auto it = shortcuts_.find(*key);
    if (it == shortcuts_.end()) return false;
    if (it->second) return true;
    // Its window is gone, and the shortcut with it.
    shortcuts_.erase(it);
    return false;
  });
}

Result<> QtShell::shortcut_register(const std::string& accelerator, std::function<void()> handler) {
  auto keys = parse_accelerator(accelerator);
  if (!keys) return Error(keys.error());
  const std::string key = keys->toString(QKeySequence::PortableText).toStdString();
  return main_->run([&]() -> Result<> {
    // A stale entry does not block the new shortcut; the assignment below replaces it.
    if (auto it = shortcuts_.find(key); it != shortcuts_.end() && it->second) {
      return fail("shortcut already registered: " + accelerator);
    }
    // The window labelled "main" holds the shortcut if it is alive; otherwise the first live
    // widget in label order does, and the loop goes on past dead ones.
    QWidget* host = nullptr;
    if (auto it = windows_.find("main"); it != windows_.end() && it->second.widget) {
      host = it->second.widget;
    }
    for (auto it = windows_.begin(); host == nullptr && it != windows_.end(); ++it) {
      host = it->second.widget;
    }
    if (host == nullptr) return fail("no window to hold the shortcut " + accelerator);
    auto* shortcut = new QShortcut(*keys, host);
    // Fires while any window of the application is active; the host only decides its lifetime, and
    // its deletion turns the map entry stale.
    shortcut->setContext(Qt::ApplicationShortcut);
    shortcut->setAutoRepeat(false);
    // The shortcut is the context object, so the connection and the handler end with it.
    QObject::connect(shortcut, &QShortcut::activated, shortcut, [handler = std::move(handler)] {
      if (handler) handler();
    });
    shortcuts_[key] = shortcut;
    return {};
  });
}

Result<> QtShell::shortcut_unregister(const std::string& accelerator) {
  auto key = shortcut_key(accelerator);
  if (!key) return Error(key.error());
  return main_->run([&]() -> Result<> {
    // An accelerator that was never registered succeeds without change.
    if (auto it = shortcuts_.find(*key); it != shortcuts_.end()) {
      // Its own handler may be the caller: let the activation finish first.
      if (it->second) {
        it->second->setEnabled(false);
        it->second->deleteLater();
      }
      shortcuts_.erase(it);
    }
    return {};
  });
}

void QtShell::post(std::function<void()> work) {
  main_->post(std::move(work));
}

bool QtShell::on_main_thread() const {
  return main_->on_main();
}

Result<> QtShell::open_url(const std::string& url) {
  // Checked on the calling thread before the hop; a relative URL such as docs/readme fails here.
  const QUrl target(QString::fromStdString(url), QUrl::StrictMode);
  if (!target.isValid() || target.isRelative()) return fail("invalid url: " + url);
  return main_->run([&]() -> Result<> {
    if (!QDesktopServices::openUrl(target)) return fail("failed to open " + url);
    return {};
  });
}

// Derived from the identifier alone, with no hop to the main thread.
Result<std::filesystem::path> QtShell::app_data_dir() {
  return xdg_data_dir(config_.identifier);
}

Result<std::filesystem::path> QtShell::app_cache_dir() {
  return xdg_cache_dir(config_.identifier);
}

Result<std::filesystem::path> QtShell::resource_dir() {
  return bundle_resource_dir();
}

}  // namespace platform::qt
