/*
 * Runs the main and extra config updates against real files and, in some tests, a running core
 * process. An update writes config.yaml.tmp beside the target, has the core test it, renames it
 * into place and asks the running core to reload. The tests check that a failure at any of these
 * steps leaves the installed file as it was. RunningCore starts a core on a config and collects
 * its output lines, so a test can wait for a startup or reload message. The last tests cover the
 * core's test run on its own and the rule file check.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "clash/config/manager/manager.hpp"
#include "clash/config/manager_extra/manager_extra.hpp"
#include "clash/core_program.hpp"
#include "enhance/port/clash_info.hpp"
#include "log_capture.hpp"
#include "platform/process.hpp"
#include "writer_env.hpp"

namespace {

using app::Result;

namespace manager = app::clash::config::manager;
namespace manager_extra = app::clash::config::manager_extra;
using app::clash::config::UpdateConfigParams;
using app::enhance::port::CLASH_EXTRA_INFO;
using app::enhance::port::CLASH_INFO;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Two keyed nodes with ids 1 and 2 plus one HTTPS API server, read through the update-parameter
// reader.
UpdateConfigParams params_with_servers() {
  auto params = app::clash::config::read_update_config_params(R"({
    "route": 0, "enhancedMode": "fake-ip", "enableTun": false,
    "servers": {"nodes": [
      {"id": 1, "available": true, "node_class": 1, "name": "HK 01", "nation": "HK",
       "type": "ss", "server": "hk.example.com", "port": 8388, "cipher": "aes-256-gcm", "password": "p"},
      {"id": 2, "available": true, "node_class": 2, "name": "JP 01", "nation": "JP",
       "type": "trojan", "server": "jp.example.com", "port": 443, "password": "q"}]},
    "apiServers": ["https://api.example.com/"]})");
  EXPECT_TRUE(params) << params.error();
  return *params;
}

// Default parameters with no servers, so the written document has no proxies, groups or rules.
UpdateConfigParams params_without_servers() {
  UpdateConfigParams params;
  params.enhanced_mode = "fake-ip";
  return params;
}

// A running core whose standard output the test reads. Its lines are kept
// in a state that the child's handler shares, so a late event after the
// kill meets a live state.
class RunningCore {
 public:
  // The handler captures the shared state by value, and state_ is set by its member initializer
  // before this body runs, so the handler always has a live state. A failed spawn is reported and
  // leaves child_ empty, in which case the destructor does nothing.
  RunningCore(const std::filesystem::path& dir, const std::filesystem::path& config) {
    auto child = platform::process::spawn_sidecar(
        "core", app::clash::core_program::run_args(dir.string(), config.string()),
        [state = state_](const platform::process::ChildEvent& e) {
          std::lock_guard lock(state->mutex);
          state->lines.push_back(e.text);
          state->cv.notify_all();
        });
    EXPECT_TRUE(child) << child.error();
    if (child) child_ = *child;
  }
  ~RunningCore() {
    if (child_) (void)child_->kill();
  }
  // Waits up to 60 seconds for a line containing part, whether it is already kept or still to
  // come. The predicate rescans all lines, so a line that arrived before the call counts. Returns
  // false on timeout.
  bool wait_line(const std::string& part) {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& l : state_->lines) {
        if (l.find(part) != std::string::npos) return true;
      }
      return false;
    });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<platform::process::Child> child_;
};

class MainUpdate : public testing::Test {
 protected:
  // Each test starts with neither the config file nor its temporary present.
  void SetUp() override {
    std::filesystem::remove(config_path_);
    std::filesystem::remove(temporary_);
  }
  const std::filesystem::path config_path_ = test::paths().clash_config_path;
  const std::filesystem::path temporary_ = test::paths().clash_dir / "config.yaml.tmp";
};

TEST_F(MainUpdate, IsTestedRenamedAndReloadedByTheRunningCore) {
  const auto without_servers = params_without_servers();
  // A first update without servers gives the core a config to start with. The wait makes sure the
  // controller is up before the real update asks it to reload.
  ASSERT_TRUE(test::run(manager::update_clash_config(without_servers, *CLASH_INFO)));
  RunningCore core(test::paths().clash_dir, config_path_);
  ASSERT_TRUE(core.wait_line("RESTful API listening at: " + CLASH_INFO->controller));

  test::LogCapture logs;
  const auto params = params_with_servers();
  const auto updated = test::run(manager::update_clash_config(params, *CLASH_INFO));
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_FALSE(std::filesystem::exists(temporary_));
  const auto text = test::read_file(config_path_);
  // The node named "HK 01" with id 1 is written as "HK 01_1". The API server's host becomes a
  // DOMAIN rule to DIRECT.
  EXPECT_THAT(text, HasSubstr("- name: HK 01_1\n"));
  EXPECT_THAT(text, HasSubstr("rules:\n  - DOMAIN,api.example.com,DIRECT\n"));
  EXPECT_TRUE(core.wait_line("configuration reloaded from " + config_path_.string()));
  // The manager logs nothing on the successful path.
  EXPECT_TRUE(logs.texts("app::clash::config::manager").empty());
}

TEST_F(MainUpdate, WithTheCoreStoppedSucceedsAndLogsTheFailedReload) {
  test::LogCapture logs;
  const auto params = params_with_servers();
  // With no core listening, the reload request fails but the update still succeeds. The failure is
  // logged once, at error level, naming the controller's configs address.
  const auto updated = test::run(manager::update_clash_config(params, *CLASH_INFO));
  ASSERT_TRUE(updated) << updated.error();
  const auto lines = logs.texts("app::clash::config::manager");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("error sending request for url (http://" +
                                   CLASH_INFO->controller + "/configs): "));
  EXPECT_EQ(logs.records()[0].level, spdlog::level::err);
}

TEST_F(MainUpdate, WithoutServersHasNoProxiesGroupsOrRules) {
  auto params = params_without_servers();
  params.api_servers = {"not a url"};  // rules are not built without nodes
  ASSERT_TRUE(test::run(manager::update_clash_config(params, *CLASH_INFO)));
  const auto text = test::read_file(config_path_);
  EXPECT_THAT(text, testing::Not(HasSubstr("proxies:")));
  EXPECT_THAT(text, testing::Not(HasSubstr("proxy-groups:")));
  EXPECT_THAT(text, testing::Not(HasSubstr("rules:")));
  // This list item stays in the document even when there are no nodes.
  EXPECT_THAT(text, HasSubstr("  - WORKGROUP\n"));
}

TEST_F(MainUpdate, NoMatchingNationWritesTheRejectGroupTheCoreAccepts) {
  auto params = params_with_servers();
  app::clash::config::TestConfig test;
  test.test_url = {"http://a.example/", "http://b.example/"};
  test.auto_test_interval = 60;
  // The only nation asked for is US and neither node is from US. The url-test group therefore has
  // no members and is written as a select group holding only REJECT, which the core's test run
  // accepts.
  test.auto_test_nation = {{"US"}, {}};
  params.test_config = test;
  ASSERT_TRUE(test::run(manager::update_clash_config(params, *CLASH_INFO)));
  EXPECT_THAT(
      test::read_file(config_path_),
      HasSubstr("  - name: PROXY-url-test\n    type: select\n    proxies:\n      - REJECT\n"));
}

// Each failure leaves "config.yaml" exactly as it was.
TEST_F(MainUpdate, FailuresLeaveTheInstalledFile) {
  // Rule files for the failing cases: one without a rules key, one with bytes that are not UTF-8,
  // and one whose rule is a list.
  const std::string installed = "mixed-port: 1\nmode: rule\n";
  const auto rules = test::paths().data_dir / "rules";
  std::filesystem::create_directories(rules);
  test::write_file(rules / "no_rules.yaml", "other: [a]\n");
  test::write_file(rules / "not_utf8.yaml", "rules:\n  - \"\xff\xfe\"\n");
  test::write_file(rules / "bad_item.yaml", "rules:\n  - [a, b]\n");

  struct Case {
    std::string name;
    std::function<void(UpdateConfigParams&)> change;
    testing::Matcher<std::string> error;
  };
  // Each case changes one parameter of an otherwise good update. The errors come from the core's
  // test run, the file system, the YAML reader and the URL parser; a bare address reads as a
  // relative URL and fails there.
  const std::vector<Case> cases = {
      {"refused by the test run", [](auto& p) { p.enhanced_mode = "bogus-mode"; },
       testing::AllOf(StartsWith("Valid clash config failed. "), HasSubstr("test failed"))},
      {"missing rule file", [&](auto& p) { p.rule_path = (rules / "missing.yaml").string(); },
       "No such file or directory (os error 2)"},
      {"rule file without rules",
       [&](auto& p) { p.rule_path = (rules / "no_rules.yaml").string(); },
       StartsWith("missing field `rules`")},
      {"rule file not UTF-8", [&](auto& p) { p.rule_path = (rules / "not_utf8.yaml").string(); },
       "stream did not contain valid UTF-8"},
      {"rule that is not a text",
       [&](auto& p) { p.rule_path = (rules / "bad_item.yaml").string(); },
       StartsWith("invalid type: sequence, expected a string")},
      {"bare address as API server", [](auto& p) { p.api_servers = {"1.2.3.4"}; },
       "relative URL without a base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The installed file is rewritten for each case so one case cannot see another's result.
    test::write_file(config_path_, installed);
    auto params = params_with_servers();
    c.change(params);
    const auto updated = test::run(manager::update_clash_config(params, *CLASH_INFO));
    ASSERT_FALSE(updated);
    EXPECT_THAT(updated.error(), c.error);
    EXPECT_EQ(test::read_file(config_path_), installed);
  }
}

TEST_F(MainUpdate, OverlappingUpdatesRunOneAfterAnother) {
  auto a = params_with_servers();
  auto b = params_without_servers();
  b.route = 1;
  std::vector<std::future<Result<>>> runs;
  // Six updates are started together on the shared runtime, alternating the two parameter sets.
  // All must succeed, the final file must hold a marker of one set, and no temporary may be left.
  for (int i = 0; i < 6; ++i) {
    runs.push_back(boost::asio::co_spawn(platform::Runtime::global().io(),
                                         manager::update_clash_config(i % 2 ? b : a, *CLASH_INFO),
                                         boost::asio::use_future));
  }
  for (auto& r : runs) {
    const auto done = r.get();
    EXPECT_TRUE(done) << done.error();
  }
  const auto text = test::read_file(config_path_);
  EXPECT_TRUE(text.find("- name: HK 01_1") != std::string::npos ||
              text.find("8.8.8.4") != std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(temporary_));
}

TEST(ExtraUpdate, IsTestedRenamedAndReloadedByTheExtraCore) {
  // Without servers, the extra file still ends with a single MATCH,DIRECT rule.
  const std::optional<app::clash::Servers> no_servers;
  ASSERT_TRUE(
      test::run(manager_extra::update_clash_extra_config(no_servers, false, *CLASH_EXTRA_INFO)));
  const auto config = test::paths().clash_extra_config_path;
  EXPECT_TRUE(test::read_file(config).ends_with("rules:\n- MATCH,DIRECT"));
  RunningCore core(test::paths().clash_extra_dir, config);
  // The extra core listens on its own controller address, taken from CLASH_EXTRA_INFO.
  ASSERT_TRUE(core.wait_line("RESTful API listening at: " + CLASH_EXTRA_INFO->controller));

  test::LogCapture logs;
  const auto params = params_with_servers();
  const auto updated =
      test::run(manager_extra::update_clash_extra_config(params.servers, true, *CLASH_EXTRA_INFO));
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_TRUE(core.wait_line("configuration reloaded from " + config.string()));
  EXPECT_THAT(test::read_file(config), HasSubstr("8.8.8.4"));
  EXPECT_TRUE(logs.texts("app::clash::config::manager_extra").empty());
}

// A temporary file that cannot be written, or a configuration file that
// cannot be replaced, fails the update of either core, whose written file is
// placed in one job, and leaves what is installed as it was.
TEST(Placing, AFailedWriteOrRenameLeavesTheInstalledFile) {
  namespace fs = std::filesystem;
  const std::string installed = "mixed-port: 1\nmode: rule\n";
  const auto params = params_with_servers();
  struct Core {
    std::string name;
    fs::path config;
    std::function<Result<>()> update;
  };
  const std::vector<Core> cores = {
      {"main", test::paths().clash_config_path,
       [&] { return test::run(manager::update_clash_config(params, *CLASH_INFO)); }},
      {"extra", test::paths().clash_extra_config_path,
       [&] {
         return test::run(
             manager_extra::update_clash_extra_config(params.servers, true, *CLASH_EXTRA_INFO));
       }},
  };
  for (const auto& core : cores) {
    SCOPED_TRACE(core.name);
    // Both cores write their temporary as config.yaml.tmp in their own config directory.
    const auto temporary = core.config.parent_path() / "config.yaml.tmp";
    // Leftovers from other tests, or from the main core's pass, are cleared first.
    fs::remove_all(temporary);
    fs::remove_all(core.config);

    // The temporary file's place is taken by a directory.
    test::write_file(core.config, installed);
    // A directory at the temporary's path makes the write fail with the OS error for a directory.
    fs::create_directories(temporary / "held");
    const auto unwritten = core.update();
    ASSERT_FALSE(unwritten);
    EXPECT_EQ(unwritten.error(), "Is a directory (os error 21)");
    EXPECT_EQ(test::read_file(core.config), installed);
    fs::remove_all(temporary);

    // The configuration file's place is taken by a directory.
    fs::remove(core.config);
    // With a directory at the config path, the update gets as far as the rename and fails there.
    // The error names both paths, and the directory and its content are kept.
    fs::create_directories(core.config / "held");
    const auto unrenamed = core.update();
    ASSERT_FALSE(unrenamed);
    EXPECT_EQ(unrenamed.error(), "Rename clash config from `" + temporary.string() + "` to `" +
                                     core.config.string() +
                                     "` failed. Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(core.config / "held"));
    fs::remove_all(core.config);
    fs::remove_all(temporary);
  }
}

TEST(Validation, TestRunResults) {
  EXPECT_EQ(test::run(manager::validate_clash_config(test::paths().clash_dir / "absent.yaml")),
            Result<>(app::fail("config not exist")));
  const auto bad = test::paths().clash_dir / "bad.yaml";
  test::write_file(bad, "mode: sideways\n");
  // check_config_blocking runs the core's test on a file and returns the test's output as the
  // error when the test fails; "mode: sideways" is refused.
  const auto checked = manager::check_config_blocking(bad);
  ASSERT_FALSE(checked);
  EXPECT_THAT(checked.error(), HasSubstr("configuration file " + bad.string() + " test failed\n"));
  const auto good = test::paths().clash_dir / "good.yaml";
  test::write_file(good, "mode: rule\n");
  EXPECT_TRUE(manager::check_config_blocking(good));

  // Standard error is dropped, lines that are not UTF-8 too; only standard
  // output makes the error text.
  ::setenv("VORABAY_STANDIN_CORE_TEST_STDERR", "warn \xff\xfe\nplain warning\n", 1);
  // Both results are taken while the variable is set. It is removed right after so later tests do
  // not see it.
  const auto noisy = manager::check_config_blocking(bad);
  const auto quiet = manager::check_config_blocking(good);
  ::unsetenv("VORABAY_STANDIN_CORE_TEST_STDERR");
  ASSERT_FALSE(noisy);
  EXPECT_THAT(noisy.error(), EndsWith("configuration file " + bad.string() + " test failed\n"));
  EXPECT_THAT(noisy.error(), Not(HasSubstr("UTF-8")));
  EXPECT_THAT(noisy.error(), Not(HasSubstr("warning")));
  EXPECT_TRUE(quiet);
}

TEST(RuleFile, IsValidAnswersTrueOrTheReadersError) {
  const auto dir = test::paths().data_dir / "rule_check";
  test::write_file(dir / "good.yaml", "rules:\n  - MATCH,DIRECT\n");
  test::write_file(dir / "no_rules.yaml", "proxies: []\n");
  // is_rule_valid gives true for a file with a rules list; otherwise it gives the reader's or the
  // file system's error text.
  EXPECT_EQ(test::run(manager::is_rule_valid((dir / "good.yaml").string())), true);
  const auto missing_key = test::run(manager::is_rule_valid((dir / "no_rules.yaml").string()));
  ASSERT_FALSE(missing_key);
  EXPECT_THAT(missing_key.error(), StartsWith("missing field `rules`"));
  EXPECT_EQ(test::run(manager::is_rule_valid((dir / "none.yaml").string())).error(),
            "No such file or directory (os error 2)");
  // An unclosed flow list is a YAML syntax error.
  EXPECT_FALSE(manager::parse_rules_blocking("rules: [a\n"));

  // One rule of 30,000 digits, and a file of two documents.
  test::write_file(dir / "long.yaml", "rules:\n  - " + std::string(30000, '7') + "\n");
  // Thirty thousand digits read as a number scalar rather than a text, so the rule is rejected.
  // The same digits after "DOMAIN," form a text and pass.
  const auto number = test::run(manager::is_rule_valid((dir / "long.yaml").string()));
  ASSERT_FALSE(number);
  EXPECT_THAT(number.error(), StartsWith("invalid type: scalar `777"));
  test::write_file(dir / "long_text.yaml", "rules:\n  - DOMAIN," + std::string(30000, '7') + "\n");
  EXPECT_EQ(test::run(manager::is_rule_valid((dir / "long_text.yaml").string())), true);
  test::write_file(dir / "two.yaml", "rules: [MATCH,DIRECT]\n---\nrules: [a]\n");
  // A second document after --- fails the check, even though the first document is valid.
  const auto two = test::run(manager::is_rule_valid((dir / "two.yaml").string()));
  ASSERT_FALSE(two);
  EXPECT_THAT(two.error(), HasSubstr("more than one YAML document"));
}

}  // namespace
