#include "platform/qt/main_thread.hpp"

#include <QCoreApplication>
#include <QThread>
#include <future>

#include "platform/qt/log_target.hpp"

namespace platform::qt {

MainThread::MainThread() {
  (void)context_.with(kTarget, [](QObject*& ctx) { ctx = new QObject(); });
}

MainThread::~MainThread() {
  stop();
}

bool MainThread::on_main() const {
  auto* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void MainThread::post(std::function<void()> work) {
  (void)context_.with(kTarget, [&](QObject*& ctx) {
    // Queued on the context object: destroying it drops the work unrun.
    if (ctx != nullptr) QMetaObject::invokeMethod(ctx, std::move(work), Qt::QueuedConnection);
  });
}

bool MainThread::call(const std::function<void()>& work) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // Only the posted work holds the promise, so dropping the work breaks it.
  post([&work, done = std::move(done)] {
    work();
    done->set_value();
  });
  // Dropped work breaks the promise, which also ends the wait.
  finished.wait();
  try {
    finished.get();
    return true;
  } catch (const std::future_error&) {
    return false;
  }
}

void MainThread::stop() {
  QObject* old = nullptr;
  (void)context_.with(kTarget, [&](QObject*& ctx) { std::swap(old, ctx); });
  // Deleting the context deletes its queued calls and so releases their waiters.
  delete old;
}

}  // namespace platform::qt
