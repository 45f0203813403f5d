#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

// Byte strings across the bridge: the JSON text of an array of integers
// 0 to 255.
namespace app::hybrid {

using Bytes = std::vector<std::uint8_t>;

// The whole text must be one such array, white space around it allowed;
// anything else fails with the JSON reader's text.
Result<Bytes> read_byte_list(std::string_view json);

// The compact form: "[1,2,255]", "[]".
std::string byte_list_json(std::span<const std::uint8_t> bytes);

}  // namespace app::hybrid
