#include "platform/qt/qt_tray.hpp"

#include <QIcon>
#include <utility>

#include "platform/log.hpp"
#include "platform/qt/accelerator.hpp"

namespace platform::qt {

namespace {

constexpr const char* kTarget = "platform::qt";
constexpr const char* kSelected = "vorabay_selected";

}  // namespace

void set_item_selected(QAction* action, bool selected) {
  // Only marked items are checkable, so unmarked ones show no empty box.
  action->setProperty(kSelected, selected);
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

void Tray::set_menu(const std::vector<MenuEntry>& menu) {
  auto* next = new QMenu();
  next->setObjectName(QStringLiteral("vorabay-tray-menu"));
  items_.clear();
  add_entries(next, menu);
  icon_.setContextMenu(next);
  // A click handler may replace the menu it was called from: let it finish first.
  if (menu_) menu_->deleteLater();
  menu_ = next;
}

QAction* Tray::find(const std::string& id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second.data();
}

void Tray::set_tooltip(const QString& text) {
  icon_.setToolTip(text);
}

void Tray::add_entries(QMenu* menu, const std::vector<MenuEntry>& entries) {
  for (const auto& entry : entries) {
    switch (entry.kind) {
      case MenuEntry::Kind::Separator:
        menu->addSeparator();
        break;
      case MenuEntry::Kind::Submenu: {
        QMenu* sub = menu->addMenu(QString::fromStdString(entry.title));
        sub->setEnabled(entry.enabled);
        add_entries(sub, entry.entries);
        break;
      }
      case MenuEntry::Kind::Item: {
        QAction* action = menu->addAction(QString::fromStdString(entry.title));
        action->setEnabled(entry.enabled);
        set_item_selected(action, entry.selected);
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
        connect(action, &QAction::triggered, this, [this, action, id = entry.id] {
          // The mark follows the model, never the click.
          set_item_selected(action, action->property(kSelected).toBool());
          if (sink_) sink_(TrayEvent{TrayEvent::Kind::MenuItemClick, id});
        });
        items_.emplace(entry.id, action);
        break;
      }
    }
  }
}

QtTrayItem::QtTrayItem(std::string id, QPointer<Tray> tray, std::shared_ptr<MainThread> main)
    : id_(std::move(id)), tray_(std::move(tray)), main_(std::move(main)) {}

Result<> QtTrayItem::with_action(const std::function<void(QAction*)>& change) {
  return main_->run([&]() -> Result<> {
    QAction* action = tray_ ? tray_->find(id_) : nullptr;
    if (action == nullptr) return fail("tray item not found: " + id_);
    change(action);
    return {};
  });
}

Result<> QtTrayItem::set_title(std::string title) {
  return with_action([&](QAction* action) { action->setText(QString::fromStdString(title)); });
}

Result<> QtTrayItem::set_selected(bool selected) {
  return with_action([&](QAction* action) { set_item_selected(action, selected); });
}

}  // namespace platform::qt
