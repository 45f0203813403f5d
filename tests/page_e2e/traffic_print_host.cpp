// The application's entry as shipped, with one more traffic listener that
// prints every sample the native side receives, one line each:
//   traffic-sample <up> <down>
// Built next to `core`, so that it runs the same cores as the application.
#include <cstdio>
#include <utility>

#include "clash/traffic/traffic.hpp"
#include "main/app_main.hpp"
#include "platform/qt/qt_shell.hpp"

int main(int argc, char** argv) {
  // Subscribed before the entry runs, as the tray subscribes once it exists.
  app::clash::traffic::add_listener([](const app::clash::traffic::Traffic& sample) {
    // One call per line: stdio keeps the line whole beside the log's lines.
    std::printf("traffic-sample %llu %llu\n", static_cast<unsigned long long>(sample.up),
                static_cast<unsigned long long>(sample.down));
    std::fflush(stdout);
  });
  return app::app_main([&](platform::ShellConfig config) {
    return platform::qt::make_shell(argc, argv, std::move(config));
  });
}
