#pragma once

#include "platform/shell.hpp"

namespace app::core::handle {

// The running shell's application handle, stored once in set-up.
struct Handle {
  platform::AppHandle app_handle;

  // A second store is a fatal error.
  static void store(platform::AppHandle handle);
  // Reading it before it is stored is a fatal error.
  static const Handle& global();
};

}  // namespace app::core::handle

namespace app {
using core::handle::Handle;
}
