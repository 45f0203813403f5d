#pragma once

#include <string>

#include "hybrid/secure_names.hpp"

namespace methods_test {

// The plain text of a name, read from the build's names file at run time so
// that the texts stay out of every built file.
std::string plain_name(app::hybrid::SecureName name);

}  // namespace methods_test
