/*
 * Checks json::read on two small records, Item and Opts, and json::to_json on Item. Each Record
 * specialization lists its member keys in order, and that order is both the layout of the
 * positional array form and the key order the writer emits. A read accepts either an object keyed
 * by member name or an array holding every member in order. It returns a result that tests as a
 * bool and whose error() text is compared word for word, including the line and column of the
 * fault. Further tests cover float rounding at the member's width, skipping of unknown keys,
 * nesting and size limits, list reservation through json::Reader, and reading into nlohmann::json.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utils/json/read.hpp"
#include "utils/json/reader.hpp"
#include "utils/json/write.hpp"

namespace {

using app::utils::record::member;

// mode is required and host optional: an empty object fails with "missing field `mode`", and a
// positional null leaves host empty.
struct Opts {
  std::string mode;
  std::optional<std::string> host;
  bool operator==(const Opts&) const = default;
};

// The width of each member picks the type named in error texts (u16, i32, f32, f64, i64, u64), so
// changing a type changes the expected messages below. The defaulted == lets whole records be
// compared in one assertion.
struct Item {
  std::uint16_t port = 0;
  std::int32_t tolerance = 0;
  std::optional<float> percent;
  double interval = 0;
  std::string name;
  std::optional<Opts> opts;
  std::optional<std::map<std::string, std::string>> headers;
  std::vector<std::string> list;
  std::optional<bool> udp;
  std::optional<std::int64_t> id;
  std::optional<std::uint64_t> big;
  bool operator==(const Item&) const = default;
};

}  // namespace

template <>
struct app::utils::record::Record<Opts> {
  // This name appears in messages such as "expected struct Opts".
  static constexpr std::string_view name = "Opts";
  // The tuple order is the positional order, so ["m",null] fills mode and then host.
  static constexpr auto members =
      std::tuple{member("mode", &Opts::mode), member("host", &Opts::host)};
};

template <>
struct app::utils::record::Record<Item> {
  static constexpr std::string_view name = "Item";
  // Eleven members, so a positional Item must have exactly 11 elements, as the length errors below
  // state.
  static constexpr auto members =
      std::tuple{member("port", &Item::port),       member("tolerance", &Item::tolerance),
                 member("percent", &Item::percent), member("interval", &Item::interval),
                 member("name", &Item::name),       member("opts", &Item::opts),
                 member("headers", &Item::headers), member("list", &Item::list),
                 member("udp", &Item::udp),         member("id", &Item::id),
                 member("big", &Item::big)};
};

namespace {

namespace json = app::utils::json;

// Holds every required Item member. It is 60 characters long, so with("") is 62, and the column
// numbers in the failing cases count from this layout.
const std::string base = R"("port":80,"tolerance":-5,"interval":1.5,"name":"a","list":[])";

// extra is pasted straight after base, so it must start with a comma or be empty.
std::string with(const std::string& extra) {
  return "{" + base + extra + "}";
}

TEST(JsonRead, ObjectFormReadsEveryMember) {
  auto got = json::read<Item>(with(
      R"(,"percent":0.5,"opts":{"mode":"m","host":"h"},"headers":{"a":"1"},"udp":false,"id":-9,"big":18446744073709551615)"));
  ASSERT_TRUE(got) << got.error();
  // Listed in member declaration order. list is empty because base gives "list":[], and big is the
  // largest u64, read back without loss.
  Item want{80,
            -5,
            0.5f,
            1.5,
            "a",
            Opts{"m", "h"},
            std::map<std::string, std::string>{{"a", "1"}},
            {},
            false,
            -9,
            std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(*got, want);
}

TEST(JsonRead, OptionalMembersMissingOrNullAreAbsent) {
  // The first text leaves the optionals out and the second gives them as null; both must leave
  // them empty.
  for (const auto& text :
       {with(""), with(R"(,"percent":null,"opts":null,"headers":null,"udp":null)")}) {
    auto got = json::read<Item>(text);
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(got->percent);
    EXPECT_FALSE(got->opts);
    EXPECT_FALSE(got->headers);
    EXPECT_FALSE(got->udp);
  }
}

TEST(JsonRead, PositionalFormNeedsEveryMember) {
  // Array form: null fills an optional, the nested Opts is positional too, and the integer 2 is
  // accepted for the double interval.
  auto got = json::read<Item>(R"([80,-5,null,2,"a",["m",null],null,["x"],true,null,null])");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->opts, (Opts{"m", std::nullopt}));
  EXPECT_EQ(got->list, std::vector<std::string>{"x"});
  EXPECT_EQ(got->udp, true);
}

struct Failing {
  std::string text;
  std::string error;
};

class JsonReadFails : public testing::TestWithParam<Failing> {};

// Each case must fail with exactly the given text.
TEST_P(JsonReadFails, WithExactText) {
  auto got = json::read<Item>(GetParam().text);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), GetParam().error);
}

// Columns are 1-based and point at the last character of the faulty token or at the closing
// bracket. For example, {"port":65536} reports column 13, the last digit, and with(",\"opts\":{}")
// reports column 71, the brace closing opts (61 + 10). For the 10-element array the column is 41,
// its closing bracket.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReadFails,
    testing::Values(
        // record shape
        Failing{R"([80,-5,null,2,"a",null,null,[],true,null])",
                "invalid length 10, expected struct Item with 11 elements at line 1 column 41"},
        Failing{R"([80,-5,null,2,"a",null,null,[],true,null,null,7,8])",
                "invalid length 13, expected struct Item with 11 elements at line 1 column 50"},
        Failing{"5", "invalid type: integer `5`, expected struct Item at line 1 column 1"},
        Failing{"null", "invalid type: null, expected struct Item at line 1 column 4"},
        Failing{with(R"(,"opts":{})"), "missing field `mode` at line 1 column 71"},
        Failing{with(R"(,"opts":["m"])"),
                "invalid length 1, expected struct Opts with 2 elements at line 1 column 74"},
        Failing{with(R"(,"opts":"m")"),
                "invalid type: string \"m\", expected struct Opts at line 1 column 72"},
        Failing{R"({"port":80})", "missing field `tolerance` at line 1 column 11"},
        Failing{R"({"port":80,"port":81})", "duplicate field `port` at line 1 column 17"},
        Failing{with(R"(,"x":1,"x":2)"), "duplicate field `x` at line 1 column 71"},
        Failing{R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
        // integers
        Failing{R"({"port":65536})",
                "invalid value: integer `65536`, expected u16 at line 1 column 13"},
        Failing{R"({"port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 10"},
        Failing{R"({"port":80.0})",
                "invalid type: floating point `80.0`, expected u16 at line 1 column 12"},
        Failing{R"({"port":8e1})",
                "invalid type: floating point `8e1`, expected u16 at line 1 column 11"},
        Failing{R"({"port":"80"})",
                "invalid type: string \"80\", expected u16 at line 1 column 12"},
        Failing{R"({"port":true})",
                "invalid type: boolean `true`, expected u16 at line 1 column 12"},
        Failing{R"({"port":1,"tolerance":3000000000})",
                "invalid value: integer `3000000000`, expected i32 at line 1 column 32"},
        Failing{with(R"(,"big":18446744073709551616)"),
                "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 88"},
        Failing{with(R"(,"id":9223372036854775808)"),
                "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 86"},
        // floats, booleans, texts, lists, maps
        Failing{R"({"port":1,"tolerance":1,"interval":"1"})",
                "invalid type: string \"1\", expected f64 at line 1 column 38"},
        Failing{R"({"port":1,"tolerance":1,"interval":1e400})",
                "number out of range at line 1 column 40"},
        Failing{with(R"(,"percent":"0.5")"),
                "invalid type: string \"0.5\", expected f32 at line 1 column 77"},
        Failing{with(R"(,"udp":"true")"),
                "invalid type: string \"true\", expected a boolean at line 1 column 74"},
        Failing{R"({"port":1,"tolerance":1,"interval":1,"name":5})",
                "invalid type: integer `5`, expected a string at line 1 column 45"},
        Failing{R"({"port":1,"tolerance":1,"interval":1,"name":"a","list":{}})",
                "invalid type: map, expected a sequence at line 1 column 56"},
        Failing{R"({"port":1,"tolerance":1,"interval":1,"name":"a","list":[1]})",
                "invalid type: integer `1`, expected a string at line 1 column 57"},
        Failing{with(R"(,"headers":{"a":1})"),
                "invalid type: integer `1`, expected a string at line 1 column 78"},
        Failing{with(R"(,"headers":[])"),
                "invalid type: sequence, expected a map at line 1 column 73"},
        // malformed text, reported at the fault
        Failing{"",
                "syntax error while parsing value - unexpected end of input; expected '[', "
                "'{', or a literal at line 1 column 0"},
        Failing{with("") + " x",
                "syntax error while parsing value - invalid literal; expected end of input at "
                "line 1 column 64"},
        Failing{R"({"port":80,
  "tolerance":tru})",
                "syntax error while parsing value - invalid literal at line 2 column 18"},
        // a fault in the order of the text: the earlier wrong value wins
        Failing{R"({"port":"x",)",
                "invalid type: string \"x\", expected u16 at line 1 column 11"}));

// Checks that a float member is rounded from the text at float width, and that only the double
// range makes a number fail.
TEST(JsonRead, FloatsAtTheirWidth) {
  auto read_percent = [](const std::string& number) {
    auto got = json::read<Item>(with(R"(,"percent":)" + number));
    EXPECT_TRUE(got) << got.error();
    // An absent percent shows up as -1, which no case expects.
    return got ? got->percent.value_or(-1) : -1;
  };
  // 1e39 is past the float maximum yet gives infinity, whereas 1e400 for the double interval fails
  // with "number out of range".
  EXPECT_EQ(read_percent("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(read_percent("-1e39"), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(read_percent("3.4028235e38"), std::numeric_limits<float>::max());
  EXPECT_EQ(read_percent("1e-50"), 0.0f);
  EXPECT_EQ(read_percent("0.1"), 0.1f);
  // 16777217 is 2^24 + 1, which a float cannot hold; it lies halfway, and ties to even give
  // 16777216. The next case lies just above 1 + 2^-24. As a double it would land exactly on that
  // midpoint and then round to 1.0f, while a single rounding gives 1.0000001f.
  EXPECT_EQ(read_percent("16777217"), 16777216.0f);
  // One rounding from the text, not two through a double.
  EXPECT_EQ(read_percent("1.00000005960464477550"), 1.0000001f);
}

// Inside the unknown value, the repeated "a" and the string "port" are not checked; only the
// record's own keys are.
TEST(JsonRead, UnknownKeysAreSkippedWhateverTheyHold) {
  auto got =
      json::read<Item>(with(R"(,"extra":{"port":"x","a":[1,{"b":null}],"a":2},"more":[[]])"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->port, 80);
}

// A skipped value is skipped whatever number it holds; a number beyond the
// float range fails only where it is taken.
TEST(JsonRead, ANumberBeyondTheFloatRangeFailsOnlyWhereItIsTaken) {
  // Each text puts an out-of-range number only under unknown keys, either directly or nested in
  // arrays and objects.
  for (const char* extra :
       {R"(,"x":1e400)", R"(,"x":-1e400,"y":[1E+999,{"z":-0.5e99999}])", R"(,"x":[1e400])"}) {
    auto got = json::read<Item>(with(extra));
    ASSERT_TRUE(got) << extra << ": " << got.error();
    EXPECT_EQ(got->port, 80) << extra;
  }
  // Positional records skip extra elements the same way, and the reading
  // goes on past them.
  auto positional = json::read<Opts>(R"(["rule",null,1e400])");
  ASSERT_FALSE(positional);
  EXPECT_EQ(positional.error(),
            "invalid length 3, expected struct Opts with 2 elements at line 1 column 19");
  // Under a real member, 1e400 is converted and fails at its last character.
  EXPECT_EQ(json::read<Item>(with(R"(,"id":1e400)")).error(),
            "number out of range at line 1 column 72");
  // Reading goes on past the skipped number and still catches a second "port".
  EXPECT_EQ(json::read<Item>(with(R"(,"x":1e400,"port":2)")).error(),
            "duplicate field `port` at line 1 column 78");
  // A skipped value must still be followed by a valid separator.
  EXPECT_EQ(json::read<Item>(with(R"(,"x":1e400 x)")).error(),
            "syntax error while parsing object - invalid literal; expected '}' at line 1 "
            "column 73");
}

TEST(JsonRead, AByteOrderMarkIsNoWhiteSpace) {
  // The three leading bytes stop the parse at column 1. The next line shows that ordinary spaces,
  // newlines and tabs around the value are accepted.
  auto got = json::read<Opts>("\xEF\xBB\xBF{\"mode\":\"rule\"}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "syntax error while parsing value - invalid literal at line 1 column 1");
  EXPECT_TRUE(json::read<Opts>(" \n{\"mode\":\"rule\"}\t"));
}

TEST(JsonRead, LongTextsReadWholeWhereverTheyStand) {
  const std::string text(5000, 'q');
  // In JSON, a\\\" decodes to a, backslash, quote, which the expectation below spells as "a\\\"".
  const std::string escaped = R"(a\\\")" + text;
  // The 5000-character texts sit in an unknown key, in list items and as both key and value of
  // headers.
  auto got = json::read<Item>(R"({"port":1,"tolerance":1,"interval":1,"name":"a","extra":")" +
                              text + R"(","list":[")" + text + R"(",")" + escaped +
                              R"("],"headers":{")" + text + R"(":")" + text + R"("}})");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->list, (std::vector<std::string>{text, "a\\\"" + text}));
  EXPECT_EQ(got->headers, (std::map<std::string, std::string>{{text, text}}));
  // The same long strings read into an untyped nlohmann::json, inside an array and an object.
  auto any = json::read<nlohmann::json>("[\"" + text + "\",{\"k\":\"" + text + "\"}]");
  ASSERT_TRUE(any);
  EXPECT_EQ(*any, (nlohmann::json{text, {{"k", text}}}));
}

TEST(JsonRead, TextMapKeepsTheLaterValueOfARepeatedKey) {
  // Unlike record members, where a repeated key fails, a text map takes the later value.
  auto got = json::read<Item>(with(R"(,"headers":{"Host":"a","Host":"b","X":""})"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->headers, (std::map<std::string, std::string>{{"Host", "b"}, {"X", ""}}));
}

TEST(JsonRead, DeepOrHugeInputFailsCleanly) {
  std::string deep(100000, '[');
  // The prefix before the brackets is 70 characters and the object counts as one level, so the
  // 128th '[' at column 198 is the first one past the limit.
  auto got = json::read<Item>(with(R"(,"extra":)" + deep));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "nesting deeper than 128 levels at line 1 column 198");
  // A two-million-digit number followed by 200000 more items and no closing bracket; only the
  // failure is checked.
  std::string many = "[" + std::string(2000000, '1');
  for (int i = 0; i < 200000; ++i) many += ",1";
  EXPECT_FALSE(json::read<Item>(many));
}

// Lists are reserved at their counted length up front, nested ones too; a
// text of many small items reserves no more than a few times its own size.
TEST(JsonRead, ListsAreReservedAtTheirLengthWithinTheInputsSize) {
  // Each list's capacity equals its item count, the inner ones included.
  auto nested = json::read<std::vector<std::vector<std::string>>>(R"([["a","b","c"],[],["d"]])");
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ(nested->capacity(), 3u);
  EXPECT_EQ((*nested)[0].capacity(), 3u);
  EXPECT_EQ((*nested)[2].capacity(), 1u);

  const std::string tiny = "[1,2,3,4,5,6,7,8,9,10]";
  // begin refers to the opening bracket of the 22-character text.
  json::Reader reader(tiny);
  auto begin = reader.next();
  ASSERT_TRUE(begin);
  // With 8 as the second argument the result is the 10 counted items. With 1500 it is 22 * 8 /
  // 1500, which is 0. Both agree with taking the smaller of the count and the text length times 8
  // divided by that argument.
  EXPECT_EQ(reader.reservable_items(**begin, 8), 10u);
  EXPECT_EQ(reader.reservable_items(**begin, 1500), 22u * 8 / 1500);
}

TEST(JsonRead, AnyValueKeepsItsContent) {
  // Numbers keep their kind, including the full u64 maximum, and object keys keep their order in
  // dump().
  auto got = json::read<nlohmann::json>(
      R"( {"a":[1,-2,1.5,"x",true,null,{"b":{}}],"c":18446744073709551615} )");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->dump(), R"({"a":[1,-2,1.5,"x",true,null,{"b":{}}],"c":18446744073709551615})");
  // A top-level null read into an optional gives an empty optional, not a json null.
  auto scalar = json::read<std::optional<nlohmann::json>>("null");
  ASSERT_TRUE(scalar);
  EXPECT_FALSE(*scalar);
}

TEST(JsonWrite, LeavesOutAbsentMembersInOrder) {
  // Aggregate order follows the member declarations: percent, headers and big are left empty.
  Item item{1,    2, std::nullopt, 0.5, "n", Opts{"m", std::nullopt}, std::nullopt, {"a"},
            true, 3, std::nullopt};
  // Empty optionals are left out, and the keys that remain keep the Record member order.
  EXPECT_EQ(
      json::to_json(item).dump(),
      R"({"port":1,"tolerance":2,"interval":0.5,"name":"n","opts":{"mode":"m"},"list":["a"],"udp":true,"id":3})");
}

}  // namespace
