// The embedded asset table and the pieces of serving it, without a display.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QResource>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/qt/accelerator.hpp"
#include "platform/qt/asset_path.hpp"
#include "platform/qt/asset_scheme.hpp"

namespace platform::qt {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so the comparison with the asset is byte for byte with no
// newline translation.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every file of the folder is in the table under the root, byte for byte.
void expect_table_matches(const fs::path& folder, const QString& root) {
  // The count guards against a pass that compared nothing: an empty folder would otherwise satisfy
  // every check in the loop.
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // generic_string gives forward slashes on every platform, matching the "/"-joined resource
    // path built below; for example "data/info.json" becomes root + "/data/info.json".
    const auto relative = fs::relative(entry.path(), folder).generic_string();
    SCOPED_TRACE(relative);
    QFile asset(root + "/" + QString::fromStdString(relative));
    // A fatal failure here returns from this helper only, so one missing asset ends the walk while
    // the calling test carries on.
    ASSERT_TRUE(asset.open(QIODevice::ReadOnly));
    EXPECT_EQ(asset.readAll().toStdString(), read_file(entry.path()));
  }
  EXPECT_GT(files, 0);
}

TEST(AssetTableTest, HoldsEveryFileOfTheWebDistFolder) {
  // The built web folder, whose path comes in as a compile-time definition, must match the table
  // under the embedded root.
  expect_table_matches(VORABAY_WEB_DIST, kEmbeddedAssetRoot);
}

TEST(AssetTableTest, HoldsTheTestPageCompressed) {
  const fs::path folder = fs::path(VORABAY_SOURCE_DIR) / "tests/qtshell/web";
  // The test page folder lives under its own root ":/vorabay/test_web", apart from the embedded
  // root checked above.
  expect_table_matches(folder, ":/vorabay/test_web");
  QResource script(":/vorabay/test_web/app.js");
  ASSERT_TRUE(script.isValid());
  // size() reports the stored bytes and uncompressedSize() the original length, so a smaller
  // stored size shows the compression took effect and was not just flagged.
  EXPECT_NE(script.compressionAlgorithm(), QResource::NoCompression);
  EXPECT_LT(script.size(), script.uncompressedSize());
  EXPECT_FALSE(QFile::exists(":/vorabay/test_web/missing.js"));
}

TEST(AssetSchemeTest, MimeTypesByExtension) {
  // The cases show that only the last extension counts, that case is ignored (".CSS", ".PNG"), and
  // that a dot in a directory name ("/dir.v1/file") is not an extension, so such paths fall back
  // to application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/app.4f2a.js", "text/javascript; charset=utf-8"},
      {"/assets/worker.mjs", "text/javascript; charset=utf-8"},
      {"/assets/app.CSS", "text/css; charset=utf-8"},
      {"/data.json", "application/json"},
      {"/img/logo.svg", "image/svg+xml"},
      {"/img/flag.PNG", "image/png"},
      {"/img/photo.jpeg", "image/jpeg"},
      {"/img/anim.webp", "image/webp"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/core.wasm", "application/wasm"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.v1/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    EXPECT_EQ(mime_type_for(path).toStdString(), type) << path;
  }
}

TEST(AssetSchemeTest, PolicyGoesFirstIntoTheHead) {
  // The expected tag is built from the same policy constant, so this test checks where the tag
  // goes, not the policy's text.
  const std::string meta = std::string("<meta http-equiv=\"Content-Security-Policy\" content=\"") +
                           kContentSecurityPolicy + "\">";
  // The meta tag goes right after the opening head tag, matched without regard to case and with
  // attributes allowed. "<header>" is not taken for "<head>", so there the tag follows "<html>".
  // With no html tag it follows the doctype, and with none of these it goes at the very start.
  const std::pair<std::string, std::string> cases[] = {
      {"<!doctype html><html><HEAD lang=x><title>t</title></head></html>",
       "<!doctype html><html><HEAD lang=x>" + meta + "<title>t</title></head></html>"},
      {"<!DOCTYPE html><html><header></header></html>",
       "<!DOCTYPE html><html>" + meta + "<header></header></html>"},
      {"<!doctype html><p>bare</p>", "<!doctype html>" + meta + "<p>bare</p>"},
      {"<p>fragment</p>", meta + "<p>fragment</p>"},
  };
  for (const auto& [html, expected] : cases) {
    EXPECT_EQ(with_content_security_policy(QByteArray::fromStdString(html)).toStdString(),
              expected);
  }
}

TEST(AssetSchemeTest, ContentUrlsAndTheEmbeddedOrigin) {
  EXPECT_EQ(content_url("index.html").toString(), "vorabay://localhost/index.html");
  EXPECT_EQ(content_url("index.html?w=a").toString(), "vorabay://localhost/index.html?w=a");
  EXPECT_EQ(content_url("http://127.0.0.1:8080/x").toString(), "http://127.0.0.1:8080/x");
  EXPECT_TRUE(is_embedded_origin(QUrl("vorabay://localhost/index.html")));
  // The origin must match exactly: another host, an explicit port, user info, another scheme, a
  // data URL or about:blank are all refused.
  for (const char* other :
       {"vorabay://evil/index.html", "vorabay://localhost:81/", "vorabay://user@localhost/",
        "http://localhost/index.html", "data:text/html,x", "about:blank"}) {
    EXPECT_FALSE(is_embedded_origin(QUrl(other))) << other;
  }
}

// A request path names a file below the asset root or nothing.
TEST(AssetSchemeTest, RequestPathsStayBelowTheRoot) {
  using namespace std::string_literals;
  // Traced: "/data/../style.css" cancels "data" against "..", giving "/style.css". "/a/.." empties
  // to the root, which maps to "/index.html". "/a/../../x" climbs above the root and gives
  // nullopt. The "s" suffix keeps the NUL inside the std::string instead of ending the literal
  // there. "..." and "..a" are ordinary names.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"//", "/index.html"},
      {"/app.js", "/app.js"},
      {"/data//a/./b.json", "/data/a/b.json"},
      {"/data/", "/data"},
      {"/data/../style.css", "/style.css"},
      {"/a/b/../../index.html", "/index.html"},
      {"/a/..", "/index.html"},
      {"/..", std::nullopt},
      {"/../Resources/x", std::nullopt},
      {"/a/../../x", std::nullopt},
      {"/a/./../..", std::nullopt},
      {"app.js", std::nullopt},
      {"/app\0.js"s, std::nullopt},
      {"/...", "/..."},
      {"/..a/b", "/..a/b"},
  };
  for (const auto& [given, want] : cases) EXPECT_EQ(asset_path(given), want) << given;
}

TEST(AcceleratorTest, AcceleratorTexts) {
  // Cmd or Control aliases become Ctrl, Super becomes Meta, Plus becomes "+", Escape becomes Esc,
  // and a lowercase key letter is upper-cased. Each expected text is the portable-text form.
  const std::pair<const char*, const char*> valid[] = {
      {"CmdOrControl+Q", "Ctrl+Q"}, {"CommandOrControl+Shift+r", "Ctrl+Shift+R"},
      {"Alt+F4", "Alt+F4"},         {"Super+Space", "Meta+Space"},
      {"CmdOrCtrl+Plus", "Ctrl++"}, {"Escape", "Esc"},
  };
  for (const auto& [text, keys] : valid) {
    auto parsed = parse_accelerator(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->toString(QKeySequence::PortableText).toStdString(), keys) << text;
  }
  // Failures come back as an error value, not an exception, with the input echoed after "invalid
  // accelerator: ". Empty text, a trailing or lone "+", an unknown modifier and an unknown key
  // name all fail.
  for (const char* text : {"", "CmdOrControl+", "Hyper+Q", "Ctrl+NotAKey", "+"}) {
    auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), std::string("invalid accelerator: ") + text);
  }
}

}  // namespace
}  // namespace platform::qt
