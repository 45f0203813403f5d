/*
 * Builds the page's updateConfig options as JSON text for a given node count. `ordered_json` keeps
 * the keys in insertion order, so the same count always yields the same text. Each node's kind
 * follows `i % 3`, its class `i % 4` and its nation `i % 5`; the test configuration and the two
 * API servers are the same for every count.
 */
#include "params_text.hpp"

#include <nlohmann/json.hpp>

namespace bench {

std::string params_json(int count) {
  nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
  const char* nations[] = {"HK", "JP", "SG", "US", "DE"};
  for (int i = 0; i < count; ++i) {
    // For example, `i = 7` gives class 3 and nation "SG" (7 % 5 = 2), with name "Node 7" and
    // server "n7.example.com"; since 7 % 3 = 1, it is a vmess node.
    nlohmann::ordered_json node = {{"id", i},
                                   {"available", true},
                                   {"node_class", i % 4},
                                   {"name", "Node " + std::to_string(i)},
                                   {"nation", nations[i % 5]},
                                   {"server", "n" + std::to_string(i) + ".example.com"},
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
  // A compact dump with no indentation, read the same way the page's text would be.
  return params.dump();
}

}  // namespace bench
