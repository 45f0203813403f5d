#include "platform/qt/web_bridge.hpp"

#include <QFile>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <atomic>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/invoke_text.hpp"
#include "platform/log.hpp"
#include "platform/qt/asset_scheme.hpp"
#include "platform/qt/log_target.hpp"

namespace platform::qt {

namespace {

// One invoke's answer; the page hears of it exactly once, and a handler that
// drops its answer uncalled rejects the call instead of leaving it hanging.
class PendingAnswer {
 public:
  PendingAnswer(std::shared_ptr<MainThread> main, QPointer<WebBridge> bridge, QString id,
                quint64 generation)
      : main_(std::move(main)),
        bridge_(std::make_shared<QPointer<WebBridge>>(std::move(bridge))),
        id_(std::move(id)),
        generation_(generation) {}
  ~PendingAnswer() { send(false, QStringLiteral("the invoke was dropped without an answer")); }
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  void send(bool ok, QString value) {
    if (done_.exchange(true)) return;
    auto deliver = [bridge = bridge_, id = id_, generation = generation_, ok,
                    value = std::move(value)] {
      // The page may have moved on, to another origin even: the answer is
      // for the document that asked, or for nobody.
      if (*bridge && (*bridge)->answers_to(generation)) emit(*bridge)->answered(id, ok, value);
    };
    if (main_->on_main()) {
      deliver();
    } else {
      // The answer comes from a worker: only the main thread may touch the page.
      main_->post(std::move(deliver));
    }
  }

 private:
  std::shared_ptr<MainThread> main_;
  // Read on the main thread only.
  std::shared_ptr<QPointer<WebBridge>> bridge_;
  QString id_;
  quint64 generation_;
  std::atomic<bool> done_{false};
};

QString read_resource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    platform::log::get(kTarget)->error("missing shell resource {}", path.toStdString());
    return {};
  }
  return QString::fromUtf8(file.readAll());
}

QString bridge_script() {
  return QStringLiteral(
             "(function () {\n'use strict';\nif (location.protocol !== '%1:' || "
             "location.host !== '%2') return;\n")
             .arg(QLatin1String(kAssetScheme), QLatin1String(kAssetHost)) +
         read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + "\n" +
         read_resource(QStringLiteral(":/vorabay/shell/bridge.js")) + "\n})();\n";
}

}  // namespace

WebBridge::WebBridge(QWebEnginePage* page, std::shared_ptr<MainThread> main, InvokeHandler dispatch)
    : QObject(page), page_(page), main_(std::move(main)), dispatch_(std::move(dispatch)) {
  // A new document (a reload, a link, a script's navigation) ends every call
  // of the one before it. Moves within a document load nothing.
  connect(page, &QWebEnginePage::loadStarted, this, [this] {
    ++generation_;
    document_.clear();
  });
}

bool WebBridge::answers_to(quint64 generation) const {
  return page_ && generation == generation_ && is_embedded_origin(page_->url());
}

void WebBridge::deliver(const QString& name, const QString& payload, const QString& document) {
  // Events carry page data: a page that navigated elsewhere hears none of
  // them, and one meant for a document hears nothing once it is gone.
  if (!page_ || !is_embedded_origin(page_->url())) return;
  if (!document.isEmpty() && document != document_) return;
  emit emitted(name, payload, document);
}

void WebBridge::invoke(const QString& id, const QString& command, const QString& args) {
  if (!page_ || !is_embedded_origin(page_->url())) {
    const auto origin = page_ ? page_->url().toDisplayString().toStdString() : std::string();
    platform::log::get(kTarget)->warn("invoke refused for a page outside the application: {}",
                                      origin);
    emit answered(id, false, QStringLiteral("invoke is not allowed for this page"));
    return;
  }
  auto parsed = platform::read_invoke_args(command.toStdString(), args.toStdString());
  if (!parsed) {
    emit answered(id, false, QString::fromStdString(parsed.error()));
    return;
  }
  // Call ids are "<document token>:<n>": what the command sends back to its
  // document is meant for that document alone.
  const auto colon = id.indexOf(QLatin1Char(':'));
  const QString token = colon > 0 ? id.left(colon) : QString();
  document_ = token;
  auto pending = std::make_shared<PendingAnswer>(main_, QPointer<WebBridge>(this), id, generation_);
  InvokeAnswer answer = [pending](Result<nlohmann::json> outcome) {
    if (outcome) {
      pending->send(true, QString::fromStdString(outcome->dump(
                              -1, ' ', false, nlohmann::json::error_handler_t::replace)));
    } else {
      pending->send(false, QString::fromStdString(outcome.error()));
    }
  };
  if (!dispatch_) {
    answer(fail("no invoke handler"));
    return;
  }
  InvokingDocument from(token.toStdString());
  dispatch_(command.toStdString(), *parsed, std::move(answer));
}

void install_bridge(QWebEnginePage* page, WebBridge* bridge) {
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("vorabayBridge"), bridge);
  page->setWebChannel(channel);

  QWebEngineScript script;
  script.setName(QStringLiteral("vorabay-shell-bridge"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(bridge_script());
  page->scripts().insert(script);
}

}  // namespace platform::qt
