#pragma once

#include <yaml-cpp/yaml.h>

#include <string_view>

#include "platform/result.hpp"

namespace app::utils::yaml {

// The one YAML document of a text: a null node for a text without any, the
// reader's error text for malformed YAML, an error for a second document.
// yaml-cpp's own LoadAll loops forever on some malformed texts (","), which
// the document count here guards against.
Result<YAML::Node> load_one_document(std::string_view text);

}  // namespace app::utils::yaml
