/*
 * Reads an oauth command's "port" member as a 16-bit port; null arguments, or a missing or null
 * port, give 0 unless the port is required, and a required port of 0, such as {"port": 0}, fails
 * because the lowest value allowed is then 1.
 */
#include "platform/plugins/oauth_args.hpp"

namespace platform::plugins {

Result<std::uint16_t> read_oauth_port(const std::string& command, const nlohmann::json& args,
                                      bool required) {
  if (!args.is_null() && !args.is_object()) {
    return fail(command + ": the arguments must be an object");
  }
  const auto it = args.is_object() ? args.find("port") : args.end();
  if (!args.is_object() || it == args.end() || it->is_null()) {
    if (required) return fail(command + ": port is required");
    return 0;
  }
  const std::int64_t low = required ? 1 : 0;
  // Only JSON integers pass, so 8080.0 is refused.
  if (!it->is_number_integer() || it->get<std::int64_t>() < low ||
      it->get<std::int64_t>() > 65535) {
    return fail(command + ": port must be an integer from " + std::to_string(low) + " to 65535");
  }
  return static_cast<std::uint16_t>(it->get<std::int64_t>());
}

}  // namespace platform::plugins
