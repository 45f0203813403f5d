/*
 * Serves the page's files to Qt WebEngine under a custom scheme and host. register_asset_scheme
 * declares the scheme and must run before the web engine starts. AssetSchemeHandler then answers
 * each GET: it normalises the path with asset_path, reads the file below root_, inserts a
 * Content-Security-Policy meta tag into HTML, and replies with the type from mime_type_for.
 * content_url and is_embedded_origin build and recognise URLs of that scheme and host.
 */
#include "platform/qt/asset_scheme.hpp"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <array>
#include <utility>

#include "platform/log.hpp"
#include "platform/qt/asset_path.hpp"
#include "platform/qt/log_target.hpp"

namespace platform::qt {

namespace {

struct MimeEntry {
  std::string_view extension;
  const char* type;
};

// The page's own kinds first; anything else goes to the MIME database.
constexpr std::array kMimeTable{
    MimeEntry{"html", "text/html; charset=utf-8"},
    MimeEntry{"htm", "text/html; charset=utf-8"},
    MimeEntry{"js", "text/javascript; charset=utf-8"},
    MimeEntry{"mjs", "text/javascript; charset=utf-8"},
    MimeEntry{"css", "text/css; charset=utf-8"},
    MimeEntry{"json", "application/json"},
    MimeEntry{"map", "application/json"},
    MimeEntry{"txt", "text/plain; charset=utf-8"},
    MimeEntry{"xml", "application/xml"},
    MimeEntry{"svg", "image/svg+xml"},
    MimeEntry{"png", "image/png"},
    MimeEntry{"jpg", "image/jpeg"},
    MimeEntry{"jpeg", "image/jpeg"},
    MimeEntry{"gif", "image/gif"},
    MimeEntry{"webp", "image/webp"},
    MimeEntry{"avif", "image/avif"},
    MimeEntry{"ico", "image/x-icon"},
    MimeEntry{"woff", "font/woff"},
    MimeEntry{"woff2", "font/woff2"},
    MimeEntry{"ttf", "font/ttf"},
    MimeEntry{"otf", "font/otf"},
    MimeEntry{"wasm", "application/wasm"},
    MimeEntry{"mp3", "audio/mpeg"},
    MimeEntry{"wav", "audio/wav"},
    MimeEntry{"mp4", "video/mp4"},
    MimeEntry{"webm", "video/webm"},
};

// Index of the first byte after the opening tag `name`, or -1.
qsizetype after_tag(const QByteArray& lower, const QByteArray& name) {
  // Searches the lower-cased copy. The character after the name must be '>', whitespace or '/', so
  // "<header>" is not "head". For "<head lang=en>" it returns the index past the '>'.
  qsizetype from = 0;
  while (true) {
    const qsizetype at = lower.indexOf("<" + name, from);
    if (at < 0) return -1;
    const qsizetype next = at + 1 + name.size();
    if (next < lower.size()) {
      const char c = lower[next];
      if (c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/') {
        const qsizetype end = lower.indexOf('>', next);
        return end < 0 ? -1 : end + 1;
      }
    }
    // Resumes after a rejected match, so "<header><head>" finds the second tag.
    from = next;
  }
}

// Goes by the type mime_type_for gives, so .htm files count too.
bool is_html(std::string_view path) {
  return mime_type_for(path).startsWith("text/html");
}

}  // namespace

void register_asset_scheme() {
  QWebEngineUrlScheme scheme(kAssetScheme);
  // Host syntax gives each URL a host, which requestStarted and is_embedded_origin compare with
  // kAssetHost.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure: the page is a secure context. CORS: the page may fetch its own assets.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl content_url(const QString& url) {
  QUrl given(url);
  // Valid absolute URLs pass unchanged. Anything else is resolved against the asset root, so
  // "app/main.js" gets the asset scheme and host with path "/app/main.js".
  if (given.isValid() && !given.isRelative()) return given;
  QUrl base;
  base.setScheme(kAssetScheme);
  base.setHost(kAssetHost);
  base.setPath("/");
  return base.resolved(given);
}

bool is_embedded_origin(const QUrl& url) {
  // Only the exact origin counts: a port or user info makes it foreign.
  return url.scheme() == QLatin1String(kAssetScheme) && url.host() == QLatin1String(kAssetHost) &&
         url.port() == -1 && url.userInfo().isEmpty();
}

QByteArray mime_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    // Only the last name's extension counts, lower-cased, so "/v1.2/Main.JS" gives the JavaScript
    // entry; a name without a dot goes straight to the MIME database.
    QByteArray extension(name.data() + dot + 1, static_cast<qsizetype>(name.size() - dot - 1));
    extension = extension.toLower();
    for (const auto& entry : kMimeTable) {
      if (extension ==
          QByteArray(entry.extension.data(), static_cast<qsizetype>(entry.extension.size()))) {
        return entry.type;
      }
    }
  }
  const auto type = QMimeDatabase().mimeTypeForFile(
      QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
      QMimeDatabase::MatchExtension);
  // A default answer from the database means no match, so it falls back to octet-stream.
  if (type.isValid() && !type.isDefault()) return type.name().toUtf8();
  return "application/octet-stream";
}

QByteArray with_content_security_policy(const QByteArray& html) {
  const QByteArray meta = QByteArray("<meta http-equiv=\"Content-Security-Policy\" content=\"") +
                          kContentSecurityPolicy + "\">";
  // toLower maps each byte to one byte, so offsets found in the copy hold for the original.
  const QByteArray lower = html.toLower();
  qsizetype at = after_tag(lower, "head");
  if (at < 0) at = after_tag(lower, "html");
  if (at < 0) at = after_tag(lower, "!doctype");
  if (at < 0) at = 0;
  QByteArray out = html;
  out.insert(at, meta);
  return out;
}

AssetSchemeHandler::AssetSchemeHandler(QString root, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), root_(std::move(root)) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QLatin1String(kAssetHost) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // A path that climbs above the root, is relative or holds a NUL is answered as not found.
  const auto clean = asset_path(url.path().toStdString());
  if (!clean) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  const QString path = QString::fromStdString(*clean);
  // root_ is joined as text, so the clean path's leading slash separates it from the root.
  QFile file(root_ + path);
  if (QFileInfo(file).isDir() || !file.open(QIODevice::ReadOnly)) {
    platform::log::get(kTarget)->warn("asset not found: {}", path.toStdString());
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  const std::string name = path.toStdString();
  QByteArray body = file.readAll();
  if (is_html(name)) body = with_content_security_policy(body);
  // The job owns the buffer; the engine reads it until the job ends.
  auto* buffer = new QBuffer(job);
  buffer->setData(body);
  buffer->open(QIODevice::ReadOnly);
  job->reply(mime_type_for(name), buffer);
}

}  // namespace platform::qt
