// The test run ("-t"): what the core answers for the files the application
// writes, and for each kind of fault, with exact texts and exit codes.

#include <gtest/gtest.h>

#include <regex>

#include "tests/standin_core/core_process.hpp"

namespace standin_test {
namespace {

// The main core's file as the application writes it.
constexpr const char* kMainConfig = R"(mixed-port: 7890
mode: rule
external-controller: 127.0.0.1:9090
secret: 0123456789abcdefABCDEF0123456789
external-ui: ui
dns:
  enable: true
  use-hosts: true
  nameserver:
    - 114.114.114.114
    - 8.8.8.8
  enhanced-mode: fake-ip
  fake-ip-range: 198.18.0.1/16
  fake-ip-filter:
    - +.stun.*.*
    - WORKGROUP
    - hk.node.test
tun:
  enable: true
  stack: gvisor
  dns-hijack:
    - any:53
  auto-route: true
  auto-detect-interface: true
proxies:
  - name: HK 01_2
    type: ss
    server: hk.node.test
    port: 443
    cipher: aes-256-gcm
    password: "123456"
    udp: false
    alpn: []
    plugin: obfs
    plugin-opts:
      mode: tls
      host: cdn.node.test
  - name: JP 02_1
    type: vmess
    server: 10.0.0.2
    port: 8443
    uuid: 8d3c1e5f-7b7e-4a51-9d55-1b0e0f3a9c11
    alterId: 0
    tls: true
    network: ws
    ws-opts:
      path: /ws
      max-early-data: "2048"
      headers:
        Host: jp.node.test
proxy-groups:
  - name: PROXY-url-test
    type: url-test
    proxies:
      - HK 01_2
      - JP 02_1
    url: http://check.node.test/generate_204
    interval: 300
    auto-select-percent: 0.5
    tolerance: -5
  - name: PROXY
    type: select
    proxies:
      - PROXY-url-test
      - HK 01_2
      - JP 02_1
rules:
- DOMAIN,api.node.test,DIRECT
- IP-CIDR,1.2.3.4/32,DIRECT,no-resolve
- DOMAIN,[2001:db8::1],DIRECT
- MATCH,PROXY
)";

// The extra core's file: the fixed rule text ends without a line break.
constexpr const char* kExtraConfig = R"(mixed-port: 7902
mode: rule
external-controller: 127.0.0.1:9102
secret: abcdefabcdefabcdefabcdefabcdefab
dns:
  enable: true
  use-hosts: false
  nameserver:
    - 8.8.8.8
    - 8.8.8.4
    - 1.1.1.1
rules:
- MATCH,DIRECT)";

// One valid proxy named 'a', put before cases that need an existing proxy for name clashes or
// group members.
constexpr const char* kProxyA = "proxies:\n  - {name: a, type: ss, server: 127.0.0.1, port: 1}\n";

// label also names the test instance, through the lambda at the end of the instantiation.
struct Case {
  const char* label;
  std::optional<std::string> text;    // none: the file is missing
  std::optional<std::string> reason;  // none: the test succeeds; "{path}" is the file
};

// Replaces every occurrence. The search resumes after the inserted text, so a replacement that
// itself contains `from` is not substituted again.
std::string substitute(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class StandinTestRun : public ::testing::TestWithParam<Case> {};

// Each case gets a fresh directory with a ui subdirectory, because the main file's external-ui: ui
// must exist for it to pass.
TEST_P(StandinTestRun, AnswersWithTheVerdictAndExitCode) {
  const Case& c = GetParam();
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "ui");
  const auto file = dir.path() / "config.yaml";
  // With no text, no file is written, which gives the missing-file case.
  if (c.text) dir.write("config.yaml", *c.text);
  // -t asks only for the check, -d gives the directory and -f the file.
  const RunResult run = run_core({"-t", "-d", dir.path().string(), "-f", file.string()});

  // On success, the whole output must be exactly the one verdict line.
  if (!c.reason) {
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.out, "configuration file " + file.string() + " test is successful\n");
    return;
  }
  EXPECT_EQ(run.exit_code, 1) << run.out;
  // A failure must be exactly two lines: an error log line carrying the reason, then the failed
  // verdict. The timestamp requires a numeric ±HH:MM offset, so a 'Z' suffix would not match.
  static const std::regex form(
      R"re(time="(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)" level=error msg="(.*)"\n(.*\n)$)re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(run.out, m, form)) << run.out;
  // 19 characters of date and time plus the 6-character offset make 25.
  EXPECT_EQ(m[1].length(), 25);
  // {path} becomes the config file and {dir} the temporary directory, as in missing_ui.
  EXPECT_EQ(m[2].str(), substitute(substitute(*c.reason, "{path}", file.string()), "{dir}",
                                   dir.path().string()));
  EXPECT_EQ(m[3].str(), "configuration file " + file.string() + " test failed\n");
}

// The two files the application writes pass, along with unknown keys and empty sections. The fault
// cases pin exact texts: a quoted port and yes for a flag are rejected as the wrong kind; DIRECT
// clashes like a proxy name; a group may name a group defined later; a loop of two groups reports
// the first. List positions count from 0, and a proxy's name appears once it is known.
INSTANTIATE_TEST_SUITE_P(
    StandinCore, StandinTestRun,
    ::testing::Values(
        Case{"main_file", kMainConfig, std::nullopt},
        Case{"extra_file", kExtraConfig, std::nullopt},
        Case{"unknown_keys_ignored", "mode: rule\nfoo: [1, {bar: 2}]\nallow-lan: false\n",
             std::nullopt},
        Case{"null_sections", "mode: rule\nproxies:\nrules:\n", std::nullopt},
        Case{"missing", std::nullopt, "configuration file {path} does not exist"},
        Case{"empty", "", "configuration file {path} is empty"},
        Case{"blank", " \n\n", "configuration file {path} is empty"},
        Case{"list", "- a\n- b\n", "configuration is not a mapping"},
        Case{"scalar", "just text\n", "configuration is not a mapping"},
        Case{"duplicate_key", "mode: rule\nmode: global\n",
             "configuration: key 'mode' is given twice"},
        Case{"bad_mode", "mode: Global\n", "unknown mode 'Global' (rule, global or direct)"},
        Case{"mode_not_text", "mode: [rule]\n", "'mode' must be a text"},
        Case{"port_as_text", "mixed-port: \"7890\"\n",
             "'mixed-port' must be a port number (0-65535)"},
        Case{"port_too_big", "mixed-port: 70000\n", "'mixed-port' must be a port number (0-65535)"},
        Case{"bad_controller", "external-controller: 127.0.0.1\n",
             "'external-controller' must be host:port, not '127.0.0.1'"},
        Case{"missing_ui", "external-ui: dashboard\n",
             "external-ui directory {dir}/dashboard does not exist"},
        Case{"dns_flag_kind", "dns:\n  enable: yes\n  nameserver: [8.8.8.8]\n",
             "dns: 'enable' must be a boolean"},
        Case{"dns_without_servers", "dns:\n  enable: true\n",
             "dns: an enabled dns needs a nameserver"},
        Case{"dns_mode", "dns:\n  enable: true\n  nameserver: [8.8.8.8]\n  enhanced-mode: fast\n",
             "dns: unknown enhanced-mode 'fast'"},
        Case{"tun_stack", "tun:\n  enable: true\n  stack: quantum\n",
             "tun: unknown stack 'quantum'"},
        Case{"tun_hijack_kind", "tun:\n  dns-hijack: any:53\n",
             "tun: 'dns-hijack' must be a list of texts"},
        Case{"proxy_without_server", "proxies:\n  - {name: a, type: ss, port: 1}\n",
             "proxies[0]: missing 'server'"},
        Case{"proxy_without_port", "proxies:\n  - {name: a, type: ss, server: h}\n",
             "proxies[0] 'a': missing 'port'"},
        Case{"proxy_port_zero", "proxies:\n  - {name: a, type: ss, server: h, port: 0}\n",
             "proxies[0] 'a': 'port' must be a port number (1-65535)"},
        Case{"proxy_type", "proxies:\n  - {name: a, type: carrier-pigeon, server: h, port: 1}\n",
             "proxies[0] 'a': unsupported proxy type 'carrier-pigeon'"},
        Case{"proxy_option_kind",
             "proxies:\n  - {name: a, type: ss, server: h, port: 1, udp: \"true\"}\n",
             "proxies[0] 'a': 'udp' must be a boolean"},
        Case{"proxy_opts_kind",
             "proxies:\n  - {name: a, type: vmess, server: h, port: 1, ws-opts: /ws}\n",
             "proxies[0] 'a': 'ws-opts' must be a mapping"},
        Case{"duplicate_proxy",
             std::string(kProxyA) + "  - {name: a, type: ss, server: h, port: 2}\n",
             "duplicate proxy name 'a'"},
        Case{"proxy_named_direct", "proxies:\n  - {name: DIRECT, type: ss, server: h, port: 1}\n",
             "duplicate proxy name 'DIRECT'"},
        Case{"group_named_like_proxy",
             std::string(kProxyA) +
                 "proxy-groups:\n  - {name: a, type: select, proxies: [DIRECT]}\n",
             "duplicate proxy group name 'a'"},
        Case{"unknown_member",
             std::string(kProxyA) +
                 "proxy-groups:\n  - {name: PROXY, type: select, proxies: [a, b]}\n",
             "proxy-groups[0] 'PROXY': unknown member 'b'"},
        Case{"later_group_member",
             std::string(kProxyA) + "proxy-groups:\n  - {name: P, type: select, proxies: [Q]}\n"
                                    "  - {name: Q, type: url-test, proxies: [a, REJECT]}\n",
             std::nullopt},
        Case{"group_loop",
             "proxy-groups:\n  - {name: P, type: select, proxies: [Q]}\n"
             "  - {name: Q, type: select, proxies: [P]}\n",
             "proxy group 'P' contains itself"},
        Case{"group_type", "proxy-groups:\n  - {name: P, type: random, proxies: [DIRECT]}\n",
             "proxy-groups[0] 'P': unsupported group type 'random'"},
        Case{"group_empty", "proxy-groups:\n  - {name: P, type: select, proxies: []}\n",
             "proxy-groups[0] 'P': 'proxies' must not be empty"},
        Case{"rule_format", "rules:\n  - DOMAIN,a.test\n",
             "rules[0] 'DOMAIN,a.test': format invalid"},
        Case{"rule_type", "rules:\n  - DOMAIN-GUESS,a.test,DIRECT\n",
             "rules[0] 'DOMAIN-GUESS,a.test,DIRECT': unsupported rule type 'DOMAIN-GUESS'"},
        Case{"rule_target", "rules:\n  - DOMAIN,a.test,DIRECT\n  - MATCH,PROXY\n",
             "rules[1] 'MATCH,PROXY': unknown target 'PROXY'"},
        Case{"rule_cidr", "rules:\n  - IP-CIDR,1.2.3.4/33,DIRECT\n",
             "rules[0] 'IP-CIDR,1.2.3.4/33,DIRECT': invalid CIDR '1.2.3.4/33'"},
        Case{"rules_not_texts", "rules:\n  - [MATCH, DIRECT]\n",
             "'rules' must be a list of texts"}),
    [](const auto& info) { return std::string(info.param.label); });

// The flow list is left open. Only the prefix of the message is checked, since the line number and
// wording after it come from the YAML parser.
TEST(StandinTestRunYaml, ReportsTheLineOfASyntaxError) {
  TempDir dir;
  const auto file = dir.write("config.yaml", "mode: rule\nproxies: [a, b\n");
  const RunResult run = run_core({"-t", "-d", dir.path().string(), "-f", file.string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.out.find("level=error msg=\"yaml: line "), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("configuration file " + file.string() + " test failed\n"));
}

// There is no -d here, so the relative -f is taken from the working directory, and the verdict
// shows its absolute path.
TEST(StandinTestRunPaths, NamesTheAbsolutePathOfARelativeFile) {
  TempDir dir;
  dir.write("sub/config.yaml", "mode: direct\n");
  const RunResult run = run_core({"-t", "-f", "sub/config.yaml"}, {.env = {}, .cwd = dir.path()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "configuration file " + (dir.path() / "sub/config.yaml").string() +
                         " test is successful\n");
}

// Without -f, the file defaults to config.yaml inside the -d directory.
TEST(StandinTestRunPaths, DefaultsToConfigYamlInTheDirectory) {
  TempDir dir;
  dir.write("config.yaml", "mode: global\n");
  const RunResult run = run_core({"-t", "-d", dir.path().string()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "configuration file " + (dir.path() / "config.yaml").string() +
                         " test is successful\n");
}

}  // namespace
}  // namespace standin_test
