/*
 * Exercises zip_logs_from end to end on the fixture's temporary tree and judges the result with
 * outside readers: Python's zipfile, unzip -t and zipinfo. The cases cover which logs are chosen
 * and in what order, the entry metadata and contents, and the removal of both secrets. They also
 * cover each failure and what it leaves on disk, two concurrent archives of one path, and the
 * conversion of the clock to the zip format's date and time. Several tests reach the middle of an
 * archive run by swapping the fixture's system_facts function, which runs after the logs are
 * chosen.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "archive_fixture.hpp"
#include "archive_reader.hpp"
#include "core/log_secret.hpp"
#include "utils/zip.hpp"

namespace {

namespace fs = std::filesystem;
using app::core::log::zip_logs_from;
using ::testing::HasSubstr;

// "2024-01-DD-10-00.log", every third one in the older form.
std::string log_name(int day) {
  // Days 3, 6, 9 and 12 use the form with "1000" in place of "10-00", so both name forms appear
  // among the chosen logs.
  return day % 3 == 0 ? fmt::format("2024-01-{:02}-1000.log", day)
                      : fmt::format("2024-01-{:02}-10-00.log", day);
}

std::string log_text(int day) {
  std::string text;
  // Each line carries its number, so every day's log has a distinct body.
  for (int i = 0; i < 200; ++i) {
    text +=
        fmt::format("2024-01-{:02} 10:00:{:02} INFO [app::core::log] - line {}\n", day, i % 60, i);
  }
  return text;
}

// Entries come in the directory iterator's unspecified order, which the same-date test uses to
// build its expected names.
std::vector<std::string> listing_order(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

class Archive : public ::testing::Test, public test::ArchiveDirs {};

TEST_F(Archive, HoldsTheDescriptionTheConfigurationsAndTheTenNewestLogsAsOutsideToolsReadIt) {
  // Twelve logs, plus a name that is not a log and a directory with a log's name from a later
  // year. Only files count, so days 12 down to 3 are the ten expected.
  for (int day = 1; day <= 12; ++day) add_log(log_name(day), log_text(day));
  add_log("app.log", "not a log file");
  fs::create_directory(log_dir() / "2030-01-01-10-00.log");
  ASSERT_TRUE(zip_logs_from(sources(), zip()));

  // Created with mode 0666 less the umask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(zip().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  const auto read = test::read_with_python(zip());
  ASSERT_TRUE(read.readable) << read.failure;
  EXPECT_TRUE(read.crc_ok);
  // The description and both configurations come first, then the logs newest first.
  std::vector<std::string> expected = {"system.txt", "config.yaml", "extra_config.yaml"};
  for (int day = 12; day >= 3; --day) expected.push_back(log_name(day));
  ASSERT_EQ(read.names(), expected);

  for (const auto& e : read.entries) {
    // Mode 0100644 is a regular file with rw-r--r--. The fixed clock's 17 seconds appear as 16
    // because the format stores seconds in two-second steps.
    EXPECT_EQ(e.method, 8) << e.name << ": Deflate";
    EXPECT_EQ(e.mode, 0100644u) << e.name;
    EXPECT_EQ(e.system, 3) << e.name << ": made on Unix";
    EXPECT_EQ(e.time, (std::vector<int>{2024, 3, 3, 9, 5, 16})) << e.name;
  }
  EXPECT_EQ(read.entries[0].content, app::core::log::system_description(test::fixed_facts()));
  EXPECT_EQ(read.entries[1].content, test::redacted_config("7890"));
  EXPECT_EQ(read.entries[2].content, test::redacted_config("7891"));
  for (size_t i = 3; i < expected.size(); ++i) {
    EXPECT_EQ(read.entries[i].content, test::read_file(log_dir() / expected[i])) << expected[i];
  }

  const auto unzip = test::run_command("unzip -t " + test::shell_quoted(zip().string()));
  EXPECT_EQ(unzip.status, 0) << unzip.out;
  EXPECT_THAT(unzip.out, HasSubstr("No errors detected"));
  const auto zipinfo = test::run_command("zipinfo -l " + test::shell_quoted(zip().string()));
  EXPECT_EQ(zipinfo.status, 0) << zipinfo.out;
  size_t entry_lines = 0;
  // Each entry line of zipinfo -l starts with its permissions after a newline. The 80 characters
  // from there must name the Unix host and normal Deflate.
  for (size_t at = zipinfo.out.find("\n-rw-r--r--"); at != std::string::npos;
       at = zipinfo.out.find("\n-rw-r--r--", at + 1)) {
    ++entry_lines;
    EXPECT_THAT(zipinfo.out.substr(at, 80), HasSubstr(" unx ")) << zipinfo.out;
    EXPECT_THAT(zipinfo.out.substr(at, 80), HasSubstr(" defN ")) << zipinfo.out;
  }
  // The count also shows zipinfo lists the same 13 entries that Python read.
  EXPECT_EQ(entry_lines, expected.size()) << zipinfo.out;
}

TEST_F(Archive, NeitherSecretIsInTheArchiveNorInAnyUnpackedEntry) {
  add_log(log_name(1), log_text(1));
  ASSERT_TRUE(zip_logs_from(sources(), zip()));
  const auto bytes = test::read_file(zip());
  const auto read = test::read_with_python(zip());
  ASSERT_TRUE(read.readable) << read.failure;
  for (const std::string secret : {test::kSecret, test::kExtraSecret}) {
    // The raw bytes are compressed, so the unpacked contents are checked too. Together the two
    // checks show the secret is stored neither plainly nor behind compression.
    EXPECT_EQ(bytes.find(secret), std::string::npos);
    for (const auto& e : read.entries)
      EXPECT_EQ(e.content.find(secret), std::string::npos) << e.name;
  }
  const auto* extra = read.find("extra_config.yaml");
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->content, app::core::log::without_secret(test::read_file(extra_config())));
  // The key stays with an empty value; only the value is removed.
  EXPECT_THAT(extra->content, HasSubstr("\nsecret:\nproxies:\n"));
}

TEST_F(Archive, LogsOfOneDateComeInTheReverseOfTheirListingOrder) {
  add_log("2024-01-05-1000.log", "older form");
  add_log("2024-01-05-10-00.log", "current form");
  add_log("2024-01-04-10-00.log", "before");
  ASSERT_TRUE(zip_logs_from(sources(), zip()));
  std::vector<std::string> same_date;
  for (const auto& n : listing_order(log_dir())) {
    // Inserting at the front reverses the listing order, which gives the order the archive must
    // use within one date.
    if (n.starts_with("2024-01-05")) same_date.insert(same_date.begin(), n);
  }
  const auto read = test::read_with_python(zip());
  ASSERT_TRUE(read.readable) << read.failure;
  EXPECT_EQ(read.names(),
            (std::vector<std::string>{"system.txt", "config.yaml", "extra_config.yaml",
                                      same_date[0], same_date[1], "2024-01-04-10-00.log"}));
}

TEST_F(Archive, OnlyOtherNamesGiveLogFileNotFoundAndNoFile) {
  add_log("app.log", "x");
  // A log's name with another extension and a directory with a log's name both count as no log.
  add_log("2024-01-01-10-00.txt", "x");
  fs::create_directory(log_dir() / "2024-01-02-10-00.log");
  const auto zipped = zip_logs_from(sources(), zip());
  ASSERT_FALSE(zipped);
  EXPECT_EQ(zipped.error(), "Log file not found.");
  // The failure leaves no archive behind, not even an empty one.
  EXPECT_FALSE(fs::exists(zip()));
}

TEST_F(Archive, BeforeTheMainCoreWasConfiguredThereIsNoConfigYaml) {
  // A missing configuration drops its entry instead of failing the archive.
  fs::remove(main_config());
  add_log(log_name(1), log_text(1));
  ASSERT_TRUE(zip_logs_from(sources(), zip()));
  const auto read = test::read_with_python(zip());
  ASSERT_TRUE(read.readable) << read.failure;
  EXPECT_EQ(read.names(),
            (std::vector<std::string>{"system.txt", "extra_config.yaml", log_name(1)}));
}

TEST_F(Archive, AnExistingFileIsReplacedNotAppendedTo) {
  add_log(log_name(1), "one line\n");
  test::write_file(zip(), std::string(1 << 20, 'z'));
  ASSERT_TRUE(zip_logs_from(sources(), zip()));
  // The old 1 MiB content would push the size past this, so the file was truncated. The four
  // entries are the description, two configurations and one log.
  EXPECT_LT(fs::file_size(zip()), 4096u);
  const auto read = test::read_with_python(zip());
  ASSERT_TRUE(read.readable) << read.failure;
  EXPECT_EQ(read.names().size(), 4u);
  const auto unzip = test::run_command("unzip -t " + test::shell_quoted(zip().string()));
  EXPECT_EQ(unzip.status, 0) << unzip.out;
}

TEST_F(Archive, APathInAMissingDirectoryFailsWithTheSystemsTextAndWritesNothing) {
  add_log(log_name(1), "x\n");
  const auto target = root() / "missing" / "logs.zip";
  const auto zipped = zip_logs_from(sources(), target);
  ASSERT_FALSE(zipped);
  // The error is the system's text for a missing directory, and the parent is not created.
  EXPECT_EQ(zipped.error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(root() / "missing"));
}

TEST_F(Archive, ASelectedLogThatBecameADirectoryStopsTheArchive) {
  add_log(log_name(1), "x\n");
  add_log(log_name(2), "y\n");
  auto s = sources();
  const auto newest = log_dir() / log_name(2);
  // The description is built after the logs were chosen: swap the newest now.
  s.system_facts = [newest] {
    fs::remove(newest);
    fs::create_directory(newest);
    return test::fixed_facts();
  };
  const auto zipped = zip_logs_from(s, zip());
  ASSERT_FALSE(zipped);
  EXPECT_EQ(zipped.error(), newest.string() + " is not a file");
  // The output directory is left empty, with no temporary or partial file.
  EXPECT_EQ(listing_order(out_dir()), std::vector<std::string>{}) << "no half file";
}

TEST_F(Archive, AConfigurationThatCannotBeReadStopsTheArchiveWithTheSystemsText) {
  add_log(log_name(1), "x\n");
  test::write_file(zip(), "the archive of yesterday");
  fs::remove(main_config());
  fs::create_directories(main_config());
  const auto zipped = zip_logs_from(sources(), zip());
  ASSERT_FALSE(zipped);
  // "Is a directory" is the system's text for reading a directory as a file. The archive already
  // at the target stays as it was.
  EXPECT_EQ(zipped.error(), "Is a directory");
  EXPECT_EQ(test::read_file(zip()), "the archive of yesterday") << "the target is untouched";
  EXPECT_EQ(listing_order(out_dir()), std::vector<std::string>{"logs.zip"}) << "no half file";
}

TEST_F(Archive, TwoRequestsForTheSamePathBothAnswerAndLeaveOneWholeArchive) {
  // The first archive is small; the second, for the same file under another
  // spelling, is large and starts while the first is being written. Each is
  // written beside the target, so neither lands inside the other.
  add_log(log_name(1), "one small log\n");
  test::TempDir big;
  // Ten logs of at least 256 KiB each make the second archive many times the size of the first.
  for (int day = 1; day <= 10; ++day) {
    std::string text;
    for (int i = 0; text.size() < (256u << 10); ++i) text += fmt::format("{:x}\n", i * 2654435761u);
    test::write_file(big.path() / log_name(day), text);
  }
  auto second_sources = sources();
  second_sources.log_dir = big.path();

  std::promise<platform::Result<>> second_done;
  auto second_outcome = second_done.get_future();
  std::jthread second;
  auto first_sources = sources();
  // The first request calls this once it is under way. It starts the second request for the same
  // file and waits up to two seconds for it, so the two runs overlap.
  first_sources.system_facts = [&] {
    // The first archive's file exists now.
    second = std::jthread([&] {
      // The "." component names the same target under another spelling.
      second_done.set_value(zip_logs_from(second_sources, out_dir() / "." / "logs.zip"));
    });
    (void)second_outcome.wait_for(std::chrono::seconds(2));
    return test::fixed_facts();
  };
  const auto first = zip_logs_from(first_sources, zip());
  EXPECT_TRUE(first) << first.error();
  // The jthread is joinable only if the lambda ran and started the second request.
  ASSERT_TRUE(second.joinable()) << "the first request never got to its description";
  second.join();
  const auto second_result = second_outcome.get();
  EXPECT_TRUE(second_result) << second_result.error();

  const auto unzip = test::run_command("unzip -t " + test::shell_quoted(zip().string()));
  EXPECT_EQ(unzip.status, 0) << unzip.out;
  const auto read = test::read_with_python(zip());
  ASSERT_TRUE(read.readable) << read.failure;
  // 4 entries are the first archive (description, two configurations, one log) and 13 the second
  // (with ten logs). Either is fine, but a mix is not.
  EXPECT_THAT(read.names().size(), ::testing::AnyOf(4u, 13u)) << "one archive, whole";
  // Only the target remains, so neither run left a temporary file.
  EXPECT_EQ(listing_order(out_dir()), std::vector<std::string>{"logs.zip"});
}

TEST(ZipTime, IsTheUtcTimeInTwoSecondStepsWithinTheYearsOfTheFormat) {
  using app::utils::zip::DosTime;
  auto at = [](std::time_t t) { return std::chrono::system_clock::from_time_t(t); };
  // Packs a DOS time and date: hour<<11 | minute<<5 | seconds/2, and (year-1980)<<9 | month<<5 |
  // day. For example, 17 seconds gives a seconds field of 8, read back as 16.
  auto dos = [](int y, int mo, int d, int h, int mi, int s) {
    return DosTime{static_cast<uint16_t>((h << 11) | (mi << 5) | (s / 2)),
                   static_cast<uint16_t>(((y - 1980) << 9) | (mo << 5) | d)};
  };
  // The seven-bit year field covers 1980 to 2107, so a time outside that range gives the first
  // moment of 1980. The last second of 2107 rounds down to 58 seconds.
  const std::pair<std::time_t, DosTime> cases[] = {
      {1709456717, dos(2024, 3, 3, 9, 5, 16)},      // 2024-03-03 09:05:17
      {315532800, dos(1980, 1, 1, 0, 0, 0)},        // the first moment the format holds
      {315532799, dos(1980, 1, 1, 0, 0, 0)},        // 1979: the 1980 rule
      {0, dos(1980, 1, 1, 0, 0, 0)},                // 1970
      {4354819199, dos(2107, 12, 31, 23, 59, 58)},  // the last second of 2107
      {4354819200, dos(1980, 1, 1, 0, 0, 0)},       // 2108
  };
  for (auto [t, want] : cases) EXPECT_EQ(app::utils::zip::dos_time_utc(at(t)), want) << t;
}

TEST_F(Archive, AClockBefore1980GivesTheFirstDayOf1980) {
  add_log(log_name(1), "x\n");
  auto s = sources();
  // 86400 * 365 seconds past the epoch lies in 1971, before the format's first year.
  s.now = [] { return std::chrono::system_clock::from_time_t(86400 * 365); };
  ASSERT_TRUE(zip_logs_from(s, zip()));
  const auto read = test::read_with_python(zip());
  ASSERT_TRUE(read.readable) << read.failure;
  for (const auto& e : read.entries) EXPECT_EQ(e.time, (std::vector<int>{1980, 1, 1, 0, 0, 0}));
}

}  // namespace
