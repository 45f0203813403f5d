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

  // Main thread: whether an answer to a call made while `generation` was
  // loaded may still go to the page: the same document is there and it is
  // of the embedded origin.
  bool answers_to(quint64 generation) const;

 signals:
  void answered(const QString& id, bool ok, const QString& value);
  void emitted(const QString& name, const QString& payload, const QString& document);

 private:
  QPointer<QWebEnginePage> page_;
  std::shared_ptr<MainThread> main_;
  InvokeHandler dispatch_;
  // Counts the documents the page has started to load: a call's answer goes
  // only to the document that made it, never to one loaded after it.
  quint64 generation_ = 0;
  // The document token of the latest invoke since the last load started;
  // events meant for another document are dropped here, not in the page.
  QString document_;
};

// Sets up the web channel of the page and the document script that defines
// window.vorabayShell before any page script runs.
void install_bridge(QWebEnginePage* page, WebBridge* bridge);

}  // namespace platform::qt
