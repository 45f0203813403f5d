#include "core/http/get_transfer.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string_view>

namespace app::core::http {

namespace {

// Bytes held for the writer before libcurl is paused.
constexpr std::size_t kQueueLimit = 1024 * 1024;

// Write buffers of ended downloads, kept for the next ones. Buffers made on
// whichever thread a download ran would each stay in that thread's allocator
// arena; handed on, the same few serve every download.
constexpr std::size_t kPooledBuffers = 8;
// Never destroyed: a transfer may still give its buffers back while the
// process exits.
std::mutex& pool_mutex = *new std::mutex;
std::vector<std::string>& buffer_pool = *new std::vector<std::string>;

std::string take_buffer() {
  {
    std::lock_guard lock(pool_mutex);
    if (!buffer_pool.empty()) {
      std::string buffer = std::move(buffer_pool.back());
      buffer_pool.pop_back();
      return buffer;
    }
  }
  std::string buffer;
  // At its full size once, rather than grown by doubling.
  buffer.reserve(kQueueLimit + CURL_MAX_WRITE_SIZE);
  return buffer;
}

void give_back(std::string& buffer) {
  if (buffer.capacity() == 0) return;
  buffer.clear();
  std::lock_guard lock(pool_mutex);
  if (buffer_pool.size() < kPooledBuffers) buffer_pool.push_back(std::move(buffer));
}

// A line of the head that names where a redirect goes.
bool location_line(std::string_view line) {
  constexpr std::string_view kName = "location:";
  if (line.size() < kName.size()) return false;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != kName[i]) return false;
  }
  return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

GetTransfer::GetTransfer(std::string url, Progress progress)
    : url_(std::move(url)), progress_(std::move(progress)), easy_(std::make_shared<Easy>()) {}

GetTransfer::~GetTransfer() {
  give_back(queued_);
  give_back(batch_);
}

void GetTransfer::start() {
  CURL* easy = easy_->get();
  curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &GetTransfer::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &GetTransfer::on_data);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  HttpClient::global().start(easy_,
                             [self = shared_from_this()](CURLcode code) { self->on_done(code); });
}

platform::Task<Result<GetTransfer::Head>> GetTransfer::head() {
  return head_.wait();
}

platform::Task<Result<>> GetTransfer::body() {
  return body_.wait();
}

void GetTransfer::abort() {
  HttpClient::global().cancel(easy_);
}

GetTransfer::Head GetTransfer::read_head() const {
  Head head;
  curl_easy_getinfo(easy_->get(), CURLINFO_RESPONSE_CODE, &head.status);
  curl_off_t length = -1;
  curl_easy_getinfo(easy_->get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) head.total = static_cast<std::uint64_t>(length);
  return head;
}

// On the client's strand: every line of every head, interim and redirect
// heads included. The head that counts is the one a body follows.
std::size_t GetTransfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<GetTransfer*>(self);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (t->head_seen_) return n;
  if (line != "\r\n" && line != "\n") {
    if (location_line(line)) t->location_ = true;
    return n;
  }
  const Head head = t->read_head();
  const bool interim = head.status < 200;  // none yet (a proxy's), or 1xx
  const bool followed = head.status >= 300 && head.status < 400 && t->location_;
  t->location_ = false;
  if (interim || followed) return n;
  t->head_seen_ = true;
  t->head_.set(head);
  return n;
}

// On the client's strand. Until the caller has looked at the head and opened
// the file, libcurl keeps the chunk and hands it over again on resuming.
std::size_t GetTransfer::on_data(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<GetTransfer*>(self);
  const std::size_t n = size * count;
  if (!t->head_seen_) {
    // A head taken for a redirect that libcurl did not follow after all.
    t->head_seen_ = true;
    t->head_.set(t->read_head());
  }
  std::unique_lock lock(t->mutex_);
  if (t->write_failed_) return 0;
  if (!t->writing_ || t->queued_.size() >= kQueueLimit) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->queued_.append(data, n);
  t->chunks_.push_back(n);
  if (!t->writer_busy_) {
    t->writer_busy_ = true;
    platform::Runtime::global().post_blocking(
        [keep = t->shared_from_this()] { keep->write_queued(); });
  }
  return n;
}

// On the client's strand.
void GetTransfer::on_done(CURLcode code) {
  if (!head_seen_) {
    head_seen_ = true;
    // No head a body could follow: a redirect loop, a redirect to a scheme
    // that is not taken, a connection that failed.
    if (code == CURLE_OK) {
      head_.set(read_head());
    } else {
      head_.set(fail(easy_->error_text(code)));
    }
  }
  std::unique_lock lock(mutex_);
  ended_ = code;
  finish_locked(lock);
}

void GetTransfer::write_body_to(int fd, std::optional<std::uint64_t> total) {
  {
    std::unique_lock lock(mutex_);
    fd_ = fd;
    total_ = total;
    queued_ = take_buffer();
    batch_ = take_buffer();
    writing_ = true;
    paused_ = false;
    if (ended_) {
      finish_locked(lock);
      return;
    }
  }
  HttpClient::global().resume(easy_);
}

// On a blocking thread: one writer at a time per transfer.
void GetTransfer::write_queued() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queued_.empty()) {
      writer_busy_ = false;
      finish_locked(lock);
      return;
    }
    // Two buffers change places, so the memory in use stays the same.
    std::swap(queued_, batch_);
    std::swap(chunks_, batch_chunks_);
    queued_.clear();
    chunks_.clear();
    const std::string& batch = batch_;
    const std::vector<std::size_t>& chunks = batch_chunks_;
    const bool resume = std::exchange(paused_, false);
    lock.unlock();
    if (resume) HttpClient::global().resume(easy_);
    const bool written = write_all(fd_, batch.data(), batch.size());
    if (!written) {
      lock.lock();
      write_failed_ = true;
      writer_busy_ = false;
      queued_.clear();
      chunks_.clear();
      lock.unlock();
      HttpClient::global().cancel(easy_);
      body_.set(fail("Error while writing to file"));
      return;
    }
    for (const std::size_t n : chunks) {
      loaded_ += n;
      if (total_) loaded_ = std::min(loaded_, *total_);
      report_download_progress(progress_, loaded_, total_);
    }
    lock.lock();
  }
}

// The body's outcome, once it has ended and nothing waits to be written.
void GetTransfer::finish_locked(std::unique_lock<std::mutex>& lock) {
  if (!ended_ || !writing_ || writer_busy_ || write_failed_ || !queued_.empty()) return;
  const bool ok = *ended_ == CURLE_OK;
  lock.unlock();
  body_.set(ok ? Result<>{} : Result<>(fail("Error while downloading file")));
}

}  // namespace app::core::http
