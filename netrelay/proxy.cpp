/*
 * Applies a SystemProxy to the default route's network service by running networksetup once for
 * each setting. apply_proxy first finds the service. For the SOCKS, web and secure web kinds in
 * turn, it sets host and port and then the on/off state. Last it passes the bypass list, checking
 * first that the argument list fits. A call fails only when networksetup cannot be started or
 * read, because its exit status and standard error are not examined.
 */
#include "netrelay/proxy.hpp"

#include "netrelay/command.hpp"
#include "netrelay/network_service.hpp"
#include "platform/command.hpp"
#include "platform/log.hpp"

namespace netrelay {

namespace {

// Drops networksetup's output and keeps only whether it could be run.
Result<> run(const std::vector<std::string>& args) {
  auto out = run_command("networksetup", args);
  if (!out) return std::unexpected(out.error());
  return {};
}

}  // namespace

std::string_view proxy_word(ProxyKind kind) {
  switch (kind) {
    case ProxyKind::Web:
      return "webproxy";
    case ProxyKind::SecureWeb:
      return "securewebproxy";
    case ProxyKind::Socks:
      break;
  }
  // Reached for Socks and also for any value outside the enum.
  return "socksfirewallproxy";
}

std::vector<std::string> split_bypass(std::string_view bypass) {
  std::vector<std::string> pieces;
  for (;;) {
    const auto comma = bypass.find(',');
    // Example: "a,,b" gives "a", "", "b", and "a," gives "a", "".
    pieces.emplace_back(bypass.substr(0, comma));
    if (comma == std::string_view::npos) break;
    bypass.remove_prefix(comma + 1);
  }
  return pieces;
}

Result<> set_proxy_kind(const SystemProxy& setting, const std::string& service, ProxyKind kind) {
  const std::string word(proxy_word(kind));
  // The port goes as decimal text, and host and port are written even when the setting is off.
  if (auto r = run({"-set" + word, service, setting.host, std::to_string(setting.port)}); !r) {
    return r;
  }
  // The state word is the set word plus "state", as in "-setsocksfirewallproxystate".
  return run({"-set" + word + "state", service, setting.enable ? "on" : "off"});
}

Result<> apply_proxy(const SystemProxy& setting) {
  auto log = platform::log::get(kTarget);
  auto service = get_network_service();
  if (!service) {
    log->debug("Failed to get network service by networksetup: {}", service.error().debug());
    return std::unexpected(service.error());
  }
  log->debug("Use network service: {}", *service);

  log->debug("Setting SOCKS proxy");
  if (auto r = set_proxy_kind(setting, *service, ProxyKind::Socks); !r) return r;
  log->debug("Setting HTTP proxy");
  if (auto r = set_proxy_kind(setting, *service, ProxyKind::Web); !r) return r;
  log->debug("Setting HTTPS proxy");
  if (auto r = set_proxy_kind(setting, *service, ProxyKind::SecureWeb); !r) return r;

  log->debug("Setting bypass domains");
  std::vector<std::string> args{"-setproxybypassdomains", *service};
  // Each bypass piece becomes its own argument after the service name; an empty bypass passes one
  // empty argument.
  for (auto& piece : split_bypass(setting.bypass)) args.push_back(std::move(piece));
  // The proxies above are set; a list the system cannot pass leaves the
  // domains as they were and says why, rather than fail at the start.
  if (auto fits = platform::command::check_argument_size("networksetup", args); !fits) {
    return std::unexpected(NetrelayError::io("bypass domains not set: " + fits.error()));
  }
  return run(args);
}

}  // namespace netrelay
