/*
 * Feeds broken, deeply nested, very large and randomly mutated texts to the update-parameter
 * reader. Texts that read are then passed to the config writer. In update_from_json a reader error
 * returns before update_clash_config runs, so the installed file must stay as it was and no
 * temporary may appear. Every text must give either a positioned error or a record. Records from
 * mutated texts must still produce YAML that yaml-cpp can load.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <random>

#include "clash/config/manager/manager.hpp"
#include "clash/config/params.hpp"
#include "writer_env.hpp"

namespace {

using app::Result;

namespace manager = app::clash::config::manager;
using app::clash::config::read_update_config_params;
using testing::HasSubstr;

using test::kCoreInfo;
// Holds only route, enhancedMode, enableTun and apiServers, the members the other texts here add
// to or cut from.
constexpr const char* kMinimal =
    R"({"route":0,"enhancedMode":"","enableTun":false,"apiServers":[]})";

// What the bridge does with the page's text: read it, and only a record that
// reads goes to the writer.
Result<> update_from_json(const std::string& text) {
  auto params = read_update_config_params(text);
  if (!params) return app::fail(params.error());
  return test::run(manager::update_clash_config(*params, kCoreInfo));
}

TEST(BadInput, MalformedJsonIsAReaderErrorAndWritesNothing) {
  const auto config = test::paths().clash_config_path;
  test::write_file(config, "installed\n");
  const std::string valid = kMinimal;
  // The texts cover empty and cut-short input, an extra brace, trailing text, a trailing comma, a
  // byte that is not UTF-8, and a lone surrogate escape. They also cover a leading zero, a NUL
  // inside a string, a quoted object, null and a six-element array. The NUL is appended as a char
  // because a string literal would end at it.
  for (const std::string& text : std::vector<std::string>{
           std::string(), std::string("{"), std::string("["), std::string("nul"),
           valid.substr(0, valid.size() - 1), valid + "}", valid + " x", "{\"route\":0,}",
           std::string(
               "{\"route\":0,\"enhancedMode\":\"\xff\",\"enableTun\":false,\"apiServers\":[]}"),
           std::string(
               "{\"route\":0,\"enhancedMode\":\"\\ud800\",\"enableTun\":false,\"apiServers\":[]}"),
           std::string(
               "{\"route\":01,\"enhancedMode\":\"\",\"enableTun\":false,\"apiServers\":[]}"),
           std::string("{\"route\":0,\"enhancedMode\":\"a") + '\0' +
               "b\",\"enableTun\":false,\"apiServers\":[]}",
           std::string("\"{}\""), std::string("null"),
           std::string("[0,\"\",false,null,null,null]")}) {
    const auto updated = update_from_json(text);
    ASSERT_FALSE(updated) << text;
    EXPECT_THAT(updated.error(), HasSubstr(" at line ")) << text;
  }
  // The file written before the loop must survive every failed update unchanged.
  EXPECT_EQ(test::read_file(config), "installed\n");
  EXPECT_FALSE(std::filesystem::exists(test::paths().clash_dir / "config.yaml.tmp"));
}

TEST(BadInput, DeeplyNestedValuesNeverCrashTheReader) {
  // The nesting is 200,000 arrays deep. The first case may either read or fail, as long as the
  // reader returns.
  const std::size_t depth = 200000;
  const std::string open(depth, '['), close(depth, ']');
  // Skipped under an unknown key, and where a record is expected.
  const auto skipped = read_update_config_params(
      R"({"route":0,"enhancedMode":"","enableTun":false,"apiServers":[],"x":)" + open + close +
      "}");
  EXPECT_TRUE(skipped || !skipped.error().empty());
  const auto typed = read_update_config_params(
      R"({"route":0,"enhancedMode":"","enableTun":false,"apiServers":[],"servers":)" + open +
      close + "}");
  // Where a record is expected, the reader fails at the first level whose type is wrong and names
  // a sequence; it does not descend the whole nesting.
  ASSERT_FALSE(typed);
  EXPECT_THAT(typed.error(), HasSubstr("invalid type: sequence, expected i64 at line 1"));
  const auto unclosed = read_update_config_params(std::string(R"({"x":)") + open);
  ASSERT_FALSE(unclosed);
}

TEST(BadInput, HugeInputReadsOrFailsWhole) {
  // A 64 MiB text under an unknown key is skipped.
  std::string text = R"({"route":0,"enhancedMode":"","enableTun":false,"apiServers":[],"x":")";
  text.append(64u << 20, 'a');
  text += "\"}";
  EXPECT_TRUE(read_update_config_params(text));

  // 20,000 nodes, the last one broken: the whole read fails at its position.
  std::string nodes;
  // Only node 19999 gets port 65536, one more than a 16-bit port allows, so the error text must
  // mention that value.
  for (int i = 0; i < 20000; ++i) {
    if (i) nodes += ',';
    nodes += R"({"id":)" + std::to_string(i) +
             R"(,"available":true,"node_class":1,"name":"n","type":"ss","server":"s","port":)" +
             (i == 19999 ? "65536" : "1") + "}";
  }
  const auto broken = read_update_config_params(
      R"({"route":0,"enhancedMode":"","enableTun":false,"apiServers":[],"servers":{"nodes":[)" +
      nodes + "]}}");
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), HasSubstr("65536"));
}

// Seeded mutations of the fixture: every text either fails with a positioned
// reader error or reads into a record whose document reads back as YAML.
TEST(BadInput, MutatedParametersFailCleanlyOrWriteReadableDocuments) {
  const std::string seed = test::fixture_text("fixtures/update_params.json");
  const std::vector<std::string> tokens = {"{",     "}",     "[",       "]",    ",",
                                           ":",     "\"",    "null",    "true", "-1",
                                           "1e999", "65536", "\\u0000", "\xc3", "\"a\":1"};
  // A fixed seed makes every run mutate the text the same way, so a failing text can be
  // reproduced.
  std::mt19937 random(20261215);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed;
    // Each round makes one to four edits: overwrite a byte, erase up to 39 characters, insert a
    // token, or repeat up to 59 characters in place. Erase and substr stop at the end of the text.
    for (auto n = 1 + random() % 4; n > 0; --n) {
      const std::size_t at = random() % text.size();
      switch (random() % 4) {
        case 0:
          text[at] = static_cast<char>(random());
          break;
        case 1:
          text.erase(at, random() % 40);
          break;
        case 2:
          text.insert(at, tokens[random() % tokens.size()]);
          break;
        default:
          text.insert(at, text.substr(at, random() % 60));
          break;
      }
      // An empty text would make the next random() % text.size() divide by zero, so it is
      // refilled.
      if (text.empty()) text = "{";
    }
    const auto params = read_update_config_params(text);
    if (!params) {
      EXPECT_THAT(params.error(), HasSubstr(" at line ")) << text;
      continue;
    }
    ++accepted;
    const auto written =
        app::clash::config::write_config_yaml(manager::main_config(*params, kCoreInfo));
    EXPECT_NO_THROW(YAML::Load(written)) << written;
    // Stops after the first failure so one bad pattern does not flood the output.
    if (HasFailure()) break;
  }
  // Some mutations must still read; otherwise the writer half of the test would never run.
  EXPECT_GT(accepted, 0);
}

}  // namespace
