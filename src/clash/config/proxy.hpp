/*
 * Describes the proxy entries of a core configuration and their option records, and gives each a
 * Record that pairs the core's key text with a field pointer. ProxyParams holds every field except
 * the name. Proxy derives from it and adds `name`. The six option records are held in utils::Boxed
 * fields. The keys of ProxyParams live in proxy_param_members, and Record<Proxy> puts `name` in
 * front of that tuple. Each type's defaulted equality compares all of its fields, and Proxy's
 * equality also compares its ProxyParams base.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "utils/boxed.hpp"
#include "utils/record.hpp"

// The proxy entries of a core configuration and their option records, under
// the core's own keys. Their values are passed through to the core unchanged.
namespace app::clash::config {

using TextMap = std::map<std::string, std::string>;

// Only `mode` is a plain string. Every other plugin option is optional.
struct PluginOpts {
  std::string mode;
  std::optional<std::string> host;
  std::optional<bool> tls;
  std::optional<bool> skip_cert_verify;
  std::optional<std::string> path;
  std::optional<bool> mux;
  std::optional<TextMap> headers;
  bool operator==(const PluginOpts&) const = default;
};

// Both fields are required. `host` is a list of texts, while `path` is a single text.
struct H2Opts {
  std::vector<std::string> host;
  std::string path;
  bool operator==(const H2Opts&) const = default;
};

// All three fields are optional. Here `path` is a list, unlike the single `path` in WSOpts and
// H2Opts.
struct HttpOpts {
  std::optional<std::string> method;
  std::optional<std::vector<std::string>> path;
  std::optional<TextMap> headers;
  bool operator==(const HttpOpts&) const = default;
};

// `max_early_data` is kept as text rather than a number, so whatever the core's configuration
// holds is passed on unchanged.
struct WSOpts {
  std::string path;
  std::optional<TextMap> headers;
  std::optional<std::string> max_early_data;
  std::optional<std::string> early_data_header_name;
  bool operator==(const WSOpts&) const = default;
};

// The only field. Its key is "grpc-service-name".
struct GRPCOpts {
  std::string grpc_service_name;
  bool operator==(const GRPCOpts&) const = default;
};

struct OBFSOpts {
  std::string mode;
  std::string host;
  bool operator==(const OBFSOpts&) const = default;
};

// Every member of a proxy but its name; a server node carries the same ones.
// The option records, which most proxies lack, are kept on the heap.
struct ProxyParams {
  std::string type;
  std::string server;
  // A 16-bit field, so it holds ports 0 to 65535. The default 0 is not a usable port.
  std::uint16_t port = 0;
  std::optional<std::string> cipher;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> psk;
  std::optional<std::string> uuid;
  // Kept as signed 64-bit, like `routing_mark` and `version`.
  std::optional<std::int64_t> alter_id;
  std::optional<bool> udp;
  std::optional<std::string> interface_name;
  std::optional<std::int64_t> routing_mark;
  std::optional<bool> tls;
  std::optional<std::int64_t> version;
  std::optional<bool> skip_cert_verify;
  std::optional<std::string> servername;
  std::optional<std::string> network;
  std::optional<std::string> sni;
  std::optional<std::vector<std::string>> alpn;
  std::optional<std::string> obfs;
  std::optional<std::string> protocol;
  std::optional<std::string> obfs_param;
  std::optional<std::string> protocol_param;
  std::optional<std::string> plugin;
  // Each option record sits in its own utils::Boxed field, in the same way for all six records.
  utils::Boxed<PluginOpts> plugin_opts;
  utils::Boxed<H2Opts> h2_opts;
  utils::Boxed<HttpOpts> http_opts;
  utils::Boxed<WSOpts> ws_opts;
  utils::Boxed<GRPCOpts> grpc_opts;
  utils::Boxed<OBFSOpts> obfs_opts;
  bool operator==(const ProxyParams&) const = default;
};

// The member pointers in proxy_param_members are taken on ProxyParams, and they apply to a Proxy
// through this public base.
struct Proxy : ProxyParams {
  std::string name;
  bool operator==(const Proxy&) const = default;
};

using utils::record::member;

// Both Record<Proxy> and a server node use this one key list. A field added to ProxyParams without
// an entry here has no key. Most keys use the core's hyphenated spelling, while `alterId` is
// camelCase.
inline constexpr auto proxy_param_members = std::tuple{
    member("type", &ProxyParams::type),
    member("server", &ProxyParams::server),
    member("port", &ProxyParams::port),
    member("cipher", &ProxyParams::cipher),
    member("username", &ProxyParams::username),
    member("password", &ProxyParams::password),
    member("psk", &ProxyParams::psk),
    member("uuid", &ProxyParams::uuid),
    member("alterId", &ProxyParams::alter_id),
    member("udp", &ProxyParams::udp),
    member("interface-name", &ProxyParams::interface_name),
    member("routing-mark", &ProxyParams::routing_mark),
    member("tls", &ProxyParams::tls),
    member("version", &ProxyParams::version),
    member("skip-cert-verify", &ProxyParams::skip_cert_verify),
    member("servername", &ProxyParams::servername),
    member("network", &ProxyParams::network),
    member("sni", &ProxyParams::sni),
    member("alpn", &ProxyParams::alpn),
    member("obfs", &ProxyParams::obfs),
    member("protocol", &ProxyParams::protocol),
    member("obfs-param", &ProxyParams::obfs_param),
    member("protocol-param", &ProxyParams::protocol_param),
    member("plugin", &ProxyParams::plugin),
    member("plugin-opts", &ProxyParams::plugin_opts),
    member("h2-opts", &ProxyParams::h2_opts),
    member("http-opts", &ProxyParams::http_opts),
    member("ws-opts", &ProxyParams::ws_opts),
    member("grpc-opts", &ProxyParams::grpc_opts),
    member("obfs-opts", &ProxyParams::obfs_opts),
};

}  // namespace app::clash::config

namespace app::utils::record {

// Keys follow the core's spelling, so `skip_cert_verify` is read and written as
// "skip-cert-verify".
template <>
struct Record<clash::config::PluginOpts> {
  using T = clash::config::PluginOpts;
  static constexpr std::string_view name = "PluginOpts";
  static constexpr auto members =
      std::tuple{member("mode", &T::mode),      member("host", &T::host),
                 member("tls", &T::tls),        member("skip-cert-verify", &T::skip_cert_verify),
                 member("path", &T::path),      member("mux", &T::mux),
                 member("headers", &T::headers)};
};

// Key list for H2Opts: "host" and "path".
template <>
struct Record<clash::config::H2Opts> {
  using T = clash::config::H2Opts;
  static constexpr std::string_view name = "H2Opts";
  static constexpr auto members = std::tuple{member("host", &T::host), member("path", &T::path)};
};

// Key list for HttpOpts: "method", "path" and "headers".
template <>
struct Record<clash::config::HttpOpts> {
  using T = clash::config::HttpOpts;
  static constexpr std::string_view name = "HttpOpts";
  static constexpr auto members = std::tuple{member("method", &T::method), member("path", &T::path),
                                             member("headers", &T::headers)};
};

// The two early-data fields are keyed with hyphens, "max-early-data" and "early-data-header-name".
template <>
struct Record<clash::config::WSOpts> {
  using T = clash::config::WSOpts;
  static constexpr std::string_view name = "WSOpts";
  static constexpr auto members =
      std::tuple{member("path", &T::path), member("headers", &T::headers),
                 member("max-early-data", &T::max_early_data),
                 member("early-data-header-name", &T::early_data_header_name)};
};

// Key list for GRPCOpts: the single key "grpc-service-name".
template <>
struct Record<clash::config::GRPCOpts> {
  using T = clash::config::GRPCOpts;
  static constexpr std::string_view name = "GRPCOpts";
  static constexpr auto members = std::tuple{member("grpc-service-name", &T::grpc_service_name)};
};

// Key list for OBFSOpts: "mode" and "host".
template <>
struct Record<clash::config::OBFSOpts> {
  using T = clash::config::OBFSOpts;
  static constexpr std::string_view name = "OBFSOpts";
  static constexpr auto members = std::tuple{member("mode", &T::mode), member("host", &T::host)};
};

// The key list is built at compile time: "name" first, then every entry of proxy_param_members in
// its order.
template <>
struct Record<clash::config::Proxy> {
  using T = clash::config::Proxy;
  static constexpr std::string_view name = "Proxy";
  static constexpr auto members =
      std::tuple_cat(std::tuple{member("name", &T::name)}, clash::config::proxy_param_members);
};

}  // namespace app::utils::record
