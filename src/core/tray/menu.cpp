/*
 * Builds the tray menu from the TrayState cells and redraws parts of it. A build stores the
 * labels, writes the server groups over the previous model, asks the page for every node's delay,
 * turns the groups into menu entries, installs the whole menu through the shell, then draws the
 * state items. Later calls change single items in place: the connect title, the mode and TUN
 * marks, the server check marks, and server titles as delay replies arrive through
 * on_get_node_delay and set_node_delay. Cells are taken in the orders state.hpp sets, and a failed
 * lock makes an operation return early.
 */
#include "core/tray/menu.hpp"

#include <cmath>
#include <limits>

#include "core/handle.hpp"
#include "core/hybrid/js_call.hpp"
#include "core/hybrid/names.hpp"
#include "core/tray/proxy_menu.hpp"
#include "core/tray/title.hpp"
#include "platform/log.hpp"
#include "platform/scratch_text.hpp"
#include "utils/i18n.hpp"

namespace app::core::tray {

namespace {

using platform::MenuEntry;
using utils::i18n::text;

// Dereferences the app handle held by Handle::global, which must be set before any menu work runs.
platform::Shell& shell() {
  return *Handle::global().app_handle;
}

void log_error(const std::string& text) {
  platform::log::get(kTarget)->error("{}", text);
}

// An item the installed menu lacks is skipped without a word.
void set_title(const std::string& id, std::string_view title) {
  if (auto r = shell().tray_set_item_title(id, title); !r) log_error(r.error());
}

void set_selected(const std::string& id, bool selected) {
  if (auto r = shell().tray_set_item_selected(id, selected); !r) log_error(r.error());
}

// The automatic-choice item is given an id like a server item of label "none", so
// set_active_server can address it the same way.
std::string auto_item_id() {
  return ProxyMenu::to_menu_id("none", kAutoProxyName);
}

// The title of a redrawn server item is written into a kept buffer: it is
// made again for every delay reply.
struct ItemTitle;

// One entry per item, in order, checked when selected; server_item_title builds the title from the
// item and its current delay.
std::vector<MenuEntry> group_items(const TrayServerGroup& group) {
  std::vector<MenuEntry> out;
  out.reserve(group.items.size());
  for (const auto& item : group.items) {
    out.push_back(MenuEntry::item(item.menu_id, server_item_title(item), item.selected));
  }
  return out;
}

// Every item's proxyName, in menu order: one page call each.
std::vector<core::hybrid::HybridValue> delay_names(const std::vector<TrayServerGroup>& groups) {
  std::vector<core::hybrid::HybridValue> names;
  // Counted first so that the list is allocated once.
  std::size_t count = 0;
  for (const auto& group : groups) count += group.items.size();
  names.reserve(count);
  for (const auto& group : groups) {
    for (const auto& item : group.items) {
      names.push_back(core::hybrid::HybridValue::string(item.node.proxy_name));
    }
  }
  return names;
}

// One page call per name, sent together. The replies of one build share the
// names they asked for: each holds the list and an index, small enough to be
// kept without an allocation of its own.
void ask_node_delays(std::vector<core::hybrid::HybridValue> asked) {
  // Each reply callback keeps its own copy of this pointer, so the name list stays alive after
  // this function returns, until the last reply has run.
  auto names = std::make_shared<const std::vector<core::hybrid::HybridValue>>(std::move(asked));
  core::hybrid::call_js_method_each(core::hybrid::names::kGetNodeDelay, *names,
                                    [&names](std::size_t i) -> core::hybrid::ReplyCallback {
                                      return [names, i](core::hybrid::MethodOutcome reply) {
                                        // The name is read back as the string that sits at index i
                                        // of the shared list.
                                        on_get_node_delay(std::get<std::string>((*names)[i].value),
                                                          std::move(reply));
                                      };
                                    });
}

}  // namespace

// Writes into an empty vector, so every item gets a freshly written id and every group a new
// lookup.
std::vector<TrayServerGroup> server_groups(const std::vector<app::core::hybrid::Label>& labels,
                                           std::string_view active_name) {
  std::vector<TrayServerGroup> groups;
  write_server_groups(groups, labels, active_name);
  return groups;
}

void write_server_groups(std::vector<TrayServerGroup>& groups,
                         const std::vector<app::core::hybrid::Label>& labels,
                         std::string_view active_name) {
  // Groups beyond the label count are dropped; added groups start empty, so their items get fresh
  // ids.
  groups.resize(labels.size());
  for (std::size_t l = 0; l < labels.size(); ++l) {
    const auto& label = labels[l];
    auto& group = groups[l];
    // The label code "none" gets a translated title; any other label shows its own name.
    if (label.code == "none") {
      group.title = text("server_label_none");
    } else {
      group.title = label.name;
    }
    // Compared before the code is overwritten: ids are reused only when this position held a group
    // with the same label code in the last build.
    const bool same_code = group.label_code == label.code;
    group.label_code = label.code;
    std::size_t count = 0;
    for (const auto& filter : label.filters) count += filter.nodes.size();
    // Assigned over the items of the last build, whose strings keep their
    // room: the page sends its whole list on every change, mostly as it was.
    // An item whose label and proxyName are unchanged keeps its id, and a
    // group whose names are all unchanged keeps its lookup.
    bool same_names = same_code && group.items.size() == count;
    group.items.resize(count);
    std::size_t i = 0;
    for (const auto& filter : label.filters) {
      for (const auto& node : filter.nodes) {
        auto& item = group.items[i++];
        // Example: a group that last had three items and now has three nodes with the same names
        // in the same order keeps every id and its lookup; if one name changes, only that item's
        // id is rewritten, but the lookup is rebuilt.
        const bool same_id =
            same_code && !item.menu_id.empty() && item.node.proxy_name == node.proxy_name;
        same_names = same_names && same_id;
        item.node = node;
        // Every build resets the delays to unknown; the delay requests of this build fill them in.
        item.delay = kDelayUnknown;
        // Several items can carry the active name, and all of them are checked.
        item.selected = node.proxy_name == active_name;
        if (!same_id) ProxyMenu::write_menu_id(item.menu_id, label.code, node.proxy_name);
      }
    }
    // If every name is unchanged, the existing lookup still maps each name to the same index.
    if (same_names) continue;
    group.first_item.clear();
    group.first_item.reserve(count);
    for (std::size_t j = 0; j < count; ++j) {
      // try_emplace keeps the first index of a repeated name, so only the first item with that
      // name receives delay updates.
      group.first_item.try_emplace(group.items[j].node.proxy_name, j);
    }
  }
}

std::vector<MenuEntry> server_entries(const std::vector<TrayServerGroup>& groups,
                                      std::string_view active_name) {
  std::vector<MenuEntry> out;
  // The automatic item leads the list and is checked when the active name is the automatic one.
  out.push_back(
      MenuEntry::item(auto_item_id(), text("server_name_url_test"), active_name == kAutoProxyName));
  // A single label is shown flat under the server list; with several labels, each label becomes a
  // submenu titled by its group title.
  if (groups.size() == 1) {
    auto items = group_items(groups.front());
    out.insert(out.end(), std::make_move_iterator(items.begin()),
               std::make_move_iterator(items.end()));
    return out;
  }
  for (const auto& group : groups)
    out.push_back(MenuEntry::submenu(group.title, group_items(group)));
  return out;
}

std::vector<MenuEntry> menu_model(std::vector<MenuEntry> servers,
                                  const clash::traffic::Traffic& traffic) {
  // Moved in one by one: a braced list would copy every server entry.
  std::vector<MenuEntry> menu;
  // 15 is the number of entries pushed below.
  menu.reserve(15);
  menu.push_back(MenuEntry::item("open_window", text("open_window")));
  menu.push_back(MenuEntry::separator());
  // Its title comes from the state items, drawn once the menu is in.
  menu.push_back(MenuEntry::item("proxy_state", ""));
  menu.push_back(MenuEntry::separator());
  menu.push_back(MenuEntry::item("mode_rule", text("mode_rule")));
  menu.push_back(MenuEntry::item("mode_global", text("mode_global")));
  menu.push_back(MenuEntry::separator());
  menu.push_back(MenuEntry::submenu(text("server_list"), std::move(servers)));
  menu.push_back(MenuEntry::item("delay_test", text("delay_test")));
  menu.push_back(MenuEntry::separator());
  menu.push_back(MenuEntry::item("tun", text("tun")));
  menu.push_back(MenuEntry::separator());
  // Starts from the sample passed in; update_traffic redraws it later.
  menu.push_back(MenuEntry::item("traffic", traffic_line(traffic)));
  menu.push_back(MenuEntry::separator());
  menu.push_back(MenuEntry::item("quit", text("quit"), false, "CmdOrControl+Q"));
  return menu;
}

namespace {

// Works in two locking steps. The first holds SERVERS, briefly takes ACTIVE_SERVER and
// SERVER_MENU, stores the labels, rewrites the model and sends the delay requests. The second
// holds ACTIVE_SERVER and SERVER_MENU to make the entries. No lock is held while the shell
// installs the menu or while update_state_items takes the other lock order.
template <class Labels>
void build(Labels&& labels) {
  auto& state = TrayState::global();
  {
    auto servers = state.servers.lock(kTarget);
    if (!servers) return;
    **servers = std::forward<Labels>(labels);
    // An absent active server is read as the empty name.
    auto active = state.active_server.with(kTarget, [](auto& a) { return a.value_or(""); });
    if (!active) return;
    // Written over the last build's model, whose room it reuses.
    auto names = state.server_menu.with(kTarget, [&](auto& menu) {
      write_server_groups(menu, ***servers, *active);
      return delay_names(menu);
    });
    if (!names) return;
    // The page call returns at once; its reply comes later on the event loop.
    ask_node_delays(std::move(*names));
  }

  // Taken once per build, so the traffic line shows the sample current at install time.
  const auto traffic = clash::traffic::latest();
  std::vector<MenuEntry> servers;
  {
    // Taken in the order state.hpp sets, ACTIVE_SERVER before SERVER_MENU.
    auto active = state.active_server.lock(kTarget);
    if (!active) return;
    auto menu = state.server_menu.lock(kTarget);
    if (!menu) return;
    servers = server_entries(**menu, (*active)->value_or(""));
  }
  // A failed install is logged and leaves the state items undrawn, though the stored model has
  // already been rewritten.
  if (auto r = shell().tray_set_menu(menu_model(std::move(servers), traffic)); !r) {
    log_error(r.error());
    return;
  }
  update_state_items();
}

}  // namespace

void build_tray_menu(std::vector<app::core::hybrid::Label>&& labels) {
  build(std::move(labels));
}

void build_tray_menu(const std::vector<app::core::hybrid::Label>& labels) {
  build(labels);
}

void set_started(bool started) {
  // The state items are redrawn only when the store succeeded.
  if (TrayState::global().started.with(kTarget, [&](bool& s) { s = started; }))
    update_state_items();
}

void set_mode(clash::config::Mode mode) {
  if (TrayState::global().mode.with(kTarget, [&](auto& m) { m = mode; })) update_state_items();
}

void set_enable_tun(bool enable) {
  if (TrayState::global().enable_tun.with(kTarget, [&](bool& t) { t = enable; })) {
    update_state_items();
  }
}

// Holds STARTED, MODE and ENABLE_TUN together, in that order, so the four items are drawn from one
// reading of the three cells.
void update_state_items() {
  auto& state = TrayState::global();
  auto started = state.started.lock(kTarget);
  if (!started) return;
  auto mode = state.mode.lock(kTarget);
  if (!mode) return;
  auto tun = state.enable_tun.lock(kTarget);
  if (!tun) return;
  // A started proxy offers to stop; a stopped one offers to start.
  set_title("proxy_state", text(**started ? "stop_proxy" : "start_proxy"));
  // With no mode stored yet, the comparison is false and both mode items are unchecked.
  set_selected("mode_rule", **mode == clash::config::Mode::rule);
  set_selected("mode_global", **mode == clash::config::Mode::global);
  set_selected("tun", **tun);
}

// First stores the name and updates each item's selected flag. Then it takes both cells again in
// order and pushes every check mark to the shell, the automatic item included.
void set_active_server(std::optional<std::string> proxy_name) {
  auto& state = TrayState::global();
  auto name = state.active_server.with(kTarget, [&](auto& a) {
    a = std::move(proxy_name);
    return a.value_or("");
  });
  if (!name) return;
  // ACTIVE_SERVER has been released here, so SERVER_MENU is taken alone.
  auto marked = state.server_menu.with(kTarget, [&](auto& menu) {
    for (auto& group : menu) {
      for (auto& item : group.items) item.selected = item.node.proxy_name == *name;
    }
  });
  if (!marked) return;

  auto active = state.active_server.lock(kTarget);
  if (!active) return;
  auto menu = state.server_menu.lock(kTarget);
  if (!menu) return;
  set_selected(auto_item_id(), **active == kAutoProxyName);
  for (const auto& group : **menu) {
    for (const auto& item : group.items) set_selected(item.menu_id, item.selected);
  }
}

// The hash is computed once and reused for the lookup in every group; groups without the name are
// skipped.
void set_node_delay(const std::string& proxy_name, std::optional<std::int64_t> delay) {
  auto menu = TrayState::global().server_menu.lock(kTarget);
  if (!menu) return;
  const HashedName name = hashed_name(proxy_name);
  for (auto& group : **menu) {
    auto first = group.first_item.find(name);
    if (first == group.first_item.end()) continue;
    // The index is valid because first_item is rebuilt whenever the names change, under this same
    // SERVER_MENU lock.
    auto& item = group.items[first->second];
    item.delay = delay.value_or(kDelayUnknown);
    platform::ScratchText<ItemTitle> title;
    write_server_item_title(*title, item);
    // The title is sent while SERVER_MENU is still held.
    set_title(item.menu_id, *title);
  }
}

void update_traffic(const clash::traffic::Traffic& traffic) {
  set_title("traffic", traffic_line(traffic));
}

// Examples: 12.9 gives 12, -0.5 gives 0, 1e19 gives the int64 maximum and -1e19 the minimum.
std::int64_t delay_from_number(double x) {
  using Limits = std::numeric_limits<std::int64_t>;
  if (std::isnan(x)) return 0;
  // 2^63 is exact as a double; the cast below is defined only inside the range.
  constexpr double kTwo63 = 9223372036854775808.0;
  // Values at or above 2^63 do not fit; -2^63 itself is the minimum, so the lower test may include
  // it.
  if (x >= kTwo63) return Limits::max();
  if (x <= -kTwo63) return Limits::min();
  return static_cast<std::int64_t>(x);
}

// A missing value sets the delay back to -3; a failed call returns before touching the model.
void on_get_node_delay(const std::string& proxy_name, core::hybrid::MethodOutcome reply) {
  if (!reply) return;
  if (!*reply) {
    set_node_delay(proxy_name, std::nullopt);
    return;
  }
  if (const double* x = std::get_if<double>(&(*reply)->value)) {
    set_node_delay(proxy_name, delay_from_number(*x));
  }
}

}  // namespace app::core::tray
