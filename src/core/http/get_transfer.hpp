#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/http/client.hpp"
#include "core/http/params.hpp"
#include "platform/result.hpp"

namespace app::core::http {

// One GET on HTTP_CLIENT whose body goes into a file as it arrives. The head
// is known as soon as it has come; the transfer stops at the first body bytes
// until the caller has looked at it and opened the file; from then on a job on the blocking threads
// writes what libcurl hands over, and libcurl is paused while too much waits.
class GetTransfer : public std::enable_shared_from_this<GetTransfer> {
 public:
  struct Head {
    long status = 0;
    std::optional<std::uint64_t> total;  // the announced body length
  };

  GetTransfer(std::string url, Progress progress);
  ~GetTransfer();
  GetTransfer(const GetTransfer&) = delete;
  GetTransfer& operator=(const GetTransfer&) = delete;

  void start();
  // The response head, or a failure when none came.
  platform::Task<Result<Head>> head();
  // Ends the transfer without its body.
  void abort();
  // Lets the body flow into `fd` (owned by the caller), reporting progress
  // after each chunk is written; `total` caps the count reported.
  void write_body_to(int fd, std::optional<std::uint64_t> total);
  // When the body has ended and every byte received is written:
  // "Error while downloading file" or "Error while writing to file" on failure.
  platform::Task<Result<>> body();

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* self);
  void on_done(CURLcode code);
  void write_queued();
  void finish_locked(std::unique_lock<std::mutex>& lock);
  Head read_head() const;

  std::string url_;
  Progress progress_;
  std::shared_ptr<Easy> easy_;
  OneShot<Result<Head>> head_;
  OneShot<Result<>> body_;
  bool head_seen_ = false;  // strand only
  bool location_ = false;   // strand only: the head under way names a redirect

  std::mutex mutex_;
  int fd_ = -1;
  std::optional<std::uint64_t> total_;
  std::uint64_t loaded_ = 0;
  std::string queued_;
  std::vector<std::size_t> chunks_;
  std::string batch_;  // the writer's
  std::vector<std::size_t> batch_chunks_;
  bool writing_ = false;
  bool writer_busy_ = false;
  bool paused_ = false;
  bool write_failed_ = false;
  std::optional<CURLcode> ended_;
};

}  // namespace app::core::http
