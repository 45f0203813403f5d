#pragma once

#include <QPointer>
#include <QWebEngineView>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "platform/qt/main_thread.hpp"
#include "platform/shell.hpp"

namespace platform::qt {

// A top-level window holding the web view. Main thread only.
class WindowWidget : public QWidget {
 public:
  // Returns true when the handler prevents a close.
  using EventSink = std::function<bool(RunEvent::WindowKind)>;

  WindowWidget(const WindowConfig& config, const QString& title, EventSink sink);

  QWebEngineView* view() const { return view_; }
  bool resizable() const { return resizable_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QWebEngineView* view_;
  bool resizable_;
  EventSink sink_;
};

// The shell's Window over a WindowWidget; every call is carried out on the
// main thread, the caller waiting for it.
class QtWindow : public Window {
 public:
  QtWindow(std::string label, QPointer<WindowWidget> widget, std::shared_ptr<MainThread> main);

  std::string label() const override { return label_; }
  Result<> show() override;
  Result<> hide() override;
  Result<> unminimize() override;
  Result<> set_focus() override;
  Result<> center() override;
  Result<bool> is_visible() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> outer_size() override;
  Result<double> scale_factor() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<> set_size(LogicalSize size) override;
  Result<> set_position(LogicalPosition position) override;
  Result<> set_shadow(bool enable) override;

 private:
  template <class T, class F>
  Result<T> with_widget(F&& fn);

  std::string label_;
  QPointer<WindowWidget> widget_;
  std::shared_ptr<MainThread> main_;
};

}  // namespace platform::qt
