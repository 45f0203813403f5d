// The system's own rules of the transfers: temporary names, the upload
// address, the status texts, the progress records and the encoders.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/http/download.hpp"
#include "core/http/params.hpp"
#include "http_env.hpp"
#include "nginx.hpp"
#include "utils/crypto.hpp"
#include "utils/percent.hpp"

namespace http_test {
namespace {

namespace http = app::core::http;

TEST(TemporaryName, StemLosesOnlyTheLastExtension) {
  // Each row gives a path, its final name, its parent and the stem of the name. Only the last
  // extension goes: a leading-dot name keeps it all, a trailing dot is dropped, and a trailing "/"
  // or "/." is ignored.
  struct Case {
    std::string path, name, parent, stem;
  } cases[] = {
      {"/d/archive.tar.gz", "archive.tar.gz", "/d", "archive.tar"},
      {"/d/README", "README", "/d", "README"},
      {"/d/.profile", ".profile", "/d", ".profile"},
      {"/d/name.", "name.", "/d", "name"},
      {"/d/sub/", "sub", "/d", "sub"},
      {"d/./x.bin/.", "x.bin", "d/.", "x"},
      {"plain.txt", "plain.txt", "", "plain"},
      {"/top.bin", "top.bin", "/", "top"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::path_file_name(c.path), c.name) << c.path;
    EXPECT_EQ(http::path_parent(c.path), c.parent) << c.path;
    EXPECT_EQ(http::file_stem(c.name), c.stem) << c.path;
  }
  // Paths with no final name, such as empty, root, dot or ending in "..", give no name.
  for (const std::string none : {"", "/", "//", ".", "./", "a/..", ".."}) {
    EXPECT_EQ(http::path_file_name(none), std::nullopt) << none;
  }
  // Every name has a stem and every named path a parent, so the two checks
  // between them never fail here.
  EXPECT_EQ(http::temporary_name("archive.tar", 1700000000123, 7, 1),
            "archive.tar-1700000000123-7-1.tmp");
}

TEST(TemporaryName, TheSequenceCountsUpOneByOne) {
  // The sequence is shared by the process and other tests may have advanced it, so only its lower
  // bound and its step are checked.
  const auto first = http::next_download_sequence();
  EXPECT_GE(first, 1u);
  EXPECT_EQ(http::next_download_sequence(), first + 1);
}

TEST(UploadAddress, OneSlashAndTheNameEncoded) {
  // A base's trailing slash is not doubled and a missing one is added; the name stays one segment,
  // its "/" becoming %2F.
  EXPECT_EQ(http::upload_address("http://h/up/", "a b/c"), "http://h/up/a%20b%2Fc");
  EXPECT_EQ(http::upload_address("http://h/up", "a b/c"), "http://h/up/a%20b%2Fc");
  EXPECT_EQ(http::upload_address("", "x"), "/x");
  // Unreserved characters stay; "%" becomes %25 and é becomes its UTF-8 bytes C3 A9.
  EXPECT_EQ(http::upload_address("http://h", "AZaz09-._~%é"), "http://h/AZaz09-._~%25%C3%A9");
}

TEST(StatusText, StandardPhrasesOrUnknown) {
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  EXPECT_EQ(http::status_text(500), "500 Internal Server Error");
  EXPECT_EQ(http::status_text(429), "429 Too Many Requests");
  // Codes without a standard phrase, including ones at or above 600, get the fallback text.
  for (const long code : {299, 444, 499, 599, 600, 999}) {
    EXPECT_EQ(http::status_text(code), std::to_string(code) + " <unknown status code>");
  }
}

TEST(ProgressRecord, CompactWithLoadedThenTotal) {
  Recorder r;
  http::report_download_progress(r.callback(), 5, std::nullopt);
  http::report_download_progress(r.callback(), 5, 9);
  http::report_transfer_progress(r.callback(), 0, 0);
  const auto most = std::numeric_limits<std::uint64_t>::max();
  // The maximum 64-bit value prints in full digits, and an unknown download total prints as null.
  http::report_transfer_progress(r.callback(), most, most);
  http::report_download_progress(r.callback(), most, std::nullopt);
  EXPECT_THAT(r.records(), ::testing::ElementsAre(
                               R"({"loaded":5,"total":null})", R"({"loaded":5,"total":9})",
                               R"({"loaded":0,"total":0})",
                               R"({"loaded":18446744073709551615,"total":18446744073709551615})",
                               R"({"loaded":18446744073709551615,"total":null})"));
}

TEST(PercentEncoding, EachSetKeepsItsOwnCharacters) {
  namespace percent = app::utils::percent;
  // The unreserved set encodes "/" and "%", while the path set keeps both; the form set writes
  // spaces as "+", keeps "*" and encodes "~".
  EXPECT_EQ(percent::encode_unreserved("a b/%~é"), "a%20b%2F%25~%C3%A9");
  EXPECT_EQ(percent::encode_path("a b/%#?{}`\"<>~\x7f"), "a%20b/%%23%3F%7B%7D%60%22%3C%3E~%7F");
  EXPECT_EQ(percent::encode_form({{"u rl", "http://a/?b=1&c"}, {"t", "*-._~"}}),
            "u+rl=http%3A%2F%2Fa%2F%3Fb%3D1%26c&t=*-._%7E");
}

TEST(FileDigest, MatchesSha256sumAcrossBlockBoundaries) {
  TempDir dir;
  // Sizes of zero, one block, and two blocks plus a byte cover an empty read and a partial final
  // block.
  for (const std::size_t size : {std::size_t{0}, app::utils::crypto::kDigestBlock,
                                 app::utils::crypto::kDigestBlock * 2 + 1}) {
    const auto file = dir / ("f" + std::to_string(size));
    write_file(file, random_bytes(size));
    EXPECT_EQ(app::utils::crypto::file_sha256(file), sha256sum(file)) << size;
  }
  // A missing file yields the system's error text.
  EXPECT_EQ(app::utils::crypto::file_sha256(dir / "missing"),
            app::fail("No such file or directory"));
}

}  // namespace
}  // namespace http_test
