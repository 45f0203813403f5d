#pragma once

#include <QKeySequence>
#include <string>

#include "platform/result.hpp"

namespace platform::qt {

// An accelerator text such as "CmdOrControl+Q" as a Qt key sequence;
// CmdOrControl is Ctrl off macOS, Cmd and Super the Meta key.
Result<QKeySequence> parse_accelerator(const std::string& accelerator);

}  // namespace platform::qt
