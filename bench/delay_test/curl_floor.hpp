#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace bench {

struct CurlRun {
  std::chrono::nanoseconds wall{};  // process start to exit
  std::size_t ok = 0;               // transfers answered 200
};

// One curl process making every request at once (--parallel, one connection
// per request, as HTTP/1.1 gives), started and reaped here; its wall time
// includes curl's own start-up.
class CurlFloor {
 public:
  // `targets`: path and query of each request; the headers go with every one.
  CurlFloor(std::string curl, const std::filesystem::path& dir, const std::string& base_url,
            const std::vector<std::string>& targets, const std::vector<std::string>& headers);
  ~CurlFloor();
  CurlFloor(const CurlFloor&) = delete;
  CurlFloor& operator=(const CurlFloor&) = delete;

  app::Result<CurlRun> run() const;

 private:
  std::string curl_;
  std::filesystem::path config_;
  std::filesystem::path output_;
  std::filesystem::path errors_;
  std::size_t parallel_ = 0;
};

}  // namespace bench
