#include "core/tray/title.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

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

// Written into the title in place: it is made for every server at every
// build and for every delay reply.
void append_delay_column(std::string& out, std::int64_t d) {
  if (d == -3 || d == -2) {
    out.append(6, ' ');
    return;
  }
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), d).ptr;
  const std::string_view n(digits.data(), static_cast<std::size_t>(end - digits.data()));
  if (d < 100) out += ' ';
  out += n;
  // "-1ms " keeps the width of the two-digit delays.
  if (d < 10 && d != -1) {
    out += "ms  ";
  } else if (d < 1000) {
    out += "ms ";
  } else {
    out += "ms";
  }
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
  std::string out;
  append_delay_column(out, d);
  return out;
}

std::string server_item_title(const TrayServerItem& item) {
  std::string title;
  write_server_item_title(title, item);
  return title;
}

void write_server_item_title(std::string& title, const TrayServerItem& item) {
  const bool locked = item.node.status == app::hybrid::NodeStatus::locked;
  title.clear();
  title.reserve(16 + item.node.display_name.size() + (locked ? 16 : 0));
  append_delay_column(title, item.delay);
  title += '\t';
  title += item.node.display_name;
  switch (item.node.node_class) {
    case app::hybrid::NodeClass::free:
      break;
    case app::hybrid::NodeClass::vip:
      title += "-VIP";
      break;
    default:
      title += "-SVIP";
      break;
  }
  if (locked) title += utils::i18n::text("server_list_lock");
}

std::string traffic_line(const clash::traffic::Traffic& traffic) {
  const std::string up = format_bytes(traffic.up);
  const std::string down = format_bytes(traffic.down);
  return utils::i18n::text("traffic", {{"up", up}, {"down", down}});
}

}  // namespace app::core::tray
