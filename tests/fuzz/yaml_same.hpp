#pragma once

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

namespace fuzz {

// A plain YAML scalar that yaml-cpp would take for null, a boolean or a number.
inline bool plain_reads_as_non_text(const YAML::Node& node) {
  if (node.Tag() != "?") return false;
  bool b;
  double d;
  long long i;
  return node.IsNull() || YAML::convert<bool>::decode(node, b) ||
         YAML::convert<double>::decode(node, d) || YAML::convert<long long>::decode(node, i);
}

// The YAML node holds exactly the value of the JSON form: the same keys (no
// more), the same items, texts that read back as the same texts.
inline bool same(const nlohmann::ordered_json& want, const YAML::Node& got) {
  if (!got.IsDefined()) return false;
  if (want.is_object()) {
    if (!got.IsMap() || got.size() != want.size()) return false;
    for (const auto& [key, value] : want.items()) {
      const YAML::Node item = got[key];
      if (!same(value, item)) return false;
    }
    return true;
  }
  if (want.is_array()) {
    if (!got.IsSequence() || got.size() != want.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (!same(want[i], got[i])) return false;
    }
    return true;
  }
  if (!got.IsScalar()) return false;
  if (want.is_string()) {
    return got.Scalar() == want.get<std::string>() && !plain_reads_as_non_text(got);
  }
  if (want.is_boolean()) return got.Scalar() == (want.get<bool>() ? "true" : "false");
  if (want.is_number_float()) {
    const float value = want.get<float>();
    float read = 0;
    if (!YAML::convert<float>::decode(got, read)) return false;
    return std::isnan(value) ? std::isnan(read) : read == value;
  }
  if (want.is_number_unsigned()) return got.Scalar() == std::to_string(want.get<std::uint64_t>());
  if (want.is_number_integer()) return got.Scalar() == std::to_string(want.get<std::int64_t>());
  return false;
}

}  // namespace fuzz
