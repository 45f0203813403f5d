#include "core/log_listing.hpp"

#include <dirent.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>

namespace app::core::log {

namespace {

// After this many failed reads in a row the stream is taken as broken.
constexpr int kFailuresInARow = 8;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

Result<Listing> list_directory(const fs::path& dir) {
  DIR* opened = ::opendir(dir.c_str());
  if (opened == nullptr) return fail(std::error_code(errno, std::system_category()).message());
  auto stream = std::shared_ptr<DIR>(opened, DirCloser{});
  auto failures = std::make_shared<int>(0);
  return Listing([stream, failures, dir]() -> ListingStep {
    for (;;) {
      if (*failures >= kFailuresInARow) return std::nullopt;
      errno = 0;
      // The stream is this listing's own; readdir is unsafe only on a shared one.
      const dirent* entry = ::readdir(stream.get());  // NOLINT(concurrency-mt-unsafe)
      if (entry == nullptr) {
        if (errno == 0) return std::nullopt;
        ++*failures;
        return Result<fs::directory_entry>(
            fail(std::error_code(errno, std::system_category()).message()));
      }
      *failures = 0;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::error_code ec;
      fs::directory_entry out;
      // A status that cannot be read leaves the entry untyped; the log-file
      // test reads it again and finds no regular file.
      out.assign(dir / name, ec);
      return Result<fs::directory_entry>(std::move(out));
    }
  });
}

std::vector<LogFileDate> collect_log_files(const Listing& next) {
  std::vector<LogFileDate> files;
  while (auto step = next()) {
    if (!*step) continue;
    if (is_log_file(**step)) files.push_back(log_file_date(**step));
  }
  return files;
}

}  // namespace app::core::log
