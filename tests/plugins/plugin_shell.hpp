#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../frame/temp_dir.hpp"
#include "platform/headless/headless_shell.hpp"

namespace plugins_test {

// A headless shell running on its own thread with the given plug-ins; the
// application's own invoke handler answers {"app": command}.
class PluginShell {
 public:
  explicit PluginShell(std::vector<std::shared_ptr<platform::ShellPlugin>> plugins,
                       platform::InvokeHandler on_invoke = {});
  ~PluginShell();
  PluginShell(const PluginShell&) = delete;
  PluginShell& operator=(const PluginShell&) = delete;

  // The answer of a page command through the shell's invoke.
  platform::Result<nlohmann::json> invoke(const std::string& command,
                                          nlohmann::json args = nlohmann::json::object());
  // Ends the loop and waits for it; the plug-ins are stopped then.
  void quit();

  platform::headless::HeadlessShell& shell() { return *shell_; }
  const std::filesystem::path& root() const { return tmp_.path(); }
  std::filesystem::path data_dir() const { return tmp_.path() / "data"; }

 private:
  test::TempDir tmp_;
  std::unique_ptr<platform::headless::HeadlessShell> shell_;
  std::thread main_;
};

}  // namespace plugins_test
