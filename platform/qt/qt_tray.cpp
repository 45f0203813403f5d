#include "platform/qt/qt_tray.hpp"

#include <QIcon>
#include <algorithm>
#include <utility>

#include "platform/log.hpp"
#include "platform/qt/accelerator.hpp"

namespace platform::qt {

namespace {

constexpr const char* kTarget = "platform::qt";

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
  if (!icon_path.isEmpty()) icon_.setIcon(QIcon(icon_path));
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
  icon_.setContextMenu(nullptr);
  delete menu_.data();
}

void Tray::set_menu(std::vector<MenuEntry> menu) {
  auto* next = new QMenu();
  next->setObjectName(QStringLiteral("vorabay-tray-menu"));
  items_.clear();
  by_id_.clear();
  next_ = 0;
  // The model of the old menu goes when the old menu does, once the event
  // loop is back, and not in the middle of building the new one.
  if (menu_) new RetiredEntries(std::move(entries_), menu_.data());
  entries_ = std::move(menu);
  const std::size_t count = count_items(entries_);
  items_.reserve(count);
  by_id_.reserve(count);
  // The actions belong to a plain object inside the menu, and go with it:
  // each child a widget gains is an event through the widget's handlers.
  add_entries(next, new QObject(next), entries_);
  // The root menu reports the clicks of its submenus too: one connection serves all.
  connect(next, &QMenu::triggered, this, &Tray::clicked);
  icon_.setContextMenu(next);
  // A click handler may replace the menu it was called from: let it finish first.
  if (menu_) menu_->deleteLater();
  menu_ = next;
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

bool Tray::set_title(const std::string& id, const QString& title) {
  Item* found = item(id);
  if (found == nullptr) return false;
  found->action->setText(title);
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
      case MenuEntry::Kind::Separator:
        menu->addSeparator();
        break;
      case MenuEntry::Kind::Submenu: {
        QMenu* sub = menu->addMenu(QString::fromStdString(entry.title));
        sub->setEnabled(entry.enabled);
        add_entries(sub, owner, entry.entries);
        break;
      }
      case MenuEntry::Kind::Item: {
        // Set up before it joins the menu: a change of a shown action is an
        // event to its menu.
        auto* action = new QAction(QString::fromStdString(entry.title), owner);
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
    if (!tray_ || !tray_->set_title(id_, QString::fromStdString(title))) return not_found();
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
