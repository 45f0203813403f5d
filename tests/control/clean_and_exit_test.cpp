// "native::util::app::cleanAndExit" ends the process with status 0 without
// answering; the child of a death test does it, the parent reads what it left.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include "clash/core/core_manager.hpp"
#include "control_harness.hpp"
#include "fake_commands.hpp"
#include "temp_dir.hpp"
#include "utils/path.hpp"

namespace {

namespace fs = std::filesystem;

class CleanAndExit : public test::Control {};

// Gone, or a zombie waiting for its new parent.
bool ended(int pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Runs in the death test's child: a running core, then the exit call.
void start_and_exit(const fs::path& dir) {
  test::put_fakes_first_on_path();
  test::FakeCommands fakes(dir / "state");
  auto& shell = test::control_shell();
  shell.on_emit([dir](const platform::headless::Emitted& e) {
    std::ofstream(dir / "events", std::ios::app) << e.event << ' ' << e.payload << '\n';
  });
  auto& manager = app::clash::core::CoreManager::global();
  test::write_file(app::Path::global().clash_config_path, "mixed-port: 0\n");
  if (!manager.start_core()) std::_Exit(3);
  std::ofstream(dir / "pid") << *manager.sidecar_pid();
  auto answer = shell.invoke(
      "js_interface",
      {{"wrapper", R"({"callbackId":4242,"name":"native::util::app::cleanAndExit"})"}});
  answer.wait_for(std::chrono::seconds(30));
  std::_Exit(4);
}

TEST_F(CleanAndExit, EndsWithStatusZeroAndNoAnswer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this body again from the start: it finds the parent's folder.
  test::TempDir tmp;
  if (::getenv("CONTROL_EXIT_DIR") == nullptr) ::setenv("CONTROL_EXIT_DIR", tmp.path().c_str(), 1);
  const fs::path dir = ::getenv("CONTROL_EXIT_DIR");
  EXPECT_EXIT(start_and_exit(dir), testing::ExitedWithCode(0), "");
  ::unsetenv("CONTROL_EXIT_DIR");
  const auto events = test::read_file(dir / "events");
  EXPECT_THAT(events, testing::Not(testing::HasSubstr("4242")));
  const auto pid = std::stoi(test::read_file(dir / "pid"));
  EXPECT_TRUE(ended(pid)) << "the main core ended";
  test::FakeCommands fakes(dir / "state");
  EXPECT_FALSE(fakes.calls_of("networksetup").empty()) << "the system proxy was cleared";
}

}  // namespace
