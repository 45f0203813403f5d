#pragma once

#include <memory>
#include <string>

#include "platform/shell.hpp"

namespace platform::qt {

// The Qt 6 shell: window with web view, tray, shortcuts, opener. Builds the
// QApplication; argc and argv must outlive the shell. One per process.
std::unique_ptr<Shell> make_shell(int& argc, char** argv, ShellConfig config);

// The same with the page served from another asset table of the build
// (a Qt resource folder such as ":/vorabay/web").
std::unique_ptr<Shell> make_shell(int& argc, char** argv, ShellConfig config,
                                  std::string asset_root);

}  // namespace platform::qt
