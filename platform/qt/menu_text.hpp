#pragma once

#include <QString>
#include <string_view>

namespace platform::qt {

// How a menu reads its titles: a widget menu takes "&" as its mnemonic mark;
// a menu exported over D-Bus turns the first "&" into "_", which there is
// the mark, and "__" a literal "_".
enum class MenuMarks { Widget, Exported };

// The text that shows `title` exactly as given, with no mnemonic of its own
// (an exported title may gain one on its first "&", which draws nothing).
QString menu_text(std::string_view title, MenuMarks marks);

}  // namespace platform::qt
