#pragma once

// A real nginx from the system's packages on a free port of 127.0.0.1, with a
// configuration of its own under `root`: it serves root/www under /files/,
// and keeps every request body posted under /upload/ in a file of its own,
// answering {"hash":"h1","key":"k1","size":…} from /oss/ and an empty 200 elsewhere.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace http_test {

namespace fs = std::filesystem;

class Nginx {
 public:
  explicit Nginx(fs::path root);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  // The one process that serves (no master process).
  pid_t pid() const { return pid_; }
  std::string url(const std::string& target) const;
  fs::path www() const { return root_ / "www"; }

  struct Upload {
    std::string method;
    std::string uri;  // as sent, still encoded
    std::string content_type;
    std::string transfer_encoding;
    std::string content_length;
    fs::path body;
  };
  // The uploads whose request ended, in order.
  std::vector<Upload> uploads() const;
  // The server's error log, for failure messages.
  std::string error_log() const;

 private:
  fs::path root_;
  int port_ = 0;
  pid_t pid_ = -1;
};

std::string read_file(const fs::path& path);
// sha256sum's digest of the file.
std::string sha256sum(const fs::path& path);

}  // namespace http_test
