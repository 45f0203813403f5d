#pragma once

#include <optional>

#include "core/hybrid/bridge_state.hpp"

namespace app::hybrid {

// "native::event::app::created": asks the page for its five states and
// subscribes the tray to the page's events and the traffic; any parameter
// is ignored. Every call asks and subscribes again.
Result<core::hybrid::MethodReturn> app_created(std::optional<core::hybrid::HybridValue> param,
                                               core::hybrid::ProgressCallback progress);

}  // namespace app::hybrid
