#pragma once

// What tools that are not ours read from an archive.

#include <filesystem>
#include <string>
#include <vector>

namespace test {

struct CommandOutput {
  int status = -1;
  std::string out;  // standard output and error together
};

// Runs a shell command line.
CommandOutput run_command(const std::string& command);
// The path quoted for the shell.
std::string shell_quoted(const std::string& text);

struct ReadEntry {
  std::string name;
  int method = -1;
  unsigned mode = 0;
  int system = -1;
  std::vector<int> time;  // year, month, day, hour, minute, second
  std::string content;
};

struct ReadArchive {
  bool readable = false;
  std::string failure;
  std::vector<ReadEntry> entries;
  bool crc_ok = false;

  std::vector<std::string> names() const;
  const ReadEntry* find(const std::string& name) const;
};

// Python's zipfile.
ReadArchive read_with_python(const std::filesystem::path& zip);

}  // namespace test
