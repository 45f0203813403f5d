#pragma once

namespace app::hybrid {

// The log target of the page methods.
inline constexpr const char* kTarget = "app::hybrid::hybrid";

}  // namespace app::hybrid
