#include "core/tray/proxy_menu.hpp"

#include <cstring>
#include <nlohmann/json.hpp>

#include "utils/json/read.hpp"

namespace app::core::tray {

namespace {

constexpr std::string_view kPrefix = "proxy_";

// Printable ASCII other than the quote and the backslash is written as it
// stands by every JSON writer.
bool needs_writer(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return true;
  }
  return false;
}

void append_json_string(std::string& out, std::string_view text) {
  if (!needs_writer(text)) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  // A text that is not UTF-8 is written with replacement characters, the
  // same way at every build and lookup, so the id stays stable.
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string ProxyMenu::to_menu_id(std::string_view label_code, std::string_view proxy_name) {
  std::string id;
  write_menu_id(id, label_code, proxy_name);
  return id;
}

void ProxyMenu::write_menu_id(std::string& out, std::string_view label_code,
                              std::string_view proxy_name) {
  constexpr std::string_view kHead = R"(proxy_{"label_code":")";
  constexpr std::string_view kMiddle = R"(","proxy_name":")";
  constexpr std::string_view kTail = R"("})";
  if (!needs_writer(label_code) && !needs_writer(proxy_name)) {
    // The common case, written in one step into at most one exact allocation:
    // a menu id is made for every server at every build and for every delay reply.
    const std::size_t size =
        kHead.size() + label_code.size() + kMiddle.size() + proxy_name.size() + kTail.size();
    out.clear();
    out.reserve(size);
    out.append(kHead).append(label_code).append(kMiddle).append(proxy_name).append(kTail);
    return;
  }
  out.clear();
  out += kHead.substr(0, kHead.size() - 1);
  append_json_string(out, label_code);
  out += kMiddle.substr(1, kMiddle.size() - 2);
  append_json_string(out, proxy_name);
  out += '}';
}

std::optional<ProxyMenu> ProxyMenu::from_menu_id(std::string_view id) {
  if (id.size() <= kPrefix.size() || !id.starts_with(kPrefix)) return std::nullopt;
  auto record = utils::json::read<ProxyMenu>(id.substr(kPrefix.size()));
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace app::core::tray
