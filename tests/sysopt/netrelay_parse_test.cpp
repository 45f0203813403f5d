// Reading the outputs of `route` and `networksetup`, and the texts of the
// command layer's errors.
#include <gtest/gtest.h>

#include "netrelay/error.hpp"
#include "netrelay/network_service.hpp"
#include "netrelay/proxy.hpp"

using netrelay::NetrelayError;
using netrelay::ServiceEntry;

namespace {

// The same text is used when there is no interface line and when no service matches the interface.
constexpr const char* kNoInterface = "failed to get default network interface";

// The interface line is indented, and more lines follow it, so the parser must trim each line and
// scan past this one.
constexpr const char* kMacRoute =
    "   route to: default\n"
    "destination: default\n"
    "       mask: default\n"
    "    gateway: 192.168.1.1\n"
    "  interface: en0\n"
    "      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING,GLOBAL>\n"
    " recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n"
    "       0         0         0         0         0         0      1500         0\n";

// Numbered entries are each followed by a hardware line carrying the device. "(*)" marks a
// disabled service, and the header line and blank lines are not entries.
constexpr const char* kServiceOrder =
    "An asterisk (*) denotes that a network service is disabled.\n"
    "(1) Wi-Fi\n"
    "(Hardware Port: Wi-Fi, Device: en0)\n"
    "\n"
    "(2) Thunderbolt Bridge\n"
    "(Hardware Port: Thunderbolt Bridge, Device: bridge0)\n"
    "\n"
    "(*) iPhone USB\n"
    "(Hardware Port: iPhone USB, Device: en5)\n"
    "\n";

struct RouteCase {
  const char* name;
  std::string output;
  // An empty interface marks a case that must fail.
  std::string interface;  // empty: NetworkInterface
};

class DefaultInterface : public ::testing::TestWithParam<RouteCase> {};

// Each line is trimmed of spaces, tabs and CR. The first one that starts with "interface:" gives
// the value, itself trimmed, e.g. "\t interface: en1 \r" gives "en1".
TEST_P(DefaultInterface, IsTheFirstInterfaceLine) {
  const auto& c = GetParam();
  const auto got = netrelay::parse_default_interface(c.output);
  if (c.interface.empty()) {
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error(), NetrelayError::network_interface());
    EXPECT_EQ(got.error().text(), kNoInterface);
  } else {
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.interface);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Route, DefaultInterface,
    ::testing::Values(
        RouteCase{"MacLayoutIndented", kMacRoute, "en0"},
        RouteCase{"NotIndented", "interface: utun4\n", "utun4"},
        RouteCase{"TabsAndCarriageReturn", "gateway: x\r\n\t interface: en1 \r\n", "en1"},
        RouteCase{"FirstOfTwo", "  interface: en0\n  interface: en1\n", "en0"},
        RouteCase{"NoFinalLineBreak", "  interface: en2", "en2"},
        RouteCase{"NoInterfaceLine",
                  "   route to: default\ndestination: default\n    gateway: 10.0.0.1\n", ""},
        RouteCase{"Empty", "", ""},
        // The word must begin the trimmed line.
        RouteCase{"NotAtTheStart", "  my interface: en0\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ServiceCase {
  const char* name;
  std::string listing;
  std::string interface;
  std::string service;  // empty: NetworkInterface
};

class ServiceOfInterface : public ::testing::TestWithParam<ServiceCase> {};

// The listing is parsed into entries first; find_service then takes the first entry whose device
// equals the interface exactly.
TEST_P(ServiceOfInterface, IsTheFirstEntryWithThatDevice) {
  const auto& c = GetParam();
  const auto got = netrelay::find_service(netrelay::parse_service_order(c.listing), c.interface);
  if (c.service.empty()) {
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().text(), kNoInterface);
  } else {
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.service);
  }
}

// en01 does not match en0. Parentheses after the number stay in the name. A "(" line that is not a
// hardware line keeps the pending name. A line without the "Hardware Port:" form records no
// device.
INSTANTIATE_TEST_SUITE_P(
    Listing, ServiceOfInterface,
    ::testing::Values(
        ServiceCase{"WiFi", kServiceOrder, "en0", "Wi-Fi"},
        ServiceCase{"SecondService", kServiceOrder, "bridge0", "Thunderbolt Bridge"},
        ServiceCase{"DisabledServiceCounts", kServiceOrder, "en5", "iPhone USB"},
        ServiceCase{"VpnWithoutHardwarePort", kServiceOrder, "utun3", ""},
        ServiceCase{"DeviceMatchesExactly",
                    "(1) Dock\n(Hardware Port: Dock, Device: en01)\n"
                    "(2) Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n",
                    "en0", "Wi-Fi"},
        ServiceCase{"NameKeepsLaterParentheses",
                    "(4) Office (VLAN 7)\n(Hardware Port: Ethernet, Device: en7)\n", "en7",
                    "Office (VLAN 7)"},
        // A hardware line without a device keeps the pending name for the next one.
        ServiceCase{"IncompleteHardwareLineSkipped",
                    "(1) Bluetooth PAN\n(Hardware Port: Bluetooth PAN)\n"
                    "(Hardware Port: Bluetooth PAN, Device: en3)\n",
                    "en3", "Bluetooth PAN"},
        ServiceCase{"CarriageReturns", "(1) Wi-Fi\r\n(Hardware Port: Wi-Fi, Device: en0)\r\n",
                    "en0", "Wi-Fi"},
        // Indented lines do not begin with "(" and are skipped.
        ServiceCase{"IndentedLinesSkipped", "  (1) Wi-Fi\n  (Hardware Port: Wi-Fi, Device: en0)\n",
                    "en0", ""},
        ServiceCase{"LoneParenthesis", "(1) Wi-Fi\n(\n(Hardware Port: Wi-Fi, Device: en0)\n", "en0",
                    "Wi-Fi"},
        ServiceCase{"DeviceBeforePort", "(1) Odd\n(, Device: en0 Port: x)\n", "en0", ""},
        ServiceCase{"Empty", "", "en0", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Entries hold name, port and device. The disabled "(*)" service is recorded like the others.
TEST(ServiceOrder, RecordsEveryServiceInOrderWithPortAndDevice) {
  EXPECT_EQ(netrelay::parse_service_order(kServiceOrder),
            (std::vector<ServiceEntry>{{"Wi-Fi", "Wi-Fi", "en0"},
                                       {"Thunderbolt Bridge", "Thunderbolt Bridge", "bridge0"},
                                       {"iPhone USB", "iPhone USB", "en5"}}));
}

struct BypassCase {
  const char* name;
  std::string bypass;
  std::vector<std::string> pieces;
};

class Bypass : public ::testing::TestWithParam<BypassCase> {};

// No piece is trimmed, and n commas give n+1 pieces, e.g. ",a,,b," has four commas and yields five
// pieces, three of them empty.
TEST_P(Bypass, SplitsAtEveryCommaUntrimmed) {
  EXPECT_EQ(netrelay::split_bypass(GetParam().bypass), GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(
    Text, Bypass,
    ::testing::Values(
        BypassCase{"Default", "127.0.0.1,localhost,<local>", {"127.0.0.1", "localhost", "<local>"}},
        BypassCase{"SpaceAfterComma", "localhost, *.lan", {"localhost", " *.lan"}},
        BypassCase{"Empty", "", {""}}, BypassCase{"EmptyPieces", ",a,,b,", {"", "a", "", "b", ""}},
        BypassCase{"One", "10.0.0.0/8", {"10.0.0.0/8"}}),
    [](const auto& info) { return std::string(info.param.name); });

// text() is the message returned to callers. debug() is the variant form that appears in the
// "Failed to get network service" log line.
TEST(NetrelayError, TextsAndDebugForms) {
  struct Case {
    NetrelayError error;
    std::string text;
    std::string debug;
  };
  const std::vector<Case> cases{
      {NetrelayError::parse_str("output"), "failed to parse string `output`",
       "ParseStr(\"output\")"},
      {NetrelayError::io("No such file or directory"), "No such file or directory",
       "Io(\"No such file or directory\")"},
      {NetrelayError::network_interface(), kNoInterface, "NetworkInterface"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
