#include "core/window.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <string_view>

#include "core/handle.hpp"
#include "enhance/setting.hpp"
#include "platform/log.hpp"

namespace app::core::window {

namespace net = boost::asio;

namespace {

constexpr std::string_view kTarget = "app::core::window";
constexpr std::string_view kLabel = "main";

// Logical pixels.
constexpr double kFitMargin = 108;
constexpr double kBottomMargin = 84;
constexpr double kTopLimit = 24;
constexpr double kLeftLimit = 0;

// Lets the shell finish creating a rebuilt window before it is shown.
constexpr auto kFinishDelay = std::chrono::milliseconds(888);

platform::log::Logger logger() {
  return platform::log::get(kTarget);
}

void log_failure(const Result<>& r, std::string_view text) {
  if (!r) logger()->error("{}", text);
}

void log_own_text(const Result<>& r) {
  if (!r) logger()->error("{}", r.error());
}

// The monitor the window is on, or nothing when it cannot be determined.
std::optional<platform::Monitor> monitor_of(platform::Window& window) {
  auto monitor = window.current_monitor();
  if (!monitor) return std::nullopt;
  return *monitor;
}

void bring_to_front(platform::Window& window) {
  log_own_text(keep_on_monitor(window));
  log_failure(window.unminimize(), "set win unminimize");
  log_failure(window.show(), "set win visible");
  log_failure(window.set_focus(), "set win focus");
}

void rebuild(platform::AppHandle handle) {
  const auto& config = handle->config();
  platform::WindowConfig wanted;
  wanted.label = std::string(kLabel);
  wanted.url = "index.html";
  wanted.visible = false;
  wanted.resizable = config.window.resizable;
  auto built = handle->build_window(wanted);
  if (!built) {
    logger()->error("failed to create window, {}", built.error());
    return;
  }
  auto& window = **built;
  log_own_text(fit_to_monitor(config, window));

  // A lock that times out is logged by the cell; the window is then centred.
  auto saved = Setting::global().with(kTarget, [](Setting& s) { return s.window_position; });
  if (saved && saved->x && saved->y) {
    log_own_text(window.set_position({*saved->x, *saved->y}));
  } else {
    log_own_text(window.center());
  }
  log_own_text(keep_on_monitor(window));
  platform::Runtime::global().spawn(finish_main_window());
}

void show_on_main(platform::AppHandle handle, bool fit) {
  auto window = handle->get_window(std::string(kLabel));
  if (!window) {
    rebuild(handle);
    return;
  }
  if (fit) {
    log_own_text(fit_to_monitor(handle->config(), *window));
    log_failure(window->center(), "set win center");
  }
  auto visible = window->is_visible();
  if (!visible) {
    logger()->error("{}", visible.error());
    return;
  }
  if (*visible) return;
  bring_to_front(*window);
}

void finish_on_main(platform::AppHandle handle) {
  auto window = handle->get_window(std::string(kLabel));
  if (!window) {
    logger()->error("failed to create window, get_window is None");
    return;
  }
  // Only a native macOS window has a shadow to turn on.
  log_failure(window->set_shadow(true), "set win shadow");
  log_failure(window->show(), "set win visible");
  log_failure(window->unminimize(), "set win unminimize");
  log_failure(window->set_focus(), "set win focus");
}

}  // namespace

void show_main_window(platform::AppHandle handle, bool fit) {
  // The single-instance route calls this on a runtime worker: the window work
  // is handed to the main thread, and the worker waits until it is done.
  handle->run_on_main([&] { show_on_main(handle, fit); });
}

platform::Task<> finish_main_window() {
  net::steady_timer timer(co_await net::this_coro::executor, kFinishDelay);
  co_await timer.async_wait(net::as_tuple(net::use_awaitable));
  auto handle = Handle::global().app_handle;
  // This runs on a runtime worker; the window is the main thread's.
  handle->run_on_main([&] { finish_on_main(handle); });
}

Result<> fit_to_monitor(const platform::ShellConfig& config, platform::Window& window) {
  auto monitor = monitor_of(window);
  if (!monitor) return {};
  const double available = monitor->size.height / monitor->scale_factor - kFitMargin;
  const double width = config.window.width;
  const double height = config.window.height;
  if (height > available) return window.set_size({width / height * available, available});
  return window.set_size({width, height});
}

Result<> keep_on_monitor(platform::Window& window) {
  auto monitor = monitor_of(window);
  if (!monitor) return {};
  auto size = window.outer_size();
  if (!size) return Error(size.error());
  auto size_scale = window.scale_factor();
  if (!size_scale) return Error(size_scale.error());
  auto position = window.outer_position();
  if (!position) return Error(position.error());
  auto position_scale = window.scale_factor();
  if (!position_scale) return Error(position_scale.error());

  const double monitor_width = monitor->size.width / monitor->scale_factor;
  const double monitor_height = monitor->size.height / monitor->scale_factor;
  const double right = monitor_width - size->width / *size_scale;
  const double bottom = monitor_height - kBottomMargin - size->height / *size_scale;
  // The upper limit wins: a window larger than the monitor gets a negative coordinate.
  const double x = std::min(right, std::max(position->x / *position_scale, kLeftLimit));
  const double y = std::min(bottom, std::max(position->y / *position_scale, kTopLimit));
  return window.set_position({x, y});
}

}  // namespace app::core::window
