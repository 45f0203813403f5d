#pragma once

#include <string>
#include <string_view>

namespace YAML {
class Emitter;
}

// How texts and 32-bit floats appear in the YAML that the core reads.
namespace app::utils::yaml {

enum class TextStyle {
  plain,    // reads back unchanged as a plain scalar
  quoted,   // would read as null, a boolean, a number or other structure
  escaped,  // holds characters that only an escaped double-quoted scalar keeps
};

// Conservative on purpose: a text that some YAML 1.1 or 1.2 reader would
// take for anything but this same text is quoted.
TextStyle text_style(std::string_view text);

// Whether a plain scalar is something other than a text under the YAML 1.2
// core schema (null, a boolean, an integer or a float).
bool plain_is_non_text(std::string_view text);

// The shortest decimal text that reads back as the same 32-bit value;
// ".inf", "-.inf" or ".nan" when not finite.
std::string float_text(float value);

void write_text(YAML::Emitter& out, std::string_view text);

}  // namespace app::utils::yaml
