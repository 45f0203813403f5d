// The log archive end to end: after a connected run the page asks for the
// archive through the bridge; it holds the running process's own log file and
// both core configurations, and neither secret.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_session.hpp"
#include "archive_reader.hpp"
#include "fake_commands.hpp"
#include "proxy_calls.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::AppSession;
using json = nlohmann::json;

// The file with the "secret: " line's value cut, as the archive should hold it.
std::string without_secret_line(const std::string& text, const std::string& secret) {
  // The example "x\nsecret: abc\ny" finds the match at the '\n'; at + 8 is the space, and erasing
  // 4 characters removes " abc", which leaves "x\nsecret:\ny".
  std::string out = text;
  const auto at = out.find("\nsecret: " + secret);
  if (at != std::string::npos) out.erase(at + 8, secret.size() + 1);
  return out;
}

std::string newest_log(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // This takes the name that sorts last, and gives "" for an empty directory, which the caller
  // asserts against.
  return names.empty() ? "" : names.back();
}

TEST(ZipLogsEndToEnd,
     AfterAConnectedRunTheArchiveHoldsTheOwnLogAndBothConfigurationsWithoutSecrets) {
  AppSession app(e2e::app_program());
  test::FakeCommands fakes(app.fake_state());
  ASSERT_NO_FATAL_FAILURE(e2e::expect_connected(app, fakes));
  const auto main = e2e::read_core_config(app.main_config());
  const auto extra = e2e::read_core_config(app.extra_config());
  ASSERT_TRUE(main && extra);

  // The page is asked for the archive through the bridge, and the JSON answer comes back here.
  const auto zip = app.run_check("zip_logs");
  ASSERT_TRUE(zip.is_object()) << app.output();
  EXPECT_EQ(zip["zipped"].value("absent", false), true) << zip.dump();
  EXPECT_FALSE(zip["zipped"].contains("error")) << zip.dump();
  std::vector<std::string> refused;
  // An entry with no "error" field shows up as "(answered)", so a call that succeeded where a
  // refusal was expected still breaks the comparison below.
  for (const auto& r : zip["refused"]) refused.push_back(r.value("error", "(answered)"));
  EXPECT_EQ(refused,
            (std::vector<std::string>{"Wrong param type. Expect: String, get: None",
                                      "Wrong param type. Expect: String, get: Number(12.0)",
                                      "No such file or directory", "Is a directory"}));

  const fs::path target = zip.value("target", "");
  const auto read = test::read_with_python(target);
  ASSERT_TRUE(read.readable) << read.failure;
  EXPECT_TRUE(read.crc_ok);
  const auto own_log = newest_log(app.log_dir());
  ASSERT_FALSE(own_log.empty());
  const auto names = read.names();
  // Only the first four entries are fixed and in order; the archive may hold more after them.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"system.txt", "config.yaml", "extra_config.yaml", own_log}));
  EXPECT_THAT(read.entries[0].content, ::testing::StartsWith("System name: Some(\"Linux\")\n"));
  // Each configuration must equal the file on disk with only its secret value cut.
  EXPECT_EQ(read.entries[1].content,
            without_secret_line(e2e::read_file(app.main_config()), main->secret));
  EXPECT_EQ(read.entries[2].content,
            without_secret_line(e2e::read_file(app.extra_config()), extra->secret));
  // The log goes on growing after it was read.
  EXPECT_THAT(e2e::read_file(app.log_dir() / own_log),
              ::testing::StartsWith(read.entries[3].content));
  EXPECT_THAT(read.entries[3].content, ::testing::HasSubstr("AppVersion: "));

  const auto bytes = e2e::read_file(target);
  for (const auto& secret : {main->secret, extra->secret}) {
    // The length is asserted first so that each search below is for a full 32-character value.
    ASSERT_EQ(secret.size(), 32u);
    // The raw archive bytes are searched too, not only the extracted entries.
    EXPECT_EQ(bytes.find(secret), std::string::npos);
    for (const auto& e : read.entries)
      EXPECT_EQ(e.content.find(secret), std::string::npos) << e.name;
  }
  // `unzip -t` gives a second, independent check of the archive; the path is quoted for the shell.
  const auto unzip = test::run_command("unzip -t " + test::shell_quoted(target.string()));
  EXPECT_EQ(unzip.status, 0) << unzip.out;

  const auto exit = app.run_check("clean_exit");
  EXPECT_EQ(exit.value("scheduled", false), true) << exit.dump();
  // The scheduled exit must end the process with status 0.
  EXPECT_EQ(app.wait_exit(90s), 0) << app.output();
}

}  // namespace
