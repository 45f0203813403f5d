/*
 * Finds the network service behind the default route by running two commands and parsing their
 * text. get_network_service reads `route -n get default` and takes the interface name from its
 * "interface:" line. It then reads `networksetup -listnetworkserviceorder`, pairs each service's
 * name line with the hardware line after it, and picks the first entry whose device matches.
 * Output that is not valid UTF-8 fails with ParseStr("output"). A missing interface line, or no
 * entry with that device, fails with NetworkInterface.
 */
#include "netrelay/network_service.hpp"

#include "netrelay/command.hpp"
#include "platform/utf8.hpp"

namespace netrelay {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

// Example: "  en0\r" gives "en0"; a line of only white space gives an empty view.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kWhiteSpace);
  return s.substr(first, last - first + 1);
}

// Lines split at "\n"; a "\r" before the break goes with it. A final line
// break does not start another line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// The text without its first and its last character (UTF-8).
std::string_view strip_ends(std::string_view line) {
  // A line shorter than two bytes has nothing between its ends.
  if (line.size() < 2) return {};
  line.remove_prefix(1);
  std::size_t last = line.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(line[last]) & 0xC0) == 0x80) --last;
  return line.substr(0, last);
}

// A command's standard output, which must be UTF-8.
Result<std::string> read_output(const std::string& program, const std::vector<std::string>& args) {
  auto output = run_command(program, args);
  if (!output) return output;
  if (!platform::utf8::is_valid(*output)) {
    return std::unexpected(NetrelayError::parse_str("output"));
  }
  return output;
}

}  // namespace

Result<std::string> parse_default_interface(std::string_view output) {
  constexpr std::string_view kPrefix = "interface: ";
  for (auto raw : lines(output)) {
    const auto line = trim(raw);
    // Each occurrence of "interface: " is cut out and the remaining pieces are joined. Example:
    // "interface: en0" matches at 0, appends nothing, moves to 11, then appends "en0".
    if (!line.starts_with("interface:")) continue;
    std::string name;
    for (std::size_t at = 0;;) {
      const auto next = line.find(kPrefix, at);
      // When next is npos, next - at is huge, so substr takes the rest of the line.
      name.append(line.substr(at, next - at));
      if (next == std::string_view::npos) break;
      at = next + kPrefix.size();
    }
    return name;
  }
  return std::unexpected(NetrelayError::network_interface());
}

std::vector<ServiceEntry> parse_service_order(std::string_view output) {
  constexpr std::string_view kPort = "Port:";
  constexpr std::string_view kDevice = ", Device:";
  std::vector<ServiceEntry> entries;
  std::optional<std::string> pending;
  for (auto line : lines(output)) {
    // Header text and blank lines do not start with "(" and are skipped.
    if (!line.starts_with('(')) continue;
    // With no pending name, a "(" line is read as a name line; with one, it is read as that name's
    // hardware line.
    if (!pending) {
      // "(1) Wi-Fi", or "(*) Wi-Fi" for a disabled service.
      const auto close = line.find(')');
      if (close == std::string_view::npos) continue;
      pending = std::string(trim(line.substr(close + 1)));
      continue;
    }
    // "(Hardware Port: Wi-Fi, Device: en0)"
    const auto inner = strip_ends(line);
    const auto port = inner.find(kPort);
    const auto device = inner.find(kDevice);
    // A line without both markers is skipped and the pending name is kept for a later hardware
    // line.
    if (port == std::string_view::npos || device == std::string_view::npos) continue;
    const auto port_start = port + kPort.size();
    // Stops the length below from wrapping when ", Device:" is found before the end of "Port:".
    if (device < port_start) continue;
    // Example: "Hardware Port: Wi-Fi, Device: en0" has port at 9, port_start 14 and device at 20,
    // giving the hardware port "Wi-Fi" and the device "en0".
    entries.push_back({std::move(*pending),
                       std::string(trim(inner.substr(port_start, device - port_start))),
                       std::string(trim(inner.substr(device + kDevice.size())))});
    pending.reset();
  }
  return entries;
}

Result<std::string> find_service(const std::vector<ServiceEntry>& entries,
                                 std::string_view interface) {
  for (const auto& e : entries) {
    // Bytes are compared exactly, and the first match wins, so a repeated device gives the earlier
    // service.
    if (e.device == interface) return e.name;
  }
  return std::unexpected(NetrelayError::network_interface());
}

Result<std::string> get_network_service() {
  auto route = read_output("route", {"-n", "get", "default"});
  // A failed route read ends the call before networksetup runs.
  if (!route) return std::unexpected(route.error());
  auto interface = parse_default_interface(*route);
  if (!interface) return interface;

  auto order = read_output("networksetup", {"-listnetworkserviceorder"});
  if (!order) return std::unexpected(order.error());
  return find_service(parse_service_order(*order), *interface);
}

}  // namespace netrelay
