// The command layer against the fake `route` and `networksetup` on PATH.
#include <gtest/gtest.h>

#include "../fakes/fake_commands.hpp"
#include "../frame/temp_dir.hpp"
#include "log_lines.hpp"
#include "netrelay/network_service.hpp"
#include "netrelay/proxy.hpp"

namespace fs = std::filesystem;
using netrelay::NetrelayError;
using netrelay::ProxyKind;
using netrelay::SystemProxy;
using test::Call;

namespace {

// Every apply_proxy in these tests starts with this route lookup and then kListing, to find the
// service of the default interface; a failed lookup stops after one or both of them.
const Call kRoute{"route", "-n", "get", "default"};
const Call kListing{"networksetup", "-listnetworkserviceorder"};

// Members are built in the order they are declared, so tmp_ exists before fakes_ is given its
// "state" subdirectory. Each test therefore starts with an empty call log and empty proxy state.
class Commands : public ::testing::Test {
 protected:
  // Runs once for the suite, so every test resolves `route` and `networksetup` to the fakes and
  // not to the system commands.
  static void SetUpTestSuite() { test::put_fakes_first_on_path(); }

  SystemProxy setting(bool enable, std::string bypass = "127.0.0.1,localhost,<local>") {
    return SystemProxy{"127.0.0.1", std::move(bypass), 7890, enable};
  }

  test::TempDir tmp_;
  test::FakeCommands fakes_{tmp_.path() / "state"};
};

// set_proxy_kind is given the service name, so it does no lookup and makes exactly two calls per
// kind: host and port, then the state. Disabling still writes host and port, with the state "off".
TEST_F(Commands, OneKindWritesHostAndPortThenTheState) {
  ASSERT_TRUE(netrelay::set_proxy_kind(setting(true), "Wi-Fi", ProxyKind::Web));
  ASSERT_TRUE(netrelay::set_proxy_kind(setting(false), "Wi-Fi", ProxyKind::SecureWeb));
  EXPECT_EQ(fakes_.calls(),
            (std::vector<Call>{
                {"networksetup", "-setwebproxy", "Wi-Fi", "127.0.0.1", "7890"},
                {"networksetup", "-setwebproxystate", "Wi-Fi", "on"},
                {"networksetup", "-setsecurewebproxy", "Wi-Fi", "127.0.0.1", "7890"},
                {"networksetup", "-setsecurewebproxystate", "Wi-Fi", "off"},
            }));
  EXPECT_EQ(fakes_.proxy("Wi-Fi", "webproxy"),
            (test::FakeCommands::Proxy{"127.0.0.1", "7890", true}));
  EXPECT_EQ(fakes_.proxy("Wi-Fi", "securewebproxy"),
            (test::FakeCommands::Proxy{"127.0.0.1", "7890", false}));
}

// The order is SOCKS, HTTP, HTTPS, then the bypass. Each step logs a debug line under kTarget
// before its calls, and the service name is logged once after the lookup.
TEST_F(Commands, EnablingSetsSocksWebAndSecureWebInOrderThenTheBypass) {
  test::LogLines log(netrelay::kTarget);
  ASSERT_TRUE(netrelay::apply_proxy(setting(true)));
  EXPECT_EQ(
      fakes_.calls(),
      (std::vector<Call>{
          kRoute,
          kListing,
          {"networksetup", "-setsocksfirewallproxy", "Wi-Fi", "127.0.0.1", "7890"},
          {"networksetup", "-setsocksfirewallproxystate", "Wi-Fi", "on"},
          {"networksetup", "-setwebproxy", "Wi-Fi", "127.0.0.1", "7890"},
          {"networksetup", "-setwebproxystate", "Wi-Fi", "on"},
          {"networksetup", "-setsecurewebproxy", "Wi-Fi", "127.0.0.1", "7890"},
          {"networksetup", "-setsecurewebproxystate", "Wi-Fi", "on"},
          {"networksetup", "-setproxybypassdomains", "Wi-Fi", "127.0.0.1", "localhost", "<local>"},
      }));
  // After enabling, all three kinds must hold the same host, port and on state in the fakes.
  for (auto word : {"webproxy", "securewebproxy", "socksfirewallproxy"}) {
    EXPECT_EQ(fakes_.proxy("Wi-Fi", word), (test::FakeCommands::Proxy{"127.0.0.1", "7890", true}))
        << word;
  }
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "debug Use network service: Wi-Fi",
                             "debug Setting SOCKS proxy",
                             "debug Setting HTTP proxy",
                             "debug Setting HTTPS proxy",
                             "debug Setting bypass domains",
                         }));
}

// Nine calls are the route lookup, the listing, three host-and-port/state pairs and the bypass.
// The state calls fall at indices 3, 5 and 7. The space after the comma in "localhost, *.lan"
// survives as " *.lan".
TEST_F(Commands, DisablingSendsSixSettersAndTheBypassCall) {
  ASSERT_TRUE(netrelay::apply_proxy(setting(true)));
  fakes_.clear_calls();
  ASSERT_TRUE(netrelay::apply_proxy(setting(false, "localhost, *.lan")));
  const auto calls = fakes_.calls();
  ASSERT_EQ(calls.size(), 9u);
  EXPECT_EQ(calls[3], (Call{"networksetup", "-setsocksfirewallproxystate", "Wi-Fi", "off"}));
  EXPECT_EQ(calls[5], (Call{"networksetup", "-setwebproxystate", "Wi-Fi", "off"}));
  EXPECT_EQ(calls[7], (Call{"networksetup", "-setsecurewebproxystate", "Wi-Fi", "off"}));
  EXPECT_EQ(calls[8],
            (Call{"networksetup", "-setproxybypassdomains", "Wi-Fi", "localhost", " *.lan"}));
  for (auto word : {"webproxy", "securewebproxy", "socksfirewallproxy"}) {
    EXPECT_EQ(fakes_.proxy("Wi-Fi", word), (test::FakeCommands::Proxy{"127.0.0.1", "7890", false}))
        << word;
  }
  EXPECT_EQ(fakes_.bypass("Wi-Fi"), (std::vector<std::string>{"localhost", " *.lan"}));
}

// split_bypass turns "" into one empty piece, so the command receives one empty argument, not zero
// arguments.
TEST_F(Commands, AnEmptyBypassIsOneEmptyArgument) {
  ASSERT_TRUE(netrelay::apply_proxy(setting(false, "")));
  EXPECT_EQ(fakes_.calls().back(), (Call{"networksetup", "-setproxybypassdomains", "Wi-Fi", ""}));
}

// Bypass entries are passed on untrimmed, so the call log must keep every
// byte of them, the escape character and line ends included.
TEST_F(Commands, BypassArgumentsReachTheCommandByteForByte) {
  // None of the cases contain a comma, so after the "a.com," prefix each one stays whole as the
  // second argument. This covers escapes, tabs, CR, LF, a lone newline and padding spaces.
  const std::vector<std::string> cases = {
      "back\\slash", "two\\\\in a row", "ends with\\", "tab\there",
      "line\nfeed",  "trailing feed\n", "\n",          "cr\r",
      " spaced ",    "\\n not a feed",
  };
  for (const auto& entry : cases) {
    fakes_.clear_calls();
    ASSERT_TRUE(netrelay::apply_proxy(setting(false, "a.com," + entry)));
    EXPECT_EQ(fakes_.calls().back(),
              (Call{"networksetup", "-setproxybypassdomains", "Wi-Fi", "a.com", entry}))
        << entry;
  }
}

// The route output now names en5. Index 2 is the first setter, after the route and listing calls,
// and it must address the service listed for en5.
TEST_F(Commands, TheServiceOfTheDefaultInterfaceIsUsedEvenWhenDisabled) {
  fakes_.set_route_output("    gateway: 172.20.10.1\n  interface: en5\n");
  ASSERT_TRUE(netrelay::apply_proxy(setting(true)));
  EXPECT_EQ(fakes_.calls()[2],
            (Call{"networksetup", "-setsocksfirewallproxy", "iPhone USB", "127.0.0.1", "7890"}));
}

// route exits with status 1, but its output still names an interface, so the application succeeds.
TEST_F(Commands, ExitStatusesAreNotLookedAt) {
  fakes_.set_route_exit(1);
  EXPECT_TRUE(netrelay::apply_proxy(setting(true)));
}

// Each case gives the route output to feed the fake, the error text expected, the single debug
// line logged and the exact calls made.
struct LookupFailure {
  const char* name;
  std::string route;
  std::string text;
  std::string debug_line;
  std::vector<Call> calls;
};

class FailedLookup : public Commands, public ::testing::WithParamInterface<LookupFailure> {};

// A failed lookup changes nothing: no setter runs.
TEST_P(FailedLookup, EndsBeforeAnySetter) {
  const auto& c = GetParam();
  fakes_.set_route_output(c.route);
  test::LogLines log(netrelay::kTarget);
  const auto r = netrelay::apply_proxy(setting(true));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), c.text);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{c.debug_line}));
  EXPECT_EQ(fakes_.calls(), c.calls);
  // No proxy file in the fakes' state means no setter ever ran.
  EXPECT_FALSE(fs::exists(fakes_.state() / "proxy"));
}

// Empty output fails right after route. utun3 parses, but no service has that device, so the
// listing is also read. A byte that is not UTF-8 fails parsing before the listing is requested.
INSTANTIATE_TEST_SUITE_P(
    Lookup, FailedLookup,
    ::testing::Values(
        LookupFailure{"NoDefaultRoute",
                      "",
                      "failed to get default network interface",
                      "debug Failed to get network service by networksetup: NetworkInterface",
                      {kRoute}},
        LookupFailure{"InterfaceOfNoService",
                      "  interface: utun3\n",
                      "failed to get default network interface",
                      "debug Failed to get network service by networksetup: NetworkInterface",
                      {kRoute, kListing}},
        LookupFailure{"OutputNotUtf8",
                      "  interface: en\xff\n",
                      "failed to parse string `output`",
                      "debug Failed to get network service by networksetup: ParseStr(\"output\")",
                      {kRoute}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only route is missing, so starting it fails with the OS error text, which surfaces as an Io
// error.
TEST_F(Commands, ACommandMissingFromThePathIsAnIoError) {
  // Only networksetup is on PATH: route cannot be started.
  const auto bin = tmp_.path() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(test::fake_bin_dir() / "networksetup", bin / "networksetup");
  // The previous PATH is saved so that the narrowing lasts only for the one apply_proxy call.
  const std::string saved = ::getenv("PATH");
  ::setenv("PATH", bin.c_str(), 1);
  test::LogLines log(netrelay::kTarget);
  // PATH is restored before any ASSERT can return early, so later tests still find both fakes.
  const auto r = netrelay::apply_proxy(setting(true));
  ::setenv("PATH", saved.c_str(), 1);

  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), NetrelayError::io("No such file or directory"));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"debug Failed to get network service by networksetup: "
                                      "Io(\"No such file or directory\")"}));
  // The lookup stops when route cannot start, and the listing call never happens.
  EXPECT_TRUE(fakes_.calls().empty());
}

}  // namespace
