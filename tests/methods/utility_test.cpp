// The clock, the directory text and the page's log lines.

#include "hybrid/utility.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "platform/log.hpp"

namespace {

using namespace std::chrono;

// Time is truncated to whole milliseconds, so 1,234,999,999 ns gives 1234, not 1235. Any time
// before the epoch gives no value.
TEST(CurrentTimeMillis, WholeMillisecondsSinceTheEpoch) {
  const system_clock::time_point epoch{};
  EXPECT_EQ(app::hybrid::millis_since_epoch(epoch).value(), 0.0);
  EXPECT_EQ(app::hybrid::millis_since_epoch(epoch + nanoseconds(1'234'999'999)).value(), 1234.0);
  EXPECT_EQ(app::hybrid::millis_since_epoch(epoch + seconds(1'700'000'000)).value(),
            1'700'000'000'000.0);
  EXPECT_FALSE(app::hybrid::millis_since_epoch(epoch - milliseconds(1)).has_value());
  // Only a lower bound is checked, since the current time can't be known exactly.
  const double now = app::hybrid::millis_since_epoch(system_clock::now()).value();
  EXPECT_GT(now, 1'600'000'000'000.0);
}

app::Path sample_path() {
  app::Path p;
  p.cache_dir = "/c";
  p.temp_dir = "/d/app/temp";
  p.data_dir = "/d";
  p.assets_dir = "/r/_up_/assets/";
  p.download_dir = "/d/app/download";
  p.install_dir = "/d/app/install";
  p.log_dir = "/d/log";
  return p;
}

// log_dir is left out of the output. The other six appear under camel-case keys in a fixed order,
// with no escaping of slashes.
TEST(PathDirs, SixDirectoriesInKeyOrder) {
  EXPECT_EQ(app::hybrid::dirs_json(sample_path()).value(),
            R"({"cacheDir":"/c","tempDir":"/d/app/temp","dataDir":"/d",)"
            R"("assetsDir":"/r/_up_/assets/","downloadDir":"/d/app/download",)"
            R"("installDir":"/d/app/install"})");
}

// data_dir and download_dir are both invalid UTF-8, but only data_dir, the first in key order, is
// reported. In the message its bad byte is shown as a three-byte replacement.
TEST(PathDirs, FirstDirectoryThatIsNotTextFails) {
  auto p = sample_path();
  p.data_dir = "/d\xFF";
  p.download_dir = "/x\xFE";
  const auto r = app::hybrid::dirs_json(p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "failed to get path from /d\xEF\xBF\xBD");
}

// The sink's pattern shows level, logger name and message for each call. The message keeps its
// newline, braces and %s as written, so it isn't treated as a format string. warn shows up under
// spdlog's "warning" level name.
TEST(PageLog, OneEntryPerCallUnderTheModuleTarget) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("<%l|%n|%v>");
  platform::log::sinks()->add_sink(sink);
  app::hybrid::write_page_log(app::hybrid::PageLogLevel::info, "first\nsecond {} %s");
  app::hybrid::write_page_log(app::hybrid::PageLogLevel::warn, "w");
  app::hybrid::write_page_log(app::hybrid::PageLogLevel::error, "e");
  // Flushing before the sink is removed makes sure every entry has reached the stream before it is
  // read.
  platform::log::flush();
  platform::log::sinks()->remove_sink(sink);
  EXPECT_EQ(out.str(),
            "<info|app::hybrid::hybrid|first\nsecond {} %s>\n"
            "<warning|app::hybrid::hybrid|w>\n"
            "<error|app::hybrid::hybrid|e>\n");
}

}  // namespace
