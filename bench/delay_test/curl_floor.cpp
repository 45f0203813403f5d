/*
 * Writes, once in the constructor, a curl config file listing each request's URL with the shared
 * headers. Each run() spawns one curl over that file, with every transfer allowed at once. curl's
 * standard output, one status code per transfer, and its standard error go to files in the same
 * directory. run() reads those files back after reaping the child, to count 200s or to report the
 * failure, and the destructor removes all three files.
 */
#include "curl_floor.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;

namespace {

// A value in a curl config file: double quotes, with backslash escapes.
std::string quoted(const std::string& text) {
  // Escapes only the double quote and the backslash, then adds the outer quotes: a"b becomes
  // "a\"b".
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

CurlFloor::CurlFloor(std::string curl, const fs::path& dir, const std::string& base_url,
                     const std::vector<std::string>& targets,
                     const std::vector<std::string>& headers)
    : curl_(std::move(curl)),
      config_(dir / "curl-requests.conf"),
      output_(dir / "curl-codes.txt"),
      errors_(dir / "curl-errors.txt"),
      parallel_(targets.size()) {
  fs::create_directories(dir);
  // The file holds the bearer secret: only this user may read it.
  const int fd = ::open(config_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The descriptor only creates the file with mode 0600, so the ofstream that opens it next does
  // not create it with the default mode.
  if (fd >= 0) ::close(fd);
  std::ofstream out(config_, std::ios::trunc);
  for (const auto& header : headers) out << "header = " << quoted(header) << "\n";
  for (const auto& target : targets) {
    // Each url gets its own output line, so response bodies are discarded and curl's standard
    // output carries only the write-out codes.
    out << "url = " << quoted(base_url + target) << "\n";
    out << "output = \"/dev/null\"\n";
  }
}

// The error_code overloads keep the destructor from throwing when a file is already gone.
CurlFloor::~CurlFloor() {
  std::error_code ignored;
  fs::remove(config_, ignored);
  fs::remove(output_, ignored);
  fs::remove(errors_, ignored);
}

app::Result<CurlRun> CurlFloor::run() const {
  // Equals the number of targets, so with 300 requests curl may keep all 300 transfers open at
  // once.
  const std::string parallel_max = std::to_string(parallel_);
  std::vector<std::string> args = {curl_,
                                   "--silent",
                                   "--show-error",
                                   "--no-progress-meter",
                                   "--noproxy",
                                   "*",
                                   "--parallel",
                                   "--parallel-immediate",
                                   "--parallel-max",
                                   parallel_max,
                                   "--write-out",
                                   "%{http_code}\\n",
                                   "--config",
                                   config_.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  // posix_spawnp searches PATH when curl_ has no slash, and it returns the error number instead of
  // setting errno, hence strerror(spawned).
  const int spawned = posix_spawnp(&pid, curl_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return app::fail("cannot start " + curl_ + ": " + std::strerror(spawned));
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return app::fail("waitpid failed");
  CurlRun out;
  out.wall = std::chrono::steady_clock::now() - start;
  // A signal or a nonzero exit fails the whole run with curl's standard error text.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream errors(errors_);
    std::stringstream text;
    text << errors.rdbuf();
    return app::fail("curl ended with status " + std::to_string(status) + ": " + text.str());
  }
  std::ifstream codes(output_);
  std::string line;
  // Any code other than exactly 200 is left uncounted; callers compare ok with the number of
  // requests.
  while (std::getline(codes, line)) {
    if (line == "200") ++out.ok;
  }
  return out;
}

}  // namespace bench
