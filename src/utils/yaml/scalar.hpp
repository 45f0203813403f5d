#pragma once

#include <string>
#include <string_view>

// How texts and 32-bit floats appear in the YAML that the core reads, and
// what a plain scalar means when it is read. Every test here is one pass over
// the text, so texts of any length cost linear time and no stack.
namespace app::utils::yaml {

enum class TextStyle {
  plain,    // reads back unchanged as a plain scalar
  quoted,   // would read as null, a boolean, a number or other structure
  escaped,  // holds characters that only an escaped double-quoted scalar keeps
};

// Conservative on purpose: a text that some YAML 1.1 or 1.2 reader would
// take for anything but this same text is quoted.
TextStyle text_style(std::string_view text);

// What the YAML 1.2 core schema reads a plain scalar as.
enum class CoreScalar {
  text,
  null,         // "", ~, null, Null, NULL
  boolean,      // true, True, TRUE, false, False, FALSE
  integer,      // [-+]?[0-9]+
  octal,        // 0o[0-7]+
  hex,          // 0x[0-9a-fA-F]+
  real,         // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? with a fraction or exponent
  infinity,     // [-+]?\.(inf|Inf|INF)
  not_a_number  // \.(nan|NaN|NAN)
};
CoreScalar core_scalar(std::string_view plain);

// Whether a plain scalar is something other than a text under the YAML 1.2
// core schema (null, a boolean, an integer or a float).
bool plain_is_non_text(std::string_view text);

// The shortest decimal text that reads back as the same 32-bit value;
// ".inf", "-.inf" or ".nan" when not finite.
std::string float_text(float value);

}  // namespace app::utils::yaml
