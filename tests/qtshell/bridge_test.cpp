// The page side of the shell, end to end in the web view: invoke answers and
// rejections, event delivery, the asset table, and the origin check.
#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "platform/qt/asset_scheme.hpp"
#include "qtshell_harness.hpp"

namespace qtshell_test {
namespace {

using nlohmann::json;

// harness() is one process-wide instance whose invoke log is never cleared, so the log holds the
// calls of every earlier test too; waiting for the main page's "ready" keeps page_eval from racing
// the first load.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(wait_page_ready("main")) << "the main page never loaded"; }
};

TEST_F(BridgeTest, ShellIsDefinedBeforePageScriptsAndCannotBeReplaced) {
  // The main page's "ready" invoke must report "object" under "early", the type vorabayShell had
  // when the page sent it.
  bool early_seen = false;
  for (const auto& invoke : harness().invokes()) {
    if (invoke.command == "ready" && invoke.args.value("page", "") == "main") {
      EXPECT_EQ(invoke.args.value("early", ""), "object");
      early_seen = true;
    }
  }
  EXPECT_TRUE(early_seen);
  // The page tries to overwrite vorabayShell, and the try swallows any error that assignment
  // throws. The check passes only if invoke and listen are still functions afterwards.
  auto out = page_eval("main", R"(
    try { window.vorabayShell = {invoke: null}; } catch (e) {}
    return typeof window.vorabayShell.invoke + ' ' + typeof window.vorabayShell.listen;)");
  EXPECT_EQ(out, json({{"ok", "function function"}}));
}

// One invoke scenario: a trace name, the call text placed after "window.vorabayShell.", and the
// expected page_eval result, where "ok" holds a resolved value and "err" a rejection's text.
struct InvokeCase {
  const char* name;
  const char* call;
  json expected;
};

TEST_F(BridgeTest, InvokeResolvesWithTheAnswerOrRejectsWithItsText) {
  // The cases cover Unicode and quotes surviving the round trip, a missing argument arriving as an
  // empty object, array arguments kept as arrays, a handler error, a late answer, an answer
  // dropped unanswered, an unknown command and a command that is not a string.
  const InvokeCase cases[] = {
      {"echo of nested JSON",
       "invoke('echo', {a: 1, b: [true, null, 2.5], s: 'é ✓ \"q\"'})",
       {{"ok", {{"a", 1}, {"b", {true, nullptr, 2.5}}, {"s", "é ✓ \"q\""}}}}},
      {"no arguments", "invoke('echo')", {{"ok", json::object()}}},
      {"array arguments", "invoke('echo', [1, 'two'])", {{"ok", {1, "two"}}}},
      {"handler error", "invoke('fail', {text: 'boom'})", {{"err", "boom"}}},
      {"answer from a worker", "invoke('later', {n: 7})", {{"ok", {{"n", 7}}}}},
      {"dropped answer", "invoke('drop')", {{"err", "the invoke was dropped without an answer"}}},
      {"unknown command", "invoke('nope')", {{"err", "command nope not found"}}},
      {"command not a string", "invoke(42)", {{"err", "invoke: the command must be a string"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // page_eval turns a rejection into {"err": String(e)}, so an expected text such as "boom" with
    // no "Error: " prefix means the rejection value itself is a plain string.
    EXPECT_EQ(page_eval("main", std::string("return await window.vorabayShell.") + c.call + ";"),
              c.expected);
  }
}

TEST_F(BridgeTest, ConcurrentInvokesEachGetTheirOwnAnswer) {
  // Twenty-five calls alternate between 'echo' for even i and 'later' for odd i, so their answers
  // settle in mixed order. Promise.all keeps call order, so getting 0..24 back shows each answer
  // reached its own call.
  auto out = page_eval("main", R"(
    const calls = [];
    for (let i = 0; i < 25; i++) {
      calls.push(window.vorabayShell.invoke(i % 2 ? 'later' : 'echo', {i}));
    }
    const answers = await Promise.all(calls);
    return answers.map(a => a.i);)");
  json expected = json::array();
  for (int i = 0; i < 25; ++i) expected.push_back(i);
  EXPECT_EQ(out, json({{"ok", expected}}));
}

TEST_F(BridgeTest, EventsReachListenersUntilTheyUnlisten) {
  ASSERT_EQ(page_eval("main", R"(
    window.ticks = []; window.tocks = [];
    window.unlistenTick = await window.vorabayShell.listen('tick', p => ticks.push(p));
    await window.vorabayShell.listen('tock', p => tocks.push(p));
    return true;)"),
            json({{"ok", true}}));
  // The payload is raw JSON text and must come back as the same string, so the event data reaches
  // the listener unparsed.
  const std::string payload = R"({"callbackId":7,"data":"é ✓ \"x\""})";
  ASSERT_TRUE(harness().shell->emit_all("tick", payload));
  // 'tock' is sent after 'tick', and the page waits for it. Once tocks has an entry, the earlier
  // tick has had its chance, provided emits keep their order.
  ASSERT_TRUE(harness().shell->emit_all("tock", "1"));
  EXPECT_EQ(page_eval("main", R"(
    while (tocks.length < 1) await new Promise(r => setTimeout(r, 10));
    return ticks;)"),
            json({{"ok", {payload}}}));

  // After unlisten only the marker event arrives.
  ASSERT_EQ(page_eval("main", "window.unlistenTick(); return true;"), json({{"ok", true}}));
  // After unlisten, the "late" tick must not show up; the second tock is the fence that shows it
  // would have arrived by now.
  ASSERT_TRUE(harness().shell->emit_all("tick", "late"));
  ASSERT_TRUE(harness().shell->emit_all("tock", "2"));
  EXPECT_EQ(page_eval("main", R"(
    while (tocks.length < 2) await new Promise(r => setTimeout(r, 10));
    return {ticks, tocks};)"),
            json({{"ok", {{"ticks", {payload}}, {"tocks", {"1", "2"}}}}}));
}

TEST_F(BridgeTest, EventSentBeforeTheAnswerArrivesFirst) {
  // The 'emit' command sends the event before it answers, so the listener must already have run
  // when the invoke resolves; seen holds "first" with no extra wait.
  EXPECT_EQ(page_eval("main", R"(
    const seen = [];
    await window.vorabayShell.listen('ordered', p => seen.push(p));
    await window.vorabayShell.invoke('emit', {event: 'ordered', payload: 'first'});
    return seen;)"),
            json({{"ok", {"first"}}}));
}

TEST_F(BridgeTest, AssetTableServesByPathWithItsTypeAndRefusesUnknownPaths) {
  // XMLHttpRequest: the engine's fetch() does not take custom schemes.
  auto out = page_eval("main", R"(
    const get = (path) => new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      xhr.open('GET', path);
      xhr.onload = () => resolve({type: xhr.getResponseHeader('content-type'), body: xhr.responseText});
      xhr.onerror = () => resolve('refused');
      xhr.send();
    });
    const meta = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
    const json = await get('/data/info.json');
    return {js: (await get('/app.js')).type, css: (await get('/style.css')).type,
            json: json.type, info: JSON.parse(json.body), missing: await get('/missing.js'),
            policy: meta ? meta.content : null,
            styled: getComputedStyle(document.body).marginTop};)");
  // Asserting "ok" first turns a script error into one readable dump instead of a series of null
  // lookups.
  ASSERT_TRUE(out.contains("ok")) << out.dump();
  const auto& ok = out["ok"];
  EXPECT_EQ(ok["js"], "text/javascript; charset=utf-8");
  EXPECT_EQ(ok["css"], "text/css; charset=utf-8");
  EXPECT_EQ(ok["json"], "application/json");
  EXPECT_EQ(ok["info"], json({{"name", "nested"}, {"items", {1, 2, 3}}}));
  // A missing file fails the request, which the onerror branch maps to "refused"; an error status
  // would have reached onload instead.
  EXPECT_EQ(ok["missing"], "refused");
  // The served page must carry the policy meta tag with exactly the shared constant as its
  // content.
  EXPECT_EQ(ok["policy"], platform::qt::kContentSecurityPolicy);
  // The computed top margin checks that the page's stylesheet was applied, not merely fetched.
  EXPECT_EQ(ok["styled"], "0px");
}

TEST_F(BridgeTest, PageFetchAndModulesReachTheAssetTable) {
  // fetch with an absolute path, fetch with a relative Request, and a dynamic module import must
  // all reach the table. A missing file rejects with the engine's TypeError rather than resolving
  // with an error status.
  auto out = page_eval("main", R"(
    const info = await (await fetch('/data/info.json')).json();
    const type = (await fetch(new Request('app.js'))).headers.get('content-type');
    let missing;
    try { await fetch('/missing.js'); missing = 'served'; } catch (e) { missing = String(e); }
    const module = await import(new URL('/module.mjs', location.href).href);
    return {info, type, missing, loaded: window.moduleLoaded === true, answer: module.answer};)");
  EXPECT_EQ(out, json({{"ok",
                        {{"info", {{"name", "nested"}, {"items", {1, 2, 3}}}},
                         {"type", "text/javascript; charset=utf-8"},
                         {"missing", "TypeError: Failed to fetch"},
                         {"loaded", true},
                         {"answer", 42}}}}));
}

// An answer that comes after its page reloaded must not settle a call of
// the new document, even one with the same number.
TEST_F(BridgeTest, LateAnswerForAReloadedPageIsLost) {
  // clear_events empties only run and tray events; invokes from earlier tests stay, which is why
  // the holds below are counted over the whole log.
  harness().clear_events();
  platform::WindowConfig config;
  config.label = "reloading";
  config.url = "index.html?w=reloading";
  // A separate window keeps the reload away from the main page that the other tests use.
  ASSERT_TRUE(harness().shell->build_window(config));
  ASSERT_TRUE(wait_page_ready("reloading"));
  ASSERT_EQ(page_eval("reloading", "window.vorabayShell.invoke('hold'); return true;"),
            json({{"ok", true}}));
  // Waits until this page's 'hold' reached the native side, then takes the parked answer from the
  // harness.
  ASSERT_TRUE(harness().wait_until([] {
    int holds = 0;
    for (const auto& invoke : harness().invokes()) holds += invoke.command == "hold";
    return holds == 1;
  }));
  auto stale = harness().take_held();
  ASSERT_TRUE(stale);

  // Counts "ready" invokes from this page; the first came from the initial load, so a second one
  // marks the reloaded document.
  const auto ready_count = [] {
    int n = 0;
    for (const auto& invoke : harness().invokes()) {
      n += invoke.command == "ready" && invoke.args.value("page", "") == "reloading";
    }
    return n;
  };
  // The reload runs from a timer so this script can return its value before the document goes
  // away.
  ASSERT_EQ(page_eval("reloading", "setTimeout(() => location.reload(), 0); return true;"),
            json({{"ok", true}}));
  ASSERT_TRUE(harness().wait_until([&] { return ready_count() == 2; }));
  // wait_title also waits for readyState "complete", so the page_eval below runs in the new
  // document.
  ASSERT_TRUE(wait_title("reloading", "shell test page"));
  ASSERT_EQ(page_eval("reloading", R"(
    window.held = null;
    window.docEvents = [];
    await window.vorabayShell.listen('doc', p => docEvents.push(p));
    window.vorabayShell.invoke('hold').then(v => { window.held = v; });
    return true;)"),
            json({{"ok", true}}));
  ASSERT_TRUE(harness().wait_until([] {
    int holds = 0;
    for (const auto& invoke : harness().invokes()) holds += invoke.command == "hold";
    return holds == 2;
  }));
  auto fresh = harness().take_held();
  ASSERT_TRUE(fresh);
  (*stale)(json({{"from", "old page"}}));
  (*fresh)(json({{"from", "new page"}}));
  // stale was answered first; had it settled the new document's call, held would read "old page".
  EXPECT_EQ(page_eval("reloading", R"(
    while (window.held === null) await new Promise(r => setTimeout(r, 10));
    return window.held;)"),
            json({{"ok", {{"from", "new page"}}}}));

  // Events sent to a document reach that document only: the old one's never
  // reach the page that replaced it.
  std::vector<std::string> documents;
  // Each logged invoke carries the id of the document that sent it. The two ids must be non-empty
  // and different, or the emit_to checks below would prove nothing.
  for (const auto& invoke : harness().invokes()) {
    if (invoke.command == "hold") documents.push_back(invoke.document);
  }
  ASSERT_EQ(documents.size(), 2u);
  ASSERT_FALSE(documents[0].empty());
  ASSERT_NE(documents[0], documents[1]);
  ASSERT_TRUE(harness().shell->emit_to(documents[0], "doc", "for the old page"));
  ASSERT_TRUE(harness().shell->emit_to(documents[1], "doc", "for the new page"));
  ASSERT_TRUE(harness().shell->emit_all("doc", "for every page"));
  // docEvents must hold exactly the new page's event and the broadcast, in that order; the one
  // addressed to the old document never arrives.
  EXPECT_EQ(page_eval("reloading", R"(
    while (docEvents.length < 2) await new Promise(r => setTimeout(r, 10));
    return docEvents;)"),
            json({{"ok", {"for the new page", "for every page"}}}));
}

TEST_F(BridgeTest, EveryWindowOfTheOriginHearsEvents) {
  platform::WindowConfig second;
  second.label = "second";
  second.url = "index.html?w=second";
  ASSERT_TRUE(harness().shell->build_window(second));
  ASSERT_TRUE(wait_page_ready("second"));
  const std::string listen = R"(
    window.fanout = [];
    await window.vorabayShell.listen('fanout', p => fanout.push(p));
    return true;)";
  ASSERT_EQ(page_eval("main", listen), json({{"ok", true}}));
  ASSERT_EQ(page_eval("second", listen), json({{"ok", true}}));
  // emit_all must reach both windows of the embedded origin, main and second.
  ASSERT_TRUE(harness().shell->emit_all("fanout", "both"));
  const std::string wait = R"(
    while (fanout.length < 1) await new Promise(r => setTimeout(r, 10));
    return fanout;)";
  EXPECT_EQ(page_eval("main", wait), json({{"ok", {"both"}}}));
  EXPECT_EQ(page_eval("second", wait), json({{"ok", {"both"}}}));
}

// A page of another origin in a shell window: no vorabayShell, and even a
// hand-made channel over the raw transport reaches neither the invoke
// handler nor the events.
TEST_F(BridgeTest, PageOfAnotherOriginGetsNoBridge) {
  platform::WindowConfig foreign;
  foreign.label = "foreign";
  // A data: URL is one of the origins is_embedded_origin refuses.
  foreign.url = "data:text/html,<!doctype html><title>foreign</title><p>elsewhere</p>";
  ASSERT_TRUE(harness().shell->build_window(foreign));
  ASSERT_TRUE(wait_title("foreign", "foreign"));
  ASSERT_EQ(page_eval("main", R"(
    window.markers = [];
    await window.vorabayShell.listen('marker', p => markers.push(p));
    return true;)"),
            json({{"ok", true}}));

  // Qt's own qwebchannel.js is read from the Qt resource system so the foreign page can build a
  // channel by hand.
  QFile file(":/qtwebchannel/qwebchannel.js");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string channel_js = file.readAll().toStdString();

  // The script records whether vorabayShell and the raw transport exist, then calls invoke
  // directly with call id "1"; a three-second timer resolves "no answer" if nothing comes back.
  auto out = page_eval("foreign", channel_js + R"(
    const report = {shell: typeof window.vorabayShell};
    if (typeof qt === 'undefined' || !qt.webChannelTransport) { report.transport = false; return report; }
    report.transport = true;
    window.foreignEvents = [];
    report.answer = await new Promise((resolve) => {
      new QWebChannel(qt.webChannelTransport, (channel) => {
        const bridge = channel.objects.vorabayBridge;
        bridge.emitted.connect((name, payload) => foreignEvents.push(name));
        bridge.answered.connect((id, ok, value) => resolve({id, ok, value}));
        bridge.invoke('1', 'probe-from-foreign', '{}');
      });
      setTimeout(() => resolve('no answer'), 3000);
    });
    return report;)");
  ASSERT_TRUE(out.contains("ok")) << out.dump();
  EXPECT_EQ(out["ok"]["shell"], "undefined");
  // The raw transport is there in every page; the native side must refuse it.
  ASSERT_EQ(out["ok"]["transport"], true);
  EXPECT_EQ(out["ok"]["answer"],
            json({{"id", "1"}, {"ok", false}, {"value", "invoke is not allowed for this page"}}));
  // "secret" must not reach the foreign page; "marker" is sent after it as a fence.
  ASSERT_TRUE(harness().shell->emit_all("secret", "data"));
  ASSERT_TRUE(harness().shell->emit_all("marker", "m"));
  // The embedded page has seen the marker, so the foreign one had its chance too.
  ASSERT_EQ(page_eval("main", R"(
    while (markers.length < 1) await new Promise(r => setTimeout(r, 10));
    return true;)"),
            json({{"ok", true}}));
  EXPECT_EQ(page_eval("foreign", "return window.foreignEvents;"), json({{"ok", json::array()}}));
  // The probe must never reach the invoke handler, so no logged invoke may carry its command.
  for (const auto& invoke : harness().invokes()) EXPECT_NE(invoke.command, "probe-from-foreign");
}

// A site of another origin on 127.0.0.1: every request gets one small page.
class ForeignSite {
 public:
  // Binding port 0 lets the system pick a free port, which url() reads back through
  // local_endpoint.
  ForeignSite() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    // The server thread handles one connection at a time with blocking calls; each socket closes
    // when it leaves scope at the end of its loop turn.
    thread_ = std::thread([this] {
      for (;;) {
        boost::asio::ip::tcp::socket s(io_);
        boost::system::error_code ec;
        acceptor_.accept(s, ec);
        // stop_ is checked after accept, so the destructor's own connection only wakes the thread
        // to exit.
        if (ec || stop_) return;
        std::string head;
        // Reads up to the blank line that ends the request head, then ignores its content and any
        // read error; every request gets the same page.
        boost::asio::read_until(s, boost::asio::dynamic_buffer(head), "\r\n\r\n", ec);
        const std::string body = "<!doctype html><title>foreign site</title><p>elsewhere</p>";
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        // Content-Length together with Connection: close tells the client where the body ends.
        boost::asio::write(s, boost::asio::buffer(reply), ec);
      }
    });
  }
  // accept blocks, so the destructor sets stop_ and then connects to its own port to wake the
  // thread before joining it.
  ~ForeignSite() {
    stop_ = true;
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  // Atomic because the test thread writes it while the server thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Waits for the next "hold" invoke and hands over its answer and document.
std::pair<platform::InvokeAnswer, std::string> next_held(std::size_t holds_before) {
  std::string document;
  // holds_before is the number of "hold" invokes already seen. The wait ends once there are more,
  // and document keeps the id of the last hold past that count.
  EXPECT_TRUE(harness().wait_until([&] {
    std::size_t holds = 0;
    for (const auto& invoke : harness().invokes()) {
      if (invoke.command != "hold") continue;
      if (++holds > holds_before) document = invoke.document;
    }
    return holds > holds_before;
  }));
  // take_held pops the oldest parked answer, so the answer pairs with this hold only if every
  // earlier parked answer was already taken.
  auto answer = harness().take_held();
  EXPECT_TRUE(answer);
  // On a timeout a default answer is returned so the caller's structured binding still works; the
  // failed EXPECT already marks the test.
  return {answer ? *answer : platform::InvokeAnswer{}, document};
}

// Taken before each call so next_held can wait for exactly one more hold.
std::size_t holds_so_far() {
  std::size_t holds = 0;
  for (const auto& invoke : harness().invokes()) holds += invoke.command == "hold";
  return holds;
}

// A call still running when its page goes to another origin: its answer,
// its progress and its callback stay with the document that asked. The page
// that came instead gets none of them, even over a channel it builds itself
// on the raw transport. A move within the document (its fragment) ends
// nothing.
TEST_F(BridgeTest, ACallsAnswerReachesOnlyTheDocumentAndOriginThatMadeIt) {
  ForeignSite site;
  platform::WindowConfig config;
  config.label = "hopping";
  config.url = "index.html?w=hopping";
  ASSERT_TRUE(harness().shell->build_window(config));
  ASSERT_TRUE(wait_page_ready("hopping"));

  const auto first = holds_so_far();
  ASSERT_EQ(page_eval("hopping", R"(
    window.kept = null;
    window.vorabayShell.invoke('hold').then(v => { window.kept = v; });
    return true;)"),
            json({{"ok", true}}));
  auto [kept, kept_document] = next_held(first);
  // Changing only the hash keeps the same document, so the answer to the call made before it must
  // still arrive.
  ASSERT_EQ(page_eval("hopping", "location.hash = '#elsewhere'; return location.hash;"),
            json({{"ok", "#elsewhere"}}));
  kept(json({{"still", "here"}}));
  EXPECT_EQ(page_eval("hopping", R"(
    while (window.kept === null) await new Promise(r => setTimeout(r, 10));
    return window.kept;)"),
            json({{"ok", {{"still", "here"}}}}));

  const auto before = holds_so_far();
  ASSERT_EQ(page_eval("hopping", "window.vorabayShell.invoke('hold'); return true;"),
            json({{"ok", true}}));
  auto [stale, document] = next_held(before);
  ASSERT_FALSE(document.empty());
  // The move runs from a timer so the script can return before the document is replaced.
  ASSERT_EQ(page_eval("hopping", "setTimeout(() => { location.href = '" + site.url() +
                                     "'; }, 0); return true;"),
            json({{"ok", true}}));
  // The title shows the foreign site has replaced, in the same window, the document that made the
  // stale call.
  ASSERT_TRUE(wait_title("hopping", "foreign site"));

  QFile file(":/qtwebchannel/qwebchannel.js");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The foreign page builds its own channel and subscribes to answered and emitted; anything it
  // receives is pushed to got.
  const auto listening = page_eval("hopping", file.readAll().toStdString() + R"(
    if (typeof qt === 'undefined' || !qt.webChannelTransport) return 'no transport';
    window.got = [];
    await new Promise((resolve) => {
      new QWebChannel(qt.webChannelTransport, (channel) => {
        const bridge = channel.objects.vorabayBridge;
        bridge.answered.connect((id, ok, value) => got.push(['answer', id, value]));
        bridge.emitted.connect((name, payload, target) => got.push(['event', name, payload]));
        resolve();
      });
    });
    return 'listening';)");
  ASSERT_EQ(listening, json({{"ok", "listening"}}));

  ASSERT_EQ(page_eval("main", R"(
    window.markers = [];
    await window.vorabayShell.listen('marker', p => markers.push(p));
    return true;)"),
            json({{"ok", true}}));
  // The stale answer, then progress and callback events addressed to the old document, are all
  // sent before the marker fence.
  stale(json::array({{{"id", 1}, {"secret", "row of the old page"}}}));
  ASSERT_TRUE(harness().shell->emit_to(document, "js_progress", R"({"callbackId":1})"));
  ASSERT_TRUE(harness().shell->emit_to(document, "js_callback", R"({"callbackId":1,"data":2})"));
  ASSERT_TRUE(harness().shell->emit_all("marker", "m"));
  // The embedded page has seen what came after, so the foreign one had its
  // chance at everything before it.
  ASSERT_EQ(page_eval("main", R"(
    while (markers.length < 1) await new Promise(r => setTimeout(r, 10));
    return true;)"),
            json({{"ok", true}}));
  // The foreign page waits another 300 ms, and got must still be empty.
  EXPECT_EQ(page_eval("hopping", R"(
    await new Promise(r => setTimeout(r, 300));
    return window.got;)"),
            json({{"ok", json::array()}}));
}

}  // namespace
}  // namespace qtshell_test
