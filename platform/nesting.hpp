#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "platform/result.hpp"

// How deep outside values may nest. The libraries follow nesting by recursion
// (nlohmann's writer and copies, yaml-cpp's parser, the walkers over their
// trees), so every reader of JSON or YAML from the page, the cores, files or a
// peer checks the depth before anything recursive touches the value.
namespace platform::nesting {

// Far above any real document (settings, configurations, rules and the
// page's records nest a handful of levels), far below what those recursions
// fit into a 512 KiB thread stack with the sanitizers.
inline constexpr std::size_t max_depth = 128;

// "nesting deeper than <limit> levels"
std::string too_deep(std::size_t limit = max_depth);

// A JSON text: brackets outside strings. Malformed text is left to the reader.
Result<> check_json(std::string_view text, std::size_t limit = max_depth);

// A YAML text: flow brackets and block collections (by indentation and the
// "- ", "? " and ": " indicators), outside quoted scalars, comments and block
// scalars. It errs on the deep side.
Result<> check_yaml(std::string_view text, std::size_t limit = max_depth);

// A value already in memory, walked without recursion.
Result<> check_value(const nlohmann::json& value, std::size_t limit = max_depth);

}  // namespace platform::nesting
