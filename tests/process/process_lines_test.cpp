/*
 * Checks that LineSplitter gives the same lines however a byte stream is cut into reads. A helper
 * feeds the stream in chunks ending at the given offsets, all through one emit callback, then
 * calls finish so that a last line with no line break still comes out. The tests compare the
 * collected lines with expected lists for each single cut, for a cut at every byte, and for a set
 * of edge streams.
 */
#include "platform/process_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::process::detail::LineSplitter;

std::vector<std::string> split_in_chunks(const std::string& stream,
                                         const std::vector<std::size_t>& cuts) {
  std::vector<std::string> lines;
  const LineSplitter::Emit emit = [&](std::string line) { lines.push_back(std::move(line)); };
  LineSplitter splitter;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    // Each chunk runs from the previous cut to this one, so cuts must be ascending and within the
    // stream; a cut equal to the previous one feeds an empty view.
    splitter.feed(std::string_view(stream).substr(from, cut - from), emit);
    from = cut;
  }
  splitter.feed(std::string_view(stream).substr(from), emit);
  splitter.finish(emit);
  return lines;
}

TEST(LineSplitter, SameLinesWhereverTheReadsEnd) {
  const std::string stream = "first\r\n\nsecond\rstill second\nlast without end";
  const std::vector<std::string> expected = {"first", "", "second\rstill second",
                                             "last without end"};
  EXPECT_EQ(split_in_chunks(stream, {}), expected);
  // The cut runs up to stream.size() inclusive, so an empty first chunk and an empty last chunk
  // are both tried.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(split_in_chunks(stream, {cut}), expected);
  }
  std::vector<std::size_t> every_byte;
  for (std::size_t i = 1; i < stream.size(); ++i) every_byte.push_back(i);
  EXPECT_EQ(split_in_chunks(stream, every_byte), expected);
}

TEST(LineSplitter, EdgeStreams) {
  struct Case {
    std::string stream;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"tail\r", {"tail\r"}},  // no line break at the end: the "\r" is content
      {"a\r\r\n", {"a\r"}},    // only the one "\r" of the line break goes
      {std::string("nul\0byte\n", 9), {std::string("nul\0byte", 8)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.stream));
    EXPECT_EQ(split_in_chunks(c.stream, {}), c.lines);
  }
}

}  // namespace
