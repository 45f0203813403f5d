#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>
#include <string_view>

namespace platform::qt {

// The embedded web content is served as vorabay://localhost/<path>.
inline constexpr const char* kAssetScheme = "vorabay";
inline constexpr const char* kAssetHost = "localhost";
// Where the build puts the asset table of the web application.
inline constexpr const char* kEmbeddedAssetRoot = ":/vorabay/web";

// The page's content security policy: any source, inline scripts and
// styles, data: addresses, images from the embedded scheme too.
inline constexpr const char* kContentSecurityPolicy =
    "default-src * 'unsafe-inline' data:; img-src * data: vorabay:";

// Must run before the QApplication exists.
void register_asset_scheme();

// vorabay://localhost/ + path; absolute URLs are taken as they stand.
QUrl content_url(const QString& url);

// True for pages of the embedded origin only.
bool is_embedded_origin(const QUrl& url);

// The Content-Type of a served path, charset included for text.
QByteArray mime_type_for(std::string_view path);

// Puts the policy into an HTML document as its first head element.
QByteArray with_content_security_policy(const QByteArray& html);

// Serves the asset table below root (a Qt resource folder) by path;
// unknown paths fail as not found.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  AssetSchemeHandler(QString root, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  QString root_;
};

}  // namespace platform::qt
