// The shell owns the main thread: it runs the event loop there while the
// tests run on a driver thread and reach it through the Shell interface.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/panic.hpp"
#include "platform/qt/qt_shell.hpp"
#include "qtshell_harness.hpp"

using qtshell_test::harness;
using qtshell_test::Invoke;

namespace {

void answer_invoke(const std::string& command, const nlohmann::json& args,
                   platform::InvokeAnswer answer) {
  harness().record_invoke(Invoke{command, args, platform::invoking_document()});
  if (command == "ready" || command == "echo") {
    answer(args);
  } else if (command == "fail") {
    answer(platform::fail(args.value("text", std::string())));
  } else if (command == "later") {
    // Answered from a worker thread, after the handler returned.
    std::thread([args, answer] {
      platform::set_thread_name("late answer");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      answer(args);
    }).detach();
  } else if (command == "hold") {
    harness().hold(std::move(answer));
  } else if (command == "drop") {
    // The handler lets its answer go uncalled.
  } else if (command == "emit") {
    auto sent = harness().shell->emit_all(args.at("event"), args.at("payload"));
    answer(sent ? nlohmann::json(true) : nlohmann::json(sent.error()));
  } else {
    answer(platform::fail("command " + command + " not found"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The web storage of the profile goes to a scratch folder.
  char scratch[] = "/tmp/qtshell-test-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 2;
  const std::filesystem::path home(scratch);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  // No session bus under xvfb: D-Bus would fork a launcher from this
  // threaded process, and under the sanitizer that child can deadlock.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);

  platform::ShellConfig config;
  config.product_name = "Vorabay";
  config.version = "2.1.3";
  config.identifier = "net.vorabay.test";
  config.window.url = "index.html?w=main";
  config.tray_icon = "icons/icon.png";
  auto shell = platform::qt::make_shell(argc, argv, config, ":/vorabay/test_web");
  harness().shell = shell.get();

  std::atomic<int> result{1};
  std::thread driver;
  platform::ShellHooks hooks;
  std::shared_ptr<platform::Window> main_window;
  hooks.setup = [&](platform::AppHandle app) {
    main_window = app->get_window("main");
    driver = std::thread([&] {
      platform::set_thread_name("test driver");
      result = RUN_ALL_TESTS();
      harness().shell->post([] { QCoreApplication::quit(); });
    });
  };
  hooks.on_invoke = answer_invoke;
  std::atomic<bool> exit_saw_window{false};
  hooks.on_run_event = [&](platform::AppHandle app, platform::RunEvent& event) {
    if (event.kind == platform::RunEvent::Kind::Exit) {
      // The exit handler still reaches the window, in place on the main thread.
      auto window = app->get_window("main");
      exit_saw_window = window && window->outer_size().has_value();
    }
    if (event.kind == platform::RunEvent::Kind::Window &&
        event.window_kind == platform::RunEvent::WindowKind::CloseRequested &&
        harness().prevents_close(event.window_label)) {
      event.prevent_close = true;
    }
    harness().record_run_event(event);
  };
  hooks.on_tray = [](platform::AppHandle app, const platform::TrayEvent& event) {
    harness().record_tray(event);
    // A click that replaces the menu it came from.
    if (event.id == "rebuild") {
      (void)app->tray_set_menu({platform::MenuEntry::item("fresh", "Fresh")});
    }
  };
  const int code = shell->run(std::move(hooks));
  if (driver.joinable()) driver.join();

  // Once the loop has ended, a worker's window call fails instead of waiting forever.
  auto late = std::async(std::launch::async, [&] { return main_window->is_visible(); });
  const bool late_failed = main_window &&
                           late.wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
                           !late.get().has_value();

  // The exit request and the exit came in this order, once each.
  int requested = 0;
  int exited = 0;
  for (const auto& event : harness().run_events()) {
    if (event.kind == platform::RunEvent::Kind::ExitRequested) ++requested;
    if (event.kind == platform::RunEvent::Kind::Exit) {
      ++exited;
      if (requested != 1) ++exited;
    }
  }
  shell.reset();
  // The web engine keeps everything in the profile's own folders; nothing
  // else appears under the data home (no folder named after the product).
  std::vector<std::string> stray;
  for (const auto& entry : std::filesystem::directory_iterator(home / "data")) {
    const auto name = entry.path().filename().string();
    if (name != "webkit" && name != config.identifier) stray.push_back(name);
  }
  for (const auto& name : stray) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home / "data" / name)) {
      fprintf(stderr, "stray file in the data home: %s\n", entry.path().c_str());
    }
  }
  std::filesystem::remove_all(home);
  if (!stray.empty()) return 1;
  if (code != 0 || requested != 1 || exited != 1 || !exit_saw_window || !late_failed) {
    fprintf(stderr,
            "shell exit: code %d, exit requested %d, exit %d, window at exit %d, late call "
            "failed %d\n",
            code, requested, exited, exit_saw_window.load(), late_failed);
    return 1;
  }
  return result;
}
