#include "platform/qt/menu_text.hpp"

#include <string>

namespace platform::qt {

QString menu_text(std::string_view title, MenuMarks marks) {
  const auto plain = [](std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  };
  if (marks == MenuMarks::Widget) {
    if (title.find('&') == std::string_view::npos) return plain(title);
    std::string out;
    out.reserve(title.size() + 4);
    for (char c : title) {
      out += c;
      if (c == '&') out += '&';
    }
    return plain(out);
  }
  // Exported, Qt hands the title on with its first "&" turned into "_" and
  // every other character as it is. A doubled first "&" comes out as "_&",
  // a mark on a "&" that still shows; every "_" is doubled, as the other end
  // reads "__" as one.
  if (title.find_first_of("&_") == std::string_view::npos) return plain(title);
  std::string out;
  out.reserve(title.size() + 4);
  bool first_amp = true;
  for (char c : title) {
    out += c;
    if (c == '_') out += '_';
    if (c == '&' && first_amp) {
      out += '&';
      first_amp = false;
    }
  }
  return plain(out);
}

}  // namespace platform::qt
