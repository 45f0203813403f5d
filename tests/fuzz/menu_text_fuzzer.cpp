// libFuzzer entry: a tray title from the page, as a widget menu and as a menu
// exported over D-Bus get it. Each must draw exactly the title as given.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/qt/menu_text.hpp"

namespace {

using platform::qt::menu_text;
using platform::qt::MenuMarks;

// What a menu draws of its text: `mark` before a character marks it, doubled
// it is one.
QString drawn(const QString& text, QChar mark) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == mark && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// What Qt hands on of an exported text: its first "&", unless last, as "_".
QString exported(QString text) {
  const auto at = text.indexOf(u'&');
  if (at >= 0 && at + 1 < text.size()) text[at] = u'_';
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view title(reinterpret_cast<const char*>(data), size);
  const QString given = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  if (drawn(menu_text(title, MenuMarks::Widget), u'&') != given) std::abort();
  if (drawn(exported(menu_text(title, MenuMarks::Exported)), u'_') != given) std::abort();
  return 0;
}
