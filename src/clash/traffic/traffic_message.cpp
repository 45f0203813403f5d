/*
 * Parses one traffic text message into a sample. It accepts an object with exactly one "up" and
 * one "down", or a two-element array, both holding unsigned integers. The nesting check runs
 * first, then nlohmann's parser with a callback that counts top-level keys, since the parsed
 * object cannot show a repeated key.
 */
#include <nlohmann/json.hpp>

#include "clash/traffic/traffic.hpp"
#include "platform/nesting.hpp"

// The core's traffic sample as it arrives on the WebSocket.
namespace app::clash::traffic {

namespace {

using json = nlohmann::json;

Result<std::uint64_t> unsigned_member(const json& value, const char* name) {
  // Only values nlohmann stored as unsigned pass, so -1, 1.5 or "3" fail here.
  if (!value.is_number_unsigned()) {
    return fail(std::string("invalid type for `") + name + "`: " + value.dump() +
                ", expected an unsigned integer");
  }
  return value.get<std::uint64_t>();
}

Result<Traffic> from_values(const json& up, const json& down) {
  auto u = unsigned_member(up, "up");
  if (!u) return fail(u.error());
  auto d = unsigned_member(down, "down");
  if (!d) return fail(d.error());
  return Traffic{*u, *d};
}

}  // namespace

Result<Traffic> parse_traffic(const std::string& text) {
  // The parse itself is flat, but an error text writes the value back.
  if (auto shallow = platform::nesting::check_json(text); !shallow) return fail(shallow.error());
  // The reader keeps the last of repeated keys; each member must come once.
  int ups = 0;
  int downs = 0;
  const json::parser_callback_t count_members = [&](int depth, json::parse_event_t event,
                                                    json& parsed) {
    // Depth 1 holds the top-level object's keys, so the same names inside nested values are not
    // counted.
    if (event == json::parse_event_t::key && depth == 1) {
      if (parsed == "up") ++ups;
      if (parsed == "down") ++downs;
    }
    // Returning true keeps every parsed value in the result.
    return true;
  };
  json value;
  try {
    value = json::parse(text, count_members);
  } catch (const json::exception& e) {
    return fail(e.what());
  }

  if (value.is_array()) {
    if (value.size() != 2) {
      // Example: [1,2,3] fails with "invalid length 3, expected 2 numbers".
      return fail("invalid length " + std::to_string(value.size()) + ", expected 2 numbers");
    }
    return from_values(value[0], value[1]);
  }
  if (!value.is_object()) {
    return fail("invalid type: " + std::string(value.type_name()) +
                ", expected an object {up, down} or an array [up, down]");
  }
  // "up" is checked first, so an object missing both members reports `up`.
  for (const auto& [name, count] : {std::pair{"up", ups}, std::pair{"down", downs}}) {
    if (count == 0) return fail(std::string("missing field `") + name + "`");
    if (count > 1) return fail(std::string("duplicate field `") + name + "`");
  }
  return from_values(value["up"], value["down"]);
}

}  // namespace app::clash::traffic
