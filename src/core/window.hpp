#pragma once

#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "platform/shell.hpp"

namespace app::core::window {

// Brings the window "main" to the front, fitting it to its monitor first when
// fit is set, or rebuilds it when the shell has lost it. Every failure is
// logged. Callable from the main thread or a runtime worker; the window work
// itself runs on the main thread, and a worker waits for it.
void show_main_window(platform::AppHandle handle, bool fit);

// Completes a rebuilt window: after 888 ms gives it its shadow, shows,
// unminimises and focuses it. Started by show_main_window alone.
platform::Task<> finish_main_window();

// Sets the window's content size to the configured one, scaled down to the
// monitor's height less 108 logical pixels with the aspect ratio kept.
// Success without a change when the monitor cannot be determined.
Result<> fit_to_monitor(const platform::ShellConfig& config, platform::Window& window);

// Moves the window into the rectangle from (0, 24) to the monitor's size less
// the window's size and 84 pixels at the bottom, in logical pixels.
// Success without a change when the monitor cannot be determined.
Result<> keep_on_monitor(platform::Window& window);

}  // namespace app::core::window
