/*
 * Runs a real nginx for the tests. It picks a free loopback port, writes a configuration under the
 * root, forks and execs nginx in the foreground, and waits until the port accepts connections,
 * trying again with a new port up to five times. nginx keeps each body posted under /upload/ in a
 * file and logs it as a line of six bar-separated fields, which `uploads` parses back. The request
 * is then proxied without its body to the same server under /answer, which makes the reply. Other
 * helpers read files and get digests from sha256sum.
 */
#include "nginx.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace http_test {

namespace {

// Binding to port 0 lets the kernel choose; the socket is closed so nginx can bind that port, and
// 0 is returned on failure.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// A successful connect means nginx is listening.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string config(const fs::path& root, int port) {
  const std::string r = root.string();
  const std::string p = std::to_string(port);
  std::ostringstream c;
  // With daemon and master_process off, the forked child is the only nginx process, so SIGTERM and
  // waitpid on its pid stop it. Every temporary path lies under the root, and the log format's six
  // fields match the count that `uploads` requires.
  c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
    << "pid " << r << "/nginx.pid;\nerror_log " << r << "/error.log warn;\n"
    << "events { worker_connections 1024; }\n"
    << "http {\n"
    << "  access_log off;\n"
    << "  log_format uploads '$request_method|$request_uri|$content_type|"
       "$http_transfer_encoding|$http_content_length|$request_body_file';\n"
    << "  client_body_temp_path " << r << "/bodies;\n"
    << "  proxy_temp_path " << r << "/proxy;\n  fastcgi_temp_path " << r << "/fastcgi;\n"
    << "  uwsgi_temp_path " << r << "/uwsgi;\n  scgi_temp_path " << r << "/scgi;\n"
    << "  keepalive_requests 100000;\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << p << ";\n"
    << "    location /files/ { root " << r << "/www; }\n"
    << "    location /upload/ {\n"
    << "      client_body_in_file_only on;\n      client_max_body_size 0;\n"
    << "      access_log " << r << "/uploads.log uploads;\n"
    << "      proxy_pass_request_body off;\n      proxy_set_header Content-Length \"\";\n"
    << "      proxy_set_header Transfer-Encoding \"\";\n"
    << "      proxy_pass http://127.0.0.1:" << p << "/answer$request_uri;\n"
    << "    }\n"
    << "    location /answer/upload/oss/ { default_type application/json;\n"
    << "      return 200 '{\"extra\":[1],\"key\":\"k1\",\"hash\":\"h1\"}'; }\n"
    << "    location /answer/ { return 200; }\n"
    << "  }\n"
    << "}\n";
  return c.str();
}

}  // namespace

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string sha256sum(const fs::path& path) {
  const std::string command = "sha256sum '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "";
  char digest[65] = {};
  // Reads only the first 64 characters, the hex digest that sha256sum prints before the file name.
  const std::size_t n = std::fread(digest, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(digest, n);
}

Nginx::Nginx(fs::path root) : root_(std::move(root)) {
  // www/files holds the files served under /files/, and bodies is the folder for kept request
  // bodies.
  fs::create_directories(root_ / "www" / "files");
  fs::create_directories(root_ / "bodies");
  // A port taken between the look-up and nginx's bind: another try.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = free_port();
    { std::ofstream(root_ / "nginx.conf") << config(root_, port_); }
    const std::string conf = (root_ / "nginx.conf").string();
    const std::string prefix = root_.string() + "/";
    const std::string error_log = (root_ / "error.log").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Prefers /usr/sbin/nginx, falls back to a search of PATH, and exits with 127 if exec fails.
      const char* program = fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
      ::execlp(program, "nginx", "-p", prefix.c_str(), "-e", error_log.c_str(), "-c", conf.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Waits up to 10 seconds but stops early if the child exits, for example when the port was
    // taken, and the next attempt then gets a new port.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (accepts(port_)) {
        pid_ = pid;
        break;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child that never accepted is killed and reaped before the next attempt.
    if (pid_ < 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
}

Nginx::~Nginx() {
  // pid_ stays -1 when every attempt failed, so there is nothing to stop.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string Nginx::url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<Nginx::Upload> Nginx::uploads() const {
  std::vector<Upload> out;
  std::istringstream lines(read_file(root_ / "uploads.log"));
  std::string line;
  // One line per finished request, split on each bar; substr with npos takes the rest of the line.
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      const auto bar = line.find('|', start);
      fields.push_back(line.substr(start, bar == std::string::npos ? bar : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    // Skips lines without exactly six fields, such as one whose field itself contains a bar.
    if (fields.size() != 6) continue;
    // nginx logs "-" for an empty variable.
    const auto dash = [](const std::string& v) { return v == "-" ? std::string() : v; };
    out.push_back({fields[0], fields[1], dash(fields[2]), dash(fields[3]), dash(fields[4]),
                   fs::path(dash(fields[5]))});
  }
  return out;
}

std::string Nginx::error_log() const {
  return read_file(root_ / "error.log");
}

}  // namespace http_test
