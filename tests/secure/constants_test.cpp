// The built module carries masked constants only: neither the plain key
// material, IV nor salt appears in the built files, as raw bytes or as text;
// nor do the plain texts of the names the application stores obfuscated.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/command.hpp"

namespace {

struct Searched {
  bool required;
  std::string file;
  std::string plain_file;
};

std::vector<Searched> searched() {
  std::vector<Searched> out;
  std::stringstream list(SECURE_SEARCHED);
  std::string entry;
  while (std::getline(list, entry, ',')) {
    const auto first = entry.find('|');
    const auto second = entry.find('|', first + 1);
    out.push_back({entry.substr(0, first) == "required",
                   entry.substr(first + 1, second - first - 1), entry.substr(second + 1)});
  }
  return out;
}

// In one read: the libraries are large.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::string();
  std::string out(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

std::string raw_bytes(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string upper(std::string text) {
  for (auto& c : text) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

// The plain values that the module must hide (the mask is not secret).
std::vector<std::pair<std::string, std::string>> plain_values(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(read_all(path));
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    const std::string name = line.substr(0, eq);
    if (name == "key" || name == "iv" || name == "salt") {
      out.emplace_back(name, line.substr(eq + 1));
    }
  }
  return out;
}

TEST(SecureConstants, PlainValuesAppearInNoBuiltFile) {
  int checked = 0;
  for (const Searched& s : searched()) {
    if (!std::filesystem::exists(s.file)) {
      // The application's own binaries are searched when they are built.
      EXPECT_FALSE(s.required) << "missing " << s.file;
      continue;
    }
    const std::string content = read_all(s.file);
    const auto values = plain_values(s.plain_file);
    ASSERT_EQ(values.size(), 3u) << s.plain_file;
    for (const auto& [name, hex] : values) {
      // Names only in the messages: the values stay out of the test log.
      EXPECT_EQ(content.find(raw_bytes(hex)), std::string::npos) << name << " in " << s.file;
      EXPECT_EQ(content.find(hex), std::string::npos) << name << " text in " << s.file;
      EXPECT_EQ(content.find(upper(hex)), std::string::npos) << name << " text in " << s.file;
    }
    ++checked;
  }
  EXPECT_GE(checked, 2);
}

// The plain texts of the names file, without their symbols.
std::vector<std::pair<std::string, std::string>> stored_names(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(read_all(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

// The file without its symbol tables and debugging sections: those name the
// identifiers of the program and of every library it uses (a WebSocket
// library's "make_nonce", say), and are never loaded; the data is kept.
std::string loaded_content(const std::string& file) {
  const auto stripped =
      std::filesystem::temp_directory_path() / ("vorabay-stripped-" + std::to_string(::getpid()));
  const std::string out = stripped.string();
  const auto ran = platform::command::run("objcopy", {"--strip-all", file, out});
  if (!ran || !ran->succeeded()) {
    ADD_FAILURE() << "objcopy failed on " << file << ": " << (ran ? ran->err : ran.error());
    std::error_code ignored;  // a copy cut short by a full disk must not stay behind
    std::filesystem::remove(stripped, ignored);
    return read_all(file);
  }
  auto content = read_all(out);
  std::filesystem::remove(stripped);
  return content;
}

// Whether the text stands in the content as a word of its own, as a string
// constant does, rather than inside a longer identifier such as a library's
// symbol name that an archive must keep for linking, or after a scope's
// "::": clang's sanitizer type descriptors spell a template argument as its
// qualified enumerator ("cancellation_type::terminal") in the data.
bool holds_as_word(const std::string& content, const std::string& text) {
  auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (auto at = content.find(text); at != std::string::npos; at = content.find(text, at + 1)) {
    const bool scoped = at > 1 && content.compare(at - 2, 2, "::") == 0;
    const bool before = scoped || (at > 0 && ident(content[at - 1]));
    const bool after = at + text.size() < content.size() && ident(content[at + text.size()]);
    if (!before && !after) return true;
  }
  return false;
}

TEST(SecureConstants, StoredNamesAppearInNoBuiltFile) {
  const auto names = stored_names(SECURE_NAMES_FILE);
  ASSERT_EQ(names.size(), 13u) << SECURE_NAMES_FILE;
  std::stringstream list(SECURE_NAMES_SEARCHED);
  std::string file;
  int checked = 0;
  while (std::getline(list, file, ',')) {
    if (!std::filesystem::exists(file)) continue;  // searched when it is built
    const std::string content = loaded_content(file);
    for (const auto& [symbol, text] : names) {
      // Symbols only in the messages: the texts stay out of the test log.
      EXPECT_FALSE(holds_as_word(content, text)) << symbol << " in " << file;
    }
    ++checked;
  }
  EXPECT_GE(checked, 1);
}

}  // namespace
