/*
 * Serves plain HTTP and a connection-closing listener on loopback for tests, and fetches URLs with
 * libcurl. LocalHttpServer binds a port chosen by the system. Its thread polls every 100 ms and
 * serves one accepted connection at a time: it reads the request head, stores it under the mutex,
 * and writes the fixed body with Connection: close. ClosingListener binds a given port, and its
 * thread accepts and closes each client at once while counting them. Both destructors set the stop
 * flag, join the thread and only then close the listener, so the thread never polls a closed
 * descriptor.
 */
#include "local_http.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

namespace e2e {

namespace {

// Caps the bytes read while looking for the blank line that ends a request head; a capped head is
// still recorded and answered.
constexpr std::size_t kMaxHead = 64 * 1024;

// Loops because send may write only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE. An interrupted send is retried; any other failure or a zero
// return gives false.
bool send_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const auto n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Write callback for libcurl: appends each chunk to the std::string given as WRITEDATA and returns
// the full byte count, which tells libcurl the chunk was taken.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

LocalHttpServer::LocalHttpServer(std::string body) : body_(std::move(body)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // On any early return port_ stays 0 and no thread starts; a created socket is still closed by
  // the destructor.
  if (listener_ < 0) return;
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // Port 0 lets bind pick a free port, which getsockname then writes back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return;
  }
  port_ = ntohs(addr.sin_port);
  // Started last, once listener_ and port_ hold their final values.
  thread_ = std::thread([this] { serve(); });
}

// Joining can take up to one poll timeout, or longer while an answer is waiting up to 10 s for a
// read.
LocalHttpServer::~LocalHttpServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

std::vector<std::string> LocalHttpServer::requests() const {
  // Returns a copy under the lock, so the test can read while the server thread appends.
  std::lock_guard lock(mutex_);
  return requests_;
}

// One connection at a time: enough for a test that sends its requests in turn.
void LocalHttpServer::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The 100 ms timeout bounds how long a set stop_ goes unseen; timeouts and errors both just
    // loop.
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    ::close(fd);
  }
}

// Only a blank line or the 64 KiB cap leads to a reply; 10 s of silence or a closed peer drops the
// connection unanswered. Any request body is ignored.
void LocalHttpServer::answer(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return;
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    // Drops the terminating blank line. Without one, find gives npos and the whole capped text is
    // kept.
    requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
  }
  send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                   std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_);
  ::shutdown(fd, SHUT_WR);
}

// On failure listener_ stays -1, so listening() is false and no thread runs.
ClosingListener::ClosingListener(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // Past the connections of the core that had the port, still in TIME_WAIT;
  // a listener that holds the port still keeps every other bind out.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A port above 65535 wraps in the 16-bit cast, e.g. 65537 becomes 1.
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return;
  }
  listener_ = fd;
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Atomic, so the test thread can read it through accepted() while this thread counts.
      ++accepted_;
      ::close(client);
    }
  });
}

ClosingListener::~ClosingListener() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

// A received HTTP status such as 404 counts as an answer with an empty error. Only a failed handle
// or transfer sets error and leaves status 0.
HttpAnswer http_get(const std::string& url, const std::vector<std::string>& headers,
                    const std::optional<std::string>& proxy) {
  HttpAnswer answer;
  // The deleter frees the handle on every return path.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    answer.error = "no curl handle";
    return answer;
  }
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // libcurl writes into this buffer during perform. It starts empty, so a failure without text
  // falls back to curl_easy_strerror.
  char error[CURL_ERROR_SIZE] = "";
  auto* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  // An empty proxy text turns off the proxies of the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  // An empty list overrides any no_proxy from the environment, so a given proxy is used even for
  // loopback.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
  // Keeps libcurl from using signals for its timeout, since the test process runs other threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer.body);
  const auto code = curl_easy_perform(c);
  // Freed only after perform, because libcurl reads the list during the transfer.
  curl_slist_free_all(list);
  if (code != CURLE_OK) {
    answer.error = *error != '\0' ? error : curl_easy_strerror(code);
    return answer;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace e2e
