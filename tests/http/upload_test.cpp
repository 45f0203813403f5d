// The uploads against the in-test server: the status rules, the reply rules
// and the failures before anything is sent.

#include "core/http/upload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http_env.hpp"
#include "nginx.hpp"
#include "test_server.hpp"

namespace http_test {
namespace {

using app::core::http::upload_oss;
using app::core::http::upload_server;
using app::core::http::UploadOSSParams;
using app::core::http::UploadServerParams;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Each test gets a fresh temporary directory holding report.bin with the three bytes abc, plus a
// recorder for progress callbacks; to_server and to_oss each run one upload of that file to its
// end.
class Upload : public ::testing::Test {
 protected:
  TempDir dir;
  Recorder progress;
  // Declared after dir, so dir exists when the path is built; a test may point it at another file
  // before calling the helpers.
  fs::path file = dir / "report.bin";

  void SetUp() override { write_file(file, "abc"); }

  app::Result<std::string> to_server(const std::string& url,
                                     std::string content_type = "text/plain",
                                     std::string name = "report.bin") {
    return run(upload_server(
        UploadServerParams{url, file.string(), std::move(name), std::move(content_type)},
        progress.callback()));
  }
  app::Result<std::string> to_oss(const std::string& url) {
    return run(upload_oss(UploadOSSParams{file.string(), url, "t0k", "k3y"}, progress.callback()));
  }
};

TEST_F(Upload, ServerStatusesOutsideSuccessGiveTheBodyOrTheReasonPhrase) {
  // Each case answers with a status outside 2xx: a non-empty body becomes the error, otherwise the
  // code and its standard reason phrase, whatever phrase was sent, e.g. 404 Whatever gives 404 Not
  // Found and 599 gives the unknown marker. The 302 is not followed.
  struct Case {
    std::string answer;
    std::string error;
  } cases[] = {
      {response("HTTP/1.1 403 Forbidden", {"Content-Length: 12"}, "quota is out"), "quota is out"},
      {response("HTTP/1.1 500 Internal Server Error", {"Content-Length: 0"}, ""),
       "500 Internal Server Error"},
      {response("HTTP/1.1 404 Whatever", {}, ""), "404 Not Found"},
      {response("HTTP/1.1 599 Odd", {"Content-Length: 0"}, ""), "599 <unknown status code>"},
      {response("HTTP/1.1 302 Found", {"Location: /elsewhere", "Content-Length: 0"}, ""),
       "302 Found"},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps every answer apart.
    TestServer server(c.answer);
    EXPECT_EQ(to_server(server.url("/up")), app::fail(c.error)) << c.answer;
  }
  TestServer ok(response("HTTP/1.1 201 Created", {"Content-Length: 5"}, "fine!"));
  // A 2xx answer gives the string null whatever its body.
  EXPECT_EQ(to_server(ok.url("/up")), "null");
}

TEST_F(Upload, TheServerAddressEncodesTheNameWhetherOrNotTheBaseEndsInASlash) {
  TestServer server(response("HTTP/1.1 200 OK", {"Content-Length: 0"}, ""));
  // The name holds a space, a slash and a two-byte UTF-8 letter; each byte is percent-encoded, and
  // exactly one slash joins base and name in both calls.
  ASSERT_EQ(to_server(server.url("/base/"), "image/png", "my file/é.png"), "null");
  ASSERT_EQ(to_server(server.url("/base"), "image/png", "my file/é.png"), "null");
  const auto got = server.received();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& r : got) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/base/my%20file%2F%C3%A9.png");
    EXPECT_EQ(r.headers.at("content-type"), "image/png");
    // The body goes chunked, with neither Content-Length nor Expect; the server's full read still
    // collects abc.
    EXPECT_EQ(r.headers.at("transfer-encoding"), "chunked");
    EXPECT_FALSE(r.headers.contains("content-length"));
    EXPECT_FALSE(r.headers.contains("expect"));
    EXPECT_EQ(r.body, "abc");
  }
}

TEST_F(Upload, OssRepliesAreReadWhateverTheStatusAndKeepOnlyHashAndKey) {
  TestServer json(response("HTTP/1.1 500 Internal Server Error", {"Content-Type: application/json"},
                           R"({"key":"k","size":3,"hash":"h"})"));
  // The JSON body is decoded even under a 500, and only hash and key come back, in that order.
  EXPECT_EQ(to_oss(json.url("/oss")), R"({"hash":"h","key":"k"})");

  // Empty, non-JSON, missing key, non-string hash and duplicated hash bodies must all fail
  // decoding.
  for (const std::string body : {"", "quota is out", R"({"hash":"h"})", R"({"hash":1,"key":"k"})",
                                 R"({"hash":"h","key":"k","hash":"again"})"}) {
    TestServer server(response("HTTP/1.1 200 OK", {}, body));
    const auto result = to_oss(server.url("/oss"));
    ASSERT_FALSE(result) << body;
    EXPECT_THAT(result.error(), StartsWith("error decoding response body: ")) << body;
  }
}

TEST_F(Upload, BadInputFailsWithoutSendingAnything) {
  TestServer server(response("HTTP/1.1 200 OK", {"Content-Length: 0"}, ""));
  // CR, LF or non-ASCII bytes in Content-Type are refused before any connection is made.
  for (const std::string type : {"text/plain\r\nX-Injected: 1", "a\nb", "caf\xC3\xA9"}) {
    const auto result = to_server(server.url("/up"), type);
    EXPECT_EQ(result, app::fail("invalid header value for Content-Type"));
  }
  // Unparseable, non-http, empty and hostless URLs fail too; the server's empty list then shows
  // nothing was sent.
  for (const std::string url : {"not a url", "ftp://127.0.0.1/x", "", "http://"}) {
    EXPECT_FALSE(to_oss(url)) << url;
  }
  EXPECT_THAT(server.received(), IsEmpty());

  // A fresh recorder shows that a missing file fails before any progress report.
  Recorder none;
  file = dir / "missing.bin";
  EXPECT_EQ(
      run(upload_oss(UploadOSSParams{file.string(), server.url("/"), "t", "k"}, none.callback())),
      app::fail("No such file or directory"));
  EXPECT_EQ(run(upload_server(UploadServerParams{server.url("/"), file.string(), "n", "t"},
                              none.callback())),
            app::fail("No such file or directory"));
  EXPECT_THAT(none.records(), IsEmpty());
}

TEST_F(Upload, ARefusedConnectionIsTheClientsError) {
  int port = 0;
  {
    // The server is destroyed at the end of this block, which closes its listener, so a later
    // connection to its port is refused; the error must name the host.
    TestServer gone("");
    port = gone.port();
  }
  const auto result = to_server("http://127.0.0.1:" + std::to_string(port) + "/up");
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), ::testing::HasSubstr("127.0.0.1"));
}

TEST_F(Upload, AnEmptyFileReportsOnceAndSendsAnEmptyBody) {
  write_file(file, "");
  TestServer server(response("HTTP/1.1 200 OK", {"Content-Length: 0"}, ""));
  EXPECT_EQ(to_server(server.url("/up")), "null");
  // Even zero bytes give exactly one report, of 0 of 0.
  EXPECT_THAT(progress.records(), ElementsAre(R"({"loaded":0,"total":0})"));
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0].body, "");
}

}  // namespace
}  // namespace http_test
