/*
 * Implements the page's small services as thin wrappers: the clock reading, the directory set as
 * JSON, conversions between text and JSON byte lists, and page log lines forwarded to the native
 * logger.
 */
#include "hybrid/utility.hpp"

#include <nlohmann/json.hpp>

#include "hybrid/byte_list.hpp"
#include "hybrid/log_target.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"

namespace app::hybrid {

Result<double> millis_since_epoch(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // Subtracting the epoch time point gives the offset from 1970, which is negative when the clock
  // is set earlier.
  const auto since = now - system_clock::time_point{};
  if (since < system_clock::duration::zero()) {
    return fail("the system clock reads earlier than 1970-01-01 00:00:00 UTC");
  }
  // duration_cast truncates toward zero, so 1500 microseconds reports 1 ms.
  return static_cast<double>(duration_cast<milliseconds>(since).count());
}

Result<std::string> dirs_json(const Path& path) {
  const std::pair<const char*, const std::filesystem::path*> dirs[] = {
      {"cacheDir", &path.cache_dir},       {"tempDir", &path.temp_dir},
      {"dataDir", &path.data_dir},         {"assetsDir", &path.assets_dir},
      {"downloadDir", &path.download_dir}, {"installDir", &path.install_dir},
  };
  // ordered_json keeps insertion order, so the keys come out as listed above rather than sorted.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, dir] : dirs) {
    auto text = utils::path::path_to_str(*dir);
    if (!text) return fail(text.error());
    out[key] = std::move(*text);
  }
  return out.dump();
}

std::string string_to_byte_list(std::string_view text) {
  return byte_list_json(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<std::string> byte_list_to_string(std::string_view json) {
  auto bytes = read_byte_list(json);
  if (!bytes) return fail(bytes.error());
  std::string text(bytes->begin(), bytes->end());
  // The decoded bytes must be UTF-8 text; the byte list [255] fails with the decoder's fault text.
  if (auto error = platform::utf8::check(text)) return fail(platform::utf8::fault_text(*error));
  return text;
}

void write_page_log(PageLogLevel level, std::string_view text) {
  // Any level other than info and warn maps to error.
  const auto spd = level == PageLogLevel::info   ? spdlog::level::info
                   : level == PageLogLevel::warn ? spdlog::level::warn
                                                 : spdlog::level::err;
  platform::log::get(kTarget)->log(spd, "{}", text);
}

}  // namespace app::hybrid
