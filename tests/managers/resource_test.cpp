/*
 * Checks how copy_core_resources copies the bundled database and dashboard into the core
 * directories, comparing modification times to decide whether to copy. The CoreResources fixture
 * builds a bundle in a temporary directory with times set to one day ago, and creates empty target
 * directories. Each test then changes times or contents, runs the copy, and compares the logged
 * lines for the resource target with the files left on disk. The expected log order is the
 * database to the main core, the dashboard to the main core, then the database to the extra core.
 */
#include "clash/resource/resource.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace resource = app::clash::resource;
using test::kErr;
using test::kInfo;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

// The logger target whose lines texts() collects.
constexpr const char* kResourceTarget = "app::clash::resource";

// A bundle with the two resources, shipped a day ago, and empty core directories.
class CoreResources : public testing::Test {
 protected:
  void SetUp() override {
    // The assets live under Resources/_up_/assets, and the two core directories live under data.
    path_.assets_dir = tmp_.path() / "Resources" / "_up_" / "assets";
    path_.clash_dir = tmp_.path() / "data" / "clash";
    path_.clash_extra_dir = tmp_.path() / "data" / "clashExtra";
    fs::create_directories(path_.clash_dir);
    fs::create_directories(path_.clash_extra_dir);
    test::write_file(source() / "Country.mmdb", "db v1");
    test::write_file(source() / "ui" / "index.html", "<html>v1</html>");
    test::write_file(source() / "ui" / "js" / "app.js", "app v1");
    // Set after every write, because creating a file updates its directory's time; the directories
    // are in the list because the dashboard's copy is decided by the time of its directory.
    const auto shipped = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& p :
         {source() / "Country.mmdb", source() / "ui" / "js" / "app.js",
          source() / "ui" / "index.html", source() / "ui" / "js", source() / "ui"}) {
      fs::last_write_time(p, shipped);
    }
  }

  fs::path source() const { return path_.assets_dir / "clash"; }
  std::vector<std::string> texts() const { return logs_.texts(kResourceTarget); }
  // Relative paths of the regular files anywhere under dir, so tests can compare trees without
  // caring about directory entries or order.
  std::vector<std::string> files(const fs::path& dir) const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file()) out.push_back(e.path().lexically_relative(dir).string());
    }
    return out;
  }
  // Makes a shipped entry newer than the copies.
  void ship_newer(const fs::path& p) {
    // One hour ahead of now, so the entry is newer than any copy made during the test.
    fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::hours(1));
  }

  test::TempDir tmp_;
  app::Path path_;
  test::LogCapture logs_;
};

TEST_F(CoreResources, FirstStartCopiesEverything) {
  ASSERT_TRUE(resource::copy_core_resources(path_));
  EXPECT_THAT(texts(), ElementsAre("resources copied 'Country.mmdb'", "resources dir copied 'ui'",
                                   "resources copied 'Country.mmdb'"));
  EXPECT_EQ(test::read_file(path_.clash_dir / "Country.mmdb"), "db v1");
  EXPECT_EQ(test::read_file(path_.clash_extra_dir / "Country.mmdb"), "db v1");
  // The dashboard is copied as a whole tree, nested directory included.
  EXPECT_THAT(files(path_.clash_dir / "ui"), UnorderedElementsAre("index.html", "js/app.js"));
  EXPECT_FALSE(fs::exists(path_.clash_extra_dir / "ui")) << "the extra core has no dashboard";
}

TEST_F(CoreResources, AnUnchangedBundleCopiesNothing) {
  ASSERT_TRUE(resource::copy_core_resources(path_));
  // Rewriting the copies makes them newer than the day-old bundle, and these writes must survive
  // the second run.
  test::write_file(path_.clash_dir / "Country.mmdb", "kept");
  // A file that exists only in the target must survive when the dashboard is skipped.
  test::write_file(path_.clash_dir / "ui" / "local.txt", "kept");
  // Only the lines logged after this point belong to the second run.
  const auto before = texts().size();
  ASSERT_TRUE(resource::copy_core_resources(path_));
  const auto all = texts();
  EXPECT_THAT(std::vector<std::string>(all.begin() + before, all.end()),
              ElementsAre("skipping resource copy 'Country.mmdb'", "skipping resource copy 'ui'",
                          "skipping resource copy 'Country.mmdb'"));
  EXPECT_EQ(test::read_file(path_.clash_dir / "Country.mmdb"), "kept");
  EXPECT_TRUE(fs::exists(path_.clash_dir / "ui" / "local.txt"));
}

TEST_F(CoreResources, ANewerDatabaseIsCopiedAgainAndTheDashboardOnlyWhenItsDirectoryIsNewer) {
  ASSERT_TRUE(resource::copy_core_resources(path_));
  test::write_file(source() / "Country.mmdb", "db v2");
  // A newer file inside "ui" does not count: the directories' own times do.
  test::write_file(source() / "ui" / "js" / "app.js", "app v2");
  ship_newer(source() / "Country.mmdb");
  ship_newer(source() / "ui" / "js" / "app.js");
  // Reset explicitly because writing app.js may have touched the directory times.
  fs::last_write_time(source() / "ui", fs::file_time_type::clock::now() - std::chrono::hours(24));
  const auto before = texts().size();
  ASSERT_TRUE(resource::copy_core_resources(path_));
  const auto all = texts();
  EXPECT_THAT(std::vector<std::string>(all.begin() + before, all.end()),
              ElementsAre("resources copied 'Country.mmdb'", "skipping resource copy 'ui'",
                          "resources copied 'Country.mmdb'"));
  EXPECT_EQ(test::read_file(path_.clash_dir / "Country.mmdb"), "db v2");
  EXPECT_EQ(test::read_file(path_.clash_extra_dir / "Country.mmdb"), "db v2");
  // The copied app.js is still v1, which shows the dashboard was not copied again.
  EXPECT_EQ(test::read_file(path_.clash_dir / "ui" / "js" / "app.js"), "app v1");
}

TEST_F(CoreResources, ANewerDashboardReplacesTheOldDirectoryWithItsExtraFiles) {
  ASSERT_TRUE(resource::copy_core_resources(path_));
  // A file found only in the old target copy must be gone after the dashboard is replaced.
  test::write_file(path_.clash_dir / "ui" / "stale" / "old.js", "old");
  test::write_file(source() / "ui" / "index.html", "<html>v2</html>");
  ship_newer(source() / "ui");
  ASSERT_TRUE(resource::copy_core_resources(path_));
  EXPECT_THAT(files(path_.clash_dir / "ui"), UnorderedElementsAre("index.html", "js/app.js"));
  EXPECT_EQ(test::read_file(path_.clash_dir / "ui" / "index.html"), "<html>v2</html>");
  // The extra core's database is the last step, and it is skipped because its copy is newer.
  EXPECT_EQ(texts().back(), "skipping resource copy 'Country.mmdb'");
  // Logged once by the first run and once by the replacement.
  EXPECT_EQ(logs_.count({kInfo, kResourceTarget, "resources dir copied 'ui'"}), 2u);
}

TEST_F(CoreResources, AFailedCopyIsLoggedAndTheRestGoesOn) {
  // A directory where the database should go cannot be replaced by a file.
  fs::create_directories(path_.clash_dir / "Country.mmdb" / "x");
  // Made older than the shipped database so a copy is attempted and fails, rather than being
  // skipped.
  fs::last_write_time(path_.clash_dir / "Country.mmdb",
                      fs::file_time_type::clock::now() - std::chrono::hours(48));
  ASSERT_TRUE(resource::copy_core_resources(path_));
  const auto all = logs_.records();
  // Three records: the failure, then the two copies that still went ahead.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].level, kErr);
  EXPECT_THAT(all[0].text, testing::StartsWith("failed to copy resources 'Country.mmdb', "));
  EXPECT_EQ(all[1].text, "resources dir copied 'ui'");
  EXPECT_EQ(all[2].text, "resources copied 'Country.mmdb'");
}

TEST_F(CoreResources, AMissingSourceStopsSetUp) {
  // With the whole assets/clash directory gone, the call returns an error before any copy or log
  // line.
  fs::remove_all(source());
  const auto r = resource::copy_core_resources(path_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Clash resource not exist: " + source().string());
  EXPECT_TRUE(texts().empty());
}

TEST_F(CoreResources, AMissingSourceEntryIsAnError) {
  // The database is the first name handled, so the missing entry ends the run before the dashboard
  // is touched.
  fs::remove(source() / "Country.mmdb");
  const auto r = resource::copy_core_resources(path_);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), testing::HasSubstr("Country.mmdb"));
  EXPECT_FALSE(fs::exists(path_.clash_dir / "ui")) << "stopped at the first name";
}

}  // namespace
