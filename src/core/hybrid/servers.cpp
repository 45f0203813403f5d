/*
 * Reads the page's server list, active server and delay results from JSON text through
 * utils::json::read, and writes a Node back as ordered JSON with the page's key names. NodeClass
 * and NodeStatus are read as bytes 0..2 through read_three and written as plain numbers, so
 * node_json output reads back the same way.
 */
#include "core/hybrid/servers.hpp"

#include <fmt/format.h>

#include "utils/json/read.hpp"

namespace app::utils::json {

namespace {

// A byte in 0..2, else the enumeration text at the number's position.
template <class E>
Result<void> read_three(Reader& r, E& out) {
  // The number's event is peeked before it is read, so an out-of-range error points at the number
  // itself.
  auto event = r.peek();
  if (!event) return fail(event.error());
  const Event* number = *event;
  std::uint8_t byte = 0;
  if (auto ok = Value<std::uint8_t>::read(r, byte); !ok) return ok;
  // Values 0..2 pass, so 2 becomes svip or available, while 3 fails here; 300 already fails in the
  // u8 read.
  if (byte > 2) {
    return r.fail_at(*number, fmt::format("invalid value: {}, expected one of: 0, 1, 2", byte));
  }
  // The cast is valid because both enumerations number their enumerators 0, 1 and 2.
  out = static_cast<E>(byte);
  return {};
}

}  // namespace

Result<void> Value<core::hybrid::NodeClass>::read(Reader& r, core::hybrid::NodeClass& out) {
  return read_three(r, out);
}

Result<void> Value<core::hybrid::NodeStatus>::read(Reader& r, core::hybrid::NodeStatus& out) {
  return read_three(r, out);
}

}  // namespace app::utils::json

namespace app::core::hybrid {

Result<Servers> parse_servers(std::string_view text) {
  return utils::json::read<Servers>(text);
}

Result<ActiveServer> parse_active_server(std::string_view text) {
  return utils::json::read<ActiveServer>(text);
}

Result<DelayTestResultParams> parse_delay_test_result(std::string_view text) {
  return utils::json::read<DelayTestResultParams>(text);
}

// Keys follow the Record order in servers.hpp, and absent optionals and the delay list become
// null.
nlohmann::ordered_json node_json(const Node& node) {
  auto optional_text = [](const std::optional<std::string>& s) {
    return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json();
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["icon"] = optional_text(node.icon);
  out["nationName"] = optional_text(node.nation_name);
  out["displayName"] = node.display_name;
  out["proxyName"] = node.proxy_name;
  out["nodeClass"] = static_cast<unsigned>(node.node_class);
  out["status"] = static_cast<unsigned>(node.status);
  out["delay"] = node.delay ? nlohmann::ordered_json(*node.delay) : nlohmann::ordered_json();
  return out;
}

}  // namespace app::core::hybrid
