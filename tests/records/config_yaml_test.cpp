/*
 * Tests the config and rule writers and the rule reader. Fixed configs are checked against exact
 * expected text, and that text is also parsed back with yaml-cpp. A seeded random generator builds
 * thousands of configs, each of which must match legacy::document byte for byte and load without
 * error. read_rules is checked for the exact error text on each kind of bad input, and for escapes
 * that must come back as UTF-8.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <bit>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "clash/config/config.hpp"
#include "clash/config/rules.hpp"
#include "legacy_yaml.hpp"

namespace {

using namespace app::clash::config;

// A vmess proxy over ws whose empty alpn list and empty http_opts still appear in the output as
// `alpn: []` and `http-opts: {}`. A present-but-empty optional gives a line; an absent one gives
// none. In small_document http-opts comes before ws-opts, so key order is set by the writer and
// not by the order of assignment here.
Proxy ws_proxy() {
  Proxy p;
  p.name = "HK 01-1";
  p.type = "vmess";
  p.server = "a.example";
  p.port = 443;
  p.uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
  p.alter_id = 0;
  p.udp = false;
  p.tls = true;
  p.skip_cert_verify = false;
  p.network = "ws";
  p.alpn = std::vector<std::string>{};
  // max-early-data is held as text, so "2048" is written quoted and reads back with the
  // non-specific tag "!". The nullopt last member gives no line.
  p.ws_opts = WSOpts{"/ws", TextMap{{"Host", "cdn.example"}}, "2048", std::nullopt};
  p.http_opts = HttpOpts{};
  return p;
}

// Values that would read back as another type or break the syntax if left plain: "yes" as a
// boolean, "0123" and "1e3" as numbers, list items that begin with "- " or ": ", and a host that
// begins a comment. small_document expects each one quoted.
Proxy awkward_proxy() {
  Proxy p;
  p.name = "yes";
  p.type = "ss";
  p.server = "0123";
  p.port = 8388;
  p.cipher = "aes-128-gcm";
  p.password = "1e3";
  // A negative number is written plain as -7, not quoted.
  p.routing_mark = -7;
  p.alpn = std::vector<std::string>{"h2", "- a", ": b"};
  p.plugin = "obfs";
  // The three nullopt members give no lines, mux gives `mux: true`, and the empty TextMap gives
  // `headers: {}`.
  p.plugin_opts =
      PluginOpts{"tls", "#c", std::nullopt, std::nullopt, std::nullopt, true, TextMap{}};
  return p;
}

// The config whose exact serialization is small_document.
Config small_config() {
  Config c;
  c.mixed_port = 7890;
  c.mode = "rule";
  c.external_controller = "127.0.0.1:9090";
  // Looks like a hex number, so it is written quoted as "0x1F".
  c.secret = "0x1F";
  // The nullopt members give no lines; "*.lan" is quoted because a leading * would start an alias,
  // while "+.local" and the URL stay plain.
  c.dns =
      Dns{true,         false,     std::nullopt,    {"8.8.8.8", "https://dns.example/dns-query"},
          std::nullopt, "fake-ip", "198.18.0.1/16", std::vector<std::string>{"*.lan", "+.local"}};
  c.tun = Tun{true, "system", std::vector<std::string>{"any:53"}, true, true};
  c.proxies = std::vector<Proxy>{ws_proxy(), awkward_proxy()};
  // The select group sets none of the url-test members, so it writes only name, type and proxies.
  // The url-test group shows an infinite float written as `.inf` and a negative tolerance written
  // as -5.
  c.proxy_groups = std::vector<ProxyGroup>{
      ProxyGroup{
          "PROXY", ProxyGroupType::select, {"PROXY-url-test", "HK 01-1", "yes"}, {}, {}, {}, {}},
      ProxyGroup{"PROXY-url-test",
                 ProxyGroupType::url_test,
                 {"HK 01-1"},
                 "http://check.example/generate_204",
                 300,
                 std::numeric_limits<float>::infinity(),
                 -5},
  };
  return c;
}

// Expected text: two-space indentation, sequence items indented under their key, strings quoted
// only where needed, and a trailing newline.
const char* const small_document = R"(mixed-port: 7890
mode: rule
external-controller: 127.0.0.1:9090
secret: "0x1F"
dns:
  enable: true
  use-hosts: false
  nameserver:
    - "8.8.8.8"
    - https://dns.example/dns-query
  enhanced-mode: fake-ip
  fake-ip-range: 198.18.0.1/16
  fake-ip-filter:
    - "*.lan"
    - +.local
tun:
  enable: true
  stack: system
  dns-hijack:
    - any:53
  auto-route: true
  auto-detect-interface: true
proxies:
  - name: HK 01-1
    type: vmess
    server: a.example
    port: 443
    uuid: b831381d-6324-4d53-ad4f-8cda48b30811
    alterId: 0
    udp: false
    tls: true
    skip-cert-verify: false
    network: ws
    alpn: []
    http-opts: {}
    ws-opts:
      path: /ws
      headers:
        Host: cdn.example
      max-early-data: "2048"
  - name: "yes"
    type: ss
    server: "0123"
    port: 8388
    cipher: aes-128-gcm
    password: "1e3"
    routing-mark: -7
    alpn:
      - h2
      - "- a"
      - ": b"
    plugin: obfs
    plugin-opts:
      mode: tls
      host: "#c"
      mux: true
      headers: {}
proxy-groups:
  - name: PROXY
    type: select
    proxies:
      - PROXY-url-test
      - HK 01-1
      - "yes"
  - name: PROXY-url-test
    type: url-test
    proxies:
      - HK 01-1
    url: http://check.example/generate_204
    interval: 300
    auto-select-percent: .inf
    tolerance: -5
)";

TEST(ConfigYaml, SmallDocumentExactly) {
  EXPECT_EQ(write_config_yaml(small_config()), small_document);
}

// The rule text is appended directly after the config text. The count of 9 is the eight config
// keys written by small_config plus `rules`.
TEST(ConfigYaml, ReadsBackWithEveryValue) {
  auto text = write_config_yaml(small_config()) +
              write_rules_yaml({"DOMAIN,api.example,DIRECT", "MATCH,PROXY"});
  YAML::Node doc = YAML::Load(text);
  ASSERT_TRUE(doc.IsMap());
  EXPECT_EQ(doc.size(), 9u);
  EXPECT_EQ(doc["mixed-port"].as<int>(), 7890);
  EXPECT_EQ(doc["secret"].as<std::string>(), "0x1F");
  EXPECT_EQ(doc["dns"]["use-hosts"].as<bool>(), false);
  // A nullopt member must give no key at all, so the node lookup is falsy.
  EXPECT_FALSE(doc["dns"]["fallback"]);
  auto yes = doc["proxies"][1];
  EXPECT_EQ(yes["name"].Scalar(), "yes");
  // Tag "!" shows the scalar was quoted, so it stays the string "yes" rather than resolving as a
  // boolean.
  EXPECT_EQ(yes["name"].Tag(), "!");
  EXPECT_EQ(yes["alpn"].as<std::vector<std::string>>(),
            (std::vector<std::string>{"h2", "- a", ": b"}));
  EXPECT_TRUE(yes["plugin-opts"]["headers"].IsMap());
  EXPECT_EQ(yes["plugin-opts"]["headers"].size(), 0u);
  EXPECT_TRUE(doc["proxies"][0]["alpn"].IsSequence());
  EXPECT_EQ(doc["proxies"][0]["alpn"].size(), 0u);
  EXPECT_EQ(doc["proxies"][0]["ws-opts"]["max-early-data"].Tag(), "!");
  EXPECT_FALSE(doc["proxies"][0]["password"]);
  EXPECT_EQ(doc["proxy-groups"][1]["auto-select-percent"].as<float>(),
            std::numeric_limits<float>::infinity());
  EXPECT_EQ(doc["proxy-groups"][1]["tolerance"].as<int>(), -5);
  // The appended rule list continues the same top-level mapping.
  EXPECT_EQ(doc["rules"].as<std::vector<std::string>>(),
            (std::vector<std::string>{"DOMAIN,api.example,DIRECT", "MATCH,PROXY"}));
}

// Unset optionals such as port, tun, proxies and external_ui give no lines. An empty nameserver
// list and an empty proxy_groups vector are still written, as `[]`.
TEST(ConfigYaml, AbsentMembersGiveNoLines) {
  Config c;
  c.mixed_port = 1;
  c.mode = "rule";
  c.external_controller = "127.0.0.1:2";
  c.secret = "s";
  c.dns = Dns{false,        std::nullopt, std::nullopt, {},
              std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  c.proxy_groups = std::vector<ProxyGroup>{};
  EXPECT_EQ(write_config_yaml(c), R"(mixed-port: 1
mode: rule
external-controller: 127.0.0.1:2
secret: s
dns:
  enable: false
  nameserver: []
proxy-groups: []
)");
  // Once port is set it is written as the very first key, ahead of mixed-port.
  c.port = 3;
  EXPECT_TRUE(write_config_yaml(c).starts_with("port: 3\nmixed-port: 1\n"));
}

// An empty rule list is written in flow form as `[]`; a non-empty list is written as a block
// sequence. The round trip includes strings that look like a boolean, a number, indicators, a
// comment and the empty string.
TEST(RulesYaml, WrittenAndReadBack) {
  EXPECT_EQ(write_rules_yaml({}), "rules: []\n");
  EXPECT_EQ(write_rules_yaml({"DOMAIN-SUFFIX,a.example,DIRECT", "IP-CIDR,10.0.0.0/8,DIRECT"}),
            "rules:\n  - DOMAIN-SUFFIX,a.example,DIRECT\n  - IP-CIDR,10.0.0.0/8,DIRECT\n");
  std::vector<std::string> rules = {"MATCH,PROXY", "yes", "1", ": x", "- y", "#z", ""};
  auto back = read_rules(write_rules_yaml(rules));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->rules, rules);
}

// read_rules takes only the `rules` key; other top-level keys are skipped whatever their position
// or content.
TEST(RulesYaml, OtherKeysAreSkipped) {
  auto got = read_rules("port: 7890\nproxies:\n  - {name: a}\nrules:\n  - MATCH,DIRECT\nmode: x\n");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->rules, std::vector<std::string>{"MATCH,DIRECT"});
  // Input without a trailing newline is accepted.
  auto empty = read_rules("rules: []");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->rules.empty());
}

// Each input must fail with exactly this text. Positions appear 1-based; an item left empty after
// `-` is reported where the next line starts. The NUL case passes an explicit length of 40 so that
// the embedded NUL is kept in the string. The last case shows the offending scalar is quoted in
// full, with all 30000 characters and no truncation.
TEST(RulesYaml, Failures) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"port: 1\n", "missing field `rules` at line 1 column 1"},
      {"", "invalid type: null, expected struct Rules"},
      {"- a\n", "invalid type: sequence, expected struct Rules at line 1 column 1"},
      {"rules: a\n", "invalid type: scalar `a`, expected a sequence at line 1 column 8"},
      {"rules:\n  - a\n  - [b]\n", "invalid type: sequence, expected a string at line 3 column 5"},
      {"rules:\n  - 12\n", "invalid type: scalar `12`, expected a string at line 2 column 5"},
      {"rules:\n  - true\n", "invalid type: scalar `true`, expected a string at line 2 column 5"},
      {"rules:\n  -\n", "invalid type: null, expected a string at line 3 column 1"},
      {"rules: [a]\nrules: [b]\n", "duplicate field `rules` at line 2 column 1"},
      {"rules: [a\n", "yaml-cpp: error at line 2, column 1: end of sequence flow not found"},
      {"rules: [a]\n---\nrules: [b]\n",
       "more than one YAML document; the second begins at line 2 column 1"},
      {",", "invalid YAML at line 1 column 1"},
      {", other: {x: [2, 2]}}\n", "invalid YAML at line 1 column 1"},
      // yaml-cpp would read the NUL and the byte after it as one other character.
      {std::string("port: 7890\nrules:\n  - DOMAI\0N-SUFFIX,ex\n", 40),
       "invalid YAML: a NUL character at line 3 column 10"},
      {"rules: [\"a\\ud800\"]\n", "yaml-cpp: error at line 1, column 17: invalid unicode: 55296"},
      {"rules:\n  - " + std::string(30000, '5') + "\n",
       "invalid type: scalar `" + std::string(30000, '5') +
           "`, expected a string at line 2 column 5"},
  };
  // ASSERT_FALSE stops at the first input that is accepted, and the streamed text names that
  // input.
  for (const auto& [text, error] : cases) {
    auto got = read_rules(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), error) << text;
  }
}

// Random documents: the direct writer gives the emitter's bytes, and the
// text reads back as YAML.
class RandomDocument {
 public:
  // A fixed seed makes every run produce the same sequence of configs, so a failing round can be
  // reproduced.
  explicit RandomDocument(unsigned seed) : random_(seed) {}

  // Each optional member is set only on a coin toss. The values depend on the order of calls to
  // random_, so reordering any call changes every document that follows it.
  Config config() {
    Config c;
    // The cast keeps the low 16 bits of the 32-bit draw, so any port from 0 to 65535 can occur.
    if (coin()) c.port = static_cast<std::uint16_t>(random_());
    if (coin()) c.mixed_port = static_cast<std::uint16_t>(random_());
    c.mode = text();
    c.external_controller = text();
    c.secret = text();
    if (coin()) c.external_ui = text();
    if (coin())
      c.dns = Dns{coin(),         maybe(coin()), maybe(texts()), texts(),
                  maybe(texts()), maybe(text()), maybe(text()),  maybe(texts())};
    if (coin()) c.tun = Tun{coin(), text(), maybe(texts()), coin(), coin()};
    if (coin()) {
      c.proxies.emplace();
      // Between 0 and 3 proxies; 0 leaves a present but empty list, which is written as `[]`.
      for (auto n = random_() % 4; n > 0; --n) c.proxies->push_back(proxy());
    }
    if (coin()) {
      c.proxy_groups.emplace();
      for (auto n = random_() % 3; n > 0; --n) {
        c.proxy_groups->push_back(
            ProxyGroup{text(), coin() ? ProxyGroupType::select : ProxyGroupType::url_test, texts(),
                       maybe(text()), maybe(std::uint64_t{random_()}),
                       maybe(std::bit_cast<float>(static_cast<std::uint32_t>(random_()))),
                       maybe(static_cast<std::int32_t>(random_()))});
      }
    }
    return c;
  }

 private:
  // True when the draw is even.
  bool coin() { return random_() % 2 == 0; }
  template <class T>
  std::optional<T> maybe(T value) {
    if (coin()) return std::nullopt;
    return value;
  }
  // Joins 0 to 4 random pieces. About 1 time in 50 it adds a run of 1020 to 1029 'k' characters to
  // cover long scalars.
  std::string text() {
    // Pieces chosen to stress quoting: YAML indicator characters, words YAML may read as boolean
    // or null, quote and escape characters, whitespace, and multibyte UTF-8 sequences.
    static const std::vector<std::string> pieces = {"a",
                                                    "Z",
                                                    "9",
                                                    "0x",
                                                    "1e3",
                                                    ".",
                                                    "-",
                                                    ": ",
                                                    " #",
                                                    "#",
                                                    "'",
                                                    "\"",
                                                    "\\",
                                                    "\t",
                                                    "\n",
                                                    "\x7f",
                                                    "\xc2\x85",
                                                    "\xc2\xa0",
                                                    "\xc3\xbf",
                                                    "\xe9\xa6\x99",
                                                    "\xef\xbb\xbf",
                                                    "\xf0\x9f\x98\x80",
                                                    "\xef\xbf\xbd",
                                                    "yes",
                                                    "null",
                                                    "~",
                                                    "[",
                                                    "{",
                                                    "&",
                                                    "*",
                                                    "!",
                                                    " "};
    std::string out;
    for (auto n = random_() % 5; n > 0; --n) out += pieces[random_() % pieces.size()];
    if (random_() % 50 == 0) out += std::string(1020 + random_() % 10, 'k');
    return out;
  }
  // Between 0 and 2 strings, so empty lists occur.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (auto n = random_() % 3; n > 0; --n) out.push_back(text());
    return out;
  }
  // Up to 2 entries; a repeated key overwrites the earlier one, so fewer entries can result.
  TextMap map() {
    TextMap out;
    for (auto n = random_() % 3; n > 0; --n) out[text()] = text();
    return out;
  }
  Proxy proxy() {
    Proxy p;
    p.name = text();
    p.type = text();
    p.server = text();
    p.port = static_cast<std::uint16_t>(random_());
    p.password = maybe(text());
    // The draw, in [0, 2^32), minus 2^31 gives a value in [-2^31, 2^31), so negative numbers are
    // covered.
    p.alter_id = maybe(static_cast<std::int64_t>(random_()) - (1ll << 31));
    p.udp = maybe(coin());
    p.alpn = maybe(texts());
    if (coin()) {
      // The fourth member is always nullopt here.
      p.plugin_opts = PluginOpts{text(),        maybe(text()), maybe(coin()), std::nullopt,
                                 maybe(text()), maybe(coin()), maybe(map())};
    }
    if (coin()) p.http_opts = HttpOpts{maybe(text()), maybe(texts()), maybe(map())};
    if (coin()) p.ws_opts = WSOpts{text(), maybe(map()), maybe(text()), maybe(text())};
    if (coin()) p.h2_opts = H2Opts{texts(), text()};
    return p;
  }

  std::mt19937 random_;
};

// 3000 rounds from seed 99. ASSERT_EQ stops at the first mismatch and reports its round. After
// that, the rule writer is checked against a yaml-cpp Emitter map holding a single `rules` key;
// the emitter's text has no final newline, so one is added before comparing.
TEST(ConfigYaml, RandomDocumentsMatchTheEmitterByteForByte) {
  RandomDocument generate(99);
  for (int round = 0; round < 3000; ++round) {
    const auto config = generate.config();
    const auto text = write_config_yaml(config);
    ASSERT_EQ(text, legacy::document(config)) << "round " << round;
    ASSERT_NO_THROW(YAML::Load(text)) << text;
  }
  const std::vector<std::string> rules = {"MATCH,DIRECT", "yes", std::string(2000, 'r'), ""};
  YAML::Emitter out;
  out << YAML::BeginMap << YAML::Key << "rules" << YAML::Value;
  legacy::Value<std::vector<std::string>>::write(out, rules);
  out << YAML::EndMap;
  EXPECT_EQ(write_rules_yaml(rules), std::string(out.c_str()) + "\n");
}

}  // namespace

// `\N` and `\_` are the YAML escapes for the next-line and no-break-space characters. read_rules
// must give their UTF-8 encodings, and writing the result and reading it again must keep them
// unchanged.
TEST(ConfigYaml, EscapesForLineAndSpaceCharactersReadAsUtf8) {
  // yaml-cpp alone gives the single bytes 0x85 and 0xA0 for these two.
  auto got = read_rules("rules: [\"a\\Nb\\_c\"]\n");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->rules, std::vector<std::string>{"a\u0085b\u00a0c"});
  auto again = read_rules(write_rules_yaml(got->rules));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->rules, got->rules);
}
