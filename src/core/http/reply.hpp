#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.hpp"

// What a server answers to an upload: its final head's status and as much of
// its body as the upload's job needs.
namespace app::core::http {

// uploadServer reads the body of a failed answer as its error text.
inline constexpr std::size_t kErrorBodyLimit = 64 * 1024;
// uploadOSS reads the endpoint's small JSON record.
inline constexpr std::size_t kOssReplyLimit = 64 * 1024;

struct Reply {
  enum class Body {
    whole,     // read to its end
    skipped,   // not read: a success of an upload that takes no body
    cut,       // the transfer failed before its end
    too_long,  // longer than the bound; `body` holds the bound's worth
  };
  long status = 0;
  std::string body;
  Body state = Body::whole;
};

// Collects one answer from libcurl's header and write callbacks: the heads
// line by line (interim 1xx heads are passed over), then the body up to
// `limit` bytes. When `read_success_body` is false, a 2xx head ends the
// transfer at once, so a body that is cut or never ends does not matter.
class ReplyReader {
 public:
  ReplyReader(std::size_t limit, bool read_success_body)
      : limit_(limit), read_success_body_(read_success_body) {}

  // Points libcurl's header and write callbacks at this reader.
  void attach(CURL* easy);

  // One line of a head, with the status libcurl has read so far; false when
  // the transfer is to stop here.
  bool head_line(std::string_view line, long status);
  // Bytes of the body; false when the transfer is to stop here.
  bool body_bytes(std::string_view bytes);

  // Whether a final head has come.
  bool head_done() const { return head_done_; }
  // Whether the reader itself stopped the transfer.
  bool stopped() const { return stopped_; }
  // The answer once the transfer has ended; `completed` when libcurl ended it
  // without an error of its own.
  Reply take(bool completed);

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* self);

  std::size_t limit_;
  bool read_success_body_;
  CURL* easy_ = nullptr;
  bool head_done_ = false;
  bool stopped_ = false;
  Reply reply_;
};

// uploadServer's result: the text null for a 2xx status; otherwise the body
// as the error text, or the status text when the body is empty or could not
// be read.
Result<std::string> server_answer(const Reply& reply);

// uploadOSS's result, whatever the status: the record {hash, key} of the body
// as compact JSON, or the client's text for a body it cannot decode;
// `client_error` is what the client said of a body that could not be read.
Result<std::string> oss_answer(const Reply& reply, std::string_view client_error);

}  // namespace app::core::http
