// Every reader of nested outside input (the page, the cores, files) given a
// million levels: each answers with a clear error and the process goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "../plugins/plugin_shell.hpp"
#include "clash/config/config.hpp"
#include "clash/config/params.hpp"
#include "clash/config/rules.hpp"
#include "clash/rest_api_common/requests.hpp"
#include "clash/traffic/traffic.hpp"
#include "core/hybrid/servers.hpp"
#include "core/hybrid/wrapper.hpp"
#include "core/log_secret.hpp"
#include "enhance/setting.hpp"
#include "hybrid/byte_list.hpp"
#include "hybrid/serializable_request.hpp"
#include "platform/invoke_text.hpp"
#include "platform/nesting.hpp"
#include "platform/plugins/oauth_listener.hpp"
#include "platform/plugins/sql_access.hpp"
#include "utils/json/read.hpp"
#include "utils/yaml/read.hpp"

namespace {

using testing::HasSubstr;

// Far deeper than any recursive reader could handle, so a reader that recursed without a bound
// would exhaust the stack.
constexpr std::size_t kLevels = 1'000'000;
// Must match the readers' text exactly; HasSubstr and EXPECT_EQ below compare against it.
const std::string kTooDeep = "nesting deeper than 128 levels";

// `levels` openers followed by as many closers; brackets(2) is "[[]]".
std::string brackets(std::size_t levels, char open = '[', char close = ']') {
  return std::string(levels, open) + std::string(levels, close);
}

// A reader's error text, or "accepted".
template <class R>
std::string outcome(const R& result) {
  // A reader that accepts returns "accepted", which never contains an expected error, so that
  // reader fails the check.
  return result ? std::string("accepted") : result.error();
}

// One case: a trace name, the input text, the call under test, and the text its error must
// contain.
struct Reader {
  const char* name;
  std::string input;
  std::function<std::string(std::string_view)> read;
  // A typed reader reports its first fault, here the array where it wants a
  // scalar, before it reaches the bound.
  std::string expected = kTooDeep;
};

TEST(DeepNesting, EveryTextReaderRefusesAMillionLevelsWithAClearError) {
  namespace config = app::clash::config;
  namespace hybrid = app::hybrid;
  // Each input is built once and shared by several readers.
  const std::string deep = brackets(kLevels);
  // Gives {"a":{"a":...1}} a million levels deep, as objects rather than arrays.
  const std::string deep_objects = [] {
    std::string text;
    for (std::size_t i = 0; i < kLevels; ++i) text += "{\"a\":";
    return text + "1" + std::string(kLevels, '}');
  }();
  // The deep array sits under one member of an otherwise valid object, so the reader must refuse
  // nesting it meets partway through the input.
  const std::string deep_member = R"({"up":)" + deep + R"(,"down":0})";
  const std::string deep_yaml_flow = "secret: " + deep + "\n";
  std::string deep_yaml_block;
  // Each "- " opens a new nested block sequence on the same line, so this is a million levels with
  // no brackets at all.
  for (std::size_t i = 0; i < kLevels; ++i) deep_yaml_block += "- ";
  deep_yaml_block += "x\n";

  const std::vector<Reader> readers = {
      {"traffic sample", deep_member,
       [](auto t) { return outcome(app::clash::traffic::parse_traffic(std::string(t))); }},
      {"traffic sample of objects", R"({"up":)" + deep_objects + R"(,"down":0})",
       [](auto t) { return outcome(app::clash::traffic::parse_traffic(std::string(t))); }},
      {"page text of an invoke", deep,
       [](auto t) { return outcome(platform::read_invoke_args("sql.execute", t)); }},
      {"bridge call wrapper", R"({"id":1,"data":)" + deep + "}",
       [](auto t) { return outcome(app::core::hybrid::read_call_wrapper(t)); }},
      {"bridge data wrapper", deep_objects,
       [](auto t) { return outcome(app::core::hybrid::read_data_wrapper(t)); }},
      {"page server list", deep,
       [](auto t) { return outcome(app::core::hybrid::parse_servers(t)); },
       "invalid type: sequence"},
      {"page active server", deep_objects,
       [](auto t) { return outcome(app::core::hybrid::parse_active_server(t)); }},
      {"page delay result", deep,
       [](auto t) { return outcome(app::core::hybrid::parse_delay_test_result(t)); },
       "invalid type: sequence"},
      {"update config parameters", deep,
       [](auto t) { return outcome(config::read_update_config_params(t)); },
       "invalid type: sequence"},
      {"byte list", deep, [](auto t) { return outcome(hybrid::read_byte_list(t)); },
       "invalid type: sequence"},
      {"transfer request", deep,
       [](auto t) { return outcome(hybrid::read_serializable_request(t)); },
       "invalid type: sequence"},
      {"core running configuration", deep_objects,
       [](auto t) { return outcome(config::read_running_config(t)); }},
      {"core delay answer", deep,
       [](auto t) {
         return outcome(app::utils::json::read<app::clash::rest_api_common::DelayRes>(t));
       },
       "invalid type: sequence"},
      {"YAML document, flow", deep_yaml_flow,
       [](auto t) { return outcome(app::utils::yaml::load_one_document(t)); }},
      {"YAML document, block", deep_yaml_block,
       [](auto t) { return outcome(app::utils::yaml::load_one_document(t)); }},
      {"rule file", "rules: " + deep + "\n", [](auto t) { return outcome(config::read_rules(t)); }},
      {"rule file, block", deep_yaml_block, [](auto t) { return outcome(config::read_rules(t)); }},
  };
  // HasSubstr is used because some readers put context around the depth message.
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    EXPECT_THAT(reader.read(reader.input), HasSubstr(reader.expected));
  }
}

// Setting::parse must give a falsy result rather than failing. The secret can't be parsed out, yet
// no run of brackets from it may appear in the logged text.
TEST(DeepNesting, FilesThatDoNotReadKeepTheirFallbacks) {
  // A settings file that does not read gives the defaults; a core
  // configuration whose secret cannot be found is logged without any of it.
  const std::string deep = "secret: " + brackets(kLevels) + "\n";
  EXPECT_FALSE(app::enhance::setting::Setting::parse("window: " + brackets(kLevels) + "\n"));
  const auto logged = app::core::log::without_secret(deep);
  EXPECT_EQ(logged.find("[[["), std::string::npos) << logged.substr(0, 80);
}

// A tree of `levels` arrays, built and torn down without recursion.
nlohmann::json deep_value(std::size_t levels) {
  // Each step appends an array and moves `at` to it, so the depth is reached with a loop instead
  // of recursion. With levels of 0 or 1 the result is a single empty array.
  nlohmann::json root = nlohmann::json::array();
  nlohmann::json* at = &root;
  for (std::size_t i = 1; i < levels; ++i) {
    at->push_back(nlohmann::json::array());
    at = &at->back();
  }
  return root;
}

// Takes args by value, so the const base used in the loop is never changed.
nlohmann::json with(nlohmann::json args, const char* key, nlohmann::json value) {
  args[key] = std::move(value);
  return args;
}

TEST(DeepNesting, PageCommandsRefuseAMillionLevelsOfArguments) {
  // The database is loaded and given a table first, so the later count can show whether anything
  // was inserted.
  plugins_test::PluginShell app({std::make_shared<platform::plugins::OAuthListener>(),
                                 std::make_shared<platform::plugins::SqlAccess>()});
  auto loaded = app.invoke("sql.load", {{"db", "d.db"}});
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(app.invoke("sql.execute", {{"db", "d.db"}, {"sql", "CREATE TABLE t (v)"}}));

  const nlohmann::json base = {{"db", "d.db"}, {"sql", "INSERT INTO t VALUES (?)"}};
  // Every command, including ones that do not take SQL, must answer with the same depth error
  // prefixed by its own name.
  for (const char* command : {"sql.execute", "sql.select", "oauth.start", "getSetting"}) {
    SCOPED_TRACE(command);
    auto answer = app.invoke(command, with(base, "values", deep_value(kLevels)));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::string(command) + ": " + kTooDeep);
  }
  // Nothing was written, and the database still answers.
  auto rows = app.invoke("sql.select", {{"db", "d.db"}, {"sql", "SELECT count(*) AS n FROM t"}});
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, nlohmann::json::parse(R"([{"n":0}])"));
}

// The scan itself: the bound is exact, and brackets that are not nesting
// (in strings, quoted scalars, comments, block scalars) are not counted.
TEST(DeepNesting, TheScanCountsOnlyNesting) {
  using platform::nesting::check_json;
  using platform::nesting::check_yaml;
  // Each check is made exactly at the bound and one level past it.
  const std::size_t limit = platform::nesting::max_depth;
  EXPECT_TRUE(check_json(brackets(limit)));
  EXPECT_EQ(check_json(brackets(limit + 1)).error(), kTooDeep);
  EXPECT_TRUE(check_json(brackets(limit, '{', '}')));
  EXPECT_FALSE(check_json(brackets(limit + 1, '{', '}')));
  // Brackets inside a JSON string, including after an escaped quote, are not counted.
  EXPECT_TRUE(check_json("[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]"));
  // Stray closing brackets before the nesting do not make the scan fail.
  EXPECT_TRUE(check_json(std::string(1000, ']') + brackets(limit)));

  // The top-level mapping counts as one level, so limit - 1 flow levels under a key fit and limit
  // levels do not.
  EXPECT_TRUE(check_yaml("a: " + brackets(limit - 1) + "\n"));
  EXPECT_FALSE(check_yaml("a: " + brackets(limit) + "\n"));
  const std::string many(1000, '[');
  // Texts whose brackets sit in quoted scalars, plain scalars, comments or block scalars, or
  // follow an anchor or tag. Each must pass, since only real nesting counts.
  const std::vector<std::string> shallow = {
      "a: '" + many + "'\n",
      "a: \"" + many + "\\\"" + many + "\"\n",
      "a: b" + many + "\n",
      "a: it's " + many + "\n",
      "# " + many + "\na: 1\n",
      "a: 1 # " + many + "\n",
      "script: |\n  " + many + "\n  " + many + "\nb: [1, [2]]\n",
      "text: >-\n    " + many + "\n",
      "- &anchor " + brackets(3) + "\n- !!seq " + brackets(3) + "\n",
      "a:\n  b:\n    c:\n    - d\n    - e: [x, {y: z}]\n",
  };
  for (const auto& text : shallow) EXPECT_TRUE(check_yaml(text)) << text.substr(0, 40);

  std::string block;
  // Each line is indented one space more, giving limit + 1 nested block mappings.
  for (std::size_t i = 0; i < limit + 1; ++i) block += std::string(i, ' ') + "k:\n";
  EXPECT_FALSE(check_yaml(block));
  std::string keys_and_dashes;
  // Limit lines are rejected, so each `- k:` line must count more than one level.
  for (std::size_t i = 0; i < limit; ++i) keys_and_dashes += std::string(i * 2, ' ') + "- k:\n";
  EXPECT_FALSE(check_yaml(keys_and_dashes));
  // Deep flow inside a block scalar's text is text; after it, it counts again.
  EXPECT_FALSE(check_yaml("a: |\n  x\nb: " + brackets(limit + 1) + "\n"));
}

}  // namespace
