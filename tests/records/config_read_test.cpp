/*
 * Tests the JSON readers for server lists, update-config parameters, the running config and the
 * mode word. Records are built from small text helpers and read both as objects and as positional
 * arrays, and the two forms must agree. Unknown keys are ignored, null counts as absent for
 * optional members, and duplicate keys fail. Each failure is checked against an exact message that
 * ends with a line and column. A seeded random-damage loop checks that every failure carries such
 * a position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <regex>
#include <string>

#include "clash/config/config.hpp"
#include "clash/config/mode.hpp"
#include "clash/config/params.hpp"
#include "clash/servers.hpp"
#include "utils/json/read.hpp"

namespace {

namespace json = app::utils::json;
using app::clash::Node;
using app::clash::Servers;
using namespace app::clash::config;

// The members a node needs, split in two so that node() can append extra members after the tail.
// Extra text must therefore start with a comma.
const std::string node_head = R"("id":7,"available":true,"node_class":1,"name":"hk")";
const std::string node_tail = R"("type":"ss","server":"a.example","port":443)";

std::string node(const std::string& extra = "") {
  return "{" + node_head + "," + node_tail + extra + "}";
}

std::string servers(const std::string& nodes) {
  return R"({"nodes":[)" + nodes + "]}";
}

// The members the update-config reader needs, with apiServers empty. Extra text is appended before
// the closing brace and must start with a comma.
std::string params(const std::string& extra) {
  return R"({"route":0,"enhancedMode":"fake-ip","enableTun":false,"apiServers":[])" + extra + "}";
}

// Gives the first eight node values and pads with null up to the given count. For example, 10
// gives the eight values and then two nulls. The failing cases show that Node expects exactly 35
// positions.
std::string positional_node(int values) {
  std::string text = R"([7,true,1,"hk",null,"ss","a.example",443)";
  for (int i = 8; i < values; ++i) text += ",null";
  return text + "]";
}

// The object form and the 35-value positional form must read to the same Servers, and the node's
// optional members stay absent.
TEST(ServersRead, NodeObjectAndPositionalFormsAgree) {
  auto object = json::read<Servers>(servers(node()));
  auto array = json::read<Servers>(servers(positional_node(35)));
  ASSERT_TRUE(object) << object.error();
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*object, *array);
  const Node& n = object->nodes.at(0);
  EXPECT_EQ(n.id, 7);
  EXPECT_TRUE(n.available);
  EXPECT_EQ(n.node_class, 1);
  EXPECT_EQ(n.name, "hk");
  EXPECT_FALSE(n.nation);
  EXPECT_EQ(n.type, "ss");
  EXPECT_EQ(n.server, "a.example");
  EXPECT_EQ(n.port, 443);
  EXPECT_FALSE(n.udp);
}

// A present alterId of 0 is kept, which is distinct from absent. The duplicated "Host" key inside
// ws-opts headers keeps its last value, "b", while duplicates of node members fail (see
// ServerTwice).
TEST(ServersRead, EveryProxyMemberAndOptionRecord) {
  auto got = json::read<Servers>(servers(node(R"(,"nation":"HK","cipher":"aes","username":"u",
    "password":"p","psk":"k","uuid":"id","alterId":0,"udp":false,"interface-name":"en0",
    "routing-mark":-3,"tls":true,"version":2,"skip-cert-verify":false,"servername":"sn",
    "network":"ws","sni":"s","alpn":[],"obfs":"o","protocol":"pr","obfs-param":"op",
    "protocol-param":"pp","plugin":"pl",
    "plugin-opts":{"mode":"websocket","host":"h","tls":true,"skip-cert-verify":true,"path":"/p","mux":false,"headers":{"A":"1"}},
    "h2-opts":{"host":["x","y"],"path":"/h2"},
    "http-opts":{"method":"GET","path":["/"],"headers":{"H":"v"}},
    "ws-opts":{"path":"/ws","headers":{"Host":"a","Host":"b"},"max-early-data":"2048","early-data-header-name":"E"},
    "grpc-opts":{"grpc-service-name":"g"},
    "obfs-opts":{"mode":"tls","host":"oh"})")));
  ASSERT_TRUE(got) << got.error();
  const Node& n = got->nodes.at(0);
  EXPECT_EQ(n.nation, "HK");
  EXPECT_EQ(n.alter_id, 0);
  EXPECT_EQ(n.udp, false);
  EXPECT_EQ(n.routing_mark, -3);
  EXPECT_EQ(n.alpn, std::vector<std::string>{});
  EXPECT_EQ(n.plugin_opts->headers, (TextMap{{"A", "1"}}));
  EXPECT_EQ(n.h2_opts, (H2Opts{{"x", "y"}, "/h2"}));
  EXPECT_EQ(n.http_opts->path, std::vector<std::string>{"/"});
  EXPECT_EQ(n.ws_opts->headers, (TextMap{{"Host", "b"}}));
  EXPECT_EQ(n.ws_opts->max_early_data, "2048");
  EXPECT_EQ(n.grpc_opts, GRPCOpts{"g"});
  EXPECT_EQ(n.obfs_opts, (OBFSOpts{"tls", "oh"}));

  // The proxy takes every parameter unchanged and only the given name.
  Proxy proxy = app::clash::to_proxy(n, "hk-1");
  EXPECT_EQ(proxy.name, "hk-1");
  EXPECT_EQ(static_cast<const ProxyParams&>(proxy), static_cast<const ProxyParams&>(n));
}

// An optional member given as null reads the same as one left out, and an empty nodes array is
// valid.
TEST(ServersRead, AbsentAndNullOptionalsAreAbsent) {
  auto got =
      json::read<Servers>(servers(node(R"(,"nation":null,"alterId":null,"plugin-opts":null)")));
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(got->nodes[0].nation);
  EXPECT_FALSE(got->nodes[0].alter_id);
  EXPECT_FALSE(got->nodes[0].plugin_opts);
  auto empty = json::read<Servers>(R"({"nodes":[]})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->nodes.empty());
}

// The name becomes the gtest parameter name through case_name, so each one must be unique and
// usable in a test name.
struct NamedFailing {
  std::string name;
  std::string text;
  std::string error;
};

std::string case_name(const testing::TestParamInfo<NamedFailing>& info) {
  return info.param.name;
}

class ServersReadFails : public testing::TestWithParam<NamedFailing> {};

TEST_P(ServersReadFails, WithTheReaderText) {
  auto got = json::read<Servers>(GetParam().text);
  ASSERT_FALSE(got);
  // The column points at the last character of the offending text. In PortTooLarge, the node
  // object starts at column 11, so `{"port":` runs to column 18 and 65536 ends at column 23.
  EXPECT_EQ(got.error(), GetParam().error);
}

// Positions: the node object starts at column 11 of `servers(node(...))`.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServersReadFails,
    testing::Values(
        NamedFailing{"PortTooLarge", servers(R"({"port":65536})"),
                     "invalid value: integer `65536`, expected u16 at line 1 column 23"},
        NamedFailing{"PortNegative", servers(R"({"port":-1})"),
                     "invalid value: integer `-1`, expected u16 at line 1 column 20"},
        NamedFailing{"PortFraction", servers(R"({"port":443.5})"),
                     "invalid type: floating point `443.5`, expected u16 at line 1 column 23"},
        NamedFailing{"PortString", servers(R"({"port":"443"})"),
                     "invalid type: string \"443\", expected u16 at line 1 column 23"},
        NamedFailing{"ServerTwice", servers(node(R"(,"server":"b")")),
                     "duplicate field `server` at line 1 column 114"},
        NamedFailing{"PluginOptsEmpty", servers(node(R"(,"plugin-opts":{})")),
                     "missing field `mode` at line 1 column 122"},
        NamedFailing{"H2OptsWithoutPath", servers(node(R"(,"h2-opts":{"host":[]})")),
                     "missing field `path` at line 1 column 127"},
        NamedFailing{"MaxEarlyDataNumber",
                     servers(node(R"(,"ws-opts":{"path":"/","max-early-data":2048})")),
                     "invalid type: integer `2048`, expected a string at line 1 column 149"},
        NamedFailing{
            "NodeShortArray", servers(positional_node(34)),
            "invalid length 34, expected struct Node with 35 elements at line 1 column 181"},
        NamedFailing{
            "NodeLongArray", servers(positional_node(36)),
            "invalid length 36, expected struct Node with 35 elements at line 1 column 191"},
        NamedFailing{"NodeNotARecord", servers("true"),
                     "invalid type: boolean `true`, expected struct Node at line 1 column 14"},
        NamedFailing{"ServersWithoutNodes", "{}", "missing field `nodes` at line 1 column 2"},
        NamedFailing{"ServersShortArray", "[]",
                     "invalid length 0, expected struct Servers with 1 element at line 1 column 2"},
        NamedFailing{"MissingName", servers(R"({"id":1,"available":true,"node_class":0})"),
                     "missing field `name` at line 1 column 50"},
        NamedFailing{"GrpcNull", servers(node(R"(,"grpc-opts":{"grpc-service-name":null})")),
                     "invalid type: null, expected a string at line 1 column 143"}),
    case_name);

// Unknown keys, including nested values and "Port", which differs from "port" only in case, change
// nothing in the result.
TEST(ServersRead, UnknownKeyIsAsIfAbsent) {
  auto plain = json::read<Servers>(servers(node()));
  auto extra = json::read<Servers>(servers(node(R"(,"weight":{"a":[1,2]},"Port":"x")")));
  ASSERT_TRUE(plain);
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_EQ(*plain, *extra);
}

// auto_test_percent is read as a float, so 1e39, which exceeds the float range, becomes infinity.
// A negative deviation is accepted.
TEST(UpdateConfigParamsRead, FullRecord) {
  auto got = read_update_config_params(params(R"(,"servers":)" + servers(node()) + R"(,
      "testConfig":{"test_interval":600,"test_url":{"out":"http://o","in":"http://i"},
      "auto_test_interval":300,"auto_test_nation":{"out":["HK"],"in":[]},
      "auto_test_percent":1e39,"auto_test_deviation":-5},"rulePath":"/r.yaml")"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->enhanced_mode, "fake-ip");
  ASSERT_TRUE(got->servers);
  EXPECT_EQ(got->servers->nodes.size(), 1u);
  ASSERT_TRUE(got->test_config);
  EXPECT_EQ(got->test_config->test_interval, 600.0);
  EXPECT_EQ(got->test_config->auto_test_interval, 300u);
  EXPECT_EQ(got->test_config->auto_test_percent, std::numeric_limits<float>::infinity());
  EXPECT_EQ(got->test_config->auto_test_deviation, -5);
  EXPECT_EQ(got->rule_path, "/r.yaml");
}

// for_route picks "out" only for route 0. Every other value, including a negative one, picks "in".
TEST(UpdateConfigParamsRead, RouteChoosesOutOnlyForZero) {
  TestURL url{"out", "in"};
  AutoTestNation nation{{"o"}, {"i"}};
  EXPECT_EQ(url.for_route(0), "out");
  EXPECT_EQ(nation.for_route(0), std::vector<std::string>{"o"});
  for (int route : {1, 7, -1}) {
    EXPECT_EQ(url.for_route(route), "in");
    EXPECT_EQ(nation.for_route(route), std::vector<std::string>{"i"});
  }
}

// Optional members that are left out or given as null both read as absent, and an empty
// enhancedMode is accepted. The positional form lists the seven members in order, with route
// first.
TEST(UpdateConfigParamsRead, AbsentMembers) {
  for (const auto& extra : {std::string(), std::string(R"(,"servers":null,"testConfig":null)")}) {
    auto got = read_update_config_params(params(extra));
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(got->servers);
    EXPECT_FALSE(got->test_config);
    EXPECT_FALSE(got->rule_path);
    EXPECT_TRUE(got->api_servers.empty());
  }
  auto empty_mode = read_update_config_params(
      R"({"route":0,"enhancedMode":"","enableTun":true,"apiServers":["https://a"]})");
  ASSERT_TRUE(empty_mode) << empty_mode.error();
  EXPECT_EQ(empty_mode->enhanced_mode, "");
  auto positional = read_update_config_params(R"([1,"",true,null,null,null,[]])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->route, 1);
}

// testConfig's required members without its closing brace, so each case appends one last member
// and "}". params then closes the outer object.
const std::string test_config_head =
    R"(,"testConfig":{"test_interval":1,"test_url":{"out":"o","in":"i"},"auto_test_interval":1,"auto_test_nation":{"out":[],"in":[]})";

class UpdateConfigParamsFails : public testing::TestWithParam<NamedFailing> {};

TEST_P(UpdateConfigParamsFails, WithTheReaderText) {
  auto got = read_update_config_params(GetParam().text);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), GetParam().error);
}

// Each case is paired with the exact reader message. TrailingText shows that a second value after
// a complete object is a syntax error.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateConfigParamsFails,
    testing::Values(
        NamedFailing{"ApiServersMissing", R"({"route":0,"enhancedMode":"","enableTun":false})",
                     "missing field `apiServers` at line 1 column 47"},
        NamedFailing{"ApiServersNull",
                     R"({"route":0,"enhancedMode":"","enableTun":false,"apiServers":null})",
                     "invalid type: null, expected a sequence at line 1 column 64"},
        NamedFailing{"EnhancedModeMissing", R"({"route":0,"enableTun":false,"apiServers":[]})",
                     "missing field `enhancedMode` at line 1 column 45"},
        NamedFailing{
            "TestIntervalMissing",
            params(
                R"(,"testConfig":{"test_url":{"out":"o","in":"i"},"auto_test_interval":1,"auto_test_nation":{"out":[],"in":[]}})"),
            "missing field `test_interval` at line 1 column 177"},
        NamedFailing{
            "TestUrlWithoutIn",
            params(
                R"(,"testConfig":{"test_interval":1,"test_url":{"out":"o"},"auto_test_interval":1,"auto_test_nation":{"out":[],"in":[]}})"),
            "missing field `in` at line 1 column 124"},
        NamedFailing{
            "TestUrlNull",
            params(
                R"(,"testConfig":{"test_interval":1,"test_url":null,"auto_test_interval":1,"auto_test_nation":{"out":[],"in":[]}})"),
            "invalid type: null, expected struct TestURL at line 1 column 117"},
        NamedFailing{
            "TestUrlShortArray",
            params(
                R"(,"testConfig":{"test_interval":1,"test_url":["o"],"auto_test_interval":1,"auto_test_nation":{"out":[],"in":[]}})"),
            "invalid length 1, expected struct TestURL with 2 elements at line 1 column 118"},
        NamedFailing{"DeviationTooLarge",
                     params(test_config_head + R"(,"auto_test_deviation":3000000000})"),
                     "invalid value: integer `3000000000`, expected i32 at line 1 column 227"},
        NamedFailing{"PercentString", params(test_config_head + R"(,"auto_test_percent":"50"})"),
                     "invalid type: string \"50\", expected f32 at line 1 column 219"},
        NamedFailing{
            "IntervalNegative",
            params(
                R"(,"testConfig":{"test_interval":1,"test_url":{"out":"o","in":"i"},"auto_test_interval":-1,"auto_test_nation":{"out":[],"in":[]}})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 157"},
        NamedFailing{"ServersWithoutNodes", params(R"(,"servers":{}})"),
                     "missing field `nodes` at line 1 column 82"},
        NamedFailing{"RouteTwice", params(R"(,"route":1)"),
                     "duplicate field `route` at line 1 column 77"},
        NamedFailing{"RouteString", R"({"route":"0"})",
                     "invalid type: string \"0\", expected i32 at line 1 column 12"},
        NamedFailing{"TunAsNumber", R"({"route":0,"enhancedMode":"","enableTun":1})",
                     "invalid type: integer `1`, expected a boolean at line 1 column 42"},
        NamedFailing{
            "NotARecord", R"("x")",
            "invalid type: string \"x\", expected struct UpdateConfigParams at line 1 column 3"},
        NamedFailing{
            "ShortArray", R"([0,"",false])",
            "invalid length 3, expected struct UpdateConfigParams with 7 elements at line 1 "
            "column 12"},
        NamedFailing{
            "TrailingText", params("") + "{}",
            "syntax error while parsing value - unexpected '{'; expected end of input at line "
            "1 column 71"}),
    case_name);

// The undamaged text mixes an object node, a positional node and a positional test_url, so damage
// lands in many kinds of places. A text that still reads successfully is accepted, and only
// failures are checked for a position.
TEST(UpdateConfigParamsRead, DamagedTextsFailWithAPosition) {
  const std::string good = params(
      R"(,"servers":)" +
      servers(node(R"(,"ws-opts":{"path":"/","headers":{"a":"b"}})") + "," + positional_node(35)) +
      R"(,
      "testConfig":{"test_interval":1.5,"test_url":["o","i"],"auto_test_interval":1,
      "auto_test_nation":{"out":["HK"],"in":[]},"auto_test_percent":0.5})");
  ASSERT_TRUE(read_update_config_params(good));
  const std::regex position(".* at line [0-9]+ column [0-9]+");
  const std::string bytes = "{}[],:\"\\ 0-1e.tnf\xff\x00";
  // The fixed seed makes the 5000 rounds repeat the same edits on every run.
  std::mt19937 random(7);
  for (int round = 0; round < 5000; ++round) {
    std::string text = good;
    // Each round applies one to three edits: replace a character, erase up to eight characters, or
    // insert one.
    for (int edits = 1 + random() % 3; edits > 0; --edits) {
      auto at = random() % text.size();
      switch (random() % 3) {
        case 0:
          text[at] = bytes[random() % bytes.size()];
          break;
        case 1:
          text.erase(at, 1 + random() % 8);
          break;
        default:
          text.insert(at, 1, bytes[random() % bytes.size()]);
      }
      // An edit can erase everything. Resetting to "{" keeps the text non-empty, so the next
      // modulo by its size is defined.
      if (text.empty()) text = "{";
    }
    auto got = read_update_config_params(text);
    if (!got) {
      ASSERT_TRUE(std::regex_match(got.error(), position)) << text << "\n" << got.error();
    }
  }
}

// Only the tun member is kept: "port", "mode", "x" and the tun's "device" are dropped. The writer
// leaves out an absent dns-hijack and writes the members in a fixed order.
TEST(RunningConfigRead, TunAloneIsRead) {
  auto got = read_running_config(
      R"({"port":0,"mode":"rule","tun":{"enable":true,"stack":"gvisor","auto-route":true,"auto-detect-interface":false,"device":"utun"},"x":[]})");
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, (Tun{true, "gvisor", std::nullopt, true, false}));
  EXPECT_EQ(
      write_running_config_json(RunningConfig{*got}),
      R"({"tun":{"enable":true,"stack":"gvisor","auto-route":true,"auto-detect-interface":false}})");
  Tun with_hijack{false, "system", std::vector<std::string>{"any:53"}, false, true};
  EXPECT_EQ(
      write_tun_json(with_hijack),
      R"({"enable":false,"stack":"system","dns-hijack":["any:53"],"auto-route":false,"auto-detect-interface":true})");
}

// A tun that is left out or null both read as no tun, and an empty config writes "{}". A duplicate
// fails even when both values are null, and the array form needs exactly one element.
TEST(RunningConfigRead, AbsentTwiceOrIncomplete) {
  for (const auto* text : {R"({"mode":"rule"})", R"({"tun":null})"}) {
    auto got = read_running_config(text);
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(*got);
  }
  EXPECT_EQ(write_running_config_json(RunningConfig{}), "{}");
  auto twice = read_running_config(R"({"tun":null,"tun":null})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "duplicate field `tun` at line 1 column 17");
  auto no_stack = read_running_config(
      R"({"tun":{"enable":true,"auto-route":true,"auto-detect-interface":true}})");
  ASSERT_FALSE(no_stack);
  EXPECT_EQ(no_stack.error(), "missing field `stack` at line 1 column 69");
  auto short_array = read_running_config("[]");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error(),
            "invalid length 0, expected struct Config with 1 element at line 1 column 2");
}

// Only the exact lowercase words are accepted, and to_str gives them back unchanged. Case changes,
// surrounding spaces and empty text fail, and the error repeats the text.
TEST(ModeText, ExactWordsOnly) {
  for (auto [text, value] : {std::pair{"rule", Mode::rule}, std::pair{"global", Mode::global},
                             std::pair{"direct", Mode::direct}}) {
    auto got = Mode::from_str(text);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, value);
    EXPECT_EQ(got->to_str(), text);
  }
  EXPECT_EQ(static_cast<int>(Mode::global), 1);
  for (const auto* text : {"Global", " global", "global ", "", "GLOBAL"}) {
    auto got = Mode::from_str(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), std::string("unknown mode: ") + text);
  }
}

}  // namespace
