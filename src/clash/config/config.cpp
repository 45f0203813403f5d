#include "clash/config/config.hpp"

#include "utils/json/read.hpp"
#include "utils/json/write.hpp"
#include "utils/yaml/write.hpp"

namespace app::utils::yaml {

template <>
struct Value<clash::config::ProxyGroupType> : Scalar {
  static void write_inline(Writer& out, clash::config::ProxyGroupType type) {
    out.raw(clash::config::to_str(type));
  }
};

}  // namespace app::utils::yaml

namespace app::clash::config {

std::string_view to_str(ProxyGroupType type) {
  return type == ProxyGroupType::url_test ? "url-test" : "select";
}

std::string write_config_yaml(const Config& config) {
  utils::yaml::Writer out;
  utils::yaml::write_document(out, config);
  return out.take();
}

Result<std::optional<Tun>> read_running_config(std::string_view json) {
  auto config = utils::json::read<RunningConfig>(json);
  if (!config) return fail(config.error());
  return std::move(config->tun);
}

std::string write_running_config_json(const RunningConfig& config) {
  return utils::json::to_json(config).dump(-1, ' ', false,
                                           nlohmann::ordered_json::error_handler_t::replace);
}

std::string write_tun_json(const Tun& tun) {
  return utils::json::to_json(tun).dump(-1, ' ', false,
                                        nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace app::clash::config
