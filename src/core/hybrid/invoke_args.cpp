/*
 * Reads one required string argument from a page command's JSON args, giving error texts in the
 * shell's wording when the args are not an object, lack the key or hold a non-string.
 */
#include "core/hybrid/invoke_args.hpp"

#include <fmt/format.h>

namespace app::core::hybrid {

namespace {

// Names a JSON type as the error texts show it; booleans and numbers carry their value, so 5 gives
// "integer `5`", and strings and other kinds fall to "value".
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "value";
  }
}

}  // namespace

Result<std::string_view> string_arg(std::string_view command, const nlohmann::json& args,
                                    std::string_view key) {
  const auto prefix = fmt::format("invalid args `{}` for command `{}`: ", key, command);
  if (!args.is_object())
    return fail(prefix + "invalid type: " + describe(args) + ", expected a map");
  auto it = args.find(key);
  if (it == args.end()) return fail(fmt::format("{}missing required key {}", prefix, key));
  if (!it->is_string()) {
    return fail(prefix + "invalid type: " + describe(*it) + ", expected a string");
  }
  // The view refers to the string stored inside args, so it is valid only while args lives
  // unchanged.
  return std::string_view(it->get_ref<const std::string&>());
}

}  // namespace app::core::hybrid
