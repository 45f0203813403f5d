#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "clash/config/config.hpp"
#include "clash/config/manager/api_server.hpp"
#include "clash/config/manager/values.hpp"
#include "clash/config/params.hpp"
#include "clash/config/rules.hpp"

namespace {

namespace config = app::clash::config;

const app::enhance::port::ClashInfo kInfo{7890, "127.0.0.1:9090",
                                          "0123456789abcdefghijABCDEFGHIJkl"};

// The page's options with `count` nodes of the kinds the service hands over.
std::string params_json(int count) {
  nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
  const char* nations[] = {"HK", "JP", "SG", "US", "DE"};
  for (int i = 0; i < count; ++i) {
    nlohmann::ordered_json node = {{"id", i},
                                   {"available", true},
                                   {"node_class", i % 4},
                                   {"name", "Node " + std::to_string(i)},
                                   {"nation", nations[i % 5]},
                                   {"server", "n" + std::to_string(i % 500) + ".example.com"},
                                   {"port", 443}};
    switch (i % 3) {
      case 0:
        node["type"] = "ss";
        node["cipher"] = "aes-256-gcm";
        node["password"] = "pw-" + std::to_string(i);
        node["udp"] = true;
        break;
      case 1:
        node["type"] = "vmess";
        node["uuid"] = "b831381d-6324-4d53-ad4f-8cda48b30811";
        node["alterId"] = 0;
        node["cipher"] = "auto";
        node["tls"] = true;
        node["network"] = "ws";
        node["ws-opts"] = {{"path", "/ws"}, {"headers", {{"Host", "cdn.example.com"}}}};
        break;
      default:
        node["type"] = "trojan";
        node["password"] = "yes";
        node["sni"] = "t.example.com";
        node["alpn"] = {"h2", "http/1.1"};
        break;
    }
    nodes.push_back(std::move(node));
  }
  nlohmann::ordered_json params = {
      {"route", 0},
      {"enhancedMode", "fake-ip"},
      {"enableTun", true},
      {"servers", {{"nodes", nodes}}},
      {"testConfig",
       {{"test_interval", 600},
        {"test_url",
         {{"out", "http://o.example/generate_204"}, {"in", "http://i.example/generate_204"}}},
        {"auto_test_interval", 300},
        {"auto_test_nation", {{"out", {"HK", "JP"}}, {"in", nlohmann::ordered_json::array()}}},
        {"auto_test_percent", 0.1},
        {"auto_test_deviation", 20}}},
      {"apiServers", {"https://api.example.com/", "http://1.2.3.4/"}}};
  return params.dump();
}

void ConfigWriter(benchmark::State& state) {
  const auto text = params_json(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto params = config::read_update_config_params(text);
    if (!params) state.SkipWithError(params.error().c_str());
    std::vector<std::string> rules;
    for (const auto& entry : params->api_servers) {
      auto rule = config::manager::api_server_rule(entry);
      if (rule && *rule) rules.insert(rules.begin(), **rule);
    }
    auto yaml = config::write_config_yaml(config::manager::main_config(*params, kInfo)) +
                config::write_rules_yaml(rules);
    benchmark::DoNotOptimize(yaml);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void JsonParseAndDumpFloor(benchmark::State& state) {
  const auto text = params_json(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto json = nlohmann::json::parse(text);
    auto out = json.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(ConfigWriter)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(JsonParseAndDumpFloor)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
