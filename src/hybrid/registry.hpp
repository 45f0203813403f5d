#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "core/hybrid/bridge_state.hpp"

// The seven events, then the thirty methods, in the registry's order. A name
// that is not registered is answered "Method not found".
namespace app::hybrid {

// Each native name with its body, in registration order.
std::vector<std::pair<std::string_view, core::hybrid::NativeMethod>> bridge_registry();

void register_bridge_names();

}  // namespace app::hybrid
