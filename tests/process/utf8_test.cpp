#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace utf8 = platform::utf8;

TEST(Utf8, AcceptsValidAndRejectsMalformed) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii", true},
      {"gr\xC3\xBC\xC3\x9F"
       "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x89",
       true},
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\xEF\xBF\xBF", true},      // U+FFFF
      {"\xff", false},
      {"\x80", false},              // lone continuation byte
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},
      {"\xE2\x82", false},   // cut short at the end
      {"\xE2\x82x", false},  // cut short before ASCII
      {"sixteen ascii by\xE2\x82x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(utf8::is_valid(c.text), c.valid);
    EXPECT_EQ(utf8::lossy(c.text) == c.text, c.valid);
  }
}

TEST(Utf8, FaultNamesWhereTheValidPrefixEnds) {
  const auto bad = utf8::check("abcdefghij\xC3\x28");
  ASSERT_TRUE(bad);
  EXPECT_EQ(utf8::fault_text(*bad), "invalid utf-8 sequence of 1 bytes from index 10");
  const auto cut = utf8::check("ab\xF0\x9F\x8E");
  ASSERT_TRUE(cut);
  EXPECT_EQ(utf8::fault_text(*cut), "incomplete utf-8 byte sequence from index 2");
}

// ASCII is passed over in blocks: a bad byte anywhere in or across them,
// after a valid sequence or not, is found where it stands.
TEST(Utf8, AFaultIsFoundWhereverItFallsInALongText) {
  for (std::size_t at = 0; at < 70; ++at) {
    std::string text(70, 'a');
    text[at] = '\xFF';
    const auto bad = utf8::check(text);
    ASSERT_TRUE(bad) << at;
    EXPECT_EQ(bad->valid_up_to, at);
    EXPECT_EQ(utf8::check("\xC3\xA9" + text)->valid_up_to, at + 2);
  }
}

// One U+FFFD per maximal subpart, as the Unicode standard recommends
// (its table 3-8 is the last case).
TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82", r},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xF0\x9F\x41", r + "A"},
      {"\xC0\xAF", r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b",
       "a" + r + r + r + "b"},
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(testing::PrintToString(in));
    EXPECT_EQ(utf8::lossy(in), out);
  }
}

}  // namespace
