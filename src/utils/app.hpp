#pragma once

namespace app::utils::app {

// The orderly exit: saves the window position, clears the system proxy,
// stops the cores and ends the process with status 0.
[[noreturn]] void clean_and_exit();

}  // namespace app::utils::app
