// The plug-ins in the real web view: the Qt shell runs the loop on the main
// thread, the tests drive the page from a second thread.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <atomic>
#include <filesystem>
#include <thread>

#include "../qtshell/qtshell_harness.hpp"
#include "platform/panic.hpp"
#include "platform/plugins/oauth_listener.hpp"
#include "platform/plugins/sql_access.hpp"
#include "platform/qt/qt_shell.hpp"
#include "plugins_qt.hpp"

using qtshell_test::harness;

namespace plugins_qt {

std::atomic<uint16_t> open_port{0};

}  // namespace plugins_qt

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // mkdtemp replaces the XXXXXX in place, so scratch becomes the path of the created directory.
  // The data and cache directories below are placed under it.
  char scratch[] = "/tmp/plugins-qt-test-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 2;
  const std::filesystem::path home(scratch);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);

  platform::ShellConfig config;
  config.product_name = "Vorabay";
  config.version = "2.1.3";
  config.identifier = "net.vorabay.test";
  config.window.url = "index.html?w=main";
  auto shell = platform::qt::make_shell(argc, argv, config, ":/vorabay/test_web");
  // The test driver thread reaches the shell through the harness.
  harness().shell = shell.get();

  std::atomic<int> result{1};
  std::thread driver;
  platform::ShellHooks hooks;
  hooks.plugins = {std::make_shared<platform::plugins::OAuthListener>(),
                   std::make_shared<platform::plugins::SqlAccess>()};
  // Setup runs once the shell is up. The tests run on their own thread so the main thread stays
  // free to run the Qt loop, and when they finish the quit is posted back to that loop.
  hooks.setup = [&](platform::AppHandle) {
    driver = std::thread([&] {
      platform::set_thread_name("test driver");
      result = RUN_ALL_TESTS();
      harness().shell->post([] { QCoreApplication::quit(); });
    });
  };
  hooks.on_invoke = [](const std::string& command, const nlohmann::json& args,
                       platform::InvokeAnswer answer) {
    harness().record_invoke({command, args, platform::invoking_document()});
    answer(nlohmann::json{{"app", command}});
  };
  // Blocks the main thread until the loop quits.
  const int code = shell->run(std::move(hooks));
  if (driver.joinable()) driver.join();
  // The end of the loop stopped the listener the tests left open.
  const bool closed = plugins_qt::open_port == 0 || !plugins_qt::accepts(plugins_qt::open_port);
  shell.reset();
  std::filesystem::remove_all(home);
  // A shell failure or a listener still open fails the process even when every test passed;
  // otherwise the exit code is the test result.
  if (code != 0 || !closed) {
    fprintf(stderr, "shell exit: code %d, listener closed at exit %d\n", code, closed);
    return 1;
  }
  return result;
}
