#pragma once

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace app::utils::yaml {

// The one YAML document of a text: a null node for a text without any, the
// reader's error text for malformed YAML, an error for a second document.
// yaml-cpp's own LoadAll loops forever on some malformed texts (","), which
// the document count here guards against.
Result<YAML::Node> load_one_document(std::string_view text);

// The text of a scalar as UTF-8. yaml-cpp writes the escapes "\N" and "\_"
// as the single bytes 0x85 and 0xA0, which are mended here; nothing for a
// scalar that still is not UTF-8 (an escaped surrogate, say).
std::optional<std::string> scalar_text(const YAML::Node& node);

}  // namespace app::utils::yaml
