#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/params.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace app::core::http {

// The last component of a path, when it names something: not for a path
// that is empty, the root, or ends in "..".
std::optional<std::string> path_file_name(std::string_view path);
// What comes before that component ("" for a bare name).
std::string path_parent(std::string_view path);
// The name without its last extension; a name whose only dot is its first
// character stays whole.
std::string file_stem(std::string_view file_name);
// stem-millis-random-sequence.tmp
std::string temporary_name(std::string_view stem, std::uint64_t millis, unsigned random,
                           std::uint64_t sequence);

// The process-wide download sequence: 1 for the first download, one more for each.
std::uint64_t next_download_sequence();

// The clock and random parts of a temporary name.
struct TemporaryNameParts {
  std::uint64_t millis = 0;
  unsigned random = 0;
};

// Fetches `url` into `path` through a temporary sibling and answers the
// file's SHA-256 digest; checks it against `sha256` when one is given. The
// temporary name takes `parts` when given, the clock and a random number
// otherwise.
platform::Task<Result<std::string>> download_file(
    DownloadParams params, Progress progress,
    std::optional<TemporaryNameParts> parts = std::nullopt);

}  // namespace app::core::http
