/*
 * Runs the core's test mode on a configuration file and blocks until the child process ends. The
 * child's event callback and the waiting thread share a TestRun under its mutex. Output lines are
 * gathered there, and termination stores the exit code and wakes the waiter. validate_clash_config
 * moves the same check onto the blocking threads.
 */
#include "clash/config/manager/validate.hpp"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "clash/core_program.hpp"
#include "platform/process.hpp"
#include "utils/path.hpp"

namespace app::clash::config::manager {

namespace {

using platform::process::ChildEvent;

// What a test run reports; standard error is dropped.
struct TestRun {
  std::mutex mutex;
  std::condition_variable ended_cv;
  std::string out;
  bool ended = false;
  std::optional<int> code;
};

}  // namespace

Result<> check_config_blocking(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // The error_code form of fs::status never throws, so an unreadable path is reported as missing.
  if (ec || !fs::exists(status)) return fail("config not exist");

  auto dir = utils::path::path_to_str(Path::global().clash_dir);
  if (!dir) return fail(std::move(dir.error()));
  auto file = utils::path::path_to_str(path);
  if (!file) return fail(std::move(file.error()));

  // Shared with the callback, so the record stays alive even if events arrive after this function
  // returns.
  auto run = std::make_shared<TestRun>();
  auto on_event = [run](const ChildEvent& event) {
    std::lock_guard lock(run->mutex);
    switch (event.kind) {
      case ChildEvent::Kind::Error:
        // A bad line of standard error is dropped like the others.
        if (event.stream == ChildEvent::Kind::Stderr) break;
        [[fallthrough]];
      case ChildEvent::Kind::Stdout:
        run->out += event.text;
        // Each standard output line gets a trailing newline, so the lines "a" and "b" give
        // "a\nb\n".
        run->out += '\n';
        break;
      case ChildEvent::Kind::Stderr:
        break;
      case ChildEvent::Kind::Terminated:
        run->code = event.code;
        run->ended = true;
        run->ended_cv.notify_all();
        break;
    }
  };
  auto child = platform::process::spawn_sidecar(std::string(core_program::kProgram),
                                                core_program::test_args(*dir, *file), on_event);
  if (!child) return fail(std::move(child.error()));

  std::unique_lock lock(run->mutex);
  // The predicate also covers a Terminated event that arrived before this wait started.
  run->ended_cv.wait(lock, [&] { return run->ended; });
  // An empty code never equals 0, so a run that ended without a code fails with its output.
  if (run->code == 0) return {};
  return fail(std::move(run->out));
}

platform::Task<Result<>> validate_clash_config(fs::path path) {
  auto work = [path = std::move(path)] { return check_config_blocking(path); };
  auto checking = platform::Runtime::global().run_blocking(std::move(work));
  try {
    co_return co_await std::move(checking);
  } catch (const std::exception& e) {
    co_return fail(e.what());
  }
}

}  // namespace app::clash::config::manager
