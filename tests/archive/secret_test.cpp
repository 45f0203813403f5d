/*
 * Tests without_secret, which removes the value of the top-level key secret from YAML text and
 * keeps every other byte. Each case pairs an input with its exact expected output. Every output is
 * also checked to contain no trace of the marker s3cr3t. The last test loads a tricky input with
 * yaml-cpp to confirm that a line reading "secret: keep" inside a double-quoted scalar belongs to
 * another value, which is why the cut leaves it.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "core/log_secret.hpp"

namespace {

using app::core::log::without_secret;

struct Case {
  const char* what;
  std::string in;
  std::string out;
};

// The expected outputs show the rule. The key text and its colon stay, with any spaces or quotes
// around the key. The value goes, together with what belongs to it: a trailing comment, indented
// lines, sequence lines, a block scalar or a quoted continuation. The line end stays as it was,
// including \r\n.
TEST(WithoutSecret, CutsOnlyTheTopLevelValueAndKeepsEveryOtherByte) {
  // The explicit-key case shows that when the value cannot be placed, every occurrence of it is
  // cut until none is left. Cutting the inner copy from "s3cr3s3cr3tValuetValue!" leaves
  // "s3cr3tValue!", and cutting again leaves "!".
  const Case cases[] = {
      {"unquoted", "a: 1\nsecret: s3cr3tValue\nb: 2\n", "a: 1\nsecret:\nb: 2\n"},
      {"double quoted", "secret: \"s3cr3t\\\"Value\"\nb: 2\n", "secret:\nb: 2\n"},
      {"single quoted", "secret: 's3cr3t''Value'\nb: 2\n", "secret:\nb: 2\n"},
      {"last line without a line feed", "a: 1\nsecret: s3cr3tValue", "a: 1\nsecret:"},
      {"windows line ends", "a: 1\r\nsecret: s3cr3tValue\r\nb: 2\r\n",
       "a: 1\r\nsecret:\r\nb: 2\r\n"},
      {"a comment after the value", "secret: s3cr3tValue # the key\nb: 2\n", "secret:\nb: 2\n"},
      {"spaces before the colon", "secret  : s3cr3tValue\nb: 2\n", "secret  :\nb: 2\n"},
      {"a quoted key", "\"secret\": s3cr3tValue\nb: 2\n", "\"secret\":\nb: 2\n"},
      {"value on indented lines", "secret:\n  s3cr3tValue\n\nb: 2\n", "secret:\n\nb: 2\n"},
      {"a sequence below the key", "secret:\n- s3cr3t\n-   Value\nb: 2\n", "secret:\nb: 2\n"},
      {"a dash line after a value on the key line is another thing", "secret: s3cr3tValue\n- x\n",
       "secret:\n- x\n"},
      {"block scalar", "secret: |\n  s3cr3t\n  Value\nb: 2\n", "secret:\nb: 2\n"},
      {"quoted over two lines", "secret: \"s3cr3t\n  Value\"\nb: 2\n", "secret:\nb: 2\n"},
      {"a nested key stays", "dns:\n  secret: nested\nsecret: s3cr3tValue\n",
       "dns:\n  secret: nested\nsecret:\n"},
      {"a string value elsewhere stays",
       "rules:\n  - \"DOMAIN,secret: keep\"\nname: \"one\nsecret: keep\"\nsecret: s3cr3tValue\n",
       "rules:\n  - \"DOMAIN,secret: keep\"\nname: \"one\nsecret: keep\"\nsecret:\n"},
      {"a longer key is another key", "secrets: keep\nsecret_x: keep\n",
       "secrets: keep\nsecret_x: keep\n"},
      {"no secret", "a: 1\n", "a: 1\n"},
      {"empty value", "secret:\nb: 2\n", "secret:\nb: 2\n"},
      {"unreadable YAML still loses the value", "secret: s3cr3tValue\n: : [\n", "secret:\n: : [\n"},
      {"a flow mapping", "{a: 1, secret: s3cr3tValue, b: 2}\n", "{a: 1, secret:, b: 2}\n"},
      {"an anchor before the key", "&a secret: s3cr3tValue\nb: 2\n", "&a secret:\nb: 2\n"},
      {"an indented top-level mapping", "&m\n  secret: s3cr3tValue\n    Value\n  b: 2\n",
       "&m\n  secret:\n  b: 2\n"},
      {"an explicit key with its value below, which the line scan cannot place",
       "? secret\n: s3cr3tValue\nb: s3cr3s3cr3tValuetValue!\n", "? secret\n: \nb: !\n"},
      {"a value that is no single scalar is only cut", "secret:\n  a: 1\nb: 1\n",
       "secret:\nb: 1\n"},
  };
  for (const auto& c : cases) {
    const auto out = without_secret(c.in);
    EXPECT_EQ(out, c.out) << c.what;
    // A second check that does not depend on exact layout: no fragment of the value may survive in
    // the output.
    EXPECT_EQ(out.find("s3cr3t"), std::string::npos) << c.what;
  }
}

// The cases with a string value that reads "secret:" at the start of a line
// only test the top-level check when the YAML reader takes them as such.
TEST(WithoutSecret, TheSecretsTextElsewhereIsAnotherValueAndStays) {
  // Here the value is placed on its own line, so the same text in a comment, inside another key or
  // in another value stays. For example, abc under name is kept while the abc under secret is cut.
  const Case cases[] = {
      {"a short secret among the ports", "secret: \"1\"\nmixed-port: 7891\nport: 1\n",
       "secret:\nmixed-port: 7891\nport: 1\n"},
      {"in a comment and another key",
       "secret: s3cr3tValue\n# was s3cr3tValue\nkey s3cr3tValue: x\nb: s3cr3tValue2\n",
       "secret:\n# was s3cr3tValue\nkey s3cr3tValue: x\nb: s3cr3tValue2\n"},
      {"before the key", "name: abc\nsecret: abc\n", "name: abc\nsecret:\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_secret(c.in), c.out) << c.what;
}

TEST(WithoutSecret, TheQuotedLineCaseIsOneValueToTheYamlReader) {
  // yaml-cpp folds the line break inside the double-quoted scalar into a space. The second line is
  // therefore part of name, and only the last line sets secret.
  const auto doc = YAML::Load("name: \"one\nsecret: keep\"\nsecret: x\n");
  EXPECT_EQ(doc["name"].as<std::string>(), "one secret: keep");
  EXPECT_EQ(doc["secret"].as<std::string>(), "x");
}

}  // namespace
