#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge_harness.hpp"
#include "core/tray/proxy_menu.hpp"

namespace test {

// The menu id of a proxy's item under the label with that code.
inline std::string id(const std::string& code, const std::string& proxy) {
  return app::core::tray::ProxyMenu::to_menu_id(code, proxy);
}

// One call of the native side into the page.
struct PageCall {
  std::uint64_t id = 0;
  std::string name;
  nlohmann::json param;
};

// The bridge fixture with fresh tray cells, no tray menu and the English texts.
class Tray : public Bridge {
 protected:
  void SetUp() override;
  void TearDown() override;

  // "native_interface" calls since the test began; those named `name` only when given.
  std::vector<PageCall> page_calls(const std::string& name = "");
  // The page's answer to one call.
  void answer(std::uint64_t id, const nlohmann::json& data);
  void answer_error(std::uint64_t id, const std::string& error);
  // A page event or method through "js_interface"; its "js_callback" payload.
  nlohmann::json page_event(const std::string& name, const nlohmann::json& param = nullptr);
  // A menu click, on the main thread, through the application's tray handler.
  void click(const std::string& id);

  // The installed menu as lines: "title[*][ (accelerator)]", "-" for a
  // separator, ">title" before a submenu's indented entries; "<no menu>".
  std::vector<std::string> menu() const;
  // The title of the item with that id, or "<missing>".
  std::string title(const std::string& id) const;
  bool marked(const std::string& id) const;
  // Tray log lines since the test began: "level|text".
  std::vector<std::string> tray_logs() const;
};

// Page records as JSON.
nlohmann::json node(const std::string& display, const std::string& proxy, int node_class = 0,
                    int status = 2);
nlohmann::json label(const std::string& code, const std::string& name,
                     const std::vector<std::vector<nlohmann::json>>& filters);
std::string servers(const std::vector<nlohmann::json>& labels);

// Three labels: "none" (a, b, c), "stream" (b; d), "game" (e); b is in two.
std::string three_labels();

}  // namespace test
