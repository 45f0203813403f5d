#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/http/client.hpp"
#include "core/http/params.hpp"
#include "core/http/reply.hpp"
#include "platform/fd.hpp"

namespace app::core::http {

// Bytes read from the file at a time.
inline constexpr std::size_t kUploadChunk = 4096;

// Bytes libcurl sends at a time: one chunk of the chunked body each, so the
// server parses few chunk heads and the socket sees few large writes.
inline constexpr long kSendBuffer = 1024 * 1024;

// upload_progress_stream: the request body of both uploads. A job on the
// blocking threads reads the open file in chunks of at most kUploadChunk
// bytes straight into a ring; libcurl copies them out on its strand and is
// paused while there are none. Progress counts what libcurl has taken, a
// record per kUploadChunk bytes (capped at the size taken when the upload
// began), so nothing read ahead and never sent is reported.
class UploadStream : public std::enable_shared_from_this<UploadStream> {
 public:
  UploadStream(platform::Fd fd, std::uint64_t total, Progress progress);
  UploadStream(const UploadStream&) = delete;
  UploadStream& operator=(const UploadStream&) = delete;

  // The transfer to wake when bytes come after a pause.
  void attach(std::shared_ptr<Easy> easy) { easy_ = std::move(easy); }

  // Reads the first bytes ahead, on a blocking thread, before the request
  // starts: libcurl's form reader does not wake up from a pause in its first
  // read. Nothing is reported for them until libcurl takes them.
  platform::Task<void> prime();

  // libcurl's read callback; `self` is the stream.
  static std::size_t read(char* buffer, std::size_t size, std::size_t count, void* self);

  // The reason reading the file failed, once it has.
  std::optional<std::string> error();

  // Once the request has ended: nothing more is read or reported.
  void stop();

 private:
  void fill();
  void report_taken(std::size_t given);
  // Whether a reader should start now; marks it started.
  bool take_reader_locked();

  std::shared_ptr<Easy> easy_;
  const std::uint64_t total_;

  // Held while a record is reported, so that none follows stop().
  std::mutex report_mutex_;
  Progress progress_;

  // The reader writes only past `read_`, libcurl copies only between
  // `taken_` and `read_`, so neither copies under the lock. Both count bytes
  // from the start of the file; their place in the ring is modulo its size.
  std::unique_ptr<char[]> ring_;
  std::mutex mutex_;
  platform::Fd fd_;
  bool stopped_ = false;
  std::uint64_t sent_ = 0;
  std::uint64_t read_ = 0;
  std::uint64_t taken_ = 0;
  bool reader_busy_ = false;
  bool paused_ = false;
  bool at_end_ = false;
  std::optional<std::string> error_;
};

// Runs an upload whose body comes from `stream` and reads its answer as a
// ReplyReader(limit, read_success_body) does. Fails with the stream's text
// when reading the file failed, with the client's when no head came.
platform::Task<Result<Reply>> send_upload(std::shared_ptr<Easy> easy,
                                          std::shared_ptr<UploadStream> stream, std::size_t limit,
                                          bool read_success_body);

// A URL that the client takes: absolute, http or https. Otherwise the
// client's text for a malformed URL.
Result<> check_url(const std::string& url);

// Opens the file and takes its size; the system's error text on failure.
Result<std::pair<platform::Fd, std::uint64_t>> open_upload_file(const std::string& path);

}  // namespace app::core::http
