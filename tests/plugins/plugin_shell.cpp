/*
 * Runs a headless shell on a background thread for tests. The constructor builds it over a fresh
 * temporary directory and starts its loop with the given plug-ins. It then blocks until the setup
 * hook fires, so invoke can be called as soon as construction returns. invoke waits up to 30
 * seconds for each answer and throws if none comes. quit, which the destructor also calls, asks
 * the loop to end and joins the thread; after the first call it returns at once because the thread
 * is no longer joinable.
 */
#include "plugin_shell.hpp"

#include <future>
#include <stdexcept>

namespace plugins_test {

PluginShell::PluginShell(std::vector<std::shared_ptr<platform::ShellPlugin>> plugins,
                         platform::InvokeHandler on_invoke) {
  platform::ShellConfig config;
  config.product_name = "Vorabay";
  config.identifier = "net.vorabay.test";
  shell_ = std::make_unique<platform::headless::HeadlessShell>(
      config, platform::headless::Directories{tmp_.path() / "data", tmp_.path() / "cache",
                                              tmp_.path() / "Resources"});
  platform::ShellHooks hooks;
  hooks.plugins = std::move(plugins);
  hooks.on_invoke = on_invoke ? std::move(on_invoke)
                              : [](const std::string& command, const nlohmann::json&,
                                   platform::InvokeAnswer answer) {
                                  answer(nlohmann::json{{"app", command}});
                                };
  // The promise is shared so the setup hook's copy outlives this constructor frame; the
  // constructor waits on its future until the loop has started.
  auto ready = std::make_shared<std::promise<void>>();
  auto started = ready->get_future();
  hooks.setup = [ready](platform::AppHandle) { ready->set_value(); };
  main_ = std::thread([this, hooks = std::move(hooks)] { shell_->run(hooks); });
  started.wait();
}

PluginShell::~PluginShell() {
  quit();
}

void PluginShell::quit() {
  if (!main_.joinable()) return;
  shell_->quit(0);
  main_.join();
}

platform::Result<nlohmann::json> PluginShell::invoke(const std::string& command,
                                                     nlohmann::json args) {
  auto answer = shell_->invoke(command, std::move(args));
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    throw std::runtime_error("no answer to " + command);
  }
  return answer.get();
}

}  // namespace plugins_test
