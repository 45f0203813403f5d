// libFuzzer entry: what the tray reads of the page, as it reads it: a server
// item's id, and the server list of "app::server::getServers" with the titles
// and ids made from it. A read id must write back to the same id; every id
// made from a read list must read back as its label code and proxy name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/hybrid/servers.hpp"
#include "core/tray/proxy_menu.hpp"
#include "core/tray/title.hpp"

namespace {

using app::core::tray::ProxyMenu;

bool is_utf8(std::string_view text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

void round_trip(const std::string& code, const std::string& name) {
  if (!is_utf8(code) || !is_utf8(name)) return;
  const auto id = ProxyMenu::to_menu_id(code, name);
  // The id's JSON is the library's own compact form, byte for byte.
  nlohmann::ordered_json record;
  record["label_code"] = code;
  record["proxy_name"] = name;
  if (id != "proxy_" + record.dump()) std::abort();
  const auto back = ProxyMenu::from_menu_id(id);
  if (!back || back->label_code != code || back->proxy_name != name) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto menu = ProxyMenu::from_menu_id(text)) round_trip(menu->label_code, menu->proxy_name);
  if (text.size() > 6) (void)ProxyMenu::from_menu_id(std::string("proxy_") + std::string(text));

  if (auto servers = app::core::hybrid::parse_servers(text)) {
    for (const auto& label : servers->labels) {
      for (const auto& filter : label.filters) {
        for (const auto& node : filter.nodes) {
          app::core::tray::TrayServerItem item{
              node, static_cast<std::int64_t>(size) - 3, false, {}};
          (void)app::core::tray::server_item_title(item);
          round_trip(label.code, node.proxy_name);
        }
      }
    }
  }

  std::uint64_t count = 0;
  std::memcpy(&count, data, std::min(size, sizeof count));
  const auto bytes = app::core::tray::format_bytes(count);
  if (bytes.empty() || bytes.back() != 'B' || bytes.size() > 8) std::abort();
  return 0;
}
