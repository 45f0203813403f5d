// The three transfer methods as the page reaches them: bad input is answered
// at once with no progress, and a transfer sends "js_progress" events before
// its "js_callback".

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <future>
#include <optional>
#include <thread>

#include "bridge_harness.hpp"
#include "core/http/download.hpp"
#include "http_env.hpp"
#include "hybrid/registry.hpp"
#include "test_server.hpp"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixture on the bridge harness. Each test sends page calls through js_interface and checks the
// events the bridge records, in the order they arrived.
class HttpMethods : public test::Bridge {
 protected:
  void SetUp() override {
    test::Bridge::SetUp();
    // Runs after the base fixture's own setup, so the names are registered before any test of this
    // fixture sends a call.
    app::hybrid::register_bridge_names();
  }

  // The page's call with `param` (absent when null); its one event.
  std::string call_once(int id, const std::string& name, const json& param) {
    // A null param leaves out the "param" key entirely, which is how the "get: None" case is
    // produced. Any other value, a JSON text included, is sent as it stands.
    json wrapper = {{"callbackId", id}, {"name", name}};
    if (!param.is_null()) wrapper["param"] = param;
    // The count is taken before sending, so the one new event is found by its index. If none
    // arrives within the wait, the result is an empty string and the matchers below fail.
    const auto before = events().size();
    EXPECT_TRUE(js_interface(wrapper.dump()));
    auto seen = wait_for_events(before + 1);
    return seen.size() > before ? seen[before] : "";
  }
};

// The callback text is built through json so the error text is escaped exactly as the bridge
// escapes it.
std::string error_event(int id, const std::string& text) {
  return "js_callback " + json({{"callbackId", id}, {"error", text}}).dump();
}

// Each of the nine cases runs against all three methods, 27 calls with ids 101 to 127. Each call
// must be answered with an error callback at once.
TEST_F(HttpMethods, BadInputIsAnsweredAtOnceWithoutProgress) {
  const std::string names[] = {"native::core::http::download", "native::core::http::uploadOSS",
                               "native::core::http::uploadServer"};
  struct Case {
    json param;
    std::string error_part;
  } cases[] = {
      {nullptr, "Wrong param type. Expect: String, get: None"},
      {12, "Wrong param type. Expect: String, get: Number(12.0)"},
      {true, "Wrong param type. Expect: String, get: Boolean(true)"},
      {"not json", "syntax error"},
      {"42", "invalid type"},
      {R"("a text")", "invalid type"},
      {R"({"path":"/tmp/x"})", "missing field `url`"},
      {R"({"url":null,"path":"/tmp/x","token":"t","key":"k","fileName":"f","contentType":"c"})",
       "invalid type: null, expected a string"},
      {R"({"url":"http://127.0.0.1:1/","url":"http://127.0.0.1:1/","path":"/tmp/x"})",
       "duplicate field `url`"},
  };
  int id = 100;
  for (const auto& name : names) {
    for (const auto& c : cases) {
      ++id;
      const auto event = call_once(id, name, c.param);
      EXPECT_THAT(event,
                  StartsWith("js_callback {\"callbackId\":" + std::to_string(id) + ",\"error\":"))
          << name << " " << c.param;
      // The expected part is dumped as JSON and its outer quotes are cut off, so it matches the
      // text as it appears escaped inside the event. For example, "duplicate field `url`" dumps
      // with quotes, and substr(1, 21) gives back the bare text.
      EXPECT_THAT(event, HasSubstr(json(c.error_part).dump().substr(1, c.error_part.size())))
          << name << " " << c.param;
    }
  }
  // Checked once after all 27 calls: no progress event may appear for any of them.
  for (const auto& e : events()) EXPECT_THAT(e, ::testing::Not(StartsWith("js_progress")));
}

// A 5-byte body gives exactly three events in order: progress at 0 of 5, progress at 5 of 5, then
// the callback whose data is the body's digest.
TEST_F(HttpMethods, ADownloadReportsProgressAndThenItsDigest) {
  http_test::TestServer server(
      http_test::response("HTTP/1.1 200 OK", {"Content-Length: 5"}, "hello"));
  // The process id in the name keeps parallel test processes from sharing one target file.
  const auto target = std::filesystem::temp_directory_path() /
                      ("http-bridge-" + std::to_string(::getpid()) + ".txt");
  const json params = {{"url", server.url("/hello")}, {"path", target.string()}};
  ASSERT_TRUE(js_interface(
      json({{"callbackId", 7}, {"name", "native::core::http::download"}, {"param", params.dump()}})
          .dump()));
  const auto seen = wait_for_events(3);
  // The file is removed before the expectations, so a failed check does not leave it behind.
  std::filesystem::remove(target);
  const std::string digest = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  EXPECT_THAT(seen, ::testing::ElementsAre(
                        R"(js_progress {"callbackId":7,"progress":"{\"loaded\":0,\"total\":5}"})",
                        R"(js_progress {"callbackId":7,"progress":"{\"loaded\":5,\"total\":5}"})",
                        "js_callback {\"callbackId\":7,\"data\":\"" + digest + "\"}"));
}

TEST_F(HttpMethods, AFailedUploadIsTheCallsError) {
  http_test::TestServer server(
      http_test::response("HTTP/1.1 403 Forbidden", {"Content-Length: 6"}, "denied"));
  // /proc/self/cmdline is a file every process can read, so the upload gets far enough to reach
  // the server's 403.
  const json params = {{"url", server.url("/up")},
                       {"path", "/proc/self/cmdline"},
                       {"fileName", "n"},
                       {"contentType", "text/plain"}};
  ASSERT_TRUE(js_interface(json({{"callbackId", 9},
                                 {"name", "native::core::http::uploadServer"},
                                 {"param", params.dump()}})
                               .dump()));
  // The number of progress events before the answer is not fixed, so only the last event is
  // checked. On a 403, the call's error is the reply body, "denied".
  auto seen = wait_for_events(3);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), error_event(9, "denied"));
}

// What the page saw of one call: its progress records, then its answer.
struct CallEvents {
  std::vector<std::string> progress;
  std::optional<json> answer;
  // Counts progress records that arrive after the answer; the test below requires it to stay zero.
  std::size_t progress_after_answer = 0;
};

// Splits each event at its first space into a name and a JSON payload, and keeps only those with
// this callback id. json::parse throws if a payload is not JSON.
CallEvents events_of(const std::vector<std::string>& events, int id) {
  CallEvents out;
  for (const auto& e : events) {
    const auto space = e.find(' ');
    const std::string name = e.substr(0, space);
    const auto payload = json::parse(e.substr(space + 1));
    if (payload.value("callbackId", -1) != id) continue;
    if (name == "js_callback") {
      out.answer = payload;
    } else if (name == "js_progress") {
      if (out.answer) ++out.progress_after_answer;
      out.progress.push_back(payload.value("progress", ""));
    }
  }
  return out;
}

// Bytes of the request read and thrown away, at most `bytes`.
void read_some(int fd, std::size_t bytes) {
  char sink[16384];
  for (std::size_t got = 0; got < bytes;) {
    // The read size is capped by what is still owed, so no more than `bytes` are ever taken. A
    // zero or negative result (peer closed, or error) ends the loop early.
    const ssize_t n = ::recv(fd, sink, std::min(sizeof sink, bytes - got), 0);
    if (n <= 0) return;
    got += static_cast<std::size_t>(n);
  }
}

TEST_F(HttpMethods, NoProgressFollowsTheErrorOfAnUploadStoppedPartWay) {
  http_test::TempDir dir;
  const auto file = dir / "big.bin";
  // Far more than is read ahead and in flight when the server stops.
  http_test::write_file(file, http_test::random_bytes(32 << 20));
  // Reads 256 KiB and returns. Closing with request bytes still unread makes the connection reset
  // in the middle of the upload.
  const http_test::TestServer::Raw cut = [](int fd) {
    read_some(fd, 256 << 10);
    // Closed with the rest unread: the connection is reset.
  };
  // Reads 256 KiB, answers 413, and closes only its own sending side. It then keeps reading so the
  // client can go on sending.
  const http_test::TestServer::Raw early_answer = [](int fd) {
    read_some(fd, 256 << 10);
    const std::string answer =
        http_test::response("HTTP/1.1 413 Payload Too Large", {"Content-Length: 0"}, "");
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // 64 MiB is more than the 32 MiB file, so the rest of the upload is drained rather than
    // refused.
    read_some(fd, std::size_t{64} << 20);
  };
  struct Case {
    const char* method;
    const http_test::TestServer::Raw* serve;
    // Only the early 413 answer has a fixed error text; for a cut connection any error is
    // accepted.
    std::optional<std::string> error;
  } cases[] = {
      {"native::core::http::uploadServer", &cut, std::nullopt},
      {"native::core::http::uploadOSS", &cut, std::nullopt},
      {"native::core::http::uploadServer", &early_answer, "413 Payload Too Large"},
  };
  // Ids 41 to 43, one per case.
  int id = 40;
  for (const auto& c : cases) {
    ++id;
    http_test::TestServer server(*c.serve);
    const json params = {{"url", server.url("/up")},
                         {"path", file.string()},
                         {"fileName", "n"},
                         {"contentType", "application/octet-stream"},
                         {"token", "t"},
                         {"key", "k"}};
    ASSERT_TRUE(js_interface(
        json({{"callbackId", id}, {"name", c.method}, {"param", params.dump()}}).dump()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls for this call's answer for up to 30 seconds.
    while (!events_of(events(), id).answer && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Time for a stray record of the stopped reader to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto seen = events_of(events(), id);
    ASSERT_TRUE(seen.answer) << c.method;
    ASSERT_TRUE(seen.answer->contains("error")) << c.method << " " << *seen.answer;
    if (c.error) {
      EXPECT_EQ(seen.answer->at("error"), *c.error) << c.method;
    }
    // More than one progress record shows the upload was under way before the server stopped it.
    EXPECT_GT(seen.progress.size(), 1u) << c.method;
    EXPECT_EQ(seen.progress_after_answer, 0u) << c.method;
    // 32 << 20 is 33554432 bytes. A final record of loaded equal to total would mean the file was
    // read to its end before the stop, so the test would not have covered a stop part way.
    EXPECT_NE(seen.progress.back(), json({{"loaded", 32 << 20}, {"total", 32 << 20}}).dump())
        << c.method << ": the whole file was read before the server stopped";
  }
}

// The log harness of the bridge tests sees the removal's error line.
TEST_F(HttpMethods, AVanishedTemporaryFileFailsTheDigestAndItsRemovalIsLogged) {
  http_test::TempDir dir;
  std::promise<void> half_sent;
  std::promise<void> go_on;
  auto go_on_future = go_on.get_future().share();
  // Sends the head with Content-Length 8 but only 4 body bytes. It then signals and holds the
  // remaining 4 until the test lets it go on.
  http_test::TestServer server(
      [&](const http_test::Received&, const http_test::TestServer::Send& send) {
        send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\n1234");
        half_sent.set_value();
        go_on_future.wait();
        send("5678");
      });
  const auto target = dir / "gone.bin";
  // The download runs on its own thread because the test must act between the two halves of the
  // body.
  auto pending = std::async(std::launch::async, [&] {
    return http_test::run(app::core::http::download_file(
        app::core::http::DownloadParams{server.url("/x"), target.string(), {}}, nullptr));
  });
  half_sent.get_future().wait();
  // The temporary file is there once the head was read.
  std::string tmp;
  // Waits up to 500 × 10 ms for the directory to show an entry; the temporary file is the only
  // thing in it.
  for (int i = 0; i < 500 && tmp.empty(); ++i) {
    for (const auto& name : http_test::listing(dir.path())) tmp = (dir / name).string();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(tmp.empty());
  std::filesystem::remove(tmp);
  // Only after removal is the rest of the body sent, so the download finishes and fails at the
  // digest step.
  go_on.set_value();
  EXPECT_EQ(pending.get(), app::fail("Error while calculate tmp file sha256 '" + tmp + "'"));
  EXPECT_THAT(test::log_lines(),
              ::testing::Contains("error|app::core::http|No such file or directory"));
  // The failed digest step must not leave a target behind.
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
