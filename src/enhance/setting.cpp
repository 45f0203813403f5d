#include "enhance/setting.hpp"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "utils/path.hpp"

namespace app::enhance::setting {

namespace {

constexpr std::string_view kTarget = "app::enhance::setting";

bool is_null_word(std::string_view s) {
  return s == "null" || s == "Null" || s == "NULL" || s == "~" || s.empty();
}

// Plain scalars that the YAML core schema reads as booleans and numbers.
std::optional<bool> read_bool(const YAML::Node& node) {
  if (!node.IsScalar() || node.Tag() != "?") return std::nullopt;
  const auto& s = node.Scalar();
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

std::optional<double> read_number(const YAML::Node& node) {
  if (!node.IsScalar() || node.Tag() != "?") return std::nullopt;
  const auto& s = node.Scalar();
  static const std::regex decimal(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  static const std::regex octal(R"(0o[0-7]+)");
  static const std::regex hex(R"(0x[0-9a-fA-F]+)");
  static const std::regex inf(R"([-+]?(\.inf|\.Inf|\.INF))");
  static const std::regex nan(R"(\.nan|\.NaN|\.NAN)");
  if (std::regex_match(s, decimal)) return std::strtod(s.c_str(), nullptr);
  if (std::regex_match(s, octal)) return static_cast<double>(std::stoull(s.substr(2), nullptr, 8));
  if (std::regex_match(s, hex)) return static_cast<double>(std::stoull(s.substr(2), nullptr, 16));
  if (std::regex_match(s, inf)) return s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  if (std::regex_match(s, nan)) return std::nan("");
  return std::nullopt;
}

// A value left out ("key:" and nothing) rather than a null spelled out.
bool is_missing_value(const std::string& text, const YAML::Node& key, const YAML::Node& value) {
  if (!value.IsNull()) return false;
  const auto m = value.Mark();
  if (m.pos < 0 || static_cast<size_t>(m.pos) >= text.size()) return true;
  // The mark of an empty value is the next token, on a later line at most as
  // deep as the key; a spelled-out null sits beside the key or deeper below it.
  if (m.line == key.Mark().line) return false;
  return m.column <= key.Mark().column;
}

bool has_duplicate_keys(const YAML::Node& map) {
  std::set<std::string> seen;
  for (const auto& kv : map) {
    if (!kv.first.IsScalar() || !seen.insert(kv.first.Scalar()).second) return true;
  }
  return false;
}

std::optional<Position> read_position(const std::string& text, const YAML::Node& key,
                                      const YAML::Node& value) {
  if (is_missing_value(text, key, value)) return Position{};
  if (!value.IsMap() || has_duplicate_keys(value)) return std::nullopt;
  Position p;
  for (const auto& kv : value) {
    const auto& name = kv.first.Scalar();
    if (name != "x" && name != "y") continue;
    std::optional<double> coordinate;
    if (!(kv.second.IsNull() || (kv.second.IsScalar() && kv.second.Tag() == "?" &&
                                 is_null_word(kv.second.Scalar())))) {
      coordinate = read_number(kv.second);
      if (!coordinate) return std::nullopt;
    }
    (name == "x" ? p.x : p.y) = coordinate;
  }
  return p;
}

// Shortest text that reads back as the same 64-bit float, always with a
// fraction or exponent so that it stays a float.
std::string float_text(double v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v < 0 ? "-.inf" : ".inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::optional<Setting> Setting::parse(const std::string& text) {
  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(text);
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
  if (docs.size() != 1 || !docs[0].IsMap() || has_duplicate_keys(docs[0])) return std::nullopt;

  Setting s;
  bool bypass = false, auto_launch = false, silent = false, position = false;
  for (const auto& kv : docs[0]) {
    const auto& name = kv.first.Scalar();
    const auto& v = kv.second;
    if (name == "system_proxy_bypass") {
      if (!v.IsScalar()) return std::nullopt;
      s.system_proxy_bypass = v.Scalar();
      bypass = true;
    } else if (name == "enable_auto_launch" || name == "enable_silent_start") {
      auto b = read_bool(v);
      if (!b) return std::nullopt;
      (name == "enable_auto_launch" ? s.enable_auto_launch : s.enable_silent_start) = *b;
      (name == "enable_auto_launch" ? auto_launch : silent) = true;
    } else if (name == "window_position") {
      auto p = read_position(text, kv.first, v);
      if (!p) return std::nullopt;
      s.window_position = *p;
      position = true;
    }
  }
  if (!(bypass && auto_launch && silent && position)) return std::nullopt;
  return s;
}

Setting Setting::load(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) || ec) return Setting{};
  std::ifstream in(file, std::ios::binary);
  if (!in) return Setting{};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Setting{};
  return parse(text.str()).value_or(Setting{});
}

std::string Setting::to_yaml() const {
  YAML::Emitter bypass;
  bypass << system_proxy_bypass;
  std::string out;
  out += "system_proxy_bypass: " + std::string(bypass.c_str()) + "\n";
  out += std::string("enable_auto_launch: ") + (enable_auto_launch ? "true" : "false") + "\n";
  out += std::string("enable_silent_start: ") + (enable_silent_start ? "true" : "false") + "\n";
  out += "window_position:\n";
  out += "  x: " + (window_position.x ? float_text(*window_position.x) : "null") + "\n";
  out += "  y: " + (window_position.y ? float_text(*window_position.y) : "null") + "\n";
  return out;
}

platform::Cell<Setting>& Setting::global() {
  static auto* cell = new platform::Cell<Setting>("setting", load(Path::global().setting_path));
  return *cell;
}

Result<> save_window_position(platform::AppHandle handle) {
  auto window = handle->get_window("main");
  if (!window) return fail("failed to get window");
  auto scale = window->scale_factor();
  if (!scale) return Error(scale.error());
  auto pos = window->outer_position();
  if (!pos) return Error(pos.error());
  const double x = pos->x / *scale;
  const double y = pos->y / *scale;

  return Setting::global().with(kTarget, [&](Setting& s) -> Result<> {
    auto& wp = s.window_position;
    if (wp.x && wp.y && *wp.x == x && *wp.y == y) return {};
    wp.x = x;
    wp.y = y;
    // Held across the write so two saves never interleave.
    const auto& file = Path::global().setting_path;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return fail(std::string(std::strerror(errno)) + ": " + file.string());
    out << s.to_yaml();
    out.flush();
    if (!out) return fail(std::string(std::strerror(errno)) + ": " + file.string());
    return {};
  });
}

}  // namespace app::enhance::setting
