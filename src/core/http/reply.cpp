/*
 * Collects an upload's answer from libcurl and turns it into the job's result. attach must run
 * before the transfer starts: it routes both callbacks into a ReplyReader, whose head_line and
 * body_bytes stop the transfer by making the callback return 0. take runs once the transfer has
 * ended, marking an unfinished body as cut and filling a missing status; server_answer or
 * oss_answer then maps that Reply to the returned text.
 */
#include "core/http/reply.hpp"

#include <nlohmann/json.hpp>

#include "core/http/params.hpp"
#include "platform/utf8.hpp"
#include "utils/json/read.hpp"

namespace app::core::http {

namespace {

constexpr std::string_view kUndecodable = "error decoding response body: ";

std::string too_long_text(std::size_t limit) {
  return "the answer's body is longer than " + std::to_string(limit) + " bytes";
}

}  // namespace

void ReplyReader::attach(CURL* easy) {
  easy_ = easy;
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ReplyReader::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ReplyReader::on_data);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
}

bool ReplyReader::head_line(std::string_view line, long status) {
  // Only the blank line ending the first final head matters; every other line passes unchanged.
  if (head_done_ || (line != "\r\n" && line != "\n")) return true;
  // None yet (a proxy's answer to CONNECT), or an interim 1xx head.
  if (status < 200) return true;
  head_done_ = true;
  reply_.status = status;
  // Returning false makes on_header return 0, which libcurl counts as an error, so stopped_ keeps
  // take from marking the skipped body as cut.
  if (!read_success_body_ && status <= 299) {
    reply_.state = Reply::Body::skipped;
    stopped_ = true;
    return false;
  }
  return true;
}

bool ReplyReader::body_bytes(std::string_view bytes) {
  if (stopped_) return false;
  // A body without a head that ended: libcurl took the head as it was.
  if (!head_done_) head_done_ = true;
  // The body never grows past limit_, so room cannot underflow: with a limit of 10, 8 bytes held
  // and 5 arriving, 2 are kept and the state becomes too_long.
  const std::size_t room = limit_ - reply_.body.size();
  if (bytes.size() > room) {
    reply_.body.append(bytes.substr(0, room));
    reply_.state = Reply::Body::too_long;
    stopped_ = true;
    return false;
  }
  reply_.body.append(bytes);
  return true;
}

Reply ReplyReader::take(bool completed) {
  if (!completed && !stopped_) reply_.state = Reply::Body::cut;
  // A transfer that ended before any final head leaves status 0, so the handle's last code is read
  // instead.
  if (reply_.status == 0 && easy_ != nullptr) {
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &reply_.status);
  }
  return std::move(reply_);
}

// On the client's strand, as the two below.
std::size_t ReplyReader::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto* reader = static_cast<ReplyReader*>(self);
  long status = 0;
  curl_easy_getinfo(reader->easy_, CURLINFO_RESPONSE_CODE, &status);
  // A count other than the one given stops the transfer.
  return reader->head_line({data, size * count}, status) ? size * count : 0;
}

std::size_t ReplyReader::on_data(char* data, std::size_t size, std::size_t count, void* self) {
  auto* reader = static_cast<ReplyReader*>(self);
  if (!reader->head_done_) {
    curl_easy_getinfo(reader->easy_, CURLINFO_RESPONSE_CODE, &reader->reply_.status);
  }
  return reader->body_bytes({data, size * count}) ? size * count : 0;
}

Result<std::string> server_answer(const Reply& reply) {
  if (reply.status >= 200 && reply.status <= 299) return std::string("null");
  switch (reply.state) {
    case Reply::Body::whole:
      // An empty whole body falls through to the bare status text.
      if (!reply.body.empty()) return fail(platform::utf8::lossy(reply.body));
      break;
    case Reply::Body::too_long:
      return fail(status_text(reply.status) + ": " + too_long_text(kErrorBodyLimit));
    case Reply::Body::skipped:
    case Reply::Body::cut:
      break;
  }
  return fail(status_text(reply.status));
}

Result<std::string> oss_answer(const Reply& reply, std::string_view client_error) {
  switch (reply.state) {
    case Reply::Body::cut:
    case Reply::Body::skipped:
      return fail(std::string(kUndecodable) + std::string(client_error));
    case Reply::Body::too_long:
      return fail(std::string(kUndecodable) + too_long_text(kOssReplyLimit));
    case Reply::Body::whole:
      break;
  }
  auto bean = utils::json::read<UploadOSSBean>(reply.body);
  if (!bean) return fail(std::string(kUndecodable) + bean.error());
  nlohmann::ordered_json answer = {{"hash", bean->hash}, {"key", bean->key}};
  // Keys keep insertion order, with no indentation, and invalid UTF-8 is replaced instead of
  // throwing.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace app::core::http
