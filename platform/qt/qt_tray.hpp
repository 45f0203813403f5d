#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/main_thread.hpp"
#include "platform/shell.hpp"

namespace platform::qt {

// The tray icon and its menu built from the shell's menu model. Main thread only.
class Tray : public QObject {
 public:
  using ClickSink = std::function<void(const TrayEvent&)>;

  // An empty icon path leaves the icon unset.
  Tray(const QString& icon_path, ClickSink sink);
  ~Tray() override;

  // Replaces the whole menu; items are found again by id.
  void set_menu(const std::vector<MenuEntry>& menu);
  QAction* find(const std::string& id) const;
  void set_tooltip(const QString& text);

 private:
  void add_entries(QMenu* menu, const std::vector<MenuEntry>& entries);

  QSystemTrayIcon icon_;
  QPointer<QMenu> menu_;
  std::map<std::string, QPointer<QAction>> items_;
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
  Result<> with_action(const std::function<void(QAction*)>& change);

  std::string id_;
  QPointer<Tray> tray_;
  std::shared_ptr<MainThread> main_;
};

}  // namespace platform::qt
