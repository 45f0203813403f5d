#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fd.hpp"
#include "platform/result.hpp"

// Writing a ZIP archive into one file, on top of libzip. The system's own
// rules are here: where the file comes from, the entry options, the time.
namespace app::utils::zip {

namespace fs = std::filesystem;

// A ZIP date and time: two-second steps, years 1980 to 2107.
struct DosTime {
  uint16_t time = 0;
  uint16_t date = (1 << 5) | 1;  // 1980-01-01
  bool operator==(const DosTime&) const = default;
};

// The moment's date and time in UTC; a year outside 1980-2107 gives
// 1980-01-01 00:00:00.
DosTime dos_time_utc(std::chrono::system_clock::time_point at);

// How an entry is stored: Deflate at the default level, as a regular file
// with these Unix permissions, modified at this time.
struct FileOptions {
  DosTime modified;
  uint32_t unix_permissions = 0644;
};

// One archive file. It is written beside the target, in a hidden sibling
// created with mode 0666 before the umask, and renamed onto the target when
// the writer is finished: a failed or dropped archive leaves no half file, and
// the target changes only by the final rename. Entries from files are read
// from their files while the archive is written, a block at a time, so the
// memory needed does not grow with their size.
class ZipWriter {
 public:
  static Result<ZipWriter> create(const fs::path& path);
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  // An unfinished archive is dropped with its sibling; the target is untouched.
  ~ZipWriter();

  // Adds one entry holding these bytes.
  Result<> add_bytes(std::string_view name, std::string bytes, const FileOptions& options);
  // Adds one entry read from this open file when the archive is written; the
  // writer owns the descriptor from here on, also on failure.
  Result<> add_descriptor(std::string_view name, platform::Fd fd, const FileOptions& options);
  // Writes the entries and the central directory, closes the file and renames
  // it onto the target.
  Result<> finish();

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The whole content of a file.
Result<std::string> read_whole(const fs::path& path);

// Starts the entry, then opens the source, which must be a regular file, and
// streams its bytes into the entry. A source that cannot be opened leaves the
// entry empty and gives the failure's text; a read failure fails the finish.
Result<> add_file(ZipWriter& archive, const fs::path& source, std::string_view name,
                  const FileOptions& options);

}  // namespace app::utils::zip
