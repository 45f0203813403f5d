// libFuzzer entry: the page's configuration options through the YAML writer.
// Every input gives a record or a reader error; the document written for a
// record reads back with yaml-cpp holding the same values, texts as texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "clash/config/config.hpp"
#include "clash/config/manager/values.hpp"
#include "clash/config/params.hpp"
#include "clash/config/rules.hpp"
#include "utils/json/write.hpp"
#include "yaml_same.hpp"

namespace {

namespace config = app::clash::config;

const app::enhance::port::ClashInfo kInfo{7890, "127.0.0.1:9090",
                                          "0123456789abcdefghijABCDEFGHIJkl"};

// The document's JSON form, group types as the YAML names them.
nlohmann::ordered_json document_json(const config::Config& document) {
  auto json = app::utils::json::to_json(document);
  if (json.contains("proxy-groups")) {
    for (auto& group : json["proxy-groups"]) {
      group["type"] = std::string(
          config::to_str(static_cast<config::ProxyGroupType>(group["type"].get<int>())));
    }
  }
  return json;
}

void check(const nlohmann::ordered_json& want, const std::string& text) {
  YAML::Node read;
  try {
    read = YAML::Load(text);
  } catch (const YAML::Exception&) {
    std::abort();
  }
  if (!fuzz::same(want, read)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto params = config::read_update_config_params(text);
  if (!params) {
    if (params.error().empty()) std::abort();
    return 0;
  }
  const auto main = config::manager::main_config(*params, kInfo);
  check(document_json(main), config::write_config_yaml(main));
  const auto extra = config::manager::extra_config(params->servers, params->route != 0, kInfo);
  check(document_json(extra), config::write_config_yaml(extra));

  // The rules list: the API servers' texts as rules, written and read back.
  const auto rules = config::write_rules_yaml(params->api_servers);
  const auto back = config::read_rules(rules);
  if (!back || back->rules != params->api_servers) std::abort();
  return 0;
}
