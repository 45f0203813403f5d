#include "platform/qt/qt_tray.hpp"

#include <QIcon>
#include <algorithm>
#include <utility>

#include "platform/log.hpp"
#include "platform/qt/accelerator.hpp"
#include "platform/qt/log_target.hpp"

namespace platform::qt {

namespace {

class RetiredEntries : public QObject {
 public:
  RetiredEntries(std::vector<MenuEntry> entries, QObject* owner)
      : QObject(owner), entries_(std::move(entries)) {}

 private:
  std::vector<MenuEntry> entries_;
};

std::size_t count_items(const std::vector<MenuEntry>& entries) {
  std::size_t n = 0;
  for (const auto& entry : entries) {
    if (entry.kind == MenuEntry::Kind::Item) ++n;
    if (entry.kind == MenuEntry::Kind::Submenu) n += count_items(entry.entries);
  }
  return n;
}

}  // namespace

void set_item_selected(QAction* action, bool selected) {
  // Only marked items are checkable, so unmarked ones show no empty box.
  action->setCheckable(selected);
  action->setChecked(selected);
}

Tray::Tray(const QString& icon_path, ClickSink sink) : sink_(std::move(sink)) {
  menu_.setObjectName(QStringLiteral("vorabay-tray-menu"));
  // The root menu reports the clicks of its submenus too: one connection serves all.
  connect(&menu_, &QMenu::triggered, this, &Tray::clicked);
  if (!icon_path.isEmpty()) icon_.setIcon(QIcon(icon_path));
  icon_.setContextMenu(&menu_);
  // Qt gives a menu it exports a platform menu of its own; a widget menu has none.
  if (menu_.platformMenu() != nullptr) marks_ = MenuMarks::Exported;
  connect(&icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            TrayEvent event;
            switch (reason) {
              case QSystemTrayIcon::Trigger:
                event.kind = TrayEvent::Kind::LeftClick;
                break;
              case QSystemTrayIcon::DoubleClick:
                event.kind = TrayEvent::Kind::DoubleClick;
                break;
              case QSystemTrayIcon::Context:
                event.kind = TrayEvent::Kind::RightClick;
                break;
              default:
                return;
            }
            if (sink_) sink_(event);
          });
  if (!icon_.icon().isNull()) icon_.show();
}

Tray::~Tray() {
  // The menu's children, every build's actions and submenus, go with it.
  icon_.setContextMenu(nullptr);
}

void Tray::retire_build() {
  // A click handler may rebuild the menu it was called from: what the last
  // build made goes once the event loop is back. Its submenus go first, so
  // their actions leave no menu one by one; its model goes last.
  menu_.clear();
  for (auto& sub : submenus_) {
    if (sub) sub->deleteLater();
  }
  submenus_.clear();
  if (owner_) {
    new RetiredEntries(std::move(entries_), owner_.data());
    owner_->deleteLater();
  }
  entries_.clear();
  items_.clear();
  by_id_.clear();
  next_ = 0;
}

void Tray::set_menu(std::vector<MenuEntry> menu) {
  retire_build();
  entries_ = std::move(menu);
  const std::size_t count = count_items(entries_);
  items_.reserve(count);
  by_id_.reserve(count);
  // The actions belong to a plain object inside the menu: each child a
  // widget gains is an event through the widget's handlers.
  owner_ = new QObject(&menu_);
  add_entries(&menu_, owner_.data(), entries_);
}

QAction* Tray::find(const std::string& id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : items_[it->second].action;
}

Tray::Item* Tray::item(const std::string& id) {
  // Redraws mostly come in menu order (the delay replies answer calls sent
  // in that order, the check marks are redrawn top to bottom): the item
  // after the last one found is tried before the lookup.
  if (next_ < items_.size() && items_[next_].first && items_[next_].id == id) {
    return &items_[next_++];
  }
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return nullptr;
  next_ = it->second + 1;
  return &items_[it->second];
}

bool Tray::set_title(const std::string& id, std::string_view title) {
  Item* found = item(id);
  if (found == nullptr) return false;
  found->action->setText(menu_text(title, marks_));
  return true;
}

bool Tray::set_selected(const std::string& id, bool selected) {
  Item* found = item(id);
  if (found == nullptr) return false;
  found->selected = selected;
  set_item_selected(found->action, selected);
  return true;
}

void Tray::clicked(QAction* action) {
  // A click is rare and the menu short: a look through the items does. The
  // action's data stays unused, since setting it is an event to the action.
  auto it = std::find_if(items_.begin(), items_.end(),
                         [action](const Item& item) { return item.action == action; });
  if (it == items_.end()) return;
  const auto index = static_cast<std::size_t>(it - items_.begin());
  // The mark follows the model, never the click.
  set_item_selected(action, items_[index].selected);
  // The handler may replace the menu it was called from: the id is copied first.
  TrayEvent event{TrayEvent::Kind::MenuItemClick, std::string(items_[index].id)};
  if (sink_) sink_(event);
}

void Tray::set_tooltip(const QString& text) {
  icon_.setToolTip(text);
}

void Tray::add_entries(QMenu* menu, QObject* owner, const std::vector<MenuEntry>& entries) {
  for (const auto& entry : entries) {
    switch (entry.kind) {
      case MenuEntry::Kind::Separator: {
        auto* separator = new QAction(owner);
        separator->setSeparator(true);
        menu->addAction(separator);
        break;
      }
      case MenuEntry::Kind::Submenu: {
        // Filled before it joins its parent, which may be exported already:
        // Qt then exports the whole submenu at once.
        auto* sub = new QMenu(menu_text(entry.title, marks_), &menu_);
        submenus_.emplace_back(sub);
        if (!entry.enabled) sub->setEnabled(false);
        add_entries(sub, owner, entry.entries);
        menu->addMenu(sub);
        break;
      }
      case MenuEntry::Kind::Item: {
        // Set up before it joins the menu: a change of a shown action is an
        // event to its menu.
        auto* action = new QAction(menu_text(entry.title, marks_), owner);
        // A new action is enabled and unmarked already.
        if (!entry.enabled) action->setEnabled(false);
        if (entry.selected) set_item_selected(action, true);
        if (entry.accelerator) {
          if (auto keys = parse_accelerator(*entry.accelerator)) {
            // Shown beside the title; the menu's own window is the only place it acts.
            action->setShortcut(*keys);
            action->setShortcutContext(Qt::WidgetShortcut);
            action->setShortcutVisibleInContextMenu(true);
          } else {
            platform::log::get(kTarget)->warn("{}", keys.error());
          }
        }
        menu->addAction(action);
        // A repeated id finds its first item, as the model's lookup does.
        const bool first = by_id_.try_emplace(entry.id, items_.size()).second;
        items_.push_back({entry.id, action, entry.selected, first});
        break;
      }
    }
  }
}

QtTrayItem::QtTrayItem(std::string id, QPointer<Tray> tray, std::shared_ptr<MainThread> main)
    : id_(std::move(id)), tray_(std::move(tray)), main_(std::move(main)) {}

Error QtTrayItem::not_found() const {
  return fail("tray item not found: " + id_);
}

Result<> QtTrayItem::set_title(std::string title) {
  return main_->run([&]() -> Result<> {
    if (!tray_ || !tray_->set_title(id_, title)) return not_found();
    return {};
  });
}

Result<> QtTrayItem::set_selected(bool selected) {
  return main_->run([&]() -> Result<> {
    if (!tray_ || !tray_->set_selected(id_, selected)) return not_found();
    return {};
  });
}

}  // namespace platform::qt
