#pragma once

// The fake macOS commands of tests/fakes/bin, seen from a test: where they
// are, the state folder they use, and what they recorded.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace test {

inline std::filesystem::path fake_bin_dir() {
  return std::filesystem::path(VORABAY_SOURCE_DIR) / "tests" / "fakes" / "bin";
}

// PATH with the fakes in front of `path`.
inline std::string path_with_fakes(const char* path = ::getenv("PATH")) {
  std::string out = fake_bin_dir().string();
  if (path != nullptr && *path != '\0') out += std::string(":") + path;
  return out;
}

// Puts the fakes first on this process's PATH (children inherit it).
inline void put_fakes_first_on_path() {
  const auto path = path_with_fakes();
  ::setenv("PATH", path.c_str(), 1);
}

using Call = std::vector<std::string>;

// One state folder. The fakes of this process use it from construction on.
class FakeCommands {
 public:
  static constexpr const char* kStateVar = "VORABAY_FAKE_STATE";

  explicit FakeCommands(std::filesystem::path state) : state_(std::move(state)) {
    std::filesystem::create_directories(state_);
    ::setenv(kStateVar, state_.c_str(), 1);
  }

  const std::filesystem::path& state() const { return state_; }

  // What `route -n get default` prints from now on.
  void set_route_output(const std::string& text) const { write("route.out", text); }
  // The exit status `route` ends with from now on.
  void set_route_exit(int code) const { write("route.exit", std::to_string(code)); }
  // What `networksetup -listnetworkserviceorder` prints from now on.
  void set_service_order(const std::string& text) const { write("services.out", text); }
  // The fake osascript answers as if the password dialog was cancelled.
  void cancel_password_dialog() const { write("osascript.cancel", ""); }

  // Every recorded call: the command's name, then its arguments.
  std::vector<Call> calls() const {
    std::vector<Call> out;
    std::ifstream in(state_ / "calls", std::ios::binary);
    for (std::string line; std::getline(in, line);) out.push_back(split_call(line));
    return out;
  }
  std::vector<Call> calls_of(const std::string& command) const {
    std::vector<Call> out;
    for (auto& c : calls()) {
      if (c.front() == command) out.push_back(std::move(c));
    }
    return out;
  }
  void clear_calls() const { std::filesystem::remove(state_ / "calls"); }

  // One proxy kind of a service ("webproxy", "securewebproxy", "socksfirewallproxy").
  struct Proxy {
    std::string server;
    std::string port;
    bool enabled = false;
    bool operator==(const Proxy&) const = default;
  };
  std::optional<Proxy> proxy(const std::string& service, const std::string& word) const {
    const auto dir = service_dir(service);
    if (!std::filesystem::exists(dir / (word + ".enabled"))) return std::nullopt;
    return Proxy{first_line(dir / (word + ".server")), first_line(dir / (word + ".port")),
                 first_line(dir / (word + ".enabled")) == "Yes"};
  }
  // The bypass domains last set for a service; none when never set.
  std::optional<std::vector<std::string>> bypass(const std::string& service) const {
    const auto file = service_dir(service) / "bypass";
    if (!std::filesystem::exists(file)) return std::nullopt;
    std::vector<std::string> out;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // A recorded line back into its fields.
  static Call split_call(const std::string& line) {
    Call out(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '\t') {
        out.emplace_back();
      } else if (c == '\\' && i + 1 < line.size()) {
        const char e = line[++i];
        out.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
      } else {
        out.back() += c;
      }
    }
    return out;
  }

 private:
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(state_ / name, std::ios::binary) << text;
  }
  std::filesystem::path service_dir(std::string service) const {
    for (auto& c : service) {
      if (c == '/') c = '_';
    }
    return state_ / "proxy" / service;
  }
  static std::string first_line(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    return line;
  }

  std::filesystem::path state_;
};

}  // namespace test
