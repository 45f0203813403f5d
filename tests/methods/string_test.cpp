// Text to UTF-8 byte lists and back, with the decoder's failure texts.

#include <gtest/gtest.h>

#include "hybrid/utility.hpp"

namespace {

using app::hybrid::byte_list_to_string;
using app::hybrid::string_to_byte_list;

// Bytes come out as decimal numbers in a compact JSON array. Decoding accepts whitespace, and an
// empty array gives an empty string.
TEST(StringBytes, RoundTripsNonAsciiText) {
  EXPECT_EQ(string_to_byte_list("hi"), "[104,105]");
  EXPECT_EQ(string_to_byte_list(""), "[]");
  EXPECT_EQ(string_to_byte_list("\xC3\xA9"), "[195,169]");
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n\"";
  EXPECT_EQ(string_to_byte_list(text), "[97,195,169,226,130,172,240,159,152,128,10,34]");
  EXPECT_EQ(byte_list_to_string(string_to_byte_list(text)).value(), text);
  EXPECT_EQ(byte_list_to_string(" [ ] ").value(), "");
}

TEST(StringBytes, DecoderTexts) {
  struct Case {
    const char* json;
    const char* error;
  };
  // An invalid sequence reports how many valid bytes came before the fault; for example,
  // [240,159,152,65] gives 3. An incomplete sequence reports where it started. Overlong forms,
  // surrogates, values past the Unicode range and stray continuation bytes all fail at their first
  // byte.
  const std::vector<Case> cases{
      {"[255]", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"[226,130]", "incomplete utf-8 byte sequence from index 0"},
      {"[104,105,226]", "incomplete utf-8 byte sequence from index 2"},
      {"[104,226,65]", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"[240,159,152,65]", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"[240,159,65]", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"[192,128]", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"[224,128,128]", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"[237,160,128]", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"[244,144,128,128]", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"[128]", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    const auto r = byte_list_to_string(c.json);
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

TEST(StringBytes, ReaderTexts) {
  // A value above 255 is a reader error naming the value and the u8 type, not a UTF-8 error.
  // Unclosed arrays, trailing text, objects, negatives, floats, strings and null all fail.
  const auto out_of_range = byte_list_to_string("[104,256]");
  ASSERT_FALSE(out_of_range.has_value());
  EXPECT_NE(out_of_range.error().find("256"), std::string::npos) << out_of_range.error();
  EXPECT_NE(out_of_range.error().find("u8"), std::string::npos) << out_of_range.error();
  for (const char* bad : {"", "[1", "[1]x", "{\"a\":1}", "[-1]", "[1.0e0]", "[\"a\"]", "null"}) {
    EXPECT_FALSE(byte_list_to_string(bad).has_value()) << bad;
  }
}

}  // namespace
