// The configuration writer in the real application: a text that used to
// overflow the stack while the document was written, sent through the page's
// bridge while the main core runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app_session.hpp"
#include "fake_commands.hpp"
#include "proxy_calls.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::AppSession;
using e2e::eventually;
using Proxy = test::FakeCommands::Proxy;
using ::testing::HasSubstr;

TEST(ConfigEndToEnd, ALongPasswordIsAnsweredAndTheSystemProxyStaysWithTheCore) {
  AppSession app(e2e::app_program());
  test::FakeCommands fakes(app.fake_state());
  ASSERT_TRUE(app.started()) << "could not start the program";
  // Ends when the application quits or its first proxy application is done; the next line tells
  // the two apart.
  ASSERT_TRUE(eventually([&] { return !app.running() || e2e::first_application_done(fakes); }, 90s))
      << app.output();
  // Ending during set-up fails here rather than passing the wait above.
  ASSERT_TRUE(app.running()) << app.output();

  const auto connect = app.run_check("connect");
  ASSERT_EQ(connect.value("started", false), true) << connect.dump() << "\n" << app.output();
  // Read after connect, since the system proxy is expected to point at this mixed port.
  const auto before = e2e::read_core_config(app.main_config());
  ASSERT_TRUE(before);
  const Proxy on{"127.0.0.1", std::to_string(before->mixed_port), true};
  ASSERT_TRUE(eventually([&] { return e2e::all_kinds_are(fakes, on); }, 30s));

  const auto result = app.run_check("update_long_password");
  // The result holds update, valid and state members, read below; a failed check gives null and
  // stops here.
  ASSERT_TRUE(result.is_object()) << app.output();
  const auto& update = result["update"];
  EXPECT_EQ(update.value("name", ""), "native::clash::config::updateConfig") << result.dump();
  // Any answer, data or error, shows the bridge replied; the next line then requires it not to be
  // an error.
  EXPECT_TRUE(update.contains("data") || update.contains("error")) << "the call is answered";
  EXPECT_FALSE(update.contains("error")) << update.dump();
  EXPECT_EQ(result["valid"].value("data", false), true) << result["valid"].dump();

  // Alive, the core still wanted and running, the system proxy still on it.
  ASSERT_TRUE(app.running()) << app.output();
  EXPECT_EQ(result["state"].value("started", false), true);
  const auto config = e2e::read_file(app.main_config());
  // The 30000-digit password must appear quoted and whole, with the rule below it, so the document
  // was written past it.
  EXPECT_THAT(config, HasSubstr("password: \"" + std::string(30000, '7') + "\"\n"));
  EXPECT_THAT(config, HasSubstr("- DOMAIN,xn--fsqu00a.xn--0zwm56d,DIRECT\n"));
  // Read again after the update, and the proxy is checked against this port rather than the
  // earlier one.
  const auto after = e2e::read_core_config(app.main_config());
  ASSERT_TRUE(after);
  EXPECT_TRUE(e2e::core_on(app.pid(), app.main_config())) << "the main core runs";
  EXPECT_TRUE(
      e2e::all_kinds_are(fakes, Proxy{"127.0.0.1", std::to_string(after->mixed_port), true}));

  const auto exit = app.run_check("clean_exit");
  ASSERT_EQ(exit.value("scheduled", false), true) << exit.dump();
  // The exit the page scheduled must end the program with status 0 within 90 s.
  EXPECT_EQ(app.wait_exit(90s), 0) << app.output();
}

}  // namespace
