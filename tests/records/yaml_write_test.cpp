#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "clash/config/config.hpp"
#include "clash/config/rules.hpp"
#include "utils/yaml/scalar.hpp"
#include "utils/yaml/write.hpp"

namespace {

namespace yaml = app::utils::yaml;
using namespace app::clash::config;

std::string emit_text(const std::string& text) {
  YAML::Emitter out;
  out << YAML::BeginMap << YAML::Key << "k" << YAML::Value;
  yaml::write_text(out, text);
  out << YAML::EndMap;
  return out.c_str();
}

// What a reader with a typed schema could take a plain scalar for.
bool reads_as_non_text(const YAML::Node& node) {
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
  if (node.Tag() == "?") {
    EXPECT_FALSE(reads_as_non_text(node)) << doc;
  }
}

struct Quoting {
  std::string text;
  std::string written;
};

class TextQuoting : public testing::TestWithParam<Quoting> {};

TEST_P(TextQuoting, WrittenFormReadsBackAsTheSameText) {
  EXPECT_EQ(emit_text(GetParam().text), "k: " + GetParam().written);
  expect_reads_back(GetParam().text);
}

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
  std::mt19937 random(20261215);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    auto count = random() % 6;
    for (unsigned i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    expect_reads_back(text);
    if (testing::Test::HasFailure()) FAIL() << "text: " << text;
  }
}

TEST(TextQuoting, LongTextsStayWhole) {
  std::string words;
  for (int i = 0; i < 400; ++i) words += "word" + std::to_string(i) + " ";
  words += "end";
  expect_reads_back(words);
  expect_reads_back("- " + words);
  expect_reads_back(std::string(5000, 'k'));
  auto doc = emit_text(words);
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
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(yaml::float_text(value), text);
    EXPECT_EQ(YAML::Load(yaml::float_text(value)).as<float>(), value) << text;
  }
  EXPECT_EQ(yaml::float_text(std::numeric_limits<float>::quiet_NaN()), ".nan");
  EXPECT_TRUE(std::isnan(YAML::Load(".nan").as<float>()));
}

}  // namespace
