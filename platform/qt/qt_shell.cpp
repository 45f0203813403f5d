#include "platform/qt/qt_shell.hpp"

#include <QTimer>
#include <QWebEngineSettings>
#include <filesystem>
#include <vector>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/qt/asset_scheme.hpp"
#include "platform/qt/log_target.hpp"
#include "platform/qt/qt_shell_impl.hpp"

namespace platform::qt {

namespace {

constexpr const char* kDefaultTrayIcon = "icons/icon.png";

QString to_qt(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

}  // namespace

std::unique_ptr<Shell> make_shell(int& argc, char** argv, ShellConfig config) {
  return make_shell(argc, argv, std::move(config), kEmbeddedAssetRoot);
}

std::unique_ptr<Shell> make_shell(int& argc, char** argv, ShellConfig config,
                                  std::string asset_root) {
  return std::make_unique<QtShell>(argc, argv, std::move(config), std::move(asset_root));
}

bool QuitFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && on_quit) {
    on_quit();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

QtShell::QtShell(int& argc, char** argv, ShellConfig config, std::string asset_root)
    : config_(std::move(config)), asset_root_(std::move(asset_root)) {
  if (QCoreApplication::instance() != nullptr) platform::panic("a Qt application already exists");
  // The scheme must be known before the engine starts with the application.
  register_asset_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  app_ = std::make_unique<QApplication>(argc, argv);
  QCoreApplication::setApplicationName(QString::fromStdString(config_.product_name));
  QCoreApplication::setApplicationVersion(QString::fromStdString(config_.version));
  // A tray application: closing windows never ends it.
  QApplication::setQuitOnLastWindowClosed(false);
  main_ = std::make_shared<MainThread>();
}

QtShell::~QtShell() {
  quit_signals_.reset();
  main_->stop();
  teardown();
  app_.reset();
}

int QtShell::run(ShellHooks hooks) {
  // The loop's end tears the windows down for good: the shell runs once.
  if (ran_) {
    platform::log::get(kTarget)->error("the shell has run already");
    return 1;
  }
  ran_ = true;
  hooks_ = std::move(hooks);
  // From here on a quit signal is caught; it waits until set-up is done.
  quit_signals_ = std::make_unique<QuitSignals>();
  create_profile();
  WindowConfig window = config_.window;
  if (window.title.empty()) window.title = config_.product_name;
  if (auto built = create_window(window); !built) {
    platform::log::get(kTarget)->error("{}", built.error());
  }
  create_tray();
  quit_filter_.on_quit = [this] { quit_requested(); };
  app_->installEventFilter(&quit_filter_);
  QTimer::singleShot(0, app_.get(), [this] {
    start_plugins(hooks_, AppHandle(this));
    if (hooks_.setup) hooks_.setup(AppHandle(this));
    RunEvent ready;
    ready.kind = RunEvent::Kind::Ready;
    run_event(ready);
    // The signal comes on a runtime worker: its quit request goes over to
    // the event loop, like the application's quit event.
    quit_signals_->arm([main = main_, this] { main->post([this] { quit_requested(); }); });
  });
  const int code = QApplication::exec();
  app_->removeEventFilter(&quit_filter_);
  // Before the exit event: its handler may end the process.
  stop_plugins(hooks_);
  RunEvent exit;
  exit.kind = RunEvent::Kind::Exit;
  run_event(exit);
  quit_signals_.reset();
  // Work posted from now on is dropped and its waiters let go.
  main_->stop();
  teardown();
  return code;
}

void QtShell::create_profile() {
  auto data = app_data_dir();
  auto cache = app_cache_dir();
  if (data && cache) {
    // The web engine keeps its own folders beside the application's, as the
    // system web view does, so the data directory holds only what the
    // application writes.
    const auto storage = data->parent_path() / "webkit" / config_.identifier;
    // A named profile writes its first preferences under the application's
    // standard data location before it can be given a path: for that moment
    // the location is the engine's storage folder, so no folder of the
    // engine's own appears under the data home.
    const QString name = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(
        to_qt(std::filesystem::path("webkit") / config_.identifier));
    profile_ = new QWebEngineProfile(QStringLiteral("vorabay"));
    QCoreApplication::setApplicationName(name);
    profile_->setPersistentStoragePath(to_qt(storage));
    profile_->setCachePath(to_qt(cache->parent_path() / "webkit" / config_.identifier));
  } else {
    platform::log::get(kTarget)->warn("web storage kept in memory: {}",
                                      data ? cache.error() : data.error());
    profile_ = new QWebEngineProfile();
  }
  profile_->installUrlSchemeHandler(
      kAssetScheme, new AssetSchemeHandler(QString::fromStdString(asset_root_), profile_));
  profile_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
}

Result<std::shared_ptr<Window>> QtShell::create_window(const WindowConfig& config) {
  if (profile_ == nullptr) return fail("the shell is not running");
  if (windows_.contains(config.label)) {
    return fail("a window with the label " + config.label + " already exists");
  }
  const std::string label = config.label;
  const QString title =
      QString::fromStdString(config.title.empty() ? config_.product_name : config.title);
  auto* widget = new WindowWidget(config, title, [this, label](RunEvent::WindowKind kind) {
    return window_event(label, kind);
  });
  auto* page = new QWebEnginePage(profile_, widget->view());
  auto* bridge = new WebBridge(
      page, main_,
      [this](const std::string& command, const nlohmann::json& args, InvokeAnswer answer) {
        dispatch_invoke(command, args, std::move(answer));
      });
  install_bridge(page, bridge);
  widget->view()->setPage(page);
  auto handle = std::make_shared<QtWindow>(label, QPointer<WindowWidget>(widget), main_);
  windows_[label] = WindowRecord{widget, widget, bridge, handle};
  QObject::connect(widget, &QObject::destroyed, app_.get(), [this, label](QObject* gone) {
    // A rebuilt window of the same label keeps its record.
    if (auto it = windows_.find(label); it != windows_.end() && it->second.key == gone) {
      windows_.erase(it);
    }
  });
  page->load(content_url(QString::fromStdString(config.url)));
  if (config.visible) widget->show();
  return std::shared_ptr<Window>(handle);
}

void QtShell::create_tray() {
  QString icon;
  const std::string relative = config_.tray_icon.empty() ? kDefaultTrayIcon : config_.tray_icon;
  if (auto dir = resource_dir()) {
    const auto path = resolve_resource(*dir, relative);
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
      icon = to_qt(path);
    } else {
      platform::log::get(kTarget)->warn("tray icon not found: {}", path.string());
    }
  } else {
    platform::log::get(kTarget)->warn("tray icon not found: {}", dir.error());
  }
  tray_ = std::make_unique<Tray>(icon, [this](const TrayEvent& event) {
    if (hooks_.on_tray) hooks_.on_tray(AppHandle(this), event);
  });
}

bool QtShell::window_event(const std::string& label, RunEvent::WindowKind kind) {
  RunEvent event;
  event.kind = RunEvent::Kind::Window;
  event.window_label = label;
  event.window_kind = kind;
  run_event(event);
  return kind == RunEvent::WindowKind::CloseRequested && event.prevent_close;
}

void QtShell::run_event(RunEvent& event) {
  if (hooks_.on_run_event) hooks_.on_run_event(AppHandle(this), event);
}

void QtShell::dispatch_invoke(const std::string& command, const nlohmann::json& args,
                              InvokeAnswer answer) {
  route_invoke(hooks_, command, args, std::move(answer));
}

void QtShell::quit_requested() {
  if (exit_requested_) return;
  exit_requested_ = true;
  RunEvent event;
  event.kind = RunEvent::Kind::ExitRequested;
  run_event(event);
  QCoreApplication::exit(0);
}

void QtShell::teardown() {
  std::vector<QPointer<WindowWidget>> widgets;
  widgets.reserve(windows_.size());
  for (auto& [label, record] : windows_) widgets.push_back(record.widget);
  for (auto& widget : widgets) delete widget.data();
  windows_.clear();
  shortcuts_.clear();
  tray_.reset();
  // Menus and pages handed to deleteLater go before the profile they use.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  delete profile_;
  profile_ = nullptr;
}

}  // namespace platform::qt
