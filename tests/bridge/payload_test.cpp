/*
 * Checks the readers for the server list, the active server and the delay test result, and the
 * writer for a single node. Each reader takes a text and returns either a record or an error text;
 * the tests fix both the wording and the line and column of each error. A node or record may come
 * as a keyed object or as a positional array. Readers reject out-of-range numbers, duplicate keys
 * and trailing text, and they skip unknown keys. The writer test first reads its node through
 * parse_servers, so it also depends on that reader.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/hybrid/servers.hpp"

namespace {

using app::core::hybrid::NodeClass;
using app::core::hybrid::NodeStatus;
using app::core::hybrid::parse_active_server;
using app::core::hybrid::parse_delay_test_result;
using app::core::hybrid::parse_servers;

// A servers text with one node whose members are `node`.
std::string servers_with(const std::string& node) {
  // The node is wrapped in one label with one filter. This fixed prefix shifts every column in the
  // error texts below, so changing the prefix changes those expected columns.
  return R"({"labels":[{"code":"none","name":"All","filters":[{"id":-3,"name":"Asia","nodes":[)" +
         node + "]}]}]}";
}

// Holds the four members a node needs, without braces, so tests can add or repeat members around
// it.
const std::string kNode = R"("displayName":"Tokyo","proxyName":"jp-1","nodeClass":1,"status":0)";

TEST(ServersText, ReadsLabelsFiltersAndNodesInBothForms) {
  // The first node is keyed and carries an unknown member "x". The second node uses the
  // seven-element positional form. The top-level "more" key is also unknown and is skipped.
  auto s = parse_servers(
      R"({"labels":[{"code":"hk","name":"Hong Kong","icon":"i","iconUrl":"u","filters":[)"
      R"({"id":9,"name":"f","nodes":[{"icon":"a","nationName":"HK","displayName":"HK 1",)"
      R"("proxyName":"hk-1","nodeClass":2,"status":2,"delay":[5,18446744073709551615],"x":{}},)"
      R"([null,null,"HK 2","hk-2",0,1,null]]}]}],"more":true})");
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->labels.size(), 1u);
  const auto& label = s->labels[0];
  EXPECT_EQ(label.code, "hk");
  EXPECT_EQ(label.icon, "i");
  EXPECT_EQ(label.icon_url, "u");
  ASSERT_EQ(label.filters.size(), 1u);
  EXPECT_EQ(label.filters[0].id, 9);
  const auto& nodes = label.filters[0].nodes;
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].nation_name, "HK");
  EXPECT_EQ(nodes[0].node_class, NodeClass::svip);
  EXPECT_EQ(nodes[0].status, NodeStatus::available);
  // The largest 64-bit unsigned value is kept exactly inside a delay list.
  EXPECT_EQ(nodes[0].delay, (std::vector<std::uint64_t>{5, 18446744073709551615ull}));
  EXPECT_EQ(nodes[1].display_name, "HK 2");
  // Nulls in the positional form leave the optional members empty.
  EXPECT_FALSE(nodes[1].icon);
  EXPECT_FALSE(nodes[1].delay);
  // A status of 1 reads as unavailable, and the first node's status of 2 reads as available.
  EXPECT_EQ(nodes[1].status, NodeStatus::unavailable);
}

TEST(ServersText, OptionalFieldsMayBeMissingOrNull) {
  auto empty = parse_servers(R"({"labels":[]})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->labels.empty());

  auto without = parse_servers(servers_with("{" + kNode + "}"));
  auto with_null = parse_servers(servers_with("{" + kNode + R"(,"delay":null,"icon":null})"));
  ASSERT_TRUE(without) << without.error();
  ASSERT_TRUE(with_null) << with_null.error();
  // A missing optional member and an explicit null produce equal records.
  EXPECT_EQ(*without, *with_null);
  EXPECT_FALSE(without->labels[0].icon);
  EXPECT_FALSE(without->labels[0].icon_url);
}

TEST(ServersText, OneBadNodeRejectsTheWholeText) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each text is wrong in just one place, and the whole read fails. For nodeClass and status, the
  // number must first fit an unsigned byte, so 256, -1 and 1.0 fail on type; 3 and 7 fit and then
  // fail the 0 to 2 check. Repeating all of kNode reports the first repeated key.
  const Case cases[] = {
      {"{}", "missing field `labels` at line 1 column 2"},
      {R"({"labels":[{"code":"none","name":"All"}]})",
       "missing field `filters` at line 1 column 39"},
      {servers_with(R"({"displayName":"T","proxyName":"p","nodeClass":3,"status":0})"),
       "invalid value: 3, expected one of: 0, 1, 2 at line 1 column 130"},
      {servers_with(R"({"displayName":"T","proxyName":"p","nodeClass":0,"status":7})"),
       "invalid value: 7, expected one of: 0, 1, 2 at line 1 column 141"},
      {servers_with(R"({"displayName":"T","proxyName":"p","nodeClass":256,"status":0})"),
       "invalid value: integer `256`, expected u8 at line 1 column 132"},
      {servers_with(R"({"displayName":"T","proxyName":"p","nodeClass":-1,"status":0})"),
       "invalid value: integer `-1`, expected u8 at line 1 column 131"},
      {servers_with(R"({"displayName":"T","proxyName":"p","nodeClass":1.0,"status":0})"),
       "invalid type: floating point `1.0`, expected u8 at line 1 column 132"},
      {servers_with("{" + kNode + R"(,"delay":[1,-2]})"),
       "invalid value: integer `-2`, expected u64 at line 1 column 162"},
      {servers_with("{" + kNode + "," + kNode + "}"),
       "duplicate field `displayName` at line 1 column 162"},
      {servers_with(R"([null,null,"T","p",1,0])"),
       "invalid length 6, expected struct Node with 7 elements at line 1 column 105"},
      {servers_with("{" + kNode + "}") + " x",
       "syntax error while parsing value - invalid literal; expected end of input at line 1 "
       "column 157"},
  };
  for (const auto& c : cases) {
    auto got = parse_servers(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

TEST(ActiveServerText, NeedsItsProxyNameAndSkipsOtherKeys) {
  // Whitespace around the text and unknown keys are both allowed.
  auto a = parse_active_server(R"( {"proxyName":"PROXY-url-test","extra":[1]} )");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->proxy_name, "PROXY-url-test");
  // The positional form has exactly one element, the proxy name.
  EXPECT_EQ(parse_active_server(R"(["jp-1"])").value().proxy_name, "jp-1");
  EXPECT_EQ(parse_active_server("{}").error(), "missing field `proxyName` at line 1 column 2");
  EXPECT_EQ(parse_active_server(R"(["a","b"])").error(),
            "invalid length 2, expected struct ActiveServer with 1 element at line 1 column 9");
}

TEST(DelayResultText, ReadsAnOptionalWholeDelay) {
  // The delay is a signed 64-bit integer, so -1 reads. A fraction fails, and so does 2^63, which
  // is one past the signed maximum.
  EXPECT_EQ(parse_delay_test_result(R"({"proxyName":"a","delay":120})").value().delay, 120);
  EXPECT_EQ(parse_delay_test_result(R"({"proxyName":"a","delay":-1})").value().delay, -1);
  EXPECT_FALSE(parse_delay_test_result(R"({"proxyName":"a","delay":null})").value().delay);
  EXPECT_FALSE(parse_delay_test_result(R"({"proxyName":"a"})").value().delay);
  EXPECT_EQ(parse_delay_test_result(R"({"proxyName":"a","delay":12.5})").error(),
            "invalid type: floating point `12.5`, expected i64 at line 1 column 29");
  EXPECT_EQ(parse_delay_test_result(R"({"proxyName":"a","delay":9223372036854775808})").error(),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 44");
}

TEST(NodeWriting, AllSevenKeysInOrderWithNullForAbsentFields) {
  auto s = parse_servers(servers_with("{" + kNode + "}"));
  ASSERT_TRUE(s) << s.error();
  const auto& node = s->labels[0].filters[0].nodes[0];
  // node_json always writes the seven keys in one fixed order, from icon to delay, and writes
  // absent members as null.
  EXPECT_EQ(app::core::hybrid::node_json(node).dump(),
            R"({"icon":null,"nationName":null,"displayName":"Tokyo","proxyName":"jp-1",)"
            R"("nodeClass":1,"status":0,"delay":null})");

  // Keys given in reverse order still come out in the fixed order, and an empty icon stays an
  // empty text rather than becoming null.
  auto full = parse_servers(servers_with(
      R"({"delay":[3],"status":2,"nodeClass":2,"proxyName":"p","displayName":"D","nationName":"JP","icon":""})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(app::core::hybrid::node_json(full->labels[0].filters[0].nodes[0]).dump(),
            R"({"icon":"","nationName":"JP","displayName":"D","proxyName":"p","nodeClass":2,)"
            R"("status":2,"delay":[3]})");
}

}  // namespace
