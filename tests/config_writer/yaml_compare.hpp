/*
 * Compares a YAML node written by the code under test against the expected value in ordered JSON
 * form, recursing through maps and sequences. It passes a path string into each trace, so a
 * failure names where it happened.
 */
#pragma once

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <nlohmann/json.hpp>
#include <string>

#include "yaml_same.hpp"

namespace test {

// The YAML node holds exactly the value of the JSON form: the same keys (no
// more), the same items, texts that read back as the same texts.
inline void expect_same(const nlohmann::ordered_json& want, const YAML::Node& got,
                        const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_TRUE(got.IsDefined());
  if (want.is_object()) {
    ASSERT_TRUE(got.IsMap());
    // Equal sizes make any extra YAML key fail; keys are looked up by name, so their order is not
    // compared.
    EXPECT_EQ(got.size(), want.size());
    for (const auto& [key, value] : want.items()) expect_same(value, got[key], where + "." + key);
  } else if (want.is_array()) {
    ASSERT_TRUE(got.IsSequence());
    // This is an assert, not an expect, so that the indexing below stays in range.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      expect_same(want[i], got[i], where + "[" + std::to_string(i) + "]");
    }
  } else if (want.is_string()) {
    ASSERT_TRUE(got.IsScalar());
    EXPECT_EQ(got.Scalar(), want.get<std::string>());
    EXPECT_FALSE(fuzz::plain_reads_as_non_text(got)) << "plain text " << got.Scalar();
  } else if (want.is_boolean()) {
    EXPECT_EQ(got.as<bool>(), want.get<bool>());
    // The text itself must read true or false, so a spelling that only converts to the same bool
    // fails.
    EXPECT_EQ(got.Scalar(), want.get<bool>() ? "true" : "false");
  } else if (want.is_number_float()) {
    EXPECT_EQ(got.as<float>(), want.get<float>());
  } else if (want.is_number_unsigned()) {
    EXPECT_EQ(got.as<unsigned long long>(), want.get<unsigned long long>());
  } else if (want.is_number_integer()) {
    EXPECT_EQ(got.as<long long>(), want.get<long long>());
  } else {
    ADD_FAILURE() << "unexpected JSON value " << want.dump();
  }
}

}  // namespace test
