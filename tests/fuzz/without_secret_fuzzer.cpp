// The secret cut over any configuration text. It never fails; and with a
// known secret placed among fuzzed lines, whenever the YAML reader takes that
// secret as the top-level `secret`, the result holds its text no more often
// than the fuzzed lines did (the same text elsewhere is another value and
// stays), and the reader no longer finds it as the secret.
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/log_secret.hpp"

namespace {

constexpr const char* kToken = "Q7xZp2Lk9Vb4Nm8RwT3yUe6I";

// The scalars of every top-level `secret`.
bool reader_sees_token(const std::string& text) {
  try {
    const YAML::Node root = YAML::Load(text);
    if (!root.IsMap()) return false;
    for (const auto& pair : root) {
      if (pair.first.IsScalar() && pair.first.Scalar() == "secret" && pair.second.IsScalar() &&
          pair.second.Scalar() == kToken) {
        return true;
      }
    }
  } catch (const YAML::Exception&) {
  }
  return false;
}

size_t occurrences(const std::string& text) {
  size_t n = 0;
  for (size_t at = text.find(kToken); at != std::string::npos; at = text.find(kToken, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)app::core::log::without_secret(text);
  if (size == 0) return 0;

  // The first byte picks where the secret's line goes and how it is quoted.
  const std::string rest = text.substr(1);
  const size_t at = rest.empty() ? 0 : data[0] % (rest.size() + 1);
  const char* quotes[] = {"", "\"", "'", ""};
  const std::string quote = quotes[(data[0] >> 6) & 3];
  const std::string doc =
      rest.substr(0, at) + "secret: " + quote + kToken + quote + "\n" + rest.substr(at);
  if (!reader_sees_token(doc)) return 0;
  const std::string out = app::core::log::without_secret(doc);
  if (occurrences(out) > occurrences(rest) || reader_sees_token(out)) std::abort();
  return 0;
}
