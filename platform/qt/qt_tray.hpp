#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <boost/unordered/unordered_flat_map.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/qt/main_thread.hpp"
#include "platform/qt/menu_text.hpp"
#include "platform/shell.hpp"

namespace platform::qt {

// The tray icon and its one menu, rebuilt in place from the shell's menu
// model. Main thread only.
class Tray : public QObject {
 public:
  using ClickSink = std::function<void(const TrayEvent&)>;

  // An empty icon path leaves the icon unset. The menu, empty until the
  // first set_menu, is attached before the icon shows: a panel reads the
  // menu's place once, when the icon appears.
  Tray(const QString& icon_path, ClickSink sink);
  ~Tray() override;

  // Replaces the menu's entries; items are found again by id.
  void set_menu(std::vector<MenuEntry> menu);
  QAction* find(const std::string& id) const;
  // In place, on the item's own action; false when the menu has no such id.
  bool set_title(const std::string& id, std::string_view title);
  bool set_selected(const std::string& id, bool selected);
  void set_tooltip(const QString& text);
  MenuMarks marks() const { return marks_; }

 private:
  struct Item {
    // Its id in entries_.
    std::string_view id;
    QAction* action = nullptr;
    // The model's mark, which a click must not change.
    bool selected = false;
    // The first item of its id, the one a lookup finds.
    bool first = true;
  };

  void add_entries(QMenu* menu, QObject* owner, const std::vector<MenuEntry>& entries);
  void retire_build();
  void clicked(QAction* action);
  Item* item(const std::string& id);

  QSystemTrayIcon icon_;
  // The one menu, for the process's life.
  QMenu menu_;
  MenuMarks marks_ = MenuMarks::Widget;
  // What one build made: the actions belong to owner_ and the submenus are
  // children of menu_; both go with the next build, with the model they were
  // built from, which holds the ids that items_ and by_id_ view.
  QPointer<QObject> owner_;
  std::vector<QPointer<QMenu>> submenus_;
  std::vector<MenuEntry> entries_;
  std::vector<Item> items_;
  boost::unordered_flat_map<std::string_view, std::size_t, std::hash<std::string_view>> by_id_;
  // Where item() looks first.
  std::size_t next_ = 0;

  ClickSink sink_;
};

// Shows or clears an item's check mark.
void set_item_selected(QAction* action, bool selected);

class QtTrayItem : public TrayItem {
 public:
  QtTrayItem(std::string id, QPointer<Tray> tray, std::shared_ptr<MainThread> main);

  std::string id() const override { return id_; }
  Result<> set_title(std::string title) override;
  Result<> set_selected(bool selected) override;

 private:
  Error not_found() const;

  std::string id_;
  QPointer<Tray> tray_;
  std::shared_ptr<MainThread> main_;
};

}  // namespace platform::qt
