/*
 * Keeps one process-wide record of what the shell reports (invokes, run events and tray events),
 * plus parked invoke answers and the labels whose close is refused, all behind one mutex. Each
 * record call appends under the lock and wakes waiters through the condition variable. Readers
 * return copies, so a test can scan them without holding the lock. page_eval starts an async body
 * in a page that stores its outcome under a fresh key, then polls that key; run_js posts each
 * JavaScript round through the shell and waits on a future.
 */
#include "qtshell_harness.hpp"

#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <thread>

namespace qtshell_test {

// A function-local static, built on first use and shared by every test in the process.
Harness& harness() {
  static Harness instance;
  return instance;
}

// The notify wakes wait_until at once instead of at its next 20 ms check.
void Harness::record_invoke(Invoke invoke) {
  std::lock_guard lock(mutex_);
  invokes_.push_back(std::move(invoke));
  changed_.notify_all();
}

void Harness::record_run_event(const platform::RunEvent& event) {
  std::lock_guard lock(mutex_);
  run_events_.push_back(event);
  changed_.notify_all();
}

void Harness::record_tray(const platform::TrayEvent& event) {
  std::lock_guard lock(mutex_);
  tray_events_.push_back(event);
  changed_.notify_all();
}

// Returns a copy so the caller can iterate without the lock while other threads keep recording.
std::vector<Invoke> Harness::invokes() {
  std::lock_guard lock(mutex_);
  return invokes_;
}

std::vector<platform::RunEvent> Harness::run_events() {
  std::lock_guard lock(mutex_);
  return run_events_;
}

std::vector<platform::TrayEvent> Harness::tray_events() {
  std::lock_guard lock(mutex_);
  return tray_events_;
}

// The invoke log is left alone here, so invoke counts cover every test run so far.
void Harness::clear_events() {
  std::lock_guard lock(mutex_);
  run_events_.clear();
  tray_events_.clear();
}

// pred runs without the lock because it usually calls invokes(), which locks the same
// non-recursive mutex. Each wait is capped at 20 ms, so conditions that no notify signals, such as
// a page title, are still rechecked.
bool Harness::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

void Harness::hold(platform::InvokeAnswer answer) {
  std::lock_guard lock(mutex_);
  held_.push_back(std::move(answer));
  changed_.notify_all();
}

// Answers leave in the order hold received them; nullopt when none is parked.
std::optional<platform::InvokeAnswer> Harness::take_held() {
  std::lock_guard lock(mutex_);
  if (held_.empty()) return std::nullopt;
  auto answer = std::move(held_.front());
  held_.erase(held_.begin());
  return answer;
}

void Harness::set_prevent_close(const std::string& label, bool prevent) {
  std::lock_guard lock(mutex_);
  // Erasing first keeps each label in the list at most once, however often this is called.
  std::erase(prevent_close_, label);
  if (prevent) prevent_close_.push_back(label);
}

bool Harness::prevents_close(const std::string& label) {
  std::lock_guard lock(mutex_);
  return std::ranges::find(prevent_close_, label) != prevent_close_.end();
}

namespace {

QWebEngineView* find_view(const std::string& label) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QString::fromStdString(label)) {
      // The first top-level widget whose objectName equals the label is the window; its view is
      // returned, or nullptr if it has none.
      return widget->findChild<QWebEngineView*>();
    }
  }
  return nullptr;
}

// One runJavaScript round; nullopt when the window is missing or no answer came.
std::optional<std::string> run_js(const std::string& label, const std::string& code) {
  // The promise and the flag are shared because the posted lambda and the JavaScript callback can
  // outlive this call once its 5 s wait gives up. The flag lets only the first path set the value,
  // since a second set_value would throw.
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = promise->get_future();
  auto settled = std::make_shared<std::atomic<bool>>(false);
  harness().shell->post([=] {
    QWebEngineView* view = find_view(label);
    if (view == nullptr) {
      if (!settled->exchange(true)) promise->set_value(std::nullopt);
      return;
    }
    view->page()->runJavaScript(QString::fromStdString(code), [=](const QVariant& value) {
      if (settled->exchange(true)) return;
      // A non-string result becomes an empty string, so callers only ever compare strings.
      if (value.typeId() == QMetaType::QString) {
        promise->set_value(value.toString().toStdString());
      } else {
        promise->set_value(std::string());
      }
    });
  });
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace

nlohmann::json page_eval(const std::string& label, const std::string& body,
                         std::chrono::milliseconds timeout) {
  // Each call gets its own key, so overlapping evaluations in one page never read each other's
  // result.
  static std::atomic<int> next{1};
  const std::string key = std::to_string(next++);
  // The wrapper sets the key to '' and runs body as an async function, returning 'started' before
  // it settles. For example, body "return 1;" later leaves '{"ok":1}' under the key, while
  // undefined is stored as null and a throw as {err: String(e)}.
  const std::string start =
      "(function () { window.__t = window.__t || {}; window.__t['" + key +
      "'] = ''; (async () => {\n" + body + "\n})().then(v => { window.__t['" + key +
      "'] = JSON.stringify({ok: v === undefined ? null : v}); }, e => { "
      "window.__t['" +
      key + "'] = JSON.stringify({err: String(e)}); }); return 'started'; })()";
  if (run_js(label, start) != std::optional<std::string>("started")) {
    return {{"err", "the script did not start in " + label}};
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = run_js(label, "(window.__t && window.__t['" + key + "']) || ''");
    // An empty value means the body is still running, so it polls every 20 ms until the deadline.
    if (value && !value->empty()) return nlohmann::json::parse(*value);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {{"err", "timed out in " + label}};
}

bool wait_title(const std::string& label, const std::string& title) {
  return harness().wait_until([&] {
    // The readyState check keeps the title of a half-loaded document from matching.
    return run_js(label, "document.readyState === 'complete' ? document.title : ''") == title;
  });
}

bool wait_page_ready(const std::string& page) {
  return harness().wait_until(
      [&] {
        // Any "ready" from this page counts, including one from an earlier document, so after the
        // first load this returns at once.
        for (const auto& invoke : harness().invokes()) {
          if (invoke.command == "ready" && invoke.args.value("page", "") == page) return true;
        }
        return false;
      },
      std::chrono::seconds(90));
}

}  // namespace qtshell_test
