// The stand-in proxy core. Command line:
//   core [-d <directory>] [-f <file>] [-t]
// "-d" is the working directory (default: the current one), "-f" the
// configuration file (default: config.yaml in that directory); "-t" tests the
// file and exits with 0 when it is valid and 1 when it is not.

#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "standin/core/config_check.hpp"
#include "standin/core/controller.hpp"
#include "standin/core/faults.hpp"
#include "standin/core/log.hpp"
#include "standin/core/mixed_port.hpp"
#include "standin/core/state.hpp"

namespace fs = std::filesystem;
namespace core = standin::core;
namespace net = boost::asio;

namespace {

struct CommandLine {
  fs::path home_dir;
  fs::path config_file;
  bool test = false;
};

std::optional<CommandLine> parse_command_line(int argc, char** argv) {
  std::optional<fs::path> dir;
  std::optional<fs::path> file;
  CommandLine out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-t") {
      out.test = true;
    } else if ((arg == "-d" || arg == "-f") && i + 1 < argc) {
      (arg == "-d" ? dir : file) = fs::path(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "unknown or incomplete argument: %s\nusage: core [-d dir] [-f file] [-t]\n",
                   argv[i]);
      return std::nullopt;
    }
  }
  out.home_dir = fs::absolute(dir.value_or(fs::current_path())).lexically_normal();
  out.config_file = fs::absolute(file.value_or(out.home_dir / "config.yaml")).lexically_normal();
  return out;
}

int test_run(const CommandLine& cmd) {
  // Raw bytes for tests of what the caller does with a test run's stderr.
  if (const char* text = std::getenv("VORABAY_STANDIN_CORE_TEST_STDERR")) {
    std::fputs(text, stderr);
  }
  auto config = core::load_config(cmd.config_file, cmd.home_dir);
  if (!config) {
    core::log::error("{}", config.error());
    std::printf("configuration file %s test failed\n", cmd.config_file.c_str());
    return 1;
  }
  std::printf("configuration file %s test is successful\n", cmd.config_file.c_str());
  return 0;
}

void apply_log_level(const core::Config& config) {
  core::log::set_level(
      core::log::level_from_text(config.log_level).value_or(core::log::Level::info));
}

void open_mixed_port(core::MixedPort& mixed, const core::Config& config) {
  mixed.close();
  if (!config.mixed_port) return;
  if (auto r = mixed.listen(*config.mixed_port, config.allow_lan); !r) {
    core::log::error("Start Mixed(http+socks) server error: {}", r.error());
  }
  if (config.port || config.socks_port) {
    core::log::warning("port and socks-port are not served by this core, only mixed-port");
  }
}

int run(const CommandLine& cmd) {
  auto faults = core::read_faults_from_env();
  if (!faults) {
    core::log::error("{}", faults.error());
    return 1;
  }
  if (faults->refuse_start) {
    core::log::error("refusing to start: VORABAY_STANDIN_CORE_REFUSE_START is set");
    return 1;
  }
  auto config = core::load_config(cmd.config_file, cmd.home_dir);
  if (!config) {
    core::log::error("Parse config error: {}", config.error());
    return 1;
  }
  apply_log_level(*config);
  core::log::info("Start initial configuration in progress");

  // The state outlives the io_context, whose coroutines refer to it.
  core::CoreState state(*config, cmd.home_dir, cmd.config_file, *faults);
  net::io_context io;
  // Before anything listens: whoever sees a port open may stop the core.
  int exit_code = 0;
  net::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int signal) {
    if (ec) return;
    core::log::info("received signal {}, exiting", signal);
    io.stop();
  });
  core::MixedPort mixed(io, state);
  open_mixed_port(mixed, state.config());

  // The controller keeps its address and secret; a reload changes the rest.
  auto reload = [&](const fs::path& file) -> platform::Result<void> {
    auto next = core::load_config(file, state.home_dir());
    if (!next) return platform::fail(next.error());
    const bool rebind = next->mixed_port != state.config().mixed_port ||
                        next->allow_lan != state.config().allow_lan;
    state.replace(std::move(*next), file);
    apply_log_level(state.config());
    if (rebind) open_mixed_port(mixed, state.config());
    core::log::info("configuration reloaded from {}", file.string());
    return {};
  };
  core::Controller controller(io, state, state.config().secret, reload);
  if (!state.config().external_controller.empty()) {
    if (auto r = controller.listen(state.config().external_controller); !r) {
      core::log::error("External controller listen error: {}", r.error());
    }
  }

  net::steady_timer exit_timer(io);
  if (faults->exit_after) {
    exit_timer.expires_after(*faults->exit_after);
    exit_timer.async_wait([&](const boost::system::error_code& ec) {
      if (ec) return;
      core::log::warning("exiting with code {}: VORABAY_STANDIN_CORE_EXIT_AFTER_MS ran out",
                         faults->exit_code);
      exit_code = faults->exit_code;
      io.stop();
    });
  }
  io.run();
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    auto cmd = parse_command_line(argc, argv);
    if (!cmd) return 2;
    return cmd->test ? test_run(*cmd) : run(*cmd);
  } catch (const std::exception& e) {
    // A failure the core did not expect ends it with a message, not an abort.
    std::fprintf(stderr, "fatal: %s\n", e.what());
    return 1;
  }
}
