/*
 * Turns accelerator text into a QKeySequence. Every part before the last '+' must be a modifier
 * alias, and the last part is a key alias or its upper-cased text. Qt then parses the joined
 * portable text, which must give exactly one known key.
 */
#include "platform/qt/accelerator.hpp"

#include <QString>
#include <QStringList>
#include <array>

namespace platform::qt {

namespace {

struct Alias {
  const char* name;
  const char* qt;
};

// "altgr" maps to plain Alt, and several spellings share Ctrl and Meta.
constexpr std::array kModifiers{
    Alias{"cmdorcontrol", "Ctrl"}, Alias{"commandorcontrol", "Ctrl"},
    Alias{"cmdorctrl", "Ctrl"},    Alias{"commandorctrl", "Ctrl"},
    Alias{"control", "Ctrl"},      Alias{"ctrl", "Ctrl"},
    Alias{"command", "Meta"},      Alias{"cmd", "Meta"},
    Alias{"super", "Meta"},        Alias{"meta", "Meta"},
    Alias{"alt", "Alt"},           Alias{"option", "Alt"},
    Alias{"altgr", "Alt"},         Alias{"shift", "Shift"},
};

// "plus" names the + key, since a literal + splits into an empty last part, as in "Ctrl++", which
// is rejected.
constexpr std::array kKeys{
    Alias{"plus", "+"},        Alias{"space", "Space"},
    Alias{"tab", "Tab"},       Alias{"esc", "Esc"},
    Alias{"escape", "Esc"},    Alias{"enter", "Return"},
    Alias{"return", "Return"}, Alias{"backspace", "Backspace"},
    Alias{"delete", "Del"},    Alias{"insert", "Ins"},
    Alias{"up", "Up"},         Alias{"down", "Down"},
    Alias{"left", "Left"},     Alias{"right", "Right"},
    Alias{"home", "Home"},     Alias{"end", "End"},
    Alias{"pageup", "PgUp"},   Alias{"pagedown", "PgDown"},
};

// Case-insensitive match on the trimmed part; nullptr when no alias matches.
const char* lookup(const auto& table, const QString& part) {
  const QString lower = part.toLower();
  for (const auto& alias : table) {
    if (lower == QLatin1String(alias.name)) return alias.qt;
  }
  return nullptr;
}

}  // namespace

Result<QKeySequence> parse_accelerator(const std::string& accelerator) {
  const auto invalid = [&] { return fail("invalid accelerator: " + accelerator); };
  const QStringList parts = QString::fromStdString(accelerator).split('+');
  // An empty text, or one ending in "+", leaves an empty last part and fails here.
  if (parts.isEmpty() || parts.back().trimmed().isEmpty()) return invalid();
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
    const char* modifier = lookup(kModifiers, parts[i].trimmed());
    if (modifier == nullptr) return invalid();
    out << modifier;
  }
  const QString key = parts.back().trimmed();
  const char* named = lookup(kKeys, key);
  // "CmdOrControl+q" becomes "Ctrl+Q", and "shift+pageup" becomes "Shift+PgUp".
  out << (named != nullptr ? QString::fromLatin1(named) : key.toUpper());
  const QKeySequence sequence = QKeySequence::fromString(out.join('+'), QKeySequence::PortableText);
  if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown) return invalid();
  return sequence;
}

}  // namespace platform::qt
