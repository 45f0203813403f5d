#pragma once

#include <optional>

#include "core/hybrid/bridge_state.hpp"

namespace app::hybrid {

// "native::core::log::zipLogs": String, the archive's path; answers no value.
Result<core::hybrid::MethodReturn> zip_logs_method(std::optional<core::hybrid::HybridValue> param,
                                                   core::hybrid::ProgressCallback progress);

}  // namespace app::hybrid
