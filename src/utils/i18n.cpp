/*
 * Serves the tray's texts for four locales from compiled-in rows. text() first scans those rows
 * directly for the current locale. On a miss, translate() looks the key up in a map table built
 * once from the same rows, trying the locale, then each parent cut at the last dash, then "en".
 * text() finally falls back to the key itself, and its two-argument form fills "%{name}"
 * placeholders.
 */
#include "utils/i18n.hpp"

#include <array>

#include "utils/locale.hpp"

namespace app::utils::i18n {

namespace {

// Column l+1 of each kTexts row holds the text for kLocales[l], so the two arrays' orders must
// agree.
constexpr std::array<std::string_view, 4> kLocales = {"en", "zh", "zh-HK", "zh-TW"};

// key, then its text in each of kLocales.
constexpr std::array<std::array<std::string_view, 5>, 14> kTexts = {{
    {"open_window", "Dashboard", "打开面板", "打開面板", "打開面板"},
    {"start_proxy", "Tap to connect", "一键连接", "一鍵連接", "一鍵連接"},
    {"stop_proxy", "Tap to disconnect", "断开连接", "斷開連接", "斷開連接"},
    {"mode_rule", "Smart Mode", "智能模式", "智能模式", "智慧模式"},
    {"mode_global", "Global Mode", "全局模式", "全局模式", "全局模式"},
    {"server_list", "Servers", "选择线路", "選擇線路", "選擇線路"},
    {"server_name_url_test", "Auto Match", "自动匹配", "自動匹配", "自動匹配"},
    {"server_label_none", "All Servers", "所有线路", "所有線路", "所有線路"},
    {"server_list_lock", "(Locked)", "(待解锁)", "(待解鎖)", "(待解鎖)"},
    {"delay_test", "Delay Check", "延迟测试", "延遲測試", "延遲測試"},
    {"tun", "TUN Mode", "Tun模式", "Tun模式", "Tun模式"},
    {"traffic", "Upload: %{up}/s Download: %{down}/s", "上传%{up}/s 下载%{down}/s",
     "上傳%{up}/s 下載%{down}/s", "上傳%{up}/s 下載%{down}/s"},
    {"quit", "Quit", "退出", "退出", "退出"},
    {"auto_launch", "Auto Launch", "开机自启", "開機自啟", "開機自啟"},
}};

Table build_table() {
  Table table;
  for (std::size_t l = 0; l < kLocales.size(); ++l) {
    auto& texts = table[std::string(kLocales[l])];
    // row[0] is the key; emplace keeps the first text if a key repeats.
    for (const auto& row : kTexts) texts.emplace(row[0], row[l + 1]);
  }
  return table;
}

const std::string* find(const Table& table, std::string_view locale, std::string_view key) {
  auto texts = table.find(locale);
  if (texts == table.end()) return nullptr;
  auto it = texts->second.find(key);
  return it == texts->second.end() ? nullptr : &it->second;
}

// "zh-Hant-TW" → "zh-Hant"; a private-use "-x" left at the end goes too.
std::string_view parent(std::string_view locale) {
  // For example, "zh-x-a" is cut to "zh-x", and the loop then strips "-x" to give "zh".
  auto cut = locale.rfind('-');
  // An empty result has no dash, which ends the parent walk in translate().
  if (cut == std::string_view::npos) return {};
  std::string_view rest = locale.substr(0, cut);
  while (rest.ends_with("-x")) rest.remove_suffix(2);
  return rest;
}

// A locale and key of the compiled-in rows, found without the table: the
// tray asks for a text for every locked server at every build and delay reply.
const std::string_view* compiled(std::string_view locale, std::string_view key) {
  for (std::size_t l = 0; l < kLocales.size(); ++l) {
    if (kLocales[l] != locale) continue;
    for (const auto& row : kTexts) {
      // The pointer points into static storage, so it stays valid after the return.
      if (row[0] == key) return &row[l + 1];
    }
    // The locale matched but the key did not; text() then goes on to translate().
    return nullptr;
  }
  return nullptr;
}

}  // namespace

const Table& load_translations() {
  // The table is built once, on the first call, and the heap table is never deleted, so the
  // reference stays valid even during static destruction.
  static const auto* table = new Table(build_table());
  return *table;
}

std::optional<std::string> translate(std::string_view locale, std::string_view key) {
  const Table& table = load_translations();
  if (const auto* t = find(table, locale, key)) return *t;
  // For "zh-Hant-TW" this tries "zh-Hant", then "zh", and stops once the name has no dash.
  for (std::string_view l = locale; l.find('-') != std::string_view::npos;) {
    l = parent(l);
    if (const auto* t = find(table, l, key)) return *t;
  }
  if (const auto* t = find(table, "en", key)) return *t;
  return std::nullopt;
}

std::string replace_placeholders(std::string_view text, Values values) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto open = text.find("%{", i);
    if (open == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    // With no closing brace nothing can match, and the text is kept as written.
    auto close = text.find('}', open + 2);
    bool replaced = false;
    if (close != std::string_view::npos) {
      std::string_view name = text.substr(open + 2, close - open - 2);
      // When a name is repeated, the first pair wins.
      for (const auto& [n, v] : values) {
        if (n == name) {
          out.append(v);
          i = close + 1;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) {
      // Not one of ours: the percent sign stays, and scanning goes on after it.
      out.push_back('%');
      i = open + 1;
    }
  }
  // Copies what follows the last placeholder: "Upload: %{up}/s" with up set to "1 KB" ends with
  // "/s" after "Upload: 1 KB".
  out.append(text.substr(i));
  return out;
}

std::string text(std::string_view key) {
  const std::string_view locale = locale::current_locale();
  // Only an exact locale match is found here; "zh-Hant-TW" falls through to translate().
  if (const auto* t = compiled(locale, key)) return std::string(*t);
  auto t = translate(locale, key);
  return t ? std::move(*t) : std::string(key);
}

std::string text(std::string_view key, Values values) {
  return replace_placeholders(text(key), values);
}

}  // namespace app::utils::i18n
