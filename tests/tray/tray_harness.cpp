/*
 * Implements the Tray fixture's helpers, which drive the tray through the bridge and the headless
 * shell. Native calls into the page and the page's answers are found by parsing the bridge's
 * recorded event lines back into JSON, and answers and page events are fed in through
 * native_callback and js_interface. The installed tray menu is read by walking its entries depth
 * first. SetUp resets the bridge names, the tray state, the locale and the shell's menu after the
 * base set-up, so each test starts with no menu and English texts. The free functions at the end
 * build the page's server records as JSON text.
 */
#include "tray_harness.hpp"

#include <future>

#include "core/tray/state.hpp"
#include "hybrid/registry.hpp"
#include "main/app_main.hpp"
#include "utils/locale.hpp"

namespace test {

namespace {

using platform::MenuEntry;

// Depth first: a submenu writes its ">title" line and then its own entries indented by two more
// spaces. An item's line is its title, with "*" if it is selected and " (accelerator)" if one is
// set.
void describe(const std::vector<MenuEntry>& entries, const std::string& indent,
              std::vector<std::string>& out) {
  for (const auto& e : entries) {
    switch (e.kind) {
      case MenuEntry::Kind::Separator:
        out.push_back(indent + "-");
        break;
      case MenuEntry::Kind::Submenu:
        out.push_back(indent + ">" + e.title);
        describe(e.entries, indent + "  ", out);
        break;
      case MenuEntry::Kind::Item: {
        std::string line = indent + e.title + (e.selected ? "*" : "");
        if (e.accelerator) line += " (" + *e.accelerator + ")";
        out.push_back(std::move(line));
        break;
      }
    }
  }
}

// Returns the first Item with that id in depth-first order, searching inside submenus. Separators
// and submenus never match. The pointer points into `entries`, so callers keep their menu copy
// alive while they read through it.
const MenuEntry* find(const std::vector<MenuEntry>& entries, const std::string& id) {
  for (const auto& e : entries) {
    if (e.kind == MenuEntry::Kind::Item && e.id == id) return &e;
    if (e.kind == MenuEntry::Kind::Submenu) {
      if (const auto* found = find(e.entries, id)) return found;
    }
  }
  return nullptr;
}

}  // namespace

// The tray's fresh cells, the English texts and the empty menu are set after the base fixture's
// own set-up. A tray_set_menu failure left switched on by an earlier test is switched off here.
void Tray::SetUp() {
  Bridge::SetUp();
  app::hybrid::register_bridge_names();
  app::core::tray::TrayState::reset_for_tests();
  app::utils::locale::reset_for_tests();
  shell().clear_tray_menu();
  shell().set_failing("tray_set_menu", false);
}

// The failure flag is cleared before the base tear-down, so it does not outlive this test.
void Tray::TearDown() {
  shell().set_failing("tray_set_menu", false);
  Bridge::TearDown();
}

// Each line after the prefix must be valid JSON with "callbackId" and "name", because parse and
// get throw otherwise. An empty `name` keeps every call.
std::vector<PageCall> Tray::page_calls(const std::string& name) {
  std::vector<PageCall> out;
  const std::string prefix = "native_interface ";
  for (const auto& line : events()) {
    if (!line.starts_with(prefix)) continue;
    auto json = nlohmann::json::parse(line.substr(prefix.size()));
    PageCall call{json["callbackId"].get<std::uint64_t>(), json["name"].get<std::string>(),
                  json["param"]};
    if (name.empty() || call.name == name) out.push_back(std::move(call));
  }
  return out;
}

// A null `data` leaves out the "data" key, so answer(id, nullptr) sends only the callback id.
void Tray::answer(std::uint64_t id, const nlohmann::json& data) {
  nlohmann::json wrapper = {{"callbackId", id}};
  if (!data.is_null()) wrapper["data"] = data;
  EXPECT_TRUE(native_callback(wrapper.dump()));
}

// The reply carries an "error" string and no "data".
void Tray::answer_error(std::uint64_t id, const std::string& error) {
  EXPECT_TRUE(native_callback(nlohmann::json({{"callbackId", id}, {"error", error}}).dump()));
}

// The static counter is shared by every test in the process and starts handing out ids at 1001.
// Each event therefore gets an id not used before, and the scan below matches the first
// "js_callback" line carrying that id. If there is none, the test fails and null is returned.
nlohmann::json Tray::page_event(const std::string& name, const nlohmann::json& param) {
  static std::uint64_t next = 1000;
  const std::uint64_t id = ++next;
  nlohmann::json wrapper = {{"callbackId", id}, {"name", name}};
  if (!param.is_null()) wrapper["param"] = param;
  EXPECT_TRUE(js_interface(wrapper.dump()));
  const std::string prefix = "js_callback ";
  for (const auto& line : events()) {
    if (!line.starts_with(prefix)) continue;
    auto json = nlohmann::json::parse(line.substr(prefix.size()));
    if (json["callbackId"] == id) return json;
  }
  ADD_FAILURE() << "no answer to " << name;
  return nullptr;
}

// The handler is called inside run_on_main, so it runs on the shell's main thread just as a real
// tray click would.
void Tray::click(const std::string& id) {
  auto& s = shell();
  s.run_on_main([&] {
    app::shell_hooks().on_tray(platform::AppHandle(&s),
                               platform::TrayEvent{platform::TrayEvent::Kind::MenuItemClick, id});
  });
}

// An absent menu gives the single line "<no menu>", so tests can tell it apart from an empty one.
std::vector<std::string> Tray::menu() const {
  auto installed = shell().tray_menu();
  if (!installed) return {"<no menu>"};
  std::vector<std::string> out;
  describe(*installed, "", out);
  return out;
}

std::string Tray::title(const std::string& id) const {
  auto installed = shell().tray_menu();
  // `installed` stays alive for the whole call, which keeps the pointer from find valid while the
  // title is copied.
  const MenuEntry* e = installed ? find(*installed, id) : nullptr;
  return e ? e->title : "<missing>";
}

bool Tray::marked(const std::string& id) const {
  auto installed = shell().tray_menu();
  const MenuEntry* e = installed ? find(*installed, id) : nullptr;
  // A missing item counts as not marked.
  return e != nullptr && e->selected;
}

// Only lines from the tray target are kept, with that target cut out: a line like
// "info|app::core::tray|text" becomes "info|text".
std::vector<std::string> Tray::tray_logs() const {
  std::vector<std::string> out;
  const std::string target = "|app::core::tray|";
  for (const auto& line : log_lines()) {
    auto at = line.find(target);
    if (at != std::string::npos)
      out.push_back(line.substr(0, at) + "|" + line.substr(at + target.size()));
  }
  return out;
}

nlohmann::json node(const std::string& display, const std::string& proxy, int node_class,
                    int status) {
  return {{"displayName", display},
          {"proxyName", proxy},
          {"nodeClass", node_class},
          {"status", status}};
}

// One filter is made for each inner vector, with ids counting up from 1 and names "f1", "f2" and
// so on. For example, two inner vectors give filters 1 "f1" and 2 "f2".
nlohmann::json label(const std::string& code, const std::string& name,
                     const std::vector<std::vector<nlohmann::json>>& filters) {
  nlohmann::json out = {{"code", code}, {"name", name}, {"filters", nlohmann::json::array()}};
  std::int64_t id = 1;
  for (const auto& nodes : filters) {
    out["filters"].push_back({{"id", id}, {"name", "f" + std::to_string(id)}, {"nodes", nodes}});
    ++id;
  }
  return out;
}

std::string servers(const std::vector<nlohmann::json>& labels) {
  return nlohmann::json({{"labels", labels}}).dump();
}

// Node "b" appears under both "none" and "stream" with the same proxy name, which lets tests check
// an item that is listed twice.
std::string three_labels() {
  return servers({
      label("none", "Everything", {{node("A", "a"), node("B", "b", 1), node("C", "c", 2, 0)}}),
      label("stream", "Streaming", {{node("B", "b", 1)}, {node("D", "d")}}),
      label("game", "Gaming", {{node("E", "e", 0, 1)}}),
  });
}

}  // namespace test
