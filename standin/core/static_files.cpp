/*
 * Maps a "/ui/" request onto a file under the configured UI directory and returns the whole file
 * as an HTTP response. serve_ui joins the decoded segments onto the root and canonicalizes both
 * root and result, so symlinks and dot entries are resolved. It then uses inside to reject
 * anything that lands outside the root. A directory redirects until the path ends in a slash, then
 * serves its index.html. Every failure, including a missing root, becomes the same plain 404, and
 * the Content-Type comes from the file's extension.
 */
#include "standin/core/static_files.hpp"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <fstream>
#include <map>
#include <sstream>

namespace standin::core {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

namespace {

using Response = http::response<http::string_body>;

std::string content_type(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  // Lookup uses the last extension and is case-sensitive: "app.min.js" gives ".js", while
  // "LOGO.PNG" and a name with no extension fall back to application/octet-stream.
  auto it = types.find(file.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

Response not_found(unsigned version) {
  Response res(http::status::not_found, version);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = "404 page not found\n";
  return res;
}

Response redirect(const std::string& location, unsigned version) {
  Response res(http::status::moved_permanently, version);
  res.set(http::field::location, location);
  return res;
}

// Compares path components rather than text, so root "/srv/ui" holds "/srv/ui/a.js" but not
// "/srv/uix/a.js", and the root itself counts as inside. Both paths must already be canonical for
// the comparison to hold.
bool inside(const fs::path& root, const fs::path& file) {
  auto r = root.begin();
  auto f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (f == file.end() || *r != *f) return false;
  }
  return true;
}

}  // namespace

Response serve_ui(const std::optional<fs::path>& root, const std::vector<std::string>& segments,
                  const std::string& request_path, unsigned version) {
  if (!root) return not_found(version);
  fs::path file = *root;
  for (const auto& segment : segments) {
    // Decoded segments may hold what a path must not: refuse, never resolve.
    if (segment == ".." || segment == "." || segment.find('/') != std::string::npos ||
        segment.find('\\') != std::string::npos || segment.find('\0') != std::string::npos) {
      return not_found(version);
    }
    // An empty segment, as from a trailing slash or "//", adds nothing, so "/ui/app/" resolves to
    // the app directory itself.
    if (!segment.empty()) file /= segment;
  }
  std::error_code ec;
  // Canonicalizing fails when the path does not exist, so a missing root or missing file ends here
  // as a 404.
  const fs::path real_root = fs::canonical(*root, ec);
  if (ec) return not_found(version);
  fs::path real = fs::canonical(file, ec);
  if (ec || !inside(real_root, real)) return not_found(version);
  if (fs::is_directory(real, ec)) {
    // A directory asked for without a trailing slash answers 301 to the same path plus "/", e.g.
    // "/ui/app" to "/ui/app/"; only the slashed form reaches index.html.
    if (!request_path.ends_with('/')) return redirect(request_path + "/", version);
    real /= "index.html";
    if (!fs::is_regular_file(real, ec)) return not_found(version);
  } else if (!fs::is_regular_file(real, ec)) {
    return not_found(version);
  }
  // The whole file is read into memory as the body, and the type comes from the final path, so a
  // directory's index.html goes out as text/html.
  std::ifstream in(real, std::ios::binary);
  if (!in) return not_found(version);
  std::stringstream body;
  body << in.rdbuf();
  Response res(http::status::ok, version);
  res.set(http::field::content_type, content_type(real));
  res.body() = body.str();
  return res;
}

}  // namespace standin::core
