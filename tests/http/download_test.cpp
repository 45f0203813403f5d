// download_file against the in-test server: every failure with its text, what
// became of the temporary file, and the progress records.

#include "core/http/download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <condition_variable>
#include <future>

#include "http_env.hpp"
#include "nginx.hpp"
#include "test_server.hpp"

namespace http_test {
namespace {

using app::core::http::download_file;
using app::core::http::DownloadParams;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds a 200 answer whose Content-Length matches the body exactly.
std::string ok_response(const std::string& body) {
  return response("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(body.size())}, body);
}

// Each test gets a fresh temporary directory and progress recorder. When name_parts is set, the
// temporary file's name parts are fixed so tests can predict it.
class Download : public ::testing::Test {
 protected:
  TempDir dir;
  Recorder progress;
  std::optional<app::core::http::TemporaryNameParts> name_parts;

  // Runs download_file to completion and returns its result. A sha256 of nullopt means no digest
  // check.
  app::Result<std::string> get(const std::string& url, const fs::path& path,
                               std::optional<std::string> sha256 = std::nullopt) {
    return run(download_file(DownloadParams{url, path.string(), std::move(sha256)},
                             progress.callback(), name_parts));
  }
};

// A 404 fails before any progress is recorded. The missing "new/dir" parents are never created, so
// directories are made only after a success status.
TEST_F(Download, StatusOutsideSuccessFailsBeforeProgressAndCreatesNothing) {
  TestServer server(response("HTTP/1.1 404 Not Found", {"Content-Length: 9"}, "not found"));
  const auto target = dir / "new" / "dir" / "file.bin";
  EXPECT_EQ(get(server.url("/missing"), target), app::fail("Request Failed with status: '404'"));
  EXPECT_THAT(progress.records(), IsEmpty());
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST_F(Download, NoRequestOrNoResponseIsAGetFailure) {
  TestServer closed("");  // answers nothing: no head
  // Four cases give the same GET failure text: a server that closes without a head, an unparsable
  // URL, an ftp scheme, and a URL with no host. None of them records progress or leaves a file.
  for (const std::string& url : {closed.url("/x"), std::string("not a url"),
                                 std::string("ftp://127.0.0.1/x"), std::string("http://")}) {
    EXPECT_EQ(get(url, dir / "file.bin"), app::fail("Failed to GET from '" + url + "'"));
  }
  EXPECT_THAT(progress.records(), IsEmpty());
  EXPECT_THAT(listing(dir.path()), IsEmpty());
}

// With no Content-Length, every record's total is null. The first record reports 0 and the last
// reports all 200000 bytes.
TEST_F(Download, WithoutALengthTotalIsNullAndLoadedReachesTheSize) {
  const std::string body = random_bytes(200'000);
  TestServer server(response("HTTP/1.1 200 OK", {}, body));
  const auto target = dir / "plain";
  ASSERT_TRUE(get(server.url("/x"), target));
  EXPECT_EQ(read_file(target), body);
  const auto records = progress.parsed();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(progress.records().front(), R"({"loaded":0,"total":null})");
  for (const auto& r : records) EXPECT_TRUE(r["total"].is_null());
  EXPECT_EQ(records.back()["loaded"], body.size());
}

// 20 bytes are sent against a Content-Length of 10. Only the first 10 are kept, and loaded never
// passes total.
TEST_F(Download, ABodyLongerThanAnnouncedNeverReportsMoreThanTheTotal) {
  TestServer server(response("HTTP/1.1 200 OK", {"Content-Length: 10"}, "0123456789abcdefghij"));
  const auto target = dir / "short.txt";
  ASSERT_TRUE(get(server.url("/x"), target));
  EXPECT_EQ(read_file(target), "0123456789");
  for (const auto& r : progress.parsed()) EXPECT_LE(r["loaded"], r["total"]);
  EXPECT_EQ(progress.records().back(), R"({"loaded":10,"total":10})");
}

TEST_F(Download, ACutConnectionRemovesTheTemporaryFileAndLeavesTheTarget) {
  // The server announces 100000 bytes, sends 50000 and closes. The download fails, the temporary
  // file is removed, and the old target keeps "before".
  TestServer server(response("HTTP/1.1 200 OK", {"Content-Length: 100000"}, random_bytes(50'000)));
  const auto target = dir / "kept.bin";
  write_file(target, "before");
  EXPECT_EQ(get(server.url("/x"), target), app::fail("Error while downloading file"));
  EXPECT_THAT(listing(dir.path()), ElementsAre("kept.bin"));
  EXPECT_EQ(read_file(target), "before");
  EXPECT_EQ(progress.records().front(), R"({"loaded":0,"total":100000})");
}

TEST_F(Download, TheDigestIsCheckedWithoutRegardToCase) {
  const std::string body = "digest me";
  TestServer server(ok_response(body));
  const auto target = dir / "d.txt";
  write_file(target, "old");
  const auto digest = get(server.url("/x"), target);
  ASSERT_TRUE(digest);
  // The returned digest equals the file's sha256sum in lowercase hex. An uppercase copy passed as
  // the expected digest is also accepted.
  EXPECT_EQ(*digest, sha256sum(target));
  EXPECT_THAT(*digest, ::testing::MatchesRegex("[0-9a-f]{64}"));

  std::string upper = *digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(get(server.url("/x"), target, upper), *digest);

  // Digests that do not match the body fail with verify_file_failed. The old target stays and no
  // temporary file is left.
  for (const std::string& wrong : {std::string(), std::string(64, '0')}) {
    write_file(target, "old");
    EXPECT_EQ(get(server.url("/x"), target, wrong), app::fail("verify_file_failed"));
    EXPECT_EQ(read_file(target), "old");
    EXPECT_THAT(listing(dir.path()), ElementsAre("d.txt"));
  }
}

TEST_F(Download, FailuresBeforeTheFileExistsNameTheTemporaryPath) {
  TestServer server(ok_response("x"));
  name_parts = app::core::http::TemporaryNameParts{1700000000123, 42};
  // The temporary name takes the next sequence number.
  const auto tmp_name = [](const std::string& stem) {
    // Each download takes the next sequence number, so the expected name uses the current number
    // plus one.
    const auto next = app::core::http::next_download_sequence() + 1;
    return app::core::http::temporary_name(stem, 1700000000123, 42, next);
  };

  write_file(dir / "a-file", "");
  // "a-file" is a regular file, so the parent directories under it cannot be created. The error
  // names the temporary path, not the target.
  const auto under_file = dir / "a-file" / "sub" / "t.bin";
  const auto tmp1 = (dir / "a-file" / "sub" / tmp_name("t")).string();
  EXPECT_EQ(get(server.url("/x"), under_file),
            app::fail("Failed to create parent dir '" + tmp1 + "'"));

  const auto tmp2 = "/proc/" + tmp_name("t");
  EXPECT_EQ(get(server.url("/x"), "/proc/t.bin"),
            app::fail("Failed to create tmp file '" + tmp2 + "'"));

  // The stem of "archive.tar.gz" is "archive.tar". A file already at that temporary name is
  // refused and left unchanged.
  const auto tmp3 = dir / tmp_name("archive.tar");
  write_file(tmp3, "someone else's");
  const auto records = progress.records().size();
  EXPECT_EQ(get(server.url("/x"), dir / "archive.tar.gz"),
            app::fail("Tmp file already exist: '" + tmp3.string() + "'"));
  EXPECT_EQ(read_file(tmp3), "someone else's");
  EXPECT_EQ(progress.records().size(), records);  // no request was made
  // The first two failures came after a request reached the server; the third made none.
  EXPECT_EQ(server.received().size(), 2u);
}

TEST_F(Download, APathWithoutAFileNameFailsAtOnce) {
  TestServer server(ok_response("x"));
  // Each of these paths has no file name, so the call fails before any request is sent.
  for (const std::string path : {"/", "", "/tmp/..", "."}) {
    EXPECT_EQ(get(server.url("/x"), path), app::fail("Can not get file name from '" + path + "'"));
  }
  EXPECT_THAT(server.received(), IsEmpty());
}

TEST_F(Download, ARenameOntoADirectoryRemovesTheTemporaryFile) {
  TestServer server(ok_response("x"));
  const auto target = dir / "occupied";
  // Writing "inside" makes the target a directory, so the final rename onto it fails. The message
  // names the temporary file as <stem>-<n>-<n>-<n>.tmp.
  write_file(target / "inside", "");
  const auto result = get(server.url("/x"), target);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(),
              ::testing::MatchesRegex("Error while rename tmp file '" + dir.path().string() +
                                      "/occupied-[0-9]+-[0-9]+-[0-9]+\\.tmp' to '" +
                                      target.string() + "'"));
  EXPECT_THAT(listing(dir.path()), ElementsAre("occupied"));
}

TEST_F(Download, AFailedWriteEndsTheDownloadAndRemovesTheTemporaryFile) {
  TestServer server(ok_response(random_bytes(3 * 1024 * 1024)));
  const auto target = dir / "big.bin";
  // Files of this process may grow to 1 MiB; a write past that fails.
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  // SIGXFSZ is ignored so that a write past the 1 MiB file-size limit returns an error instead of
  // ending the process.
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 1024 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // Both the limit and the handler are put back before any expectation, so a failing check cannot
  // leave them set.
  const auto result = get(server.url("/x"), target);
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, app::fail("Error while writing to file"));
  // The directory is empty afterwards: the 3 MiB download left neither a target nor a temporary
  // file.
  EXPECT_THAT(listing(dir.path()), IsEmpty());
}

}  // namespace
}  // namespace http_test
