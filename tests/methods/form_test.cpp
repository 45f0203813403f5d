// application/x-www-form-urlencoded reading and the body's value encoding.

#include <gtest/gtest.h>

#include "hybrid/form_urlencoded.hpp"
#include "utils/percent.hpp"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Each case pairs raw body text with its decoded pairs, in order. Empty pieces between '&' are
// dropped, and a piece without '=' gets an empty value. Only the first '=' splits a piece. '+'
// becomes a space before percent-decoding, and malformed escapes stay literal.
TEST(FormUrlencoded, ParsesByTheWhatwgRules) {
  struct Case {
    std::string data;
    Pairs pairs;
  };
  const std::vector<Case> cases{
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"a", {{"a", ""}}},
      {"=v", {{"", "v"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"x+y=1+2", {{"x y", "1 2"}}},
      {"%2B=%2b", {{"+", "+"}}},
      {"a=%zz%4", {{"a", "%zz%4"}}},
      {"a=%41%62", {{"a", "Ab"}}},
      {"n=%E2%82%AC", {{"n", "\xE2\x82\xAC"}}},
      {"n=%FF", {{"n", "\xEF\xBF\xBD"}}},
      {"n=a b", {{"n", "a b"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::hybrid::parse_form_urlencoded(c.data), c.pairs) << c.data;
  }
}

TEST(FormUrlencoded, FirstValueByDecodedName) {
  using app::hybrid::first_form_value;
  // Names are compared after decoding, so "a%20b" and "a b" both match and the first one wins. An
  // empty value still counts as found, unlike an absent name.
  EXPECT_EQ(first_form_value("a%20b=1&a b=2", "a b"), "1");
  EXPECT_EQ(first_form_value("a=&a=2", "a"), "");
  EXPECT_EQ(first_form_value("b=1", "a"), std::nullopt);
}

TEST(PercentEncode, KeepsUnreservedAndEscapesEveryOtherByte) {
  const auto percent_encode = app::utils::percent::encode_unreserved;
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  // Only ASCII letters, digits and -._~ pass through. Every other byte becomes %XX in uppercase
  // hex, including '%' itself and each byte of a multi-byte sequence.
  EXPECT_EQ(percent_encode("a b+c&d=e/%"), "a%20b%2Bc%26d%3De%2F%25");
  EXPECT_EQ(percent_encode("\xC3\xA9\x01"), "%C3%A9%01");
  EXPECT_EQ(percent_encode(""), "");
}

}  // namespace
