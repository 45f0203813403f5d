#include "core/http/upload_stream.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "utils/page_file.hpp"

namespace app::core::http {

namespace {

// Bytes read ahead of libcurl: room for the next send while one goes out.
constexpr std::size_t kRing = 2 * kSendBuffer;
// Bytes that wake a paused transfer: a wake-up costs a trip through the
// client's strand, so it should bring more than a few chunks.
constexpr std::size_t kWakeAt = 256 * 1024;
// Chunks read and reported between two takes of the lock.
constexpr std::size_t kChunksPerTurn = 16;

std::string os_error(int code) {
  return std::system_category().message(code);
}

}  // namespace

UploadStream::UploadStream(platform::Fd fd, std::uint64_t total, Progress progress)
    : total_(total),
      progress_(std::move(progress)),
      ring_(std::make_unique_for_overwrite<char[]>(kRing)),
      fd_(std::move(fd)) {}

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

bool UploadStream::take_reader_locked() {
  if (reader_busy_ || at_end_ || stopped_ || kRing - (read_ - taken_) < kRing / 2) return false;
  reader_busy_ = true;
  return true;
}

// On the client's strand.
std::size_t UploadStream::read(char* buffer, std::size_t size, std::size_t count, void* self) {
  auto* s = static_cast<UploadStream*>(self);
  const auto start_reader = [s] {
    platform::Runtime::global().post_blocking([keep = s->shared_from_this()] { keep->fill(); });
  };
  std::unique_lock lock(s->mutex_);
  const std::uint64_t from = s->taken_;
  const auto given =
      static_cast<std::size_t>(std::min<std::uint64_t>(size * count, s->read_ - from));
  if (given == 0) {
    std::size_t answer = 0;
    if (s->error_) {
      answer = CURL_READFUNC_ABORT;
    } else if (!s->at_end_) {
      s->paused_ = true;
      answer = CURL_READFUNC_PAUSE;
    }
    const bool start = s->take_reader_locked();
    lock.unlock();
    if (start) start_reader();
    return answer;
  }
  lock.unlock();
  // The reader does not write between `taken_` and `read_`.
  const std::size_t at = from % kRing;
  const std::size_t first = std::min(given, kRing - at);
  std::memcpy(buffer, s->ring_.get() + at, first);
  std::memcpy(buffer + first, s->ring_.get(), given - first);
  lock.lock();
  s->taken_ += given;
  const bool start = s->take_reader_locked();
  lock.unlock();
  if (start) start_reader();
  s->report_taken(given);
  return given;
}

// On the client's strand: a record per chunk of what libcurl has taken.
void UploadStream::report_taken(std::size_t given) {
  std::lock_guard report(report_mutex_);
  while (given > 0) {
    const std::size_t piece = std::min(given, kUploadChunk);
    given -= piece;
    sent_ = std::min(sent_ + piece, total_);
    report_transfer_progress(progress_, sent_, total_);
  }
}

// On a blocking thread: one reader at a time per stream, until the ring is
// full or the file has ended.
void UploadStream::fill() {
  std::unique_lock lock(mutex_);
  while (!stopped_ && !at_end_ && kRing - (read_ - taken_) >= kUploadChunk) {
    const int fd = fd_.get();
    const std::uint64_t from = read_;
    const std::uint64_t room = kRing - (read_ - taken_);
    lock.unlock();
    std::uint64_t got = 0;
    std::optional<std::string> error;
    bool end = false;
    for (std::size_t chunks = 0; chunks < kChunksPerTurn;) {
      // Whole chunks keep the reads at whole pages of the file and of the
      // ring; only a short read from an odd file leaves a piece at its end.
      const std::size_t at = (from + got) % kRing;
      const std::size_t want = std::min(kUploadChunk, kRing - at);
      if (room - got < want) break;
      const ssize_t n = ::read(fd, ring_.get() + at, want);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) error = os_error(errno);
        end = true;
        break;
      }
      got += static_cast<std::uint64_t>(n);
      ++chunks;
    }
    lock.lock();
    read_ += got;
    if (end) {
      error_ = std::move(error);
      at_end_ = true;
      fd_.reset();
    }
    if (paused_ && (at_end_ || read_ - taken_ >= kWakeAt)) {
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
                                          std::shared_ptr<UploadStream> stream, std::size_t limit,
                                          bool read_success_body) {
  auto reader = std::make_shared<ReplyReader>(limit, read_success_body);
  auto outcome = std::make_shared<OneShot<CURLcode>>();
  CURL* handle = easy->get();
  // Servers need not answer "100 Continue": the body goes out at once.
  easy->add_header("Expect:");
  reader->attach(handle);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, kSendBuffer);
  stream->attach(easy);
  auto priming = stream->prime();
  co_await std::move(priming);
  HttpClient::global().start(easy,
                             [outcome, reader, stream](CURLcode code) { outcome->set(code); });
  auto waiting = outcome->wait();
  const CURLcode code = co_await std::move(waiting);
  stream->stop();
  if (code != CURLE_OK) {
    if (auto error = stream->error()) co_return fail(std::move(*error));
    // The answer's head came: what of its body was read decides.
    if (!reader->stopped() && !reader->head_done()) co_return fail(easy->error_text(code));
  }
  co_return reader->take(code == CURLE_OK);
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

Result<std::pair<platform::Fd, std::uint64_t>> open_upload_file(const std::string& path) {
  // A FIFO or a device would hold the upload open for ever.
  auto opened = utils::page_file::open_regular(path);
  if (!opened) return fail(std::move(opened.error()));
  struct stat st {};
  if (::fstat(opened->get(), &st) != 0) return fail(os_error(errno));
  return std::pair{std::move(*opened), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace app::core::http
