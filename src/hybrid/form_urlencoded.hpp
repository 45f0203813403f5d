#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// application/x-www-form-urlencoded data by the WHATWG URL Standard.
namespace app::hybrid {

// The name and value pairs of the data, decoded: pairs split at "&", empty
// pairs skipped, name and value split at the first "=", "+" read as a space,
// percent escapes decoded and the bytes read as UTF-8 with U+FFFD in place of
// bad sequences.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view data);

// The value of the first pair whose decoded name is `name`.
std::optional<std::string> first_form_value(std::string_view data, std::string_view name);

}  // namespace app::hybrid
