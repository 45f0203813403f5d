#include "clash/core/core_log.hpp"

#include "clash/core_program.hpp"

namespace app::clash::core {

namespace {

// `time="` + 25-character time stamp + `" level=` + first letter of the level.
constexpr std::size_t kTimeCut = 33;
// `level=...` lines of other layouts: a fixed 9 bytes.
constexpr std::size_t kOtherCut = 9;

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string clean_core_log_line(std::string_view line) {
  if (line.starts_with(core_program::kTimePrefix) && line.size() > kTimeCut) {
    line.remove_prefix(kTimeCut);
  } else if (line.size() > kOtherCut) {
    line.remove_prefix(kOtherCut);
  }
  while (line.ends_with('\n')) line.remove_suffix(1);
  return std::string(line);
}

std::string printable_core_log_line(std::string_view line) {
  std::size_t cut = 0;
  while (cut < line.size() && cut < 3 && is_continuation(line[cut])) ++cut;
  if (cut == 0) return std::string(line);
  return "\xEF\xBF\xBD" + std::string(line.substr(cut));
}

spdlog::level::level_enum CoreLog::stdout_level(std::string_view cleaned) const {
  if (!errors_by_marker || cleaned.starts_with("ERR ")) return spdlog::level::err;
  return spdlog::level::info;
}

// Never destroyed: the children's threads and the recovery tasks may use
// them while the process exits.
const CoreLog& main_core_log() {
  static const auto* log =
      new CoreLog{"app::clash::core", "[clash]: ", "clash core terminated", false};
  return *log;
}

const CoreLog& extra_core_log() {
  static const auto* log =
      new CoreLog{"app::clash::core_extra", "[clash extra]: ", "clash extra core terminated", true};
  return *log;
}

}  // namespace app::clash::core
