// libFuzzer entry: an upload's answer as it comes off the wire, split into
// the head lines and body pieces libcurl hands over, read by the reply reader
// and turned into both uploads' results. The body kept never passes its
// bound, a 2xx answer of uploadServer is its success whatever follows, and
// every result is a text or an error text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/http/reply.hpp"
#include "require.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace http = app::core::http;
  if (size < 2) return 0;
  // The first byte: which upload reads, a small bound or the real one, and
  // whether the transfer ended cleanly.
  const bool server = (data[0] & 1) != 0;
  const std::size_t limit = (data[0] & 2) != 0 ? 16 : http::kErrorBodyLimit;
  const bool completed = (data[0] & 4) != 0;
  http::ReplyReader reader(limit, !server);
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  // Lines up to a line feed are head lines; a status for them is the three
  // digits after "HTTP/1.1 " in the latest status line. What follows the
  // head ("\r\n\r\n") comes as body pieces cut at every "|".
  long status = 0;
  bool going = true;
  while (going && !rest.empty() && !reader.head_done()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line =
        rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(line.size());
    if (line.starts_with("HTTP/1.1 ") && line.size() >= 12) {
      status = 0;
      for (const char c : line.substr(9, 3))
        status = status * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
    }
    going = reader.head_line(line, status);
  }
  while (going && !rest.empty()) {
    const std::size_t cut = rest.find('|');
    const std::string_view piece = rest.substr(0, cut);
    rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
    going = reader.body_bytes(piece);
  }

  const http::Reply reply = reader.take(completed);
  require(reply.body.size() <= limit);
  if (server) {
    const auto answer = http::server_answer(reply);
    if (reply.status >= 200 && reply.status <= 299) require(answer && *answer == "null");
    if (reply.status < 200 || reply.status > 299) require(!answer && !answer.error().empty());
  } else {
    const auto answer = http::oss_answer(reply, "transfer closed");
    require(answer ? answer->starts_with("{\"hash\":") : !answer.error().empty());
  }
  return 0;
}
