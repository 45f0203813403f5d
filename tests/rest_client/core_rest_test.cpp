/*
 * Drives the real main core through the REST client, with a fault switch in the environment, to
 * check how a proxy switch retries refused answers, how it ends when the core stops, and where
 * delay tests are sent. SetUp writes a config whose two socks5 nodes both point at this test's own
 * stub. start() sets the fault variable only around start_core, clears it again, and then waits
 * for the controller port to open. LogCapture lets each test count the retry messages logged under
 * the feat logger. TearDown stops the core whether or not the test started it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <cstdlib>

#include "clash/config/manager/manager.hpp"
#include "clash/core/core_manager.hpp"
#include "clash/core_extra/core_extra_manager.hpp"
#include "clash/feat.hpp"
#include "core/net.hpp"
#include "enhance/port/clash_info.hpp"
#include "log_capture.hpp"
#include "stub_controller.hpp"
#include "writer_env.hpp"

namespace {

using app::Result;

using app::clash::core::CoreManager;
using app::clash::core_extra::CoreExtraManager;
using app::enhance::port::CLASH_INFO;
using testing::StartsWith;

// AddGlobalTestEnvironment takes ownership of the environment; the pointer is kept only so the
// call runs during static initialisation.
[[maybe_unused]] const auto* const env =
    testing::AddGlobalTestEnvironment(new test::WriterEnvironment);

constexpr const char* kFeat = "app::clash::feat";
constexpr const char* kFault = "VORABAY_STANDIN_CORE_FAIL_REST";

bool listening(const std::string& controller) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  const auto colon = controller.rfind(':');
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address(controller.substr(0, colon)),
                  static_cast<std::uint16_t>(std::stoi(controller.substr(colon + 1)))},
                 ec);
  return !ec;
}

// The main core with a server list whose one node points at `target`, run
// with the given REST fault switch.
class MainCore : public testing::Test {
 protected:
  // The manager is created once per process, and later tests reuse it; both nodes reach target_,
  // which the tests address as "HK 01_1" and "JP 01_2".
  void SetUp() override {
    if (!CoreManager::created()) CoreManager::init();
    auto params = app::clash::config::read_update_config_params(
        R"({"route":0,"enhancedMode":"","enableTun":false,"apiServers":[],
            "servers":{"nodes":[
              {"id":1,"available":true,"node_class":1,"name":"HK 01","type":"socks5",
               "server":"127.0.0.1","port":)" +
        std::to_string(target_.port()) + R"(},
              {"id":2,"available":true,"node_class":2,"name":"JP 01","type":"socks5",
               "server":"127.0.0.1","port":)" +
        std::to_string(target_.port()) + "}]}}");
    // A fatal failure in SetUp makes gtest skip the test body.
    ASSERT_TRUE(params) << params.error();
    ASSERT_TRUE(test::run(app::clash::config::manager::update_clash_config(*params, *CLASH_INFO)));
  }
  void TearDown() override { EXPECT_TRUE(CoreManager::global().stop()); }

  // An empty fault clears the variable so no faults are injected; clearing it right after
  // start_core keeps it from lingering into later tests, and the wait keeps REST calls from racing
  // the port opening.
  void start(const std::string& fault) {
    if (fault.empty()) {
      ::unsetenv(kFault);
    } else {
      ::setenv(kFault, fault.c_str(), 1);
    }
    ASSERT_TRUE(CoreManager::global().start_core());
    ::unsetenv(kFault);
    ASSERT_TRUE(test::wait_until([] { return listening(CLASH_INFO->controller); }));
  }

  test::StubController target_;
  test::LogCapture logs_;
};

// With "4:503" the first four switches are refused with 503 and each is logged at info before a
// pause, so the fifth succeeds no sooner than 1000 ms; the core's own output, logged at error
// level under the core logger, shows the group really changed.
TEST_F(MainCore, SwitchRefusedFourTimesSucceedsTheFifth) {
  start("4:503");
  const auto began = std::chrono::steady_clock::now();
  const auto done = test::run(app::clash::feat::change_proxy({"PROXY", "JP 01_2"}));
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(done) << done.error();
  EXPECT_GE(took, std::chrono::milliseconds(1000)) << "four pauses of 250 ms";
  const std::string refused =
      R"(failed to put proxies with status: 503, text: {"message":"fault injected"})";
  EXPECT_EQ(logs_.texts(kFeat), std::vector<std::string>(4, refused));
  EXPECT_EQ(logs_.count({spdlog::level::info, kFeat, refused}), 4u);
  EXPECT_TRUE(logs_.wait_for({spdlog::level::err, "app::clash::core",
                              "[clash]: level=info msg=\"proxy group PROXY now uses JP 01_2\""}));
}

// With "5:500" every try fails: the first four are logged as retries and the fifth failure's text
// becomes the result, so four log lines and one returned error make five tries.
TEST_F(MainCore, FiveRefusalsEndWithTheFifthMessage) {
  start("5:500");
  const auto done = test::run(app::clash::feat::change_proxy({"PROXY-url-test", "HK 01_1"}));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            R"(failed to put proxies with status: 500, text: {"message":"fault injected"})");
  EXPECT_EQ(logs_.texts(kFeat).size(), 4u);
}

// A count of 1000 keeps every try refused; the core is stopped once the first retry is logged, and
// the pending switch must end with "Core not running" before four retries pile up.
TEST_F(MainCore, CoreStoppedDuringRetriesEndsWithCoreNotRunning) {
  start("1000:500");
  // co_spawn with use_future runs the switch on the runtime's io context, so this thread is free
  // to stop the core meanwhile.
  auto future = boost::asio::co_spawn(platform::Runtime::global().io(),
                                      app::clash::feat::change_proxy({"PROXY", "JP 01_2"}),
                                      boost::asio::use_future);
  ASSERT_TRUE(test::wait_until([&] { return !logs_.texts(kFeat).empty(); }));
  ASSERT_TRUE(CoreManager::global().stop());
  const auto done = future.get();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Core not running");
  EXPECT_LT(logs_.texts(kFeat).size(), 4u);
}

// No start() here, so the core is down and the switch must fail without sending or logging
// anything.
TEST_F(MainCore, SwitchWithTheCoreStoppedSendsNothing) {
  const auto done = test::run(app::clash::feat::change_proxy({"PROXY", "JP 01_2"}));
  EXPECT_EQ(done, Result<>(app::fail("Core not running")));
  EXPECT_TRUE(logs_.texts(kFeat).empty());
}

// The extra core answers delay tests while the main core is down; it knows
// no node of the main core's list.
TEST_F(MainCore, DelayTestsGoToTheMainCoreWhileItRunsElseToTheExtraCore) {
  // The extra core is created once per process; its config ends in a MATCH,DIRECT rule, so it can
  // measure DIRECT but knows no node of the main list.
  if (!CoreExtraManager::created()) CoreExtraManager::init();
  test::run(CoreExtraManager::start());
  ASSERT_TRUE(CoreExtraManager::global().is_running());
  EXPECT_TRUE(test::read_file(test::paths().clash_extra_config_path).ends_with("- MATCH,DIRECT"));
  ASSERT_TRUE(
      test::wait_until([] { return listening(app::enhance::port::CLASH_EXTRA_INFO->controller); }));

  const std::string url = "http://" + target_.address() + "/generate_204";
  // While the main core is down, the DIRECT test is answered by the extra core, which reaches the
  // stub with a HEAD request.
  const auto direct = test::run(app::core::net::delay_test({"DIRECT", url, 5000}));
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_GE(*direct, 1.0);
  ASSERT_FALSE(target_.requests().empty()) << "the extra core measured DIRECT";
  EXPECT_EQ(target_.requests().back().method, "HEAD");

  const auto unknown = test::run(app::core::net::delay_test({"HK 01_1", url, 5000}));
  EXPECT_EQ(
      unknown,
      Result<double>(app::fail(
          R"(failed to get proxy delay with status: 404, text: {"message":"Resource not found"})")));

  // Once the main core runs, the same node name resolves, so the request now goes to it.
  start("");
  const auto node = test::run(app::core::net::delay_test({"HK 01_1", url, 5000}));
  ASSERT_TRUE(node) << node.error();
  EXPECT_GE(*node, 1.0);
  CoreExtraManager::global().retire_for_test();
}

}  // namespace
