/*
 * Wraps a top-level widget holding a web view as the shell's window object. WindowWidget reports
 * close requests and focus changes through its sink, and a close the sink vetoes is ignored. Each
 * QtWindow call checks its input on the calling thread, then runs on the main thread through
 * with_widget, which fails with the window's label once the widget is gone. Sizes and positions go
 * in as logical units rounded to whole pixels; queries come back in physical pixels, scaled by the
 * device pixel ratio.
 */
#include "platform/qt/qt_window.hpp"

#include <QCloseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

namespace platform::qt {

namespace {

// Window coordinates beyond this are refused rather than overflowing.
constexpr double kLimit = 1 << 20;

// NaN and infinities fail isfinite; magnitudes up to 1048576 pass, which keeps the rounded value
// well inside an int.
bool in_range(double value) {
  return std::isfinite(value) && std::fabs(value) <= kLimit;
}

// lround rounds half away from zero: 10.5 gives 11 and -10.5 gives -11.
int logical(double value) {
  return static_cast<int>(std::lround(value));
}

// Scales a logical pixel value by the device ratio: 101 at scale 1.25 is 126.25, which gives 126.
int32_t physical(int value, double scale) {
  return static_cast<int32_t>(std::lround(value * scale));
}

// Zero or negative extents report 0 instead of wrapping to a huge unsigned value; 801 at scale
// 1.25 is 1001.25, which gives 1001.
uint32_t physical_extent(int value, double scale) {
  return value <= 0 ? 0 : static_cast<uint32_t>(std::lround(value * scale));
}

}  // namespace

// The web view is a child of this widget and is deleted with it. A window that is not resizable is
// pinned at the configured size, which also stops the user from resizing it.
WindowWidget::WindowWidget(const WindowConfig& config, const QString& title, EventSink sink)
    : view_(new QWebEngineView(this)), resizable_(config.resizable), sink_(std::move(sink)) {
  setObjectName(QString::fromStdString(config.label));
  setWindowTitle(title);
  // A window closed for good is gone; the shell can build it again.
  setAttribute(Qt::WA_DeleteOnClose);
  // Zero margins let the view fill the whole window.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  const QSize size(logical(config.width), logical(config.height));
  if (resizable_) {
    resize(size);
  } else {
    setFixedSize(size);
  }
}

// Ignoring the event also skips the WA_DeleteOnClose deletion, so the window stays. Without a sink
// every close goes ahead.
void WindowWidget::closeEvent(QCloseEvent* event) {
  if (sink_ && sink_(RunEvent::WindowKind::CloseRequested)) {
    event->ignore();
    return;
  }
  event->accept();
}

// Activation changes are reported before the base handler runs. The event is always passed on, so
// reporting never swallows it.
bool WindowWidget::event(QEvent* event) {
  if (sink_) {
    if (event->type() == QEvent::WindowActivate) sink_(RunEvent::WindowKind::Focused);
    if (event->type() == QEvent::WindowDeactivate) sink_(RunEvent::WindowKind::Unfocused);
  }
  return QWidget::event(event);
}

QtWindow::QtWindow(std::string label, QPointer<WindowWidget> widget,
                   std::shared_ptr<MainThread> main)
    : label_(std::move(label)), widget_(std::move(widget)), main_(std::move(main)) {}

// The check and the use happen in one run on the main thread. The lambda captures by reference,
// which relies on run returning only after the work is done.
template <class T, class F>
Result<T> QtWindow::with_widget(F&& fn) {
  return main_->run([&]() -> Result<T> {
    if (!widget_) return fail("window not found: " + label_);
    return fn(*widget_);
  });
}

Result<> QtWindow::show() {
  return with_widget<void>([](WindowWidget& w) -> Result<> {
    w.show();
    return {};
  });
}

Result<> QtWindow::hide() {
  return with_widget<void>([](WindowWidget& w) -> Result<> {
    w.hide();
    return {};
  });
}

Result<> QtWindow::unminimize() {
  return with_widget<void>([](WindowWidget& w) -> Result<> {
    // Only the minimised bit is cleared, so a maximised or full-screen state is kept.
    w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
    return {};
  });
}

Result<> QtWindow::set_focus() {
  return with_widget<void>([](WindowWidget& w) -> Result<> {
    w.raise();
    w.activateWindow();
    return {};
  });
}

// Uses the whole screen geometry and the frame size, so the decorations count. For example, a
// screen 1920 wide at x 0 and a frame 800 wide give x = (1920 - 800) / 2 = 560.
Result<> QtWindow::center() {
  return with_widget<void>([](WindowWidget& w) -> Result<> {
    QScreen* screen = w.screen();
    if (screen == nullptr) return fail("the window has no screen");
    const QRect area = screen->geometry();
    const QSize outer = w.frameGeometry().size();
    w.move(area.x() + (area.width() - outer.width()) / 2,
           area.y() + (area.height() - outer.height()) / 2);
    return {};
  });
}

Result<bool> QtWindow::is_visible() {
  // A minimised window is not in view: showing it again restores it.
  return with_widget<bool>(
      [](WindowWidget& w) -> Result<bool> { return w.isVisible() && !w.isMinimized(); });
}

// frameGeometry includes the window frame, so this is the outer corner, scaled by the widget's own
// ratio.
Result<PhysicalPosition> QtWindow::outer_position() {
  return with_widget<PhysicalPosition>([](WindowWidget& w) -> Result<PhysicalPosition> {
    const double scale = w.devicePixelRatioF();
    const QPoint at = w.frameGeometry().topLeft();
    return PhysicalPosition{physical(at.x(), scale), physical(at.y(), scale)};
  });
}

Result<PhysicalSize> QtWindow::outer_size() {
  return with_widget<PhysicalSize>([](WindowWidget& w) -> Result<PhysicalSize> {
    const double scale = w.devicePixelRatioF();
    const QSize size = w.frameGeometry().size();
    return PhysicalSize{physical_extent(size.width(), scale),
                        physical_extent(size.height(), scale)};
  });
}

Result<double> QtWindow::scale_factor() {
  return with_widget<double>(
      [](WindowWidget& w) -> Result<double> { return w.devicePixelRatioF(); });
}

// A widget with no screen gives an empty optional here, while center treats that case as an error.
// The scale comes from the screen, not the widget.
Result<std::optional<Monitor>> QtWindow::current_monitor() {
  return with_widget<std::optional<Monitor>>([](WindowWidget& w) -> Result<std::optional<Monitor>> {
    QScreen* screen = w.screen();
    if (screen == nullptr) return std::optional<Monitor>();
    const double scale = screen->devicePixelRatio();
    const QRect area = screen->geometry();
    return std::optional<Monitor>(Monitor{
        PhysicalPosition{physical(area.x(), scale), physical(area.y(), scale)},
        PhysicalSize{physical_extent(area.width(), scale), physical_extent(area.height(), scale)},
        scale});
  });
}

// Checked before the main thread is involved: each side must be finite, at most 1048576 and at
// least 1. So 0.4 is refused, and 1.4 passes and rounds to 1.
Result<> QtWindow::set_size(LogicalSize size) {
  if (!in_range(size.width) || !in_range(size.height) || size.width < 1 || size.height < 1) {
    return fail("invalid window size");
  }
  return with_widget<void>([size](WindowWidget& w) -> Result<> {
    const QSize next(logical(size.width), logical(size.height));
    // Not resizable by the user; the program still sets the size.
    if (w.resizable()) {
      w.resize(next);
    } else {
      w.setFixedSize(next);
    }
    return {};
  });
}

// Only finiteness and magnitude are checked; negative coordinates are accepted.
Result<> QtWindow::set_position(LogicalPosition position) {
  if (!in_range(position.x) || !in_range(position.y)) {
    return fail("invalid window position");
  }
  return with_widget<void>([position](WindowWidget& w) -> Result<> {
    w.move(logical(position.x), logical(position.y));
    return {};
  });
}

// A missing widget still reports "window not found" first; otherwise this always fails.
Result<> QtWindow::set_shadow(bool /*enable*/) {
  return with_widget<void>(
      [](WindowWidget&) -> Result<> { return fail("the window has no native macOS window"); });
}

}  // namespace platform::qt
