#include "core/tray/title.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "utils/i18n.hpp"

namespace app::core::tray {

namespace {

constexpr std::array<const char*, 9> kUnits = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};

// The shortest fixed-point text that reads back as the same double: no
// exponent, and no ".0" for a whole number.
std::string shortest(double value) {
  std::array<char, 64> buf{};
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buf.data(), end);
}

// Two decimals first, then three significant digits, each half away from zero.
double three_digits(double e) {
  const double g = std::round(e * 100) / 100;
  int m = static_cast<int>(std::floor(std::log10(g)));
  if (g > std::pow(10.0, m + 1)) ++m;
  if (m < 2) {
    const double scale = std::pow(10.0, 2 - m);
    return std::round(g * scale) / scale;
  }
  const double scale = std::pow(10.0, m - 2);
  return std::round(g / scale) * scale;
}

// The delay column written at `out`, which has room for kDelayColumnMax
// characters; returns its end. It is made for every server at every build
// and for every delay reply.
constexpr std::size_t kDelayColumnMax = 32;

char* write_delay_column(char* out, std::int64_t d) {
  if (d == -3 || d == -2) return std::fill_n(out, 6, ' ');
  if (d < 100) *out++ = ' ';
  out = std::to_chars(out, out + 20, d).ptr;
  // "-1ms " keeps the width of the two-digit delays.
  constexpr std::string_view kShort = "ms  ";
  const std::size_t unit = d < 10 && d != -1 ? 4 : d < 1000 ? 3 : 2;
  return std::copy_n(kShort.data(), unit, out);
}

}  // namespace

std::string format_bytes(std::uint64_t n) {
  if (n < 1000) return fmt::format("{}B", n);
  const double v = static_cast<double>(n);
  int k = static_cast<int>(std::floor(std::log2(v) / 10));
  k = std::clamp(k, 0, static_cast<int>(kUnits.size()) - 1);
  const double e = v / std::pow(1024.0, k);
  if (e >= 1000) return fmt::format("{}{}", static_cast<std::uint64_t>(std::floor(e)), kUnits[k]);
  return shortest(three_digits(e)) + kUnits[k];
}

std::string delay_column(std::int64_t d) {
  std::array<char, kDelayColumnMax> column{};
  return std::string(column.data(), write_delay_column(column.data(), d));
}

std::string server_item_title(const TrayServerItem& item) {
  std::string title;
  write_server_item_title(title, item);
  return title;
}

void write_server_item_title(std::string& title, const TrayServerItem& item) {
  std::array<char, kDelayColumnMax> column{};
  const std::string_view delay(
      column.data(),
      static_cast<std::size_t>(write_delay_column(column.data(), item.delay) - column.data()));
  std::string_view suffix;
  switch (item.node.node_class) {
    case app::core::hybrid::NodeClass::free:
      break;
    case app::core::hybrid::NodeClass::vip:
      suffix = "-VIP";
      break;
    default:
      suffix = "-SVIP";
      break;
  }
  std::string lock;
  if (item.node.status == app::core::hybrid::NodeStatus::locked)
    lock = utils::i18n::text("server_list_lock");
  const std::string_view name = item.node.display_name;
  // Room for all of it first: no append grows the text on the way.
  title.clear();
  title.reserve(delay.size() + 1 + name.size() + suffix.size() + lock.size());
  title.append(delay).append(1, '\t').append(name).append(suffix).append(lock);
}

std::string traffic_line(const clash::traffic::Traffic& traffic) {
  const std::string up = format_bytes(traffic.up);
  const std::string down = format_bytes(traffic.down);
  return utils::i18n::text("traffic", {{"up", up}, {"down", down}});
}

}  // namespace app::core::tray
