#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>
#include <functional>
#include <memory>
#include <string>

#include "platform/qt/main_thread.hpp"
#include "platform/shell.hpp"

namespace platform::qt {

// The native end of window.vorabayShell for one page. Lives on the main
// thread as a child of its page; only pages of the embedded origin reach it.
class WebBridge : public QObject {
  Q_OBJECT

 public:
  WebBridge(QWebEnginePage* page, std::shared_ptr<MainThread> main, InvokeHandler dispatch);

  // Main thread: passes an event to the page's listeners; with a document
  // token, only that document of the page takes it.
  void deliver(const QString& name, const QString& payload, const QString& document = {});

  // Called by the page through the web channel.
  Q_INVOKABLE void invoke(const QString& id, const QString& command, const QString& args);

 signals:
  void answered(const QString& id, bool ok, const QString& value);
  void emitted(const QString& name, const QString& payload, const QString& document);

 private:
  QPointer<QWebEnginePage> page_;
  std::shared_ptr<MainThread> main_;
  InvokeHandler dispatch_;
};

// Sets up the web channel of the page and the document script that defines
// window.vorabayShell before any page script runs.
void install_bridge(QWebEnginePage* page, WebBridge* bridge);

}  // namespace platform::qt
