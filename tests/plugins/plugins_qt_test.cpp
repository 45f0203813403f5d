// Page commands of the plug-ins through the web view's bridge: the same
// routing as the headless shell, events back to the page's listeners.
#include "plugins_qt.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "../qtshell/qtshell_harness.hpp"

namespace plugins_qt {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using nlohmann::json;
using qtshell_test::page_eval;

bool accepts(uint16_t port) {
  net::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({net::ip::make_address_v4("127.0.0.1"), port}, ec);
  return !ec;
}

// Sends one HTTP/1.1 GET and returns only the status. Every socket error becomes a failed Result
// carrying its message.
platform::Result<unsigned> http_get(uint16_t port, const std::string& target) {
  net::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({net::ip::make_address_v4("127.0.0.1"), port}, ec);
  if (ec) return platform::fail(ec.message());
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  http::write(socket, req, ec);
  if (ec) return platform::fail(ec.message());
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res, ec);
  if (ec) return platform::fail(ec.message());
  return res.result_int();
}

namespace {

class PluginsInThePage : public ::testing::Test {
 protected:
  // Every test first waits for the main page, because the scripts below call the page's shell
  // object.
  void SetUp() override {
    ASSERT_TRUE(qtshell_test::wait_page_ready("main")) << "the main page never loaded";
  }
};

TEST_F(PluginsInThePage, SqlCommandsReachTheirPluginAndOthersTheApplication) {
  // The script runs in the page and its return value comes back wrapped as {"ok": ...}. Rejected
  // calls are caught in the script and turned into text, so one failure cannot hide the results
  // after it.
  auto out = page_eval("main", R"(
    const shell = window.vorabayShell;
    const out = {};
    out.loaded = await shell.invoke('sql.load', {db: 'page.db'});
    await shell.invoke('sql.execute', {db: 'page.db', sql: 'CREATE TABLE t (name TEXT, n)'});
    out.inserted = await shell.invoke('sql.execute',
        {db: 'page.db', sql: 'INSERT INTO t VALUES (?, ?)', values: ["it's; DROP TABLE t", 3]});
    out.rows = await shell.invoke('sql.select', {db: 'page.db', sql: 'SELECT * FROM t'});
    out.refused = await shell.invoke('sql.load', {db: '../page.db'}).catch(e => 'err: ' + e);
    out.unknown = await shell.invoke('sql.nothing').catch(e => 'err: ' + e);
    out.app = await shell.invoke('js_interface', {wrapper: '{}'});
    return out;)");
  // The sql commands reach the plug-in: the bound text keeps its quote and semicolon as data, and
  // a name leaving the data directory is refused. An unknown sql verb gets not found, and an
  // unprefixed command reaches the application handler set in main.
  EXPECT_EQ(out, json::parse(R"({"ok": {
    "loaded": "page.db",
    "inserted": {"rowsAffected": 1, "lastInsertId": 1},
    "rows": [{"name": "it's; DROP TABLE t", "n": 3}],
    "refused": "err: sql.load: the database name must stay inside the data directory: ../page.db",
    "unknown": "err: command sql.nothing not found",
    "app": {"app": "js_interface"}}})"));
}

TEST_F(PluginsInThePage, ARedirectReachesThePagesListener) {
  // listen is awaited before oauth.start, so the page's listener is in place before any redirect
  // can fire.
  auto started = page_eval("main", R"(
    window.redirects = [];
    await window.vorabayShell.listen('oauth://redirect', p => window.redirects.push(p));
    return await window.vorabayShell.invoke('oauth.start', {});)");
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const auto port = started["ok"].get<uint16_t>();
  auto status = http_get(port, "/done?code=abc&state=s1");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 200u);
  // Polls in the page up to 200 times at 25 ms each (about 5 s). The payloads arrive as JSON text
  // and are parsed before they are returned.
  auto seen = page_eval("main", R"(
    for (let i = 0; i < 200 && window.redirects.length === 0; i++) {
      await new Promise(r => setTimeout(r, 25));
    }
    return window.redirects.map(p => JSON.parse(p));)");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/done?code=abc&state=s1";
  EXPECT_EQ(seen, (json{{"ok", json::array({{{"port", port}, {"url", url}}})}}));
  // Left open: the end of the loop closes it.
  open_port = port;
}

}  // namespace
}  // namespace plugins_qt
