#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace app {

// Builds the shell once the single-instance test has passed.
using ShellFactory =
    std::function<Result<std::unique_ptr<platform::Shell>>(platform::ShellConfig config)>;

platform::ShellConfig shell_config();

// The program's entry: returns 0 when another instance runs, otherwise the
// process ends through clean_and_exit.
int app_main(const ShellFactory& make_shell);

// The hooks the shell is built with.
platform::ShellHooks shell_hooks();

struct SetupStep {
  std::string name;
  std::function<void(platform::AppHandle)> run;
};

// Set-up's steps in the order they run.
std::vector<SetupStep> setup_steps();
void app_setup(platform::AppHandle handle);

void on_run_event(platform::AppHandle handle, platform::RunEvent& event);

}  // namespace app
