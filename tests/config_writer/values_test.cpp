/*
 * Checks the values the config manager puts into the core's documents: proxy names from
 * build_proxies, the main and extra documents from main_config and extra_config, the DNS fake-ip
 * filter, the url-test and select proxy groups, and the rules made from API server entries. Small
 * helpers build nodes, update parameters and a test configuration, so each test sets only what it
 * varies. Two tests build a long list first and then a short one, and check that the short result
 * holds only its own items. The rule-order test writes a rule file into the data directory and
 * blocks on the async build_rules.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clash/config/manager/api_server.hpp"
#include "clash/config/manager/manager.hpp"
#include "log_capture.hpp"
#include "writer_env.hpp"

namespace {

namespace manager = app::clash::config::manager;
using app::clash::Node;
using app::clash::Servers;
using app::clash::config::ProxyGroupType;
using app::clash::config::TestConfig;
using app::clash::config::UpdateConfigParams;
using testing::ElementsAre;

using test::kCoreInfo;

// Builds an ss node on port 8388 whose nation stays empty unless given; the group tests use
// nations to see which nodes a nation list picks.
Node node(std::string name, int node_class, std::string server,
          std::optional<std::string> nation = std::nullopt) {
  Node n;
  n.name = std::move(name);
  n.node_class = node_class;
  n.type = "ss";
  n.server = std::move(server);
  n.port = 8388;
  n.nation = std::move(nation);
  return n;
}

// Sets enhanced mode to fake-ip so that main_config fills the fake-ip fields of its DNS section.
UpdateConfigParams with_nodes(std::vector<Node> nodes) {
  UpdateConfigParams params;
  params.enhanced_mode = "fake-ip";
  params.servers = Servers{std::move(nodes)};
  return params;
}

// Every value here is distinct, so a group's url and interval show which field was taken. Route 0
// takes the first entry of each pair and routes 1 and -1 take the second, as
// NationsAndUrlFollowTheRoute checks.
TestConfig test_config(std::vector<std::string> out_nations, std::vector<std::string> in_nations) {
  TestConfig test;
  test.test_interval = 99;
  test.test_url = {"http://out.example/204", "http://in.example/204"};
  test.auto_test_interval = 77;
  test.auto_test_nation = {std::move(out_nations), std::move(in_nations)};
  return test;
}

// A proxy is named by its node name, an underscore and its class. Two nodes with the same name and
// class keep separate entries under one name, for example "HK 01_2" twice, each with its own
// server.
TEST(Proxies, NamedByNameAndClassInNodeOrder) {
  const auto proxies =
      manager::build_proxies(Servers{{node("HK 01", 2, "a.example"), node("HK 01", 3, "b.example"),
                                      node("HK 01", 2, "c.example")}});
  ASSERT_TRUE(proxies);
  ASSERT_EQ(proxies->size(), 3u);
  EXPECT_EQ((*proxies)[0].name, "HK 01_2");
  EXPECT_EQ((*proxies)[1].name, "HK 01_3");
  EXPECT_EQ((*proxies)[2].name, "HK 01_2") << "same name and class: the same proxy name";
  EXPECT_EQ((*proxies)[2].server, "c.example");
  // No servers and an empty server list both give an empty optional, not an empty vector.
  EXPECT_FALSE(manager::build_proxies(std::nullopt));
  EXPECT_FALSE(manager::build_proxies(Servers{}));
}

TEST(Document, WithoutNodesHasNoProxiesNoGroupsAndTheFixedFilter) {
  // Covers both an absent server list and a present but empty one.
  for (const auto& servers : {std::optional<Servers>(), std::optional<Servers>(Servers{})}) {
    UpdateConfigParams params;
    params.servers = servers;
    const auto config = manager::main_config(params, kCoreInfo);
    EXPECT_FALSE(config.proxies);
    EXPECT_FALSE(config.node_proxies);
    EXPECT_FALSE(manager::has_proxies(config));
    EXPECT_FALSE(config.proxy_groups);
    ASSERT_TRUE(config.dns && config.dns->fake_ip_filter);
    // The fixed part of the filter has 13 entries, the last being WORKGROUP. The later tests read
    // the server names from index 13 on.
    EXPECT_EQ(config.dns->fake_ip_filter->size(), 13u);
    EXPECT_EQ(config.dns->fake_ip_filter->back(), "WORKGROUP");
  }
}

TEST(Document, MainAndExtraValues) {
  auto params = with_nodes({node("a", 1, "a.example")});
  params.enable_tun = true;
  const auto main = manager::main_config(params, kCoreInfo);
  // Only the mixed port, 7890 from kCoreInfo, is written; the separate HTTP and SOCKS ports stay
  // absent.
  EXPECT_FALSE(main.port);
  EXPECT_FALSE(main.socks_port);
  EXPECT_EQ(main.mixed_port, 7890);
  EXPECT_EQ(main.mode, "rule");
  EXPECT_EQ(main.external_controller, "127.0.0.1:9090");
  EXPECT_EQ(main.secret, "secret");
  EXPECT_EQ(main.external_ui, "ui");
  EXPECT_EQ(main.dns->use_hosts, true);
  EXPECT_EQ(main.dns->enhanced_mode, "fake-ip");
  EXPECT_EQ(main.dns->fake_ip_range, "198.18.0.1/16");
  EXPECT_FALSE(main.dns->default_nameserver);
  EXPECT_FALSE(main.dns->fallback);
  ASSERT_TRUE(main.tun);
  EXPECT_EQ(*main.tun, (app::clash::config::Tun{true, "gvisor", std::vector<std::string>{"any:53"},
                                                true, true}));

  params.enable_tun = false;
  // An empty enhanced mode is left out of the DNS section rather than written as an empty string.
  params.enhanced_mode = "";
  const auto plain = manager::main_config(params, kCoreInfo);
  EXPECT_FALSE(plain.tun);
  EXPECT_FALSE(plain.dns->enhanced_mode);

  // The extra document carries no UI, tun, groups or fake-ip fields, and its hosts flag is false.
  const auto extra = manager::extra_config(params.servers, false, kCoreInfo);
  EXPECT_FALSE(extra.external_ui);
  EXPECT_FALSE(extra.tun);
  EXPECT_FALSE(extra.proxy_groups);
  EXPECT_EQ(extra.dns->use_hosts, false);
  EXPECT_FALSE(extra.dns->enhanced_mode);
  EXPECT_FALSE(extra.dns->fake_ip_range);
  EXPECT_FALSE(extra.dns->fake_ip_filter);
  ASSERT_TRUE(extra.node_proxies);
  // Equal data pointers show that the extra document refers to the caller's node vector, so
  // params.servers must stay alive while extra is used.
  EXPECT_EQ(extra.node_proxies->nodes.data(), params.servers->nodes.data()) << "not a copy";
  EXPECT_EQ(app::clash::proxy_name(extra.node_proxies->nodes[0]), "a_1");
}

TEST(Document, NameServersByRoute) {
  const std::vector<std::string> out = {"114.114.114.114", "223.5.5.5", "119.29.29.29", "8.8.8.8"};
  const std::vector<std::string> in = {"8.8.8.8", "8.8.8.4", "1.1.1.1"};
  // Route 0 takes the first list; every other route, including 5, 7 and -1, takes the second.
  // extra_config receives the same choice as the bool route != 0.
  for (const auto& [route, want] : std::vector<std::pair<int, std::vector<std::string>>>{
           {0, out}, {1, in}, {5, in}, {7, in}, {-1, in}}) {
    UpdateConfigParams params;
    params.route = route;
    EXPECT_EQ(manager::main_config(params, kCoreInfo).dns->nameserver, want) << route;
    EXPECT_EQ(manager::extra_config(std::nullopt, route != 0, kCoreInfo).dns->nameserver, want);
  }
}

// Server names follow the 13 fixed entries once each, in first-seen order: b.example comes before
// a.example. The IPv4, IPv6 and mapped addresses, WORKGROUP and +.stun.*.* are not added. The
// 11-byte name with an embedded NUL is kept whole and is not taken as the address 10.0.0.2.
TEST(Document, FakeIpFilterListsEachServerNameOnceAndNoAddresses) {
  const auto filter = manager::fake_ip_filter(
      Servers{{node("a", 1, "b.example"), node("b", 1, "10.0.0.1"), node("c", 1, "b.example"),
               node("d", 1, "2001:db8::7"), node("e", 1, "WORKGROUP"), node("f", 1, "a.example"),
               node("g", 1, "::ffff:1.2.3.4"), node("h", 1, std::string("10.0.0.2\0.x", 11)),
               node("i", 1, "+.stun.*.*"), node("j", 1, "a.example")}});
  ASSERT_EQ(filter.size(), 16u);
  EXPECT_THAT(std::vector<std::string>(filter.begin() + 13, filter.end()),
              ElementsAre("b.example", "a.example", std::string("10.0.0.2\0.x", 11)));
}

// The names are sorted in a list kept between calls: a filter built after a
// longer one, in that list's room, names only its own servers, in node order.
TEST(Document, FakeIpFilterAfterALongerListNamesOnlyItsOwnServers) {
  std::vector<Node> many;
  for (int i = 0; i < 500; ++i) {
    many.push_back(node("n" + std::to_string(i), 1, "s" + std::to_string(i) + ".example"));
  }
  // 500 distinct names give 13 + 500 = 513 entries.
  ASSERT_EQ(manager::fake_ip_filter(Servers{std::move(many)}).size(), 513u);
  // s1.example was also in the 500-entry list, yet it appears once and in node order here; nothing
  // from the earlier call carries over.
  const auto filter = manager::fake_ip_filter(
      Servers{{node("a", 1, "z.example"), node("b", 1, "s1.example"), node("c", 1, "z.example")}});
  EXPECT_THAT(std::vector<std::string>(filter.begin() + 13, filter.end()),
              ElementsAre("z.example", "s1.example"));
}

// A document built after a longer one, in the room of its lists, holds
// only its own filter entries and group members.
TEST(Document, ADocumentAfterALongerOneHoldsOnlyItsOwnLists) {
  // Makes count class-1 nodes named prefix plus index, each with its own server prefix plus index
  // plus ".example".
  auto params_of = [](int count, const std::string& prefix) {
    std::vector<Node> nodes;
    for (int i = 0; i < count; ++i) {
      nodes.push_back(node(prefix + std::to_string(i), 1, prefix + std::to_string(i) + ".example"));
    }
    return with_nodes(std::move(nodes));
  };
  const auto long_params = params_of(500, "long");
  auto longer = manager::main_config(long_params, kCoreInfo);
  // Group 1, the select group, holds the url-test group plus the 500 nodes, so 501 names.
  ASSERT_EQ(longer.proxy_groups->at(1).proxies.size(), 501u);
  // The short document is built after keep_list_rooms has been given the long one; the checks
  // below show that none of the 500 entries remain.
  manager::keep_list_rooms(longer);

  const auto short_params = params_of(2, "s");
  const auto shorter = manager::main_config(short_params, kCoreInfo);
  EXPECT_THAT(std::vector<std::string>(shorter.dns->fake_ip_filter->begin() + 13,
                                       shorter.dns->fake_ip_filter->end()),
              ElementsAre("s0.example", "s1.example"));
  EXPECT_THAT(shorter.proxy_groups->at(0).proxies, ElementsAre("s0_1", "s1_1"));
  EXPECT_THAT(shorter.proxy_groups->at(1).proxies, ElementsAre("PROXY-url-test", "s0_1", "s1_1"));
}

// Without a test configuration, the url-test group takes every node whatever its nation, with the
// default URL and a 300 interval and no percent or tolerance. PROXY lists the url-test group
// first, then every node.
TEST(Groups, WithoutTestConfigEveryNodeTheDefaultUrlAndInterval) {
  const auto groups = manager::build_proxy_groups(
      with_nodes({node("a", 1, "x", "HK"), node("b", 2, "y"), node("c", 3, "z", "JP")}));
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 2u);
  const auto& auto_group = (*groups)[0];
  EXPECT_EQ(auto_group.name, "PROXY-url-test");
  EXPECT_EQ(auto_group.type, ProxyGroupType::url_test);
  EXPECT_THAT(auto_group.proxies, ElementsAre("a_1", "b_2", "c_3"));
  EXPECT_EQ(auto_group.url, "http://www.gstatic.com/generate_204");
  EXPECT_EQ(auto_group.interval, 300u);
  EXPECT_FALSE(auto_group.auto_select_percent);
  EXPECT_FALSE(auto_group.tolerance);
  EXPECT_EQ((*groups)[1].name, "PROXY");
  EXPECT_EQ((*groups)[1].type, ProxyGroupType::select);
  EXPECT_THAT((*groups)[1].proxies, ElementsAre("PROXY-url-test", "a_1", "b_2", "c_3"));
}

TEST(Groups, NationsAndUrlFollowTheRoute) {
  struct Case {
    int route;
    std::vector<std::string> members;
    std::string url;
  };
  for (const auto& c : std::vector<Case>{{0, {"a_1"}, "http://out.example/204"},
                                         {1, {"c_3"}, "http://in.example/204"},
                                         {-1, {"c_3"}, "http://in.example/204"}}) {
    auto params = with_nodes({node("a", 1, "x", "HK"), node("b", 2, "y"), node("c", 3, "z", "JP")});
    params.route = c.route;
    // For route 0, {"HK"} picks only a_1. For the other routes, {"JP","hk"} picks only c_3:
    // lowercase hk does not match a's HK, so nation matching is case-sensitive.
    auto test = test_config({"HK"}, {"JP", "hk"});
    test.auto_test_percent = 0.25f;
    // A negative deviation is passed through unchanged as the tolerance.
    test.auto_test_deviation = -5;
    params.test_config = test;
    const auto groups = manager::build_proxy_groups(params);
    ASSERT_TRUE(groups);
    EXPECT_EQ((*groups)[0].proxies, c.members) << c.route;
    EXPECT_EQ((*groups)[0].url, c.url);
    EXPECT_EQ((*groups)[0].interval, 77u) << "auto_test_interval, not test_interval";
    EXPECT_EQ((*groups)[0].auto_select_percent, 0.25f);
    EXPECT_EQ((*groups)[0].tolerance, -5);
  }
}

TEST(Groups, AnEmptyNationListTakesEveryNode) {
  auto params = with_nodes({node("a", 1, "x", "HK"), node("b", 2, "y")});
  // The default route uses the first nation list, which is empty here and so takes every node; the
  // second list's JP would have matched none.
  params.test_config = test_config({}, {"JP"});
  const auto groups = manager::build_proxy_groups(params);
  EXPECT_THAT((*groups)[0].proxies, ElementsAre("a_1", "b_2"));
  // When the test configuration leaves percent and deviation unset, the group leaves them out as
  // well.
  EXPECT_FALSE((*groups)[0].auto_select_percent);
  EXPECT_FALSE((*groups)[0].tolerance);
}

// When no node matches, the url-test slot becomes a select group holding only REJECT, with no url
// or interval. PROXY still names PROXY-url-test and lists every node.
TEST(Groups, NoMatchingNationGivesTheRejectGroup) {
  auto params = with_nodes({node("a", 1, "x", "HK"), node("b", 2, "y")});
  params.test_config = test_config({"US"}, {});
  const auto groups = manager::build_proxy_groups(params);
  ASSERT_TRUE(groups);
  const auto& auto_group = (*groups)[0];
  EXPECT_EQ(auto_group.type, ProxyGroupType::select);
  EXPECT_THAT(auto_group.proxies, ElementsAre("REJECT"));
  EXPECT_FALSE(auto_group.url);
  EXPECT_FALSE(auto_group.interval);
  EXPECT_THAT((*groups)[1].proxies, ElementsAre("PROXY-url-test", "a_1", "b_2"));
}

TEST(ApiServers, RulesByHost) {
  struct Case {
    std::string entry;
    std::optional<std::string> rule;  // none: no host
  };
  for (const auto& c : std::vector<Case>{
           {"https://api.example.com/v1", "DOMAIN,api.example.com,DIRECT"},
           {"HTTPS://API.Example.COM:8443", "DOMAIN,api.example.com,DIRECT"},
           {"http://1.2.3.4/", "IP-CIDR,1.2.3.4/32,DIRECT,no-resolve"},
           {"http://0x7f.1/", "IP-CIDR,127.0.0.1/32,DIRECT,no-resolve"},
           {"http://3232235777", "IP-CIDR,192.168.1.1/32,DIRECT,no-resolve"},
           {"http://010.0.0.1", "IP-CIDR,8.0.0.1/32,DIRECT,no-resolve"},
           {"https://[2001:DB8:0:0::1]:443/", "DOMAIN,[2001:db8::1],DIRECT"},
           {"http://[::ffff:1.2.3.4]/", "DOMAIN,[::ffff:102:304],DIRECT"},
           {"https://user:pw@host.example/", "DOMAIN,host.example,DIRECT"},
           {"  https://trim.example/\n", "DOMAIN,trim.example,DIRECT"},
           {"https:api.example.com", "DOMAIN,api.example.com,DIRECT"},
           {"foo://Opaque.Host/x", "DOMAIN,Opaque.Host,DIRECT"},
           {"mailto:ops@example.com", std::nullopt},
           {"file:///etc/hosts", std::nullopt},
           {"data:text/plain,hi", std::nullopt},
           // names beyond ASCII through domain to ASCII
           {"https://例子.测试/", "DOMAIN,xn--fsqu00a.xn--0zwm56d,DIRECT"},
           {"https://例子。测试/", "DOMAIN,xn--fsqu00a.xn--0zwm56d,DIRECT"},
           {"https://Bücher.Example/", "DOMAIN,xn--bcher-kva.example,DIRECT"},
           {"https://faß.de/", "DOMAIN,xn--fa-hia.de,DIRECT"},
           {"https://%E4%BE%8B%E5%AD%90.com/", "DOMAIN,xn--fsqu00a.com,DIRECT"},
           {"https://ＡＰＩ.example/", "DOMAIN,api.example,DIRECT"},
           {"https://XN--FSQU00A.Com/", "DOMAIN,xn--fsqu00a.com,DIRECT"},
           {"http://１.２.３.４/", "IP-CIDR,1.2.3.4/32,DIRECT,no-resolve"},
       }) {
    const auto rule = manager::api_server_rule(c.entry);
    // The outer result must hold a value, meaning the entry parsed; the printed error helps locate
    // a parse failure.
    ASSERT_TRUE(rule) << c.entry << ": " << rule.error();
    EXPECT_EQ(*rule, c.rule) << c.entry;
  }
}

TEST(ApiServers, EntriesThatAreNotAbsoluteUrlsFail) {
  // These fail to parse: no scheme, no host, a fifth or overflowing IPv4 part, a space, bad
  // percent escapes or IPv6, and ports above 65535.
  for (const std::string entry :
       {"1.2.3.4", "api.example.com/v1", "", "/relative", "http://", "http://1.2.3.4.5/",
        "http://0x100000000/", "http://a b/", "http://[1::2::3]/", "http://exa%mple/",
        "https://a\u200cb.例子/", "https://%FF.com/", "https://例子%00.com/", "https://例子 .com/",
        "https://例子%2F.com/", "http://a.com:65536/", "http://a.com:0000001234567/"}) {
    EXPECT_FALSE(manager::api_server_rule(entry)) << entry;
  }
  EXPECT_EQ(manager::api_server_rule("1.2.3.4").error(), "relative URL without a base");
}

// Rules from API servers come first, in reverse of their list order, followed by the rule file's
// rules. A hostless entry such as mailto is logged as a wrong apiServer and adds no rule.
TEST(ApiServers, RulesComeFirstInReverseOrderThenTheRuleFile) {
  test::LogCapture logs;
  auto params = with_nodes({node("a", 1, "x")});
  params.api_servers = {"http://1.2.3.4/", "mailto:x@y", "https://name.example/"};
  // The data directory comes from WriterEnvironment, so the rule file lands under the test's
  // temporary root.
  const auto rule_file = test::paths().data_dir / "order_rules.yaml";
  test::write_file(rule_file, "rules:\n  - GEOIP,CN,DIRECT\n  - MATCH,PROXY\n");
  params.rule_path = rule_file.string();
  const auto rules = test::run(manager::build_rules(params));
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_THAT(*rules,
              ElementsAre("DOMAIN,name.example,DIRECT", "IP-CIDR,1.2.3.4/32,DIRECT,no-resolve",
                          "GEOIP,CN,DIRECT", "MATCH,PROXY"));
  EXPECT_EQ(logs.texts("app::clash::config::manager"),
            std::vector<std::string>{"Wrong apiServer: mailto:x@y"});
}

}  // namespace
