#include "core/http/upload_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace app::core::http {

namespace {

// Bytes read ahead of libcurl, and the bytes that wake a paused transfer:
// woken for every chunk, it would send 4 KiB per wake-up.
constexpr std::size_t kReadAhead = 1024 * 1024;
constexpr std::size_t kWakeAt = 64 * 1024;

std::string os_error(int code) {
  return std::system_category().message(code);
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

UploadStream::UploadStream(int fd, std::uint64_t total, Progress progress)
    : total_(total), progress_(std::move(progress)), fd_(fd) {}

UploadStream::~UploadStream() {
  if (fd_ >= 0) ::close(fd_);
}

void UploadStream::release_file_locked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void UploadStream::stop() {
  {
    std::lock_guard report(report_mutex_);
    progress_ = nullptr;
  }
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

std::optional<std::string> UploadStream::error() {
  std::lock_guard lock(mutex_);
  return error_;
}

// On the client's strand.
std::size_t UploadStream::read(char* buffer, std::size_t size, std::size_t count, void* self) {
  auto* s = static_cast<UploadStream*>(self);
  const std::size_t room = size * count;
  std::unique_lock lock(s->mutex_);
  const std::size_t available = s->queued_.size() - s->offset_;
  bool start_reader = false;
  std::size_t given = 0;
  if (available > 0) {
    given = std::min(room, available);
    std::memcpy(buffer, s->queued_.data() + s->offset_, given);
    s->offset_ += given;
    if (s->offset_ == s->queued_.size()) {
      s->queued_.clear();
      s->offset_ = 0;
    }
  }
  if (!s->reader_busy_ && !s->at_end_ && !s->error_ &&
      s->queued_.size() - s->offset_ < kReadAhead / 2) {
    s->reader_busy_ = true;
    start_reader = true;
  }
  std::size_t answer = given;
  if (given == 0) {
    if (s->error_) {
      answer = CURL_READFUNC_ABORT;
    } else if (!s->at_end_) {
      s->paused_ = true;
      answer = CURL_READFUNC_PAUSE;
    }
  }
  lock.unlock();
  if (start_reader) {
    platform::Runtime::global().post_blocking([keep = s->shared_from_this()] { keep->fill(); });
  }
  return answer;
}

// On a blocking thread: one reader at a time per stream. Up to kChunksPerTurn
// chunks are read and reported between two takes of the lock.
void UploadStream::fill() {
  constexpr std::size_t kChunksPerTurn = 16;
  std::vector<char> turn(kUploadChunk * kChunksPerTurn);
  std::unique_lock lock(mutex_);
  while (!stopped_ && !at_end_ && queued_.size() - offset_ < kReadAhead) {
    const int fd = fd_;
    lock.unlock();
    std::size_t got = 0;
    std::optional<std::string> error;
    bool end = false;
    for (std::size_t i = 0; i < kChunksPerTurn && !end;) {
      const ssize_t n = ::read(fd, turn.data() + got, kUploadChunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) error = os_error(errno);
        end = true;
        break;
      }
      got += static_cast<std::size_t>(n);
      ++i;
      sent_ = std::min(sent_ + static_cast<std::uint64_t>(n), total_);
      std::lock_guard report(report_mutex_);
      report_transfer_progress(progress_, sent_, total_);
    }
    lock.lock();
    if (offset_ > 0 && offset_ >= queued_.size() / 2) {
      queued_.erase(0, offset_);
      offset_ = 0;
    }
    queued_.append(turn.data(), got);
    if (end) {
      error_ = std::move(error);
      at_end_ = true;
      release_file_locked();
    }
    if (paused_ && (at_end_ || queued_.size() - offset_ >= kWakeAt)) {
      paused_ = false;
      HttpClient::global().resume(easy_);
    }
  }
  if (std::exchange(paused_, false)) HttpClient::global().resume(easy_);
  reader_busy_ = false;
}

platform::Task<void> UploadStream::prime() {
  {
    std::lock_guard lock(mutex_);
    reader_busy_ = true;
  }
  auto reading =
      platform::Runtime::global().run_blocking([keep = shared_from_this()] { keep->fill(); });
  co_await std::move(reading);
}

platform::Task<Result<Reply>> send_upload(std::shared_ptr<Easy> easy,
                                          std::shared_ptr<UploadStream> stream) {
  auto reply = std::make_shared<Reply>();
  auto outcome = std::make_shared<OneShot<CURLcode>>();
  CURL* handle = easy->get();
  // Servers need not answer "100 Continue": the body goes out at once.
  easy->add_header("Expect:");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply->body);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  stream->attach(easy);
  auto priming = stream->prime();
  co_await std::move(priming);
  HttpClient::global().start(easy, [outcome, reply, stream](CURLcode code) { outcome->set(code); });
  auto waiting = outcome->wait();
  const CURLcode code = co_await std::move(waiting);
  stream->stop();
  if (code != CURLE_OK) {
    if (auto error = stream->error()) co_return fail(std::move(*error));
    co_return fail(easy->error_text(code));
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply->status);
  co_return std::move(*reply);
}

Result<> check_url(const std::string& url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  bool ok = parsed.has_value() && parsed->has_authority() && !parsed->encoded_host().empty();
  if (ok) {
    const auto scheme = parsed->scheme_id();
    ok = scheme == boost::urls::scheme::http || scheme == boost::urls::scheme::https;
  }
  if (!ok) return fail(curl_easy_strerror(CURLE_URL_MALFORMAT));
  return {};
}

Result<std::pair<int, std::uint64_t>> open_upload_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(os_error(code));
  }
  return std::pair{fd, static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace app::core::http
