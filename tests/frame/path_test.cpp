/*
 * Tests the path helpers. with_tmp_extension appends ".tmp". path_to_str accepts valid UTF-8 text
 * and turns invalid text into an error shown lossily. app::Path::resolve derives every path from
 * the headless shell's data, cache and resources directories, and create_dirs makes only some of
 * them. resolve_resource maps relative resource paths into the bundle's layout.
 */
#include "utils/path.hpp"

#include <gtest/gtest.h>

#include "platform/headless/headless_shell.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using app::utils::path::path_to_str;
using app::utils::path::with_tmp_extension;

TEST(WithTmpExtension, AppendsTmpToTheExtensionOrTheName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/d/config.yaml", "/d/config.yaml.tmp"},
      {"/d/config", "/d/config.tmp"},
      {"/d/archive.tar.gz", "/d/archive.tar.gz.tmp"},
      {"/d/.hidden", "/d/.hidden.tmp"},
  };
  // ".tmp" is appended after any existing extension (archive.tar.gz becomes archive.tar.gz.tmp),
  // and ".hidden", which has no extension, gets it on its name.
  for (auto [in, out] : cases) {
    fs::path p = in;
    with_tmp_extension(p);
    EXPECT_EQ(p, fs::path(out)) << in;
  }
}

TEST(PathToStr, ValidTextIsReturnedUnchanged) {
  // Non-ASCII text that is valid UTF-8, and spaces, pass through unchanged.
  EXPECT_EQ(path_to_str("/tmp/日本/a b").value(), "/tmp/日本/a b");
}

TEST(PathToStr, InvalidUtf8IsAnErrorShownLossily) {
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/a\xff"
       "b",
       "failed to get path from /tmp/a\xEF\xBF\xBD"
       "b"},
      // A truncated three-byte sequence is one replacement.
      {"/x\xE6\x97", "failed to get path from /x\xEF\xBF\xBD"},
      // An encoded surrogate is three replacements.
      {"/\xED\xA0\x80", "failed to get path from /\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  // Each invalid input fails, and its error message holds the path with the invalid bytes
  // replaced, as the case comments count them.
  for (const auto& [in, error] : cases) {
    auto r = path_to_str(in);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), error);
  }
}

TEST(PathSet, ResolvesTheFourteenPathsAndCreatesOnlyFiveDirectories) {
  test::TempDir tmp;
  // The three shell directories are given in the order data, cache, resources, as the expected
  // paths below show.
  platform::headless::HeadlessShell shell(
      {}, {tmp.path() / "data", tmp.path() / "cache", tmp.path() / "Resources"});
  auto p = app::Path::resolve(shell).value();
  EXPECT_EQ(p.assets_dir, tmp.path() / "Resources" / "_up_" / "assets");
  EXPECT_EQ(p.setting_path, tmp.path() / "data" / "setting.yaml");
  EXPECT_EQ(p.clash_config_path, tmp.path() / "data" / "clash" / "config.yaml");
  EXPECT_EQ(p.clash_extra_config_path, tmp.path() / "data" / "clashExtra" / "config.yaml");
  // The pid files live beside the resources, not in the data directory.
  EXPECT_EQ(p.clash_pid_path, tmp.path() / "Resources" / "clash.pid");
  EXPECT_EQ(p.clash_extra_pid_path, tmp.path() / "Resources" / "clash_extra.pid");
  EXPECT_EQ(p.install_dir, tmp.path() / "data" / "app" / "install");

  // A second call on directories that already exist must also succeed.
  ASSERT_TRUE(p.create_dirs().has_value());
  ASSERT_TRUE(p.create_dirs().has_value()) << "existing directories are no error";
  std::vector<std::string> made;
  for (auto& e : fs::recursive_directory_iterator(tmp.path())) {
    made.push_back(fs::relative(e.path(), tmp.path()).string());
  }
  std::sort(made.begin(), made.end());
  // Only the log, clash, clashExtra, app/temp and app/download directories are made, and data and
  // data/app come as their parents. The cache, the resources and install_dir are never created.
  EXPECT_EQ(made,
            (std::vector<std::string>{"data", "data/app", "data/app/download", "data/app/temp",
                                      "data/clash", "data/clashExtra", "data/log"}));
}

TEST(PathSet, AnUncreatableDirectoryIsAnError) {
  test::TempDir tmp;
  // A regular file where the data directory should be makes creating its subdirectories fail.
  test::write_file(tmp.path() / "data", "a file where the data directory should be");
  platform::headless::HeadlessShell shell({}, {tmp.path() / "data", tmp.path() / "c", tmp.path()});
  auto p = app::Path::resolve(shell).value();
  EXPECT_FALSE(p.create_dirs().has_value());
}

TEST(PathSet, AMissingShellDirectoryIsAnError) {
  // An empty data directory makes resolve fail before any path is built.
  platform::headless::HeadlessShell shell({}, {"", "/tmp/c", "/tmp/r"});
  EXPECT_FALSE(app::Path::resolve(shell).has_value());
}

TEST(ResolveResource, MapsComponentsTheWayTheBundleLaysThemOut) {
  // ".." becomes "_up_", a leading "/" becomes "_root_", "." and a trailing slash are dropped, and
  // ".." is not folded against the part before it.
  EXPECT_EQ(platform::resolve_resource("/R", "../assets/"), fs::path("/R/_up_/assets"));
  EXPECT_EQ(platform::resolve_resource("/R", "./a/../b"), fs::path("/R/a/_up_/b"));
  EXPECT_EQ(platform::resolve_resource("/R", "/abs"), fs::path("/R/_root_/abs"));
}
