/*
 * Compares the YAML files written for the main and extra cores with golden files byte for byte,
 * and reads written documents back to check that every value survives. fixture_params reads the
 * shared fixture and points its rule path into the source tree. expect_golden either compares a
 * text with a file under the golden directory or rewrites that file. document_json turns a Config
 * into the JSON shape the YAML should have, so test::expect_same can compare the two. Random texts
 * built from YAML-special pieces test the writer's quoting over many rounds.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <random>

#include "clash/config/manager/manager.hpp"
#include "clash/config/manager_extra/manager_extra.hpp"
#include "log_capture.hpp"
#include "utils/json/write.hpp"
#include "writer_env.hpp"
#include "yaml_compare.hpp"

namespace {

namespace manager = app::clash::config::manager;
namespace manager_extra = app::clash::config::manager_extra;
using app::clash::config::UpdateConfigParams;
using app::enhance::port::ClashInfo;

// Registering the environment in a namespace-scope initializer makes it part of every test run.
// googletest owns and deletes the object.
[[maybe_unused]] const auto* const env =
    testing::AddGlobalTestEnvironment(new test::WriterEnvironment);

// Fixed core information for each core, so the written files match the golden bytes on every run.
const ClashInfo kMainInfo{7890, "127.0.0.1:9090", "0123456789abcdefghijABCDEFGHIJkl"};
const ClashInfo kExtraInfo{7891, "127.0.0.1:9091", "lkJIHGFEDCBAjihgfedcba9876543210"};

UpdateConfigParams fixture_params() {
  auto params = app::clash::config::read_update_config_params(
      test::fixture_text("fixtures/update_params.json"));
  EXPECT_TRUE(params) << params.error();
  // The fixture's rule path is replaced with an absolute path under the source tree, so the rules
  // file is found whatever the working directory is.
  params->rule_path =
      (std::filesystem::path(VORABAY_SOURCE_DIR) / "tests/config_writer/fixtures/rules.yaml")
          .string();
  return *params;
}

// The document's JSON form, group types as the YAML names them.
nlohmann::ordered_json document_json(const app::clash::config::Config& config) {
  auto json = app::utils::json::to_json(config);
  if (json.contains("proxy-groups")) {
    for (auto& group : json["proxy-groups"]) {
      // to_json writes the group type as its enumeration number. It is turned back into the name
      // the YAML file uses so that the two forms compare equal.
      group["type"] = std::string(app::clash::config::to_str(
          static_cast<app::clash::config::ProxyGroupType>(group["type"].get<int>())));
    }
  }
  return json;
}

// With VORABAY_WRITE_GOLDEN set, the golden file is written instead of compared.
void expect_golden(const std::string& name, const std::string& text) {
  const auto path = std::filesystem::path(VORABAY_SOURCE_DIR) / "tests/config_writer/golden" / name;
  if (std::getenv("VORABAY_WRITE_GOLDEN") != nullptr) {
    test::write_file(path, text);
    return;
  }
  // Each golden file is compared whole, so any change in the writer's output fails until the files
  // are rewritten.
  EXPECT_EQ(text, test::read_file(path)) << name;
}

TEST(Golden, MainCoreFileByteForByte) {
  test::LogCapture logs;
  const auto params = fixture_params();
  const auto updated = test::run(manager::update_clash_config(params, kMainInfo));
  ASSERT_TRUE(updated) << updated.error();
  expect_golden("config.yaml", test::read_file(test::paths().clash_config_path));
  EXPECT_FALSE(std::filesystem::exists(test::paths().clash_dir / "config.yaml.tmp"));
  // The update still succeeds, with exactly one warning logged for the fixture's unusable API
  // server entry.
  EXPECT_EQ(logs.count({spdlog::level::warn, "app::clash::config::manager",
                        "Wrong apiServer: mailto:ops@example.com"}),
            1u);
}

TEST(Golden, ExtraCoreFileByteForByte) {
  const auto params = fixture_params();
  const auto updated =
      test::run(manager_extra::update_clash_extra_config(params.servers, true, kExtraInfo));
  ASSERT_TRUE(updated) << updated.error();
  const auto text = test::read_file(test::paths().clash_extra_config_path);
  expect_golden("extra_config.yaml", text);
  // The extra file ends with a single MATCH,DIRECT rule and no final newline.
  EXPECT_TRUE(text.ends_with("\nrules:\n- MATCH,DIRECT"));
}

// The lists and documents of a long update leave their room to the next
// update, whose files keep their bytes: nothing of the longer one shows.
TEST(Golden, FilesAfterALongerUpdateByteForByte) {
  auto longer = fixture_params();
  ASSERT_TRUE(longer.servers && !longer.servers->nodes.empty());
  const auto first = longer.servers->nodes.front();
  // Adds 4000 copies of the first node, each with its own name and server, which makes both files
  // much longer than the fixture's.
  for (int i = 0; i < 4000; ++i) {
    auto node = first;
    node.name = "Longer " + std::to_string(i);
    node.server = "longer-" + std::to_string(i) + ".example.net";
    longer.servers->nodes.push_back(std::move(node));
  }
  // The longer parameters go through JSON and the reader, the same way page input would.
  const auto text = app::utils::json::to_json(longer).dump();
  auto read = app::clash::config::read_update_config_params(text);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(test::run(manager::update_clash_config(*read, kMainInfo)));
  ASSERT_TRUE(test::run(manager_extra::update_clash_extra_config(read->servers, true, kExtraInfo)));
  read->servers.reset();

  const auto params = fixture_params();
  ASSERT_TRUE(test::run(manager::update_clash_config(params, kMainInfo)));
  // The same golden files used for the plain fixture runs apply here.
  expect_golden("config.yaml", test::read_file(test::paths().clash_config_path));
  ASSERT_TRUE(
      test::run(manager_extra::update_clash_extra_config(params.servers, true, kExtraInfo)));
  expect_golden("extra_config.yaml", test::read_file(test::paths().clash_extra_config_path));
}

// A node with every member set, and one in the positional form with every
// option record, through both files: an inbound route without a test
// configuration, and no TUN.
TEST(Golden, EveryMemberThroughBothFilesByteForByte) {
  auto params = app::clash::config::read_update_config_params(
      test::fixture_text("fixtures/every_member.json"));
  ASSERT_TRUE(params) << params.error();
  const auto servers = params->servers;
  const auto main = test::run(manager::update_clash_config(*params, kMainInfo));
  ASSERT_TRUE(main) << main.error();
  expect_golden("every_member_config.yaml", test::read_file(test::paths().clash_config_path));
  const auto extra = test::run(manager_extra::update_clash_extra_config(servers, true, kExtraInfo));
  ASSERT_TRUE(extra) << extra.error();
  expect_golden("every_member_extra_config.yaml",
                test::read_file(test::paths().clash_extra_config_path));
}

// Every value of the document reads back unchanged, texts as texts.
TEST(Golden, FilesReadBackWithEveryValue) {
  const auto params = fixture_params();
  ASSERT_TRUE(test::run(manager::update_clash_config(params, kMainInfo)));
  const auto doc = YAML::LoadFile(test::paths().clash_config_path.string());
  // The expected document is the config record in JSON form, with the rules from build_rules added
  // under "rules" because they are built separately.
  auto want = document_json(manager::main_config(params, kMainInfo));
  auto rules = test::run(manager::build_rules(params));
  ASSERT_TRUE(rules) << rules.error();
  want["rules"] = *rules;
  test::expect_same(want, doc, "config");

  ASSERT_TRUE(
      test::run(manager_extra::update_clash_extra_config(params.servers, false, kExtraInfo)));
  const auto extra = YAML::LoadFile(test::paths().clash_extra_config_path.string());
  auto want_extra = document_json(manager::extra_config(params.servers, false, kExtraInfo));
  want_extra["rules"] = std::vector<std::string>{"MATCH,DIRECT"};
  test::expect_same(want_extra, extra, "extra");
}

// Texts built from the pieces that YAML treats specially, as names,
// passwords, header values and list items, read back as the same texts.
TEST(Golden, GeneratedTextsReadBackThroughTheWholeDocument) {
  const std::vector<std::string> pieces = {
      "yes",  "No",    "ON",       "off", "~",   "null", "Null", "0123", "1e3", "0x1F", "0o17",
      ".inf", "-.Inf", ".NaN",     "- ",  ": ",  "#",    " #",   "'",    "\"",  "\\",   "&a",
      "*a",   "!t",    "|",        ">",   "%",   "@",    "`",    "{",    "}",   "[",    "]",
      ",",    "?",     " ",        "\t",  "\n",  "a",    "Z",    "9",    "-",   ".",    "香港",
      "ü",    "✓",     "\xc2\xa0", "---", "...", "<<",   "=",    "y",    "n",   "true", "False"};
  std::mt19937 random(5120);
  // Each text joins zero to four random pieces, so empty texts are tested too.
  const auto text = [&] {
    std::string out;
    for (auto n = random() % 5; n > 0; --n) out += pieces[random() % pieces.size()];
    return out;
  };
  for (int round = 0; round < 40; ++round) {
    UpdateConfigParams params;
    // route takes -1, 0 or 1.
    params.route = static_cast<int>(random() % 3) - 1;
    params.enhanced_mode = text();
    app::clash::Servers servers;
    for (int i = 0; i < 4; ++i) {
      app::clash::Node node;
      node.name = text();
      node.node_class = i;
      node.type = text();
      node.server = text();
      // The random value is cut to 16 bits, so any port can appear.
      node.port = static_cast<std::uint16_t>(random());
      node.password = text();
      node.alpn = std::vector<std::string>{text(), text()};
      node.ws_opts =
          app::clash::config::WSOpts{.path = text(),
                                     .headers = app::clash::config::TextMap{{text(), text()}},
                                     .max_early_data = text(),
                                     .early_data_header_name = std::nullopt};
      servers.nodes.push_back(std::move(node));
    }
    params.servers = std::move(servers);
    const auto config = manager::main_config(params, kMainInfo);
    const auto written = app::clash::config::write_config_yaml(config);
    YAML::Node doc;
    ASSERT_NO_THROW(doc = YAML::Load(written)) << written;
    // Reading the written YAML back and comparing it with the JSON form shows that the writer
    // quoted every special text as a text.
    test::expect_same(document_json(config), doc, "round " + std::to_string(round));
    // The loop stops at the first failing round, and the failure message names that round's
    // number.
    if (HasFailure()) break;
  }
}

}  // namespace
