// The built module carries masked constants only: neither the plain key
// material, IV nor salt appears in the built files, as raw bytes or as text.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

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

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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

}  // namespace
