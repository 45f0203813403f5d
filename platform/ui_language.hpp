#pragma once

#include <optional>
#include <string>

namespace platform {

// The user's first preferred language, as every program of the session reads
// it: the first of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and LANG
// that is set, as a BCP 47 tag ("zh_TW.UTF-8" gives "zh-TW"). "C", "POSIX"
// and nothing set give none.
std::optional<std::string> ui_language();

}  // namespace platform
