/*
 * Writes a core's configuration document as YAML, and reads and writes the running configuration's
 * `tun` section as JSON. The YAML path starts from the string KeptDocument::take() hands back,
 * which is the room keep_config_room last gave, so a document given back is reused by the next
 * write_config_yaml. Node lists go through a Value specialisation that writes each node as a proxy
 * mapping: name first, then the proxy parameters in member order, with unset optionals left out.
 * Both JSON writers produce compact output with the same replacing error handler.
 */
#include "clash/config/config.hpp"

#include <tuple>
#include <type_traits>

#include "utils/json/read.hpp"
#include "utils/json/write.hpp"
#include "utils/kept_room.hpp"
#include "utils/yaml/write.hpp"

namespace app::utils::yaml {

// The group type is a bare scalar, either "select" or "url-test" from to_str.
template <>
struct Value<clash::config::ProxyGroupType> : Scalar {
  static void write_inline(Writer& out, clash::config::ProxyGroupType type) {
    out.raw(clash::config::to_str(type));
  }
};

// Each node as the proxy it stands for: its proxy name, then its proxy
// members, as a Proxy record is written.
template <>
struct Value<clash::NodeProxies> {
  // An empty node list is written inline as "[]", so the `proxies` key still gets a sequence value
  // instead of an empty block.
  static bool block(const clash::NodeProxies& proxies) { return !proxies.nodes.empty(); }
  static void write_inline(Writer& out, const clash::NodeProxies&) { out.raw("[]"); }
  static void write_block(Writer& out, const clash::NodeProxies& proxies, int indent) {
    for (const auto& node : proxies.nodes) {
      out.line_start(indent);
      out.raw("- ");
      out.continue_line();
      // The name comes from proxy_name(node), not from the parameters, and always precedes them.
      write_entry(out, indent + 2, "name", clash::proxy_name(node));
      // Binds the node as ProxyParams so that the member pointers in proxy_param_members apply to
      // it.
      const clash::config::ProxyParams& params = node;
      std::apply([&](const auto&... m) { (write_member(out, indent + 2, params, m), ...); },
                 clash::config::proxy_param_members);
    }
  }

 private:
  template <class M>
  static void write_member(Writer& out, int indent, const clash::config::ProxyParams& params,
                           const M& m) {
    const auto& field = params.*(m.field);
    // Optional parameters are written only when set; every other member is always written.
    if constexpr (record::is_optional<std::remove_cvref_t<decltype(field)>>) {
      if (field) write_entry(out, indent, m.key, *field);
    } else {
      write_entry(out, indent, m.key, field);
    }
  }
};

}  // namespace app::utils::yaml

namespace app::clash::config {

namespace {

// A tag type that gives this document its own KeptRoom, apart from any other string kept under a
// different tag.
struct DocumentRoom {};
using KeptDocument = utils::KeptRoom<std::string, DocumentRoom>;

}  // namespace

std::string_view to_str(ProxyGroupType type) {
  return type == ProxyGroupType::url_test ? "url-test" : "select";
}

std::string write_config_yaml(const Config& config) {
  // Generous, since room that is never written costs no memory: a page is
  // only taken when it is first written.
  constexpr std::size_t kHead = 4096;
  constexpr std::size_t kPerProxy = 1024;
  // Both lists count, because a Config may carry either one. For example, 1000 nodes reserve 4096
  // + 1000 × 1024 = 1,028,096 bytes.
  std::size_t proxies = config.proxies ? config.proxies->size() : 0;
  if (config.node_proxies) proxies += config.node_proxies->nodes.size();
  // The writer starts on the kept string, so the room of the previous document carries over before
  // the reserve.
  utils::yaml::Writer out(KeptDocument::take());
  out.reserve(kHead + proxies * kPerProxy);
  utils::yaml::write_document(out, config);
  return out.take();
}

void keep_config_room(std::string& document) {
  KeptDocument::give(document);
}

Result<std::optional<Tun>> read_running_config(std::string_view json) {
  auto config = utils::json::read<RunningConfig>(json);
  if (!config) return fail(config.error());
  return std::move(config->tun);
}

std::string write_running_config_json(const RunningConfig& config) {
  // Indent -1 gives one compact line, and ensure_ascii false leaves non-ASCII as UTF-8. With the
  // replace handler, invalid UTF-8 in a string becomes U+FFFD instead of making dump throw.
  return utils::json::to_json(config).dump(-1, ' ', false,
                                           nlohmann::ordered_json::error_handler_t::replace);
}

std::string write_tun_json(const Tun& tun) {
  return utils::json::to_json(tun).dump(-1, ' ', false,
                                        nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace app::clash::config
