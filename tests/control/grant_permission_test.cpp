// The permission grant with the fake osascript, which runs the script with
// the fake chown and chmod: exactly the file "core" of the install folder
// changes, and nothing else runs, whatever the folder's name holds.

#include "hybrid/grant_permission.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control_harness.hpp"
#include "fake_commands.hpp"
#include "platform/shell.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test::Call;
using testing::ElementsAre;

// tmp_ is declared before fakes_, so its folder exists when fakes_ creates its state folder inside
// it and points the fakes at it.
class GrantPermission : public test::Control {
 protected:
  void SetUp() override {
    Control::SetUp();
    app::hybrid::set_osascript_for_tests(test::fake_bin_dir() / "osascript");
  }
  void TearDown() override {
    // Restored before Control::TearDown, so later tests never run the fake osascript by accident.
    app::hybrid::set_osascript_for_tests(app::hybrid::kSystemOsascript);
    Control::TearDown();
  }
  test::TempDir tmp_;
  test::FakeCommands fakes_{tmp_.path() / "state"};
};

// The recorded order: osascript with the statement for this core, then the chown and chmod that
// statement runs, each taking the path as one argument.
std::vector<Call> expected_calls(const std::string& core) {
  return {Call{"osascript", "-e", app::hybrid::grant_permission_statement(core)},
          Call{"chown", "root:admin", core}, Call{"chmod", "+sx", core}};
}

// Names holding quotes, semicolons, command substitutions, a variable, backticks and a newline;
// each must reach chown and chmod as a single literal path.
const std::vector<std::string> kFolderNames = {
    "Vorabay App",
    "say \"hi\"",
    "it's",
    "a;chmod 777 x",
    "$(chown evil x)",
    "$HOME",
    "`chmod 1 y`",
    "'; chown a b; '",
    "two\nlines",
    "all \" ' ; $ ` of them",
};

TEST_F(GrantPermission, OnlyTheCoreOfTheFolderChanges) {
  for (const auto& name : kFolderNames) {
    const auto dir = tmp_.path() / "apps" / name / "MacOS";
    test::write_file(dir / "core", "core");
    // A sibling file is made too; the exact call list shows it is never touched.
    test::write_file(dir / "other", "other");
    // Cleared for each name, so each comparison covers one grant.
    fakes_.clear_calls();
    auto granted = app::hybrid::grant_permission_in(dir);
    EXPECT_TRUE(granted) << name << ": " << granted.error();
    // The expected path is canonical, the form the grant passes on.
    const auto core = fs::canonical(dir / "core").string();
    EXPECT_EQ(fakes_.calls(), expected_calls(core)) << name;
  }
}

TEST_F(GrantPermission, ALinkedCoreIsGrantedAtItsTarget) {
  const auto real = tmp_.path() / "real core" / "core-binary";
  test::write_file(real, "core");
  const auto dir = tmp_.path() / "bundle;x";
  fs::create_directories(dir);
  // The link's target, not the link, is what the calls and the log line name.
  fs::create_symlink(real, dir / "core");
  ASSERT_TRUE(app::hybrid::grant_permission_in(dir));
  EXPECT_EQ(fakes_.calls(), expected_calls(fs::canonical(real).string()));
  const auto lines = test::take_log_lines();
  EXPECT_THAT(lines, testing::Contains("info|app::clash::feat|grant_permission path: " +
                                       fs::canonical(real).string()));
}

TEST_F(GrantPermission, AMissingCoreRunsNothing) {
  const auto dir = tmp_.path() / "empty";
  fs::create_directories(dir);
  auto granted = app::hybrid::grant_permission_in(dir);
  ASSERT_FALSE(granted);
  // The text is the system's message for a missing file, and nothing is recorded.
  EXPECT_EQ(granted.error(), "No such file or directory");
  EXPECT_TRUE(fakes_.calls().empty());
}

TEST_F(GrantPermission, ThroughTheBridge) {
  // Through the bridge the grant acts on "core" beside the executable, whatever parameter is
  // given.
  const auto core = fs::canonical(*platform::executable_dir() / "core").string();
  EXPECT_TRUE(data_of("native::clash::feat::grantPermission", "ignored").is_null());
  EXPECT_EQ(fakes_.calls(), expected_calls(core));

  fakes_.clear_calls();
  fakes_.cancel_password_dialog();
  const auto error = error_of("native::clash::feat::grantPermission");
  EXPECT_THAT(error, testing::HasSubstr("User canceled. (-128)"));
  // When the dialog is cancelled only the osascript call is recorded.
  EXPECT_THAT(fakes_.calls(), ElementsAre(expected_calls(core).front())) << "nothing else ran";
}

// Without the test setting the grant runs /usr/bin/osascript, which these
// machines lack, and never an osascript found first on PATH.
TEST_F(GrantPermission, RunsTheSystemsOsascriptNeverOneOnPath) {
  // Skipped where the system osascript exists, since the test needs it absent.
  if (fs::exists(app::hybrid::kSystemOsascript)) GTEST_SKIP() << "a real osascript is here";
  app::hybrid::set_osascript_for_tests(app::hybrid::kSystemOsascript);
  // PATH is restored right after the call, before any assertion can end the test early.
  const auto saved = std::string(::getenv("PATH"));
  test::put_fakes_first_on_path();
  const auto dir = tmp_.path() / "app";
  test::write_file(dir / "core", "core");
  auto granted = app::hybrid::grant_permission_in(dir);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(granted);
  // The missing system osascript gives the missing-file error, and the fake first on PATH records
  // nothing.
  EXPECT_EQ(granted.error(), "No such file or directory");
  EXPECT_TRUE(fakes_.calls().empty()) << "the fake on PATH ran";
}

TEST(GrantPermissionText, QuotedForTheShellThenEscapedForAppleScript) {
  // Each inner single quote becomes '\'' inside single quotes.
  EXPECT_EQ(app::hybrid::shell_quote("it's"), "'it'\\''s'");
  // The path is single-quoted for the shell, then its double quotes are escaped for the
  // AppleScript string; the two commands are joined by a newline.
  EXPECT_EQ(
      app::hybrid::grant_permission_statement("/a \"b\"/core"),
      "do shell script \"chown root:admin '/a \\\"b\\\"/core'\nchmod +sx '/a \\\"b\\\"/core'\""
      " with administrator privileges");
}

}  // namespace
