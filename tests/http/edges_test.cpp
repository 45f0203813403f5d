// The transfers against misbehaving peers: redirect loops, heads without
// bodies, answers cut short or without end, and what progress says then.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <future>

#include "core/http/download.hpp"
#include "core/http/upload.hpp"
#include "http_env.hpp"
#include "nginx.hpp"
#include "test_server.hpp"
#include "utils/json/read.hpp"

namespace http_test {
namespace {

using app::core::http::download_file;
using app::core::http::DownloadParams;
using app::core::http::upload_oss;
using app::core::http::upload_server;
using app::core::http::UploadOSSParams;
using app::core::http::UploadServerParams;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Reads a request off the connection: its head, and an upload's chunked
// body, so that closing with bytes unread does not reset the connection.
// The chunks are walked by their sizes: a chunk's bytes may look like the
// last chunk.
void read_head(int fd) {
  // Reads one byte at a time until the text ends in CRLF or a read fails, so no byte past the line
  // is consumed; it returns an empty string only when the peer gave nothing before the end.
  const auto line = [fd] {
    std::string seen;
    char c;
    while (!seen.ends_with("\r\n") && ::read(fd, &c, 1) == 1) seen += c;
    return seen;
  };
  std::string head;
  // Collects head lines up to the blank CRLF line that ends the head; an empty line from `line`
  // means the connection ended first.
  for (std::string l = line(); !l.empty() && l != "\r\n"; l = line()) head += l;
  // A head without the word chunked, such as a download's GET, counts as having no body to drain.
  if (head.find("chunked") == std::string::npos) return;
  for (;;) {
    const std::string size_line = line();
    if (size_line.empty()) return;
    std::size_t size = 0;
    // Parses the leading hex digits and stops at the CRLF: "4000\r\n" gives 16384; a line with no
    // hex digit gives an error and the walk stops.
    const auto [end, ec] =
        std::from_chars(size_line.data(), size_line.data() + size_line.size(), size, 16);
    if (ec != std::errc{}) return;
    // A zero size is the last chunk, after which only trailer lines remain.
    if (size == 0) break;
    // Reads the chunk's data and its closing CRLF together, e.g. 18 bytes for size 0x10, so the
    // next `line` starts at the next size line.
    std::string bytes(size + 2, '\0');
    for (std::size_t got = 0; got < bytes.size();) {
      const auto n = ::read(fd, bytes.data() + got, bytes.size() - got);
      // An end or error in the middle of a chunk stops the reading without complaint.
      if (n <= 0) return;
      got += static_cast<std::size_t>(n);
    }
  }
  // Drains the trailer lines up to the blank line that closes the chunked body.
  for (std::string l = line(); !l.empty() && l != "\r\n"; l = line()) {
  }
}

// Sends chunks until the peer goes away, for at most a minute.
void send_without_end(int fd) {
  // The deadline bounds the loop when the client never goes away.
  const auto until = std::chrono::steady_clock::now() + 60s;
  // A 16384-byte payload framed as a chunk of size 4000 hex; the zero-size last chunk is never
  // sent, so the body has no end.
  const std::string chunk = "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
  while (std::chrono::steady_clock::now() < until) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE, which
    // ends the loop.
    if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) return;
  }
}

// Gives each test a fresh folder, a progress recorder and a three-byte source file, with helpers
// that run one transfer each and block until it ends; every helper reports into the same recorder.
class Edges : public ::testing::Test {
 protected:
  TempDir dir;
  Recorder progress;
  // Initialized from `dir`, which is declared first; reordering the two members would use `dir`
  // before it exists.
  fs::path file = dir / "report.bin";

  void SetUp() override { write_file(file, "abc"); }

  app::Result<std::string> get(const std::string& url, const fs::path& path) {
    return run(
        download_file(DownloadParams{url, path.string(), std::nullopt}, progress.callback()));
  }
  app::Result<std::string> to_server(const std::string& url) {
    return run(upload_server(UploadServerParams{url, file.string(), "report.bin", "text/plain"},
                             progress.callback()));
  }
  app::Result<std::string> to_oss(const std::string& url) {
    return run(upload_oss(UploadOSSParams{file.string(), url, "t0k", "k3y"}, progress.callback()));
  }
};

TEST_F(Edges, ARedirectLoopIsAGetFailure) {
  // Every request, including the redirected one, gets a 302 to /again, so following it never ends;
  // the test expects the GET failure, no progress record and no file left behind.
  TestServer loop(response("HTTP/1.1 302 Found", {"Location: /again", "Content-Length: 0"}, ""));
  const auto url = loop.url("/start");
  EXPECT_EQ(get(url, dir / "file.bin"), app::fail("Failed to GET from '" + url + "'"));
  EXPECT_THAT(progress.records(), IsEmpty());
  EXPECT_THAT(listing(dir.path()), ElementsAre("report.bin"));
  // More than one request shows the client followed redirects before giving up rather than failing
  // on the first 302.
  EXPECT_GT(loop.received().size(), 1u) << "the redirects were followed";
}

TEST_F(Edges, AFollowedRedirectReportsTheFinalHeadOnly) {
  TestServer target(response("HTTP/1.1 200 OK", {"Content-Length: 4"}, "data"));
  // The first answer's body and length of 3 must not reach the progress records; only the target's
  // length of 4 does.
  TestServer first(response("HTTP/1.1 301 Moved",
                            {"Location: " + target.url("/x"), "Content-Length: 3"}, "old"));
  ASSERT_TRUE(get(first.url("/x"), dir / "file.bin"));
  EXPECT_EQ(read_file(dir / "file.bin"), "data");
  EXPECT_EQ(progress.records().front(), R"({"loaded":0,"total":4})");
}

TEST_F(Edges, TheFirstRecordAndTheTemporaryFileComeWithTheHead) {
  std::promise<void> go_on;
  auto released = go_on.get_future().share();
  // The server sends the head, then holds the body until the test releases it, so what the client
  // does on the head alone can be observed.
  TestServer server(TestServer::Raw([released](int fd) {
    read_head(fd);
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
    released.wait();
    send_all(fd, "hello");
  }));
  const auto target = dir / "late.txt";
  // Runs on another thread so the test can poll the progress and the folder while the download
  // waits for the body.
  auto result = std::async(std::launch::async, [&] { return get(server.url("/x"), target); });
  // One 20-second deadline covers both polling loops below.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (progress.records().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_THAT(progress.records(), ElementsAre(R"({"loaded":0,"total":5})"));
  // The temporary file is created right after the first record.
  bool tmp_seen = false;
  while (!tmp_seen && std::chrono::steady_clock::now() < until) {
    // The temporary name begins with the target's stem, here "late", followed by a dash, as in the
    // name format checked in names_test.
    for (const auto& name : listing(dir.path())) tmp_seen |= name.starts_with("late-");
    if (!tmp_seen) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(tmp_seen) << "no temporary file while the body waits";
  // Releases the server thread so it sends the five body bytes.
  go_on.set_value();
  ASSERT_TRUE(result.get());
  EXPECT_EQ(read_file(target), "hello");
  EXPECT_EQ(progress.records().back(), R"({"loaded":5,"total":5})");
}

TEST_F(Edges, AFailedDownloadReportsNothingMoreAfterItsAnswer) {
  TestServer server(TestServer::Raw([](int fd) {
    read_head(fd);
    // Announces 100000 bytes but sends only 30000.
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + random_bytes(30'000));
  }));
  EXPECT_EQ(get(server.url("/x"), dir / "cut.bin"), app::fail("Error while downloading file"));
  const auto at_answer = progress.records();
  // Leaves time for any record reported after the result, which the next line would catch as a
  // change from the snapshot.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(progress.records(), at_answer);
  ASSERT_FALSE(at_answer.empty());
  // No record may claim more bytes than the server sent.
  for (const auto& r : progress.parsed()) EXPECT_LE(r["loaded"], 30'000);
}

TEST_F(Edges, DownloadParamsIgnoreOtherKeysAndTakeANullDigestAsNone) {
  const auto params = app::utils::json::read<DownloadParams>(
      R"({"url":"http://x/","other":{"a":[1]},"path":"/tmp/f","sha256":null,"z":null})");
  ASSERT_TRUE(params) << params.error();
  EXPECT_EQ(params->url, "http://x/");
  EXPECT_EQ(params->path, "/tmp/f");
  EXPECT_EQ(params->sha256, std::nullopt);
}

TEST_F(Edges, ASuccessOfUploadServerDoesNotReadItsBody) {
  // Each case answers 2xx with a body that cannot be read whole; the upload is expected to give
  // "null" without waiting for that body.
  const std::vector<std::pair<std::string, TestServer::Raw>> cases = {
      {"cut",
       [](int fd) {
         read_head(fd);
         // Announces 100 bytes and sends the ten of "ten bytes!".
         send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nten bytes!");
       }},
      {"without end",
       [](int fd) {
         read_head(fd);
         send_all(fd, "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n");
         send_without_end(fd);
       }},
      {"a head and then nothing",
       [](int fd) {
         read_head(fd);
         send_all(fd, "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n");
         // Until the client goes away.
         char c;
         // Keeps the connection open until the client closes it, when read returns 0.
         while (::read(fd, &c, 1) > 0) {
         }
       }},
      {"an interim head first",
       [](int fd) {
         read_head(fd);
         // An interim 100 head comes before the final 200, whose nine body bytes never arrive.
         send_all(fd, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n");
       }},
  };
  for (const auto& [what, raw] : cases) {
    TestServer server(raw);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(to_server(server.url("/up")), "null") << what;
    // A client that waited for the body would hang on these servers; 20 seconds is far below the
    // 60 of `send_without_end`.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << what;
  }
}

TEST_F(Edges, AFailedUploadServerWhoseBodyCannotBeReadGivesTheStatusText) {
  TestServer server(TestServer::Raw([](int fd) {
    read_head(fd);
    send_all(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 100\r\n\r\npart of it");
  }));
  // The body's ten of 100 bytes cannot be read, so the error is the status text alone.
  EXPECT_EQ(to_server(server.url("/up")), app::fail("403 Forbidden"));
}

TEST_F(Edges, AnswerBodiesAreReadUpToTheirBound) {
  const std::string big(200'000, 'e');
  // A 200000-byte body exceeds the 65536-byte bound, so the error carries the status text and the
  // bound instead of the body.
  TestServer server(response("HTTP/1.1 500 Internal Server Error",
                             {"Content-Length: " + std::to_string(big.size())}, big));
  EXPECT_EQ(to_server(server.url("/up")),
            app::fail("500 Internal Server Error: the answer's body is longer than 65536 bytes"));
  TestServer endless(TestServer::Raw([](int fd) {
    read_head(fd);
    send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    send_without_end(fd);
  }));
  // An endless chunked body is cut at the same bound instead of running to the server's 60-second
  // limit.
  EXPECT_EQ(
      to_oss(endless.url("/oss")),
      app::fail("error decoding response body: the answer's body is longer than 65536 bytes"));
}

TEST_F(Edges, AnOssReplyCutShortIsAnUndecodableBody) {
  TestServer server(TestServer::Raw([](int fd) {
    read_head(fd);
    // The JSON sent is complete, but the announced 100 bytes are not, so the answer is expected to
    // count as undecodable.
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"hash\":\"h\",\"key\":\"k\"}");
  }));
  const auto result = to_oss(server.url("/oss"));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), ::testing::StartsWith("error decoding response body: "));
}

TEST_F(Edges, UploadProgressCountsOnlyWhatWasHandedToTheConnection) {
  // One million bytes, so any data that got sent would show in the records.
  write_file(file, random_bytes(1'000'000));
  int port = 0;
  {
    // The port of a server already destroyed at the block's end.
    TestServer gone("");
    port = gone.port();
  }
  // Both uploads run in list order, server first, then OSS.
  for (const auto& result : {to_server("http://127.0.0.1:" + std::to_string(port) + "/up"),
                             to_oss("http://127.0.0.1:" + std::to_string(port) + "/oss")}) {
    EXPECT_FALSE(result);
  }
  // Each failed upload leaves only its opening record, with nothing counted as loaded.
  EXPECT_THAT(progress.records(),
              ElementsAre(R"({"loaded":0,"total":1000000})", R"({"loaded":0,"total":1000000})"));
}

TEST_F(Edges, ASourceThatIsNoFileFailsBeforeAnyByteIsSent) {
  // A directory opens for reading and every read of it fails: it is refused
  // when the source is opened.
  file = dir / "a-directory";
  // Points the source at a directory instead of the three-byte file.
  fs::create_directories(file);
  TestServer server(response("HTTP/1.1 200 OK", {"Content-Length: 0"}, ""));
  EXPECT_EQ(to_server(server.url("/up")), app::fail(file.string() + " is not a file"));
  EXPECT_EQ(to_oss(server.url("/oss")), app::fail(file.string() + " is not a file"));
}

}  // namespace
}  // namespace http_test
