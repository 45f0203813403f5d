/*
 * Checks how ports are probed, drawn and cached for the proxy cores, and how the core records are
 * built from them. Held keeps a port bound for one kind of socket, so a test can make a port busy
 * on purpose. Draws feeds a PortSource a fixed list of values and counts the calls, so each test
 * can say which values the picker saw and how many tries it spent. two_free_ports gives each test
 * two distinct free ports to work with.
 */
#include "enhance/port/port.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <deque>
#include <set>

#include "core/server.hpp"
#include "enhance/port/clash_info.hpp"

namespace {

namespace port = app::enhance::port;
using port::PortRole;
using port::PortSource;

// The four ways a port can be occupied; hold_name depends on this order.
enum class Hold { TcpV6, TcpV4, UdpV6, UdpV4 };

// A socket that keeps a port taken for one kind of bind until it goes.
class Held {
 public:
  // Binds the wildcard address on port p for the chosen family and protocol; ok() reports whether
  // the port was really taken.
  Held(Hold kind, uint16_t p) {
    const bool v6 = kind == Hold::TcpV6 || kind == Hold::UdpV6;
    const bool tcp = kind == Hold::TcpV6 || kind == Hold::TcpV4;
    // The family follows v6 and the socket type follows tcp, so each Hold value maps to exactly
    // one socket.
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    const int on = 1;
    // Only the one family: the other stays free.
    if (v6) ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    // Starts as failure so ok_ stays false if neither bind branch succeeds.
    int rc = -1;
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_any;
      a.sin6_port = htons(p);
      rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      a.sin_port = htons(p);
      rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // A TCP socket also listens, so the port is taken for stream connections as well as bound;
    // this only runs if the bind worked.
    if (rc == 0 && tcp) rc = ::listen(fd_, 16);
    ok_ = rc == 0;
  }
  // Releases the port when the test scope ends.
  ~Held() { ::close(fd_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  bool ok() const { return ok_; }

 private:
  // -1 until the constructor assigns the result of socket().
  int fd_ = -1;
  bool ok_ = false;
};

// Draws from a list; the last value repeats once the list runs out.
struct Draws {
  // Consumed from the front; the last element is never popped, so it repeats. For {5, 7}, the
  // calls return 5, then 7, 7, 7.
  std::deque<uint16_t> values;
  // Counts every call, including calls that returned the repeated last value; the tests compare it
  // with the number of tries they expect.
  int calls = 0;
  uint16_t operator()() {
    ++calls;
    const uint16_t v = values.front();
    if (values.size() > 1) values.pop_front();
    return v;
  }
};

// Shares the Draws object through a shared_ptr, so the test can still read draws->calls after the
// PortSource has copied the lambda. Unless a test supplies os, the system's own port assignment is
// used.
PortSource source_of(std::shared_ptr<Draws> draws, std::function<std::optional<uint16_t>()> os =
                                                       PortSource::system().os_assigned) {
  return PortSource{[draws] { return (*draws)(); }, std::move(os)};
}

// Two distinct ports that are free right now.
std::pair<uint16_t, uint16_t> two_free_ports() {
  // The second pick excludes the first, so the two ports differ.
  const auto a = port::pick_free_port(std::vector<uint16_t>{});
  const auto b = port::pick_free_port(std::vector<uint16_t>{*a});
  return {*a, *b};
}

// Runs once for each kind of bind, so a port held only for UDP or only for IPv4 still counts as
// taken.
class TakenPort : public testing::TestWithParam<Hold> {};

TEST_P(TakenPort, IsPassedOverForTheNextDraw) {
  const auto [taken, free] = two_free_ports();
  Held held(GetParam(), taken);
  ASSERT_TRUE(held.ok());
  EXPECT_FALSE(port::is_port_free(taken));
  // The first draw is the held port and every later draw is free, so the expected result is free
  // after two calls.
  auto draws = std::make_shared<Draws>(Draws{{taken, free}});
  EXPECT_EQ(port::pick_free_port(std::vector<uint16_t>{}, source_of(draws)), free);
  // Two calls: the taken port used up one draw and one try before free came up.
  EXPECT_EQ(draws->calls, 2);
}

// Turns the enum into a readable test-name suffix by indexing the array with the enum's order.
std::string hold_name(const testing::TestParamInfo<Hold>& info) {
  static const char* const names[] = {"TcpV6", "TcpV4", "UdpV6", "UdpV4"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfBind, TakenPort,
                         testing::Values(Hold::TcpV6, Hold::TcpV4, Hold::UdpV6, Hold::UdpV4),
                         hold_name);

// Exclusions are checked before the port is probed.
TEST(PickFreePort, RedrawsOfExcludedPortsAreNotTries) {
  const auto [excluded, free] = two_free_ports();
  // More redraws than there are tries: counted as tries they would end the
  // random phase before `free` comes up.
  std::deque<uint16_t> values(25, excluded);
  values.push_back(free);
  auto draws = std::make_shared<Draws>(Draws{values});
  EXPECT_EQ(port::pick_free_port(std::vector<uint16_t>{excluded}, source_of(draws)), free);
}

// The draws repeat the held port forever, so the random phase has to give up; exactly ten calls
// shows that limit before the system-assigned ports are tried.
TEST(PickFreePort, OperatingSystemTriesFollowTenTakenDraws) {
  const auto [taken, other] = two_free_ports();
  Held held(Hold::UdpV4, taken);
  auto draws = std::make_shared<Draws>(Draws{{taken}});
  // The singleton port and other are both excluded, so the system-assigned result must avoid them
  // too.
  const std::vector<uint16_t> exclusions{app::core::server::kSingletonPort, other};
  const auto chosen = port::pick_free_port(exclusions, source_of(draws));
  EXPECT_EQ(draws->calls, 10);
  ASSERT_TRUE(chosen);
  EXPECT_NE(*chosen, taken);
  EXPECT_NE(*chosen, other);
  EXPECT_TRUE(port::is_port_free(*chosen));
}

// Only excluded is passed as an exclusion, so udp_taken is skipped because it is bound, not
// because it is excluded.
TEST(PickFreePort, OperatingSystemPortsThatAreExcludedOrTakenForUdpAreSkipped) {
  const auto [excluded, udp_taken] = two_free_ports();
  // Computed while excluded and udp_taken are still free, so this port is different from both.
  const auto free = port::pick_free_port(std::vector<uint16_t>{excluded, udp_taken});
  Held held_udp(Hold::UdpV6, udp_taken);
  // The system hands out an excluded port, nothing, a port taken for UDP, then a free one.
  auto os = std::make_shared<Draws>(Draws{{excluded, 0, udp_taken, *free}});
  // Turns 0 in the list into "no port", which stands for the system giving nothing.
  auto os_source = [os]() -> std::optional<uint16_t> {
    const auto p = (*os)();
    if (p == 0) return std::nullopt;
    return p;
  };
  // The random phase only ever sees the UDP-held port, so it uses up its tries and hands over to
  // os_source.
  auto draws = std::make_shared<Draws>(Draws{{udp_taken}});
  EXPECT_EQ(port::pick_free_port(std::vector<uint16_t>{excluded}, source_of(draws, os_source)),
            free);
  // Four calls: excluded, nothing and udp_taken are each rejected, then the fourth value is
  // accepted.
  EXPECT_EQ(os->calls, 4);
}

// Both phases get only the held port, so both stop at ten calls and nothing is chosen.
TEST(PickFreePort, NothingWhenEveryTryFails) {
  const auto [taken, unused] = two_free_ports();
  Held held(Hold::UdpV4, taken);
  auto draws = std::make_shared<Draws>(Draws{{taken}});
  auto os = std::make_shared<Draws>(Draws{{taken}});
  EXPECT_EQ(port::pick_free_port(std::vector<uint16_t>{},
                                 source_of(draws, [os] { return std::optional((*os)()); })),
            std::nullopt);
  EXPECT_EQ(draws->calls, 10);
  EXPECT_EQ(os->calls, 10);
}

TEST(PickFreePort, DefaultDrawsStayInTheRange) {
  // Expects every default draw to fall in the half-open range [15000, 25000).
  const auto draw = PortSource::system().draw;
  for (int i = 0; i < 2000; ++i) {
    const auto p = draw();
    ASSERT_GE(p, 15000);
    ASSERT_LT(p, 25000);
  }
}

// Both sources return only a held port, so each role falls back to its fixed number: 7902 and 7903
// for mixed, 9102 and 9103 for controller.
TEST(PortCache, FallbacksWhenNoPortIsFree) {
  const auto [taken, unused] = two_free_ports();
  Held held(Hold::UdpV4, taken);
  port::PortCache cache(
      PortSource{[taken] { return taken; }, [taken] { return std::optional(taken); }});
  EXPECT_EQ(cache.choose(PortRole::MainMixed), 7902);
  EXPECT_EQ(cache.choose(PortRole::MainController), 9102);
  EXPECT_EQ(cache.choose(PortRole::ExtraMixed), 7903);
  EXPECT_EQ(cache.choose(PortRole::ExtraController), 9103);
  EXPECT_EQ(cache.choose(PortRole::MainMixed), 7902) << "stored once chosen";
}

// Trace: the singleton port is redrawn, and first goes to ExtraController. For MainMixed, first is
// now excluded and 12351 is skipped too, so second is chosen after three more calls. The repeat
// ExtraController call draws nothing, which makes five calls in all.
TEST(PortCache, EachChoiceExcludesTheSingletonPortAndEarlierChoices) {
  const auto [first, second] = two_free_ports();
  // 12351 is never tested; the second role must draw again past `first`.
  auto draws = std::make_shared<Draws>(
      Draws{{app::core::server::kSingletonPort, first, first, 12351, second}});
  port::PortCache cache(source_of(draws));
  EXPECT_EQ(cache.choose(PortRole::ExtraController), first);
  EXPECT_EQ(cache.choose(PortRole::MainMixed), second);
  EXPECT_EQ(cache.choose(PortRole::ExtraController), first);
  EXPECT_EQ(draws->calls, 5);
}

TEST(ClashInfo, RecordsOfBothCores) {
  // Asks twice before CLASH_INFO is first touched, to check that the mixed port stays fixed from
  // its first use.
  const auto mixed = port::get_mixed_port();
  EXPECT_EQ(port::get_mixed_port(), mixed) << "before the record exists";
  const auto& main = *port::CLASH_INFO;
  const auto& extra = *port::CLASH_EXTRA_INFO;
  EXPECT_EQ(main.mixed_port, mixed);
  EXPECT_EQ(port::get_mixed_port(), mixed);
  // The same address on a second access means the record is built once and then reused.
  EXPECT_EQ(&*port::CLASH_INFO, &main) << "created once";

  // The singleton port plus the two mixed ports and, added in the loop, the two controller ports
  // must give five different values.
  std::set<uint16_t> ports{app::core::server::kSingletonPort, main.mixed_port, extra.mixed_port};
  for (const auto* info : {&main, &extra}) {
    ASSERT_TRUE(info->controller.starts_with("127.0.0.1:")) << info->controller;
    const auto digits = info->controller.substr(10);
    ASSERT_FALSE(digits.empty());
    EXPECT_NE(digits[0], '0');
    ports.insert(static_cast<uint16_t>(std::stoi(digits)));
    // Converting to a number and back must give the same text, so the digits have no sign, padding
    // or trailing characters.
    EXPECT_EQ(std::to_string(std::stoi(digits)), digits);
  }
  EXPECT_EQ(ports.size(), 5u) << "four different ports, none of them 12351";
  EXPECT_NE(main.secret, extra.secret);
}

TEST(RandomString, ThirtyTwoLettersAndDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const auto s = port::random_string();
    ASSERT_EQ(s.size(), 32u);
    // The unsigned char keeps isalnum defined for every byte, and c < 0x80 rules out letters that
    // only a locale accepts.
    for (const unsigned char c : s) ASSERT_TRUE(std::isalnum(c) && c < 0x80) << s;
    seen.insert(s);
  }
  // Fifty distinct strings out of fifty calls shows the results are not repeated.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
