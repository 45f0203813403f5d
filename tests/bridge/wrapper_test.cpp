/*
 * Tests the readers for call and data wrappers, the text forms of a HybridValue, and the
 * conversions between HybridValue and JSON. It also tests the parameter checks and the command
 * argument lookup. Call wrappers run through a parameterised table in which each CallCase gives
 * either the exact error text or the fields expected after a good read. Wrappers come as keyed
 * objects or as three-element arrays, and every failure carries fixed wording plus a line and
 * column. debug_form supplies the "get:" part of the parameter-check errors, so its number and
 * string formats appear in those messages too.
 */
#include "core/hybrid/wrapper.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/hybrid/hybrid_value.hpp"
#include "core/hybrid/invoke_args.hpp"

namespace {

using app::core::hybrid::HybridValue;
using nlohmann::json;

// One row of the call-wrapper table. When error is set, the remaining fields are not checked.
struct CallCase {
  const char* what;
  std::string text;
  // Empty when the text reads.
  std::string error;
  std::uint64_t id = 0;
  std::string name;
  // The expected param. An absent param and a null param are both compared as JSON null.
  json param;
};

class CallWrapperReading : public ::testing::TestWithParam<CallCase> {};

TEST_P(CallWrapperReading, ReadsOrFailsWithTheReaderText) {
  const auto& c = GetParam();
  auto got = app::core::hybrid::read_call_wrapper(c.text);
  if (!c.error.empty()) {
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
    return;
  }
  ASSERT_TRUE(got) << c.what << ": " << got.error();
  EXPECT_EQ(got->callback_id, c.id);
  EXPECT_EQ(got->name, c.name);
  // value_or(nullptr) turns an absent param into JSON null so it can be compared with the row's
  // value.
  EXPECT_EQ(got->param.value_or(nullptr), c.param) << c.what;
}

const std::string kName = "native::device::osVersion";

// Builds a failure row. The success fields get defaults because the failure branch never reads
// them.
CallCase bad(const char* what, std::string text, std::string error) {
  return CallCase{what, std::move(text), std::move(error), 0, "", nullptr};
}

// Each error column is the count of characters read when the reader stopped, counting from one,
// with 0 for empty input. For example, in [7,"n",null,1] the over-long array is reported at column
// 14, its closing bracket. Duplicate keys are rejected even when the key itself is unknown. A
// callback id reads up to the 64-bit unsigned maximum but not one past it.
INSTANTIATE_TEST_SUITE_P(
    Table, CallWrapperReading,
    ::testing::Values(
        CallCase{"object without param", R"({"callbackId":7,"name":"native::device::osVersion"})",
                 "", 7, kName, nullptr},
        CallCase{"object with null param",
                 R"({"callbackId":7,"name":"native::device::osVersion","param":null})", "", 7,
                 kName, nullptr},
        CallCase{"keys in another order", R"({"param":"x","name":"n","callbackId":1})", "", 1, "n",
                 "x"},
        CallCase{"param of any kind", R"({"callbackId":1,"name":"n","param":{"a":[1,2]}})", "", 1,
                 "n", json{{"a", {1, 2}}}},
        CallCase{"array of three", R"([7,"native::device::osVersion",null])", "", 7, kName,
                 nullptr},
        CallCase{"array with a value", R"([8,"n",12])", "", 8, "n", 12},
        CallCase{"unknown key ignored", R"({"callbackId":2,"name":"n","extra":{"deep":[1]}})", "",
                 2, "n", nullptr},
        CallCase{"whitespace around", " \n\t{\"callbackId\":3,\"name\":\"n\"}\r\n ", "", 3, "n",
                 nullptr},
        CallCase{"largest id", R"({"callbackId":18446744073709551615,"name":"n"})", "",
                 18446744073709551615ull, "n", nullptr},
        bad("array of two", R"([7,"native::device::osVersion"])",
            "invalid length 2, expected struct CallWrapper with 3 elements at line 1 column 31"),
        bad("array of four", R"([7,"n",null,1])",
            "invalid length 4, expected struct CallWrapper with 3 elements at line 1 column 14"),
        bad("repeated name", R"({"callbackId":1,"name":"a","name":"b"})",
            "duplicate field `name` at line 1 column 33"),
        bad("repeated unknown key", R"({"callbackId":1,"name":"a","x":1,"x":2})",
            "duplicate field `x` at line 1 column 36"),
        bad("missing name", R"({"callbackId":1})", "missing field `name` at line 1 column 16"),
        bad("missing callbackId", R"({"name":"n"})",
            "missing field `callbackId` at line 1 column 12"),
        bad("negative id", R"({"callbackId":-1,"name":"n"})",
            "invalid value: integer `-1`, expected u64 at line 1 column 16"),
        bad("fractional id", R"({"callbackId":1.5,"name":"n"})",
            "invalid type: floating point `1.5`, expected u64 at line 1 column 17"),
        bad("id beyond 64 bits", R"({"callbackId":18446744073709551616,"name":"n"})",
            "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 34"),
        bad("id as text", R"({"callbackId":"1","name":"n"})",
            "invalid type: string \"1\", expected u64 at line 1 column 17"),
        bad("trailing garbage", R"({"callbackId":1,"name":"n"}x)",
            "syntax error while parsing value - invalid literal; expected end of input at line 1 "
            "column 28"),
        bad("second value", R"({"callbackId":1,"name":"n"} {})",
            "syntax error while parsing value - unexpected '{'; expected end of input at line 1 "
            "column 29"),
        bad("not a record", "42",
            "invalid type: integer `42`, expected struct CallWrapper at line 1 column 2"),
        bad("empty text", "",
            "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
            "literal at line 1 column 0"),
        bad("cut short", R"({"callbackId":1,"na)",
            "syntax error while parsing object key - invalid string: missing closing quote; "
            "expected string literal at line 1 column 19")));

// data is an optional JSON value and error is an optional text. In the positional form they follow
// the id in that order.
TEST(DataWrapperReading, ReadsBothFormsAndTheOptionalFields) {
  auto data = app::core::hybrid::read_data_wrapper(R"({"callbackId":4,"data":5})");
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->callback_id, 4u);
  EXPECT_EQ(data->data, json(5));
  EXPECT_FALSE(data->error);

  auto both = app::core::hybrid::read_data_wrapper(R"([4,"x","bad"])");
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(both->data, json("x"));
  EXPECT_EQ(both->error, "bad");

  auto nothing = app::core::hybrid::read_data_wrapper(R"({"callbackId":4,"data":null})");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->data) << "null data is no value";
  EXPECT_FALSE(nothing->error);
}

TEST(DataWrapperReading, RejectsWrongShapes) {
  // The error member must be a text, and the array form needs all three elements. A closing
  // bracket after the object counts as trailing input.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"data":1})", "missing field `callbackId` at line 1 column 10"},
      {R"({"callbackId":1,"error":5})",
       "invalid type: integer `5`, expected a string at line 1 column 25"},
      {R"([1,null])",
       "invalid length 2, expected struct DataWrapper with 3 elements at line 1 column 8"},
      {R"({"callbackId":1,"error":"a","error":"b"})",
       "duplicate field `error` at line 1 column 35"},
      {R"({"callbackId":1}])",
       "syntax error while parsing value - unexpected ']'; expected end of input at line 1 "
       "column 17"},
  };
  for (const auto& [text, error] : cases) {
    auto got = app::core::hybrid::read_data_wrapper(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), error) << text;
  }
}

TEST(HybridValueForms, DebugFormNamesTheVariant) {
  const std::pair<HybridValue, std::string> cases[] = {
      {HybridValue::number(1.5), "Number(1.5)"},
      {HybridValue::number(3), "Number(3.0)"},
      {HybridValue::number(-0.25), "Number(-0.25)"},
      {HybridValue::number(1e21), "Number(1e21)"},
      {HybridValue::number(1.5e-7), "Number(1.5e-7)"},
      {HybridValue::number(std::nan("")), "Number(NaN)"},
      {HybridValue::number(-std::numeric_limits<double>::infinity()), "Number(-inf)"},
      {HybridValue::boolean(true), "Boolean(true)"},
      {HybridValue::boolean(false), "Boolean(false)"},
      {HybridValue::string("true"), R"(String("true"))"},
      {HybridValue::string("a \"b\"\\\n\t"), R"(String("a \"b\"\\\n\t"))"},
      {HybridValue::string("\x01z"), R"(String("\u{1}z"))"},
      // The second control block is escaped too, like the first.
      {HybridValue::string("\xc2\x85z\x7f"), R"(String("\u{85}z\u{7f}"))"},
      {HybridValue::string("Grüße"), "String(\"Grüße\")"},
  };
  for (const auto& [value, form] : cases) EXPECT_EQ(app::core::hybrid::debug_form(value), form);
}

TEST(HybridValueForms, JsonOfAValue) {
  using app::core::hybrid::value_json;
  // An absent value and a non-finite number both become JSON null. A finite number is always
  // written with a fraction, as in 12.0.
  EXPECT_EQ(value_json(std::nullopt).dump(), "null");
  EXPECT_EQ(value_json(HybridValue::number(12)).dump(), "12.0");
  EXPECT_EQ(value_json(HybridValue::number(std::numeric_limits<double>::infinity())).dump(),
            "null");
  EXPECT_EQ(value_json(HybridValue::number(std::nan(""))).dump(), "null");
  EXPECT_EQ(value_json(HybridValue::boolean(false)).dump(), "false");
  EXPECT_EQ(value_json(HybridValue::string("a\"b")).dump(), R"("a\"b")");
}

TEST(HybridValueForms, ValueOfPageJson) {
  using app::core::hybrid::value_from_json;
  // Every JSON number becomes a double, so the 64-bit unsigned maximum comes back as the nearest
  // double. Arrays and objects fail with exactly the error text the caller passed.
  EXPECT_EQ(value_from_json(nullptr, "e").value(), std::nullopt);
  EXPECT_EQ(value_from_json(12, "e").value(), HybridValue::number(12.0));
  EXPECT_EQ(value_from_json(-3, "e").value(), HybridValue::number(-3.0));
  EXPECT_EQ(value_from_json(18446744073709551615ull, "e").value(),
            HybridValue::number(18446744073709551615.0));
  EXPECT_EQ(value_from_json(0.5, "e").value(), HybridValue::number(0.5));
  EXPECT_EQ(value_from_json(true, "e").value(), HybridValue::boolean(true));
  EXPECT_EQ(value_from_json("x", "e").value(), HybridValue::string("x"));
  EXPECT_EQ(value_from_json(json::array(), "Params error").error(), "Params error");
  EXPECT_EQ(value_from_json(json::object(), "Params error").error(), "Params error");
}

TEST(ParameterChecks, NameTheExpectedKindAndWhatCame) {
  using app::core::hybrid::expect_bool;
  using app::core::hybrid::expect_string;
  // Each check returns the value of the expected kind. Otherwise it returns an error naming the
  // expected kind and the debug form of what came, with None for an absent value. Neither the text
  // "true" nor the number 1 is taken as a boolean.
  EXPECT_EQ(expect_string(HybridValue::string("x")).value(), "x");
  EXPECT_EQ(expect_string(std::nullopt).error(), "Wrong param type. Expect: String, get: None");
  EXPECT_EQ(expect_string(HybridValue::boolean(true)).error(),
            "Wrong param type. Expect: String, get: Boolean(true)");
  EXPECT_EQ(expect_string(HybridValue::number(2)).error(),
            "Wrong param type. Expect: String, get: Number(2.0)");
  EXPECT_EQ(expect_bool(HybridValue::boolean(false)).value(), false);
  EXPECT_EQ(expect_bool(std::nullopt).error(), "Wrong param type. Expect: bool, get: None");
  EXPECT_EQ(expect_bool(HybridValue::string("true")).error(),
            R"(Wrong param type. Expect: bool, get: String("true"))");
  EXPECT_EQ(expect_bool(HybridValue::number(1)).error(),
            "Wrong param type. Expect: bool, get: Number(1.0)");
}

TEST(CommandArguments, TheWrapperMustBeAText) {
  using app::core::hybrid::string_arg;
  // string_arg looks up one key in a command's argument object and ignores other keys. Its errors
  // start with the key and the command name, then say whether the key is missing or has the wrong
  // kind. Arguments that are not an object fail as "expected a map".
  EXPECT_EQ(string_arg("js_interface", {{"wrapper", "w"}, {"other", 1}}, "wrapper").value(), "w");
  EXPECT_EQ(string_arg("js_interface", json::object(), "wrapper").error(),
            "invalid args `wrapper` for command `js_interface`: missing required key wrapper");
  EXPECT_EQ(string_arg("native_callback", {{"wrapper", 5}}, "wrapper").error(),
            "invalid args `wrapper` for command `native_callback`: invalid type: integer `5`, "
            "expected a string");
  EXPECT_EQ(string_arg("js_interface", {{"wrapper", nullptr}}, "wrapper").error(),
            "invalid args `wrapper` for command `js_interface`: invalid type: null, expected a "
            "string");
  EXPECT_EQ(string_arg("js_interface", {{"wrapper", {{"callbackId", 1}}}}, "wrapper").error(),
            "invalid args `wrapper` for command `js_interface`: invalid type: map, expected a "
            "string");
  EXPECT_EQ(string_arg("js_interface", json::array({1}), "wrapper").error(),
            "invalid args `wrapper` for command `js_interface`: invalid type: sequence, expected a "
            "map");
}

}  // namespace
