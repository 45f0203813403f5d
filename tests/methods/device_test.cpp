// The device facts' plausibility and absent-value rules over stand-in sources.

#include "hybrid/device.hpp"

#include <gtest/gtest.h>

namespace {

using app::hybrid::DeviceSources;
using app::hybrid::UserAccount;

// Returns a source that gives the same value on every call.
auto give(std::optional<std::string> value) {
  return [value] { return value; };
}

// Every source reports nothing, so each case sets only the sources it tests.
DeviceSources empty_sources() {
  DeviceSources s;
  s.platform_uuid = give(std::nullopt);
  s.kernel_name = give(std::nullopt);
  s.kernel_release = give(std::nullopt);
  s.env_user = give(std::nullopt);
  s.user_accounts = [] { return std::vector<UserAccount>{}; };
  return s;
}

TEST(HardwareUuid, PlausibilityRules) {
  struct Case {
    std::optional<std::string> raw;
    std::optional<std::string> result;
  };
  // Expected behaviour: surrounding whitespace is trimmed and letter case is kept. A value made
  // only of 0 and F digits and dashes gives nothing, as does a value that is not UTF-8.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"  \n", std::nullopt},
      {"00000000-0000-0000-0000-000000000000", std::nullopt},
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF\n", std::nullopt},
      {"ffff-FFFF-0000", std::nullopt},
      {" 4C4C4544-0042-aBcD-8031-B7C04F4E3232 \n", "4C4C4544-0042-aBcD-8031-B7C04F4E3232"},
      {"0f0f0f0e", "0f0f0f0e"},
      {"3b2f9d1e0c5a4e8f9a7b6c5d4e3f2a1b\n", "3b2f9d1e0c5a4e8f9a7b6c5d4e3f2a1b"},
      {"\xFF\xFE", std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = empty_sources();
    s.platform_uuid = give(c.raw);
    EXPECT_EQ(app::hybrid::hardware_uuid(s), c.result) << c.raw.value_or("<none>");
  }
}

TEST(OsVersion, NameSpaceReleaseOrNothing) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> release;
    std::optional<std::string> result;
  };
  // A result needs both parts, and the release must be non-empty UTF-8.
  const std::vector<Case> cases{
      {"Darwin", "23.6.0", "Darwin 23.6.0"},
      {"Linux", "6.1.0-18-amd64", "Linux 6.1.0-18-amd64"},
      {"Linux", std::nullopt, std::nullopt},
      {"Linux", "", std::nullopt},
      {"Linux", "\xC3\x28", std::nullopt},
      {std::nullopt, "6.1.0", std::nullopt},
      // The placeholder word is never passed on, whatever its case.
      {"Linux", "6.1-UNKNOWN", std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = empty_sources();
    s.kernel_name = give(c.name);
    s.kernel_release = give(c.release);
    EXPECT_EQ(app::hybrid::os_version(s), c.result) << c.release.value_or("<none>");
  }
}

// Depends on running on a Linux host.
TEST(OsVersion, ThisSystemAnswers) {
  const auto v = app::hybrid::os_version(DeviceSources::system());
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->starts_with("Linux ")) << *v;
}

TEST(OsUsername, EnvironmentFirst) {
  auto s = empty_sources();
  s.env_user = give("anna");
  // The environment name is used first, even though the account list also has a valid user.
  s.user_accounts = [] { return std::vector<UserAccount>{{"bob", 501, "/bin/zsh"}}; };
  EXPECT_EQ(app::hybrid::os_username(s), "anna");
  // Empty or not UTF-8: the user database decides.
  s.env_user = give("");
  EXPECT_EQ(app::hybrid::os_username(s), "bob");
  s.env_user = give("\xFF");
  EXPECT_EQ(app::hybrid::os_username(s), "bob");
}

TEST(OsUsername, UserDatabaseRules) {
  struct Case {
    const char* what;
    std::vector<UserAccount> accounts;
    std::optional<std::string> result;
  };
  // The cases show an account must have a UID from 501 to 65535, a non-empty UTF-8 name, and a
  // shell not ending in /false or /uucico. The first account that qualifies is chosen.
  const std::vector<Case> cases{
      {"none", {}, std::nullopt},
      {"system accounts only", {{"root", 0, "/bin/sh"}, {"daemon", 1, "/bin/sh"}}, std::nullopt},
      {"first at 501 or above",
       {{"root", 0, "/bin/sh"}, {"ann", 501, "/bin/zsh"}, {"ben", 502, "/bin/zsh"}},
       "ann"},
      {"shell ends with /false", {{"svc", 600, "/usr/bin/false"}, {"ann", 700, "/bin/sh"}}, "ann"},
      {"shell ends with /uucico", {{"uucp", 600, "/usr/sbin/uucico"}}, std::nullopt},
      {"id above 65535", {{"nobody", 4294967294u, "/bin/sh"}, {"ann", 65535, "/bin/sh"}}, "ann"},
      {"name not UTF-8", {{"\xFF", 900, "/bin/sh"}}, std::nullopt},
      {"empty name", {{"", 900, "/bin/sh"}, {"ann", 901, "/bin/sh"}}, "ann"},
      // The first entry of a name hides later ones.
      {"first entry per name", {{"ann", 20, "/bin/sh"}, {"ann", 900, "/bin/sh"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = empty_sources();
    s.user_accounts = [accounts = c.accounts] { return accounts; };
    EXPECT_EQ(app::hybrid::os_username(s), c.result) << c.what;
  }
}

TEST(DeviceSources, TestSourcesTakeOverAndGoBack) {
  auto s = empty_sources();
  s.kernel_release = give("42.0");
  s.kernel_name = give("Test");
  DeviceSources::set_for_tests(s);
  // current() returns the override while one is set.
  EXPECT_EQ(app::hybrid::os_version(DeviceSources::current()), "Test 42.0");
  DeviceSources::set_for_tests(std::nullopt);
  // After clearing, the system's real sources answer instead.
  EXPECT_NE(app::hybrid::os_version(DeviceSources::current()), "Test 42.0");
}

}  // namespace
