/*
 * Checks the YAML text writer: how it quotes or escapes a scalar, and whether the result loads
 * back through yaml-cpp as the same text that no typed reader could take for a bool, null or
 * number. A fixed table pins exact output, and seeded random texts stress the read-back. A second
 * random run compares the classifiers and the written bytes with legacy::text_style, the
 * core-schema regex and yaml-cpp's emitter. Further tests cover very long digit runs,
 * noncharacters, long texts, and float_text's shortest round-trip form.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "clash/config/config.hpp"
#include "clash/config/rules.hpp"
#include "legacy_yaml.hpp"
#include "utils/yaml/scalar.hpp"
#include "utils/yaml/write.hpp"

namespace {

namespace yaml = app::utils::yaml;
using namespace app::clash::config;

// Writes a one-key map, so every expected form below is "k: " followed by the scalar.
std::string emit_text(const std::string& text) {
  yaml::Writer out;
  out.raw("k: ");
  out.text(text);
  return out.take();
}

// What a reader with a typed schema could take a plain scalar for.
bool reads_as_non_text(const YAML::Node& node) {
  // The decodes only test whether a conversion succeeds; the values are discarded.
  bool b = false;
  double d = 0;
  long long i = 0;
  return node.IsNull() || YAML::convert<bool>::decode(node, b) ||
         YAML::convert<double>::decode(node, d) || YAML::convert<long long>::decode(node, i);
}

void expect_reads_back(const std::string& text) {
  auto doc = emit_text(text);
  YAML::Node node;
  ASSERT_NO_THROW(node = YAML::Load(doc)["k"]) << doc;
  ASSERT_TRUE(node.IsScalar()) << doc;
  EXPECT_EQ(node.Scalar(), text) << doc;
  // yaml-cpp gives a plain scalar the non-specific tag "?", so only unquoted output is checked for
  // being readable as a bool, number or null.
  if (node.Tag() == "?") {
    EXPECT_FALSE(reads_as_non_text(node)) << doc;
  }
}

struct Quoting {
  std::string text;
  std::string written;
};

class TextQuoting : public testing::TestWithParam<Quoting> {};

// Checks the exact bytes first, then that they load back as the same text.
TEST_P(TextQuoting, WrittenFormReadsBackAsTheSameText) {
  EXPECT_EQ(emit_text(GetParam().text), "k: " + GetParam().written);
  expect_reads_back(GetParam().text);
}

// Quoting{"yes?", "yes?"} stays plain: it matches no keyword and starts with no indicator.
INSTANTIATE_TEST_SUITE_P(
    Table, TextQuoting,
    testing::Values(
        // would read as booleans, null or numbers
        Quoting{"true", R"("true")"}, Quoting{"False", R"("False")"}, Quoting{"yes", R"("yes")"},
        Quoting{"no", R"("no")"}, Quoting{"on", R"("on")"}, Quoting{"OFF", R"("OFF")"},
        Quoting{"y", R"("y")"}, Quoting{"null", R"("null")"}, Quoting{"~", R"("~")"},
        Quoting{"", R"("")"}, Quoting{"1", R"("1")"}, Quoting{"1.0", R"("1.0")"},
        Quoting{"-5", R"("-5")"}, Quoting{"0123", R"("0123")"}, Quoting{"1e3", R"("1e3")"},
        Quoting{"0x1F", R"("0x1F")"}, Quoting{"0o17", R"("0o17")"}, Quoting{".5", R"(".5")"},
        Quoting{"1_000", R"("1_000")"}, Quoting{"12:30", R"("12:30")"},
        Quoting{".inf", R"(".inf")"}, Quoting{"-.Inf", R"("-.Inf")"}, Quoting{".NaN", R"(".NaN")"},
        Quoting{"10.0.0.1", R"("10.0.0.1")"}, Quoting{"2001-12-14", R"("2001-12-14")"},
        Quoting{"<<", R"("<<")"},
        // begin with an indicator, or hold ": " or " #", or edge spaces
        Quoting{":", R"(":")"}, Quoting{"-x", R"("-x")"}, Quoting{"- a", R"("- a")"},
        Quoting{": b", R"(": b")"}, Quoting{"*a", R"("*a")"}, Quoting{"&a", R"("&a")"},
        Quoting{"#c", R"("#c")"}, Quoting{"?x", R"("?x")"}, Quoting{"yes?", "yes?"},
        Quoting{"[x]", R"("[x]")"}, Quoting{"{x}", R"("{x}")"}, Quoting{"!x", R"("!x")"},
        Quoting{"|x", R"("|x")"}, Quoting{">x", R"(">x")"}, Quoting{"%x", R"("%x")"},
        Quoting{"@x", R"("@x")"}, Quoting{"`x", R"("`x")"}, Quoting{"'x", R"("'x")"},
        Quoting{"\"x\"", R"("\"x\"")"}, Quoting{"a: b", R"("a: b")"}, Quoting{"a #b", R"("a #b")"},
        Quoting{"x:", R"("x:")"}, Quoting{" lead", R"(" lead")"}, Quoting{"trail ", R"("trail ")"},
        // escapes
        Quoting{"two\nlines", R"("two\nlines")"}, Quoting{"tab\t", R"("tab\t")"},
        Quoting{"\x01", R"("\x01")"},
        Quoting{"a\xe2\x80\xa8"
                "b",
                R"("a\u2028b")"},
        Quoting{"\xc3\xa9\n", R"("\xe9\n")"},
        // plain
        Quoting{"a.example", "a.example"}, Quoting{"1.example.com", "1.example.com"},
        Quoting{"DOMAIN-SUFFIX,example.com,PROXY", "DOMAIN-SUFFIX,example.com,PROXY"},
        Quoting{"http://a/b?c=d#e", "http://a/b?c=d#e"}, Quoting{"...", R"("...")"},
        Quoting{".", R"(".")"}, Quoting{"\xc3\xa9 \xe6\xb8\xaf", "\xc3\xa9 \xe6\xb8\xaf"},
        Quoting{"...", R"("...")"}, Quoting{".", R"(".")"}, Quoting{"...", R"("...")"},
        Quoting{".", R"(".")"}, Quoting{"x-y", "x-y"}, Quoting{"/path", "/path"}));

// Each round joins 0 to 5 random pieces, so empty and mixed texts both occur. HasFailure stops the
// loop at the first bad text and prints it.
TEST(TextQuoting, GeneratedTextsReadBack) {
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           "0",
                                           "1",
                                           "9",
                                           ".",
                                           "-",
                                           "+",
                                           "e",
                                           "x",
                                           ":",
                                           " ",
                                           "#",
                                           "?",
                                           "'",
                                           "\"",
                                           "\\",
                                           ",",
                                           "[",
                                           "]",
                                           "{",
                                           "}",
                                           "&",
                                           "*",
                                           "!",
                                           "|",
                                           ">",
                                           "%",
                                           "@",
                                           "`",
                                           "~",
                                           "_",
                                           "\t",
                                           "\n",
                                           "\r",
                                           "\x7f",
                                           "\xc3\xa9",
                                           "\xe2\x80\xa8",
                                           "\xef\xbb\xbf",
                                           "yes",
                                           "no",
                                           "null",
                                           "true",
                                           "inf",
                                           "nan",
                                           "0x",
                                           "0o",
                                           "<<",
                                           "=",
                                           "---",
                                           "..."};
  // A fixed seed makes every run draw the same texts.
  std::mt19937 random(20261215);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    auto count = random() % 6;
    for (unsigned i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    expect_reads_back(text);
    if (testing::Test::HasFailure()) FAIL() << "text: " << text;
  }
}

// The linear classification decides exactly as the regex did, and the
// direct writer writes what yaml-cpp's emitter wrote.
TEST(TextQuoting, SameDecisionsAndBytesAsTheRegexAndTheEmitter) {
  const std::vector<std::string> pieces = {"0",
                                           "1",
                                           "5",
                                           "6",
                                           "9",
                                           "_",
                                           ".",
                                           ":",
                                           "+",
                                           "-",
                                           "e",
                                           "E",
                                           "x",
                                           "o",
                                           "b",
                                           "a",
                                           "f",
                                           "0x",
                                           "0o",
                                           "0b",
                                           ".inf",
                                           ".nan",
                                           "e+",
                                           "e-",
                                           "12",
                                           "59",
                                           "60",
                                           "2001-",
                                           " ",
                                           "#",
                                           "\xc2\xa0",
                                           "\xe9\xa6\x99",
                                           "\xf0\x9f\x98\x80",
                                           "\xef\xbf\xbd",
                                           "\x7f",
                                           "\n",
                                           "\"",
                                           "\\",
                                           "\xc3\xbf",
                                           "\xc2\x85",
                                           "\xef\xbb\xbf",
                                           "~",
                                           "null",
                                           "true",
                                           "y"};
  std::mt19937 random(7);
  for (int round = 0; round < 40000; ++round) {
    std::string text;
    for (auto n = random() % 7; n > 0; --n) text += pieces[random() % pieces.size()];
    // Both style classifiers must agree, and the library's plain_is_non_text must agree with the
    // core-schema regex.
    ASSERT_EQ(yaml::text_style(text), legacy::text_style(text)) << text;
    ASSERT_EQ(yaml::plain_is_non_text(text), legacy::regex_core_non_text(text)) << text;
    YAML::Emitter old;
    old << YAML::BeginMap << YAML::Key << "k" << YAML::Value;
    legacy::write_text(old, text);
    old << YAML::EndMap;
    // The emitter's c_str() ends with the scalar and no newline, matching what take() returns for
    // the same map.
    ASSERT_EQ(emit_text(text), old.c_str()) << text;
  }
}

// Texts that the regex took a stack frame per character for.
TEST(TextQuoting, LongDigitRunsAreClassifiedWithoutRecursion) {
  // Each text is 30000 or more characters; the last one ends in 'x' and must stay plain.
  for (const std::string& text :
       {std::string(30000, '7'), "0x" + std::string(30000, 'f'), std::string(30000, '1') + ".5",
        "1" + std::string(30000, '0') + "e5", std::string(30000, '9') + ":30",
        "-" + std::string(200000, '3'), std::string(30000, '1') + "x"}) {
    // Every text except the one ending in 'x' reads as a number and so must be quoted.
    const bool number = text.back() != 'x';
    EXPECT_EQ(yaml::text_style(text), number ? yaml::TextStyle::quoted : yaml::TextStyle::plain)
        << text.substr(0, 12);
    expect_reads_back(text);
  }
  EXPECT_TRUE(yaml::plain_is_non_text(std::string(30000, '4')));
  EXPECT_TRUE(yaml::plain_is_non_text("0x" + std::string(30000, 'a')));
  // A trailing "-" stops the run from reading as an integer.
  EXPECT_FALSE(yaml::plain_is_non_text(std::string(30000, '4') + "-"));
}

// A noncharacter in a quoted text is escaped, not replaced by U+FFFD.
TEST(TextQuoting, NoncharactersAreEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"- \xef\xb7\x90", R"("- \ufdd0")"},         {"-\xef\xb7\xaf", R"("-\ufdef")"},
      {"\n\xef\xbf\xbe", R"("\n\ufffe")"},         {"#\xef\xbf\xbf", R"("#\U0000ffff")"},
      {": \xf0\x9f\xbf\xbe", R"(": \U0001fffe")"}, {": \xf4\x8f\xbf\xbf", R"(": \U0010ffff")"},
      {": \xef\xbf\xbd", "\": \xef\xbf\xbd\""},    {"a\xef\xb7\x90", "a\xef\xb7\x90"},
  };
  for (const auto& [text, written] : cases) {
    EXPECT_EQ(emit_text(text), "k: " + written) << text;
    expect_reads_back(text);
  }
}

TEST(TextQuoting, LongTextsStayWhole) {
  std::string words;
  // About 3000 characters of words separated by spaces, long enough that any line folding would
  // show.
  for (int i = 0; i < 400; ++i) words += "word" + std::to_string(i) + " ";
  words += "end";
  expect_reads_back(words);
  // The leading "- " forces quoting, so the quoted form must also stay on one line.
  expect_reads_back("- " + words);
  expect_reads_back(std::string(5000, 'k'));
  auto doc = emit_text(words);
  // No line break anywhere in the output, so the text was not folded.
  EXPECT_EQ(doc.find('\n'), std::string::npos);
}

TEST(FloatText, ShortestFormThatReadsBack) {
  const std::vector<std::pair<float, std::string>> cases = {
      {0.5f, "0.5"},
      {50.0f, "50"},
      {0.1f, "0.1"},
      {-2.25f, "-2.25"},
      {1e20f, "1e+20"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::infinity(), ".inf"},
      {-std::numeric_limits<float>::infinity(), "-.inf"},
  };
  // Each text must also load back through yaml-cpp to the same float.
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(yaml::float_text(value), text);
    EXPECT_EQ(YAML::Load(yaml::float_text(value)).as<float>(), value) << text;
  }
  // NaN is checked with isnan, since NaN never compares equal to itself.
  EXPECT_EQ(yaml::float_text(std::numeric_limits<float>::quiet_NaN()), ".nan");
  EXPECT_TRUE(std::isnan(YAML::Load(".nan").as<float>()));
}

}  // namespace
