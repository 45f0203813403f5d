/*
 * Runs outside tools from tests and turns their output into plain structures. run_command captures
 * one shell command's combined output and exit status, and shell_quoted wraps paths for such a
 * command. read_with_python runs a Python script over a zip and parses the JSON it prints into a
 * ReadArchive.
 */
#include "archive_reader.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>

namespace test {

CommandOutput run_command(const std::string& command) {
  CommandOutput result;
  // Appending 2>&1 makes the shell send standard error into the same pipe.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  // If the pipe cannot be opened, the result keeps status -1 and empty output.
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = ::pclose(pipe);
  // A command ended by a signal rather than by exiting reports -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string shell_quoted(const std::string& text) {
  // Each single quote becomes '\'' (close, escaped quote, reopen), so it's gives 'it'\''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::vector<std::string> ReadArchive::names() const {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Returns the first entry of that name, as a pointer into entries that stays valid only while
// entries is unchanged.
const ReadEntry* ReadArchive::find(const std::string& name) const {
  for (const auto& e : entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

namespace {

// Reads pairs of hex digits, so "6869" gives "hi"; a trailing odd digit is dropped.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

}  // namespace

ReadArchive read_with_python(const std::filesystem::path& zip) {
  ReadArchive archive;
  const auto output =
      run_command("python3 " + shell_quoted(VORABAY_READ_ZIP) + " " + shell_quoted(zip.string()));
  // A failing script leaves readable false, with its combined output as the failure text.
  if (output.status != 0) {
    archive.failure = output.out;
    return archive;
  }
  const auto json = nlohmann::json::parse(output.out, nullptr, false);
  if (json.is_discarded()) {
    archive.failure = "not JSON: " + output.out;
    return archive;
  }
  for (const auto& e : json["entries"]) {
    archive.entries.push_back({e["name"], e["method"], e["mode"], e["system"],
                               e["time"].get<std::vector<int>>(), from_hex(e["content"])});
  }
  // crc_ok holds only when the script reports "bad" as null.
  archive.crc_ok = json["bad"].is_null();
  archive.readable = true;
  return archive;
}

}  // namespace test
