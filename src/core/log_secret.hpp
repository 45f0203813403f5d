#pragma once

#include <string>
#include <string_view>

// The core configurations go into the log archive without the controller
// secret: the value of the top-level `secret` key is cut out of the text and
// every other byte stays as it was.
namespace app::core::log {

// "secret: <value>" becomes "secret:" with the line's own ending. A value
// quoted over several lines, or continued on indented lines, goes whole.
std::string without_secret(std::string_view yaml);

}  // namespace app::core::log
