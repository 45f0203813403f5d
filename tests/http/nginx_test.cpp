// The three transfers end to end against a real nginx on 127.0.0.1: what the
// server received is the file byte for byte, and the digests are sha256sum's.

#include "nginx.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "core/http/download.hpp"
#include "core/http/upload.hpp"
#include "http_env.hpp"

namespace http_test {
namespace {

using app::core::http::download_file;
using app::core::http::DownloadParams;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test gets its own folder and nginx under it; SetUp stops the test with nginx's error log if
// the server did not start.
class WithNginx : public ::testing::Test {
 protected:
  TempDir dir;
  Nginx nginx{dir / "nginx"};
  Recorder progress;

  void SetUp() override { ASSERT_TRUE(nginx.running()) << nginx.error_log(); }

  fs::path serve(const std::string& name, const std::string& bytes) {
    // Files written here are served at /files/ plus their name.
    const auto path = nginx.www() / "files" / name;
    write_file(path, bytes);
    return path;
  }

  // The upload nginx kept, the only one since the test began. nginx logs a
  // request after it has sent the answer, so the line may come a little
  // after the client has it.
  Nginx::Upload last_upload() {
    // Polls every 5 ms for up to 5 seconds until the log has a line.
    auto all = nginx.uploads();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (all.empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      all = nginx.uploads();
    }
    if (all.empty()) {
      ADD_FAILURE() << "no upload arrived\n" << nginx.error_log();
      return {};
    }
    // Each test has its own nginx and log, so the last line is this test's upload.
    return all.back();
  }
};

// The progress of one transfer: it starts at 0 of the total, never passes the
// total, never goes back, and ends at `size`.
void expect_progress(const std::vector<nlohmann::json>& records, std::uint64_t size) {
  // The first record must be exactly zero of the total.
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front(),
            nlohmann::json::parse(R"({"loaded":0,"total":)" + std::to_string(size) + "}"));
  std::uint64_t last = 0;
  for (const auto& r : records) {
    EXPECT_EQ(r["total"], size);
    EXPECT_LE(r["loaded"].get<std::uint64_t>(), size);
    EXPECT_GE(r["loaded"].get<std::uint64_t>(), last);
    // Keeps the last loaded value so that each record is checked to be no smaller.
    last = r["loaded"];
  }
  EXPECT_EQ(last, size);
}

TEST_F(WithNginx, DownloadStoresTheFileAndAnswersItsDigest) {
  // 3 MiB plus 17 bytes, with sha256sum's digest passed as the expected one.
  const auto source = serve("data.bin", random_bytes(3 * 1024 * 1024 + 17));
  const auto target = dir / "out" / "deeper" / "data.bin";
  const auto digest = run(download_file(
      DownloadParams{nginx.url("/files/data.bin"), target.string(), sha256sum(source)},
      progress.callback()));
  ASSERT_TRUE(digest) << digest.error();
  EXPECT_EQ(*digest, sha256sum(source));
  EXPECT_EQ(read_file(target), read_file(source));
  expect_progress(progress.parsed(), fs::file_size(source));
  // Only the target is left, so no temporary file outlives the download.
  EXPECT_THAT(listing(target.parent_path()), ElementsAre("data.bin"));

  // Again onto the file that is now there: it is replaced.
  const auto other = serve("other.bin", "short");
  ASSERT_TRUE(run(
      download_file(DownloadParams{nginx.url("/files/other.bin"), target.string(), {}}, nullptr)));
  EXPECT_EQ(read_file(target), "short");
}

TEST_F(WithNginx, TwoDownloadsToOnePathBothSucceed) {
  serve("one.bin", random_bytes(2 * 1024 * 1024));
  // Only the sequence number tells their temporary names apart.
  const app::core::http::TemporaryNameParts parts{1, 1};
  const auto target = (dir / "same.bin").string();
  auto first = std::async(std::launch::async, [&] {
    return run(
        download_file(DownloadParams{nginx.url("/files/one.bin"), target, {}}, nullptr, parts));
  });
  auto second = std::async(std::launch::async, [&] {
    return run(
        download_file(DownloadParams{nginx.url("/files/one.bin"), target, {}}, nullptr, parts));
  });
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, sha256sum(target));
  // No temporary file remains beside the target and nginx's folder.
  EXPECT_THAT(listing(dir.path()), ElementsAre("nginx", "same.bin"));
}

TEST_F(WithNginx, AHundredDownloadsAtOnceComplete) {
  constexpr int kCount = 100;
  std::vector<std::string> digests;
  for (int i = 0; i < kCount; ++i) {
    // Size 65536 plus i and seed i make each file differ from the others.
    digests.push_back(sha256sum(serve("f" + std::to_string(i), random_bytes(64 * 1024 + i, i))));
  }
  std::vector<std::future<app::Result<std::string>>> running;
  for (int i = 0; i < kCount; ++i) {
    // All 100 downloads are spawned on the global runtime's io context before any result is
    // awaited, so they run at once; `get` then waits for each in order.
    running.push_back(platform::net::co_spawn(
        platform::Runtime::global().io(),
        download_file(DownloadParams{nginx.url("/files/f" + std::to_string(i)),
                                     (dir / "got" / std::to_string(i)).string(),
                                     {}},
                      nullptr),
        platform::net::use_future));
  }
  for (int i = 0; i < kCount; ++i) {
    const auto digest = running[i].get();
    ASSERT_TRUE(digest) << i << ": " << digest.error();
    EXPECT_EQ(*digest, digests[i]) << i;
    EXPECT_EQ(sha256sum(dir / "got" / std::to_string(i)), digests[i]) << i;
  }
}

TEST_F(WithNginx, UploadOssSendsTheFormThatAParserReadsBack) {
  const auto file = dir / "photo.raw";
  write_file(file, random_bytes(1024 * 1024 + 5));
  const auto answer = run(app::core::http::upload_oss(
      {file.string(), nginx.url("/upload/oss/put?x=1"), "tok en", "dir/key"}, progress.callback()));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"({"hash":"h1","key":"k1"})");
  expect_progress(progress.parsed(), fs::file_size(file));
  // One record per chunk of at most 4096 bytes, after the first.
  EXPECT_EQ(progress.records().size(), 1 + (fs::file_size(file) + 4095) / 4096);

  const auto got = last_upload();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.uri, "/upload/oss/put?x=1");
  EXPECT_EQ(got.transfer_encoding, "chunked");
  // A chunked request carries no Content-Length.
  EXPECT_EQ(got.content_length, "");
  const auto parts_dir = dir / "parts";
  fs::create_directories(parts_dir);
  // Runs the script on the kept body, its content type and a folder; the test takes its output as
  // a JSON list of the form's parts and expects the file part's bytes in the folder.
  const std::string command = "python3 '" VORABAY_TEST_SOURCE_DIR "/multipart_parts.py' '" +
                              got.body.string() + "' '" + got.content_type + "' '" +
                              parts_dir.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // A nonzero exit status fails the test and shows the script's output.
  ASSERT_EQ(::pclose(pipe), 0) << out;
  // Expects the key, the token and then the file, in that order; the file part is listed without a
  // value.
  EXPECT_EQ(nlohmann::json::parse(out), nlohmann::json::parse(R"([
    {"name": "key", "filename": null, "type": "text/plain", "value": "dir/key"},
    {"name": "token", "filename": null, "type": "text/plain", "value": "tok en"},
    {"name": "file", "filename": "photo.raw", "type": "application/octet-stream"}])"));
  EXPECT_EQ(sha256sum(parts_dir / "file"), sha256sum(file));
}

TEST_F(WithNginx, UploadServerSendsTheRawBytes) {
  const auto file = dir / "clip.mp4";
  write_file(file, random_bytes(700 * 1024 + 3));
  const auto answer = run(app::core::http::upload_server(
      {nginx.url("/upload/server/"), file.string(), "clip 1.mp4", "video/mp4"},
      progress.callback()));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "null");
  expect_progress(progress.parsed(), fs::file_size(file));
  const auto got = last_upload();
  // The name "clip 1.mp4" is appended to the address with its space encoded.
  EXPECT_EQ(got.uri, "/upload/server/clip%201.mp4");
  EXPECT_EQ(got.content_type, "video/mp4");
  EXPECT_EQ(got.transfer_encoding, "chunked");
  EXPECT_EQ(sha256sum(got.body), sha256sum(file));
}

TEST_F(WithNginx, AFileThatGrowsDuringTheUploadIsSentWholeButCountedToItsFirstSize) {
  const auto file = dir / "growing.log";
  const std::string start = random_bytes(64 * 1024);
  const std::string more = random_bytes(20 * 1024, 3);
  write_file(file, start);
  bool grown = false;
  auto record = progress.callback();
  // The first progress record, which comes before the first read, appends 20 KiB to the source.
  app::core::http::Progress grow = [&](std::optional<app::core::hybrid::HybridValue> value) {
    // The first record comes before the first read.
    if (!grown) {
      grown = true;
      FILE* f = std::fopen(file.c_str(), "ab");
      std::fwrite(more.data(), 1, more.size(), f);
      std::fclose(f);
    }
    record(std::move(value));
  };
  ASSERT_EQ(run(app::core::http::upload_server(
                {nginx.url("/upload/server"), file.string(), "g", "text/plain"}, grow)),
            "null");
  // The progress stays counted against the 64 KiB size the file had when the upload began.
  expect_progress(progress.parsed(), start.size());
  // The body received holds the appended bytes as well.
  EXPECT_EQ(read_file(last_upload().body), start + more);
}

}  // namespace
}  // namespace http_test
