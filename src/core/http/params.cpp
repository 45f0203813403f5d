/*
 * Turns transfer state into the texts the bridge sees: progress records as compact JSON strings
 * for an optional callback, a NUL check over each text of a parameter record, a status line from a
 * numeric code, and an upload address. The three check_texts overloads share one helper that stops
 * at the first failing key, so the error names the earliest key in list order. Both progress
 * reporters build the same record and do nothing without a callback.
 */
#include "core/http/params.hpp"

#include <boost/beast/http/status.hpp>
#include <charconv>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <utility>

#include "utils/page_file.hpp"
#include "utils/percent.hpp"

namespace app::core::http {

namespace {

// Built in place with one allocation: a large transfer makes one per chunk.
std::string record(std::uint64_t loaded, std::optional<std::uint64_t> total) {
  std::string out;
  // The keys and both numbers at their longest fit.
  out.reserve(64);
  const auto number = [&out](std::uint64_t n) {
    // Twenty characters hold the longest std::uint64_t in decimal; to_chars returns the end of
    // what it wrote, so only the digits are appended.
    char digits[20];
    out.append(digits, std::to_chars(std::begin(digits), std::end(digits), n).ptr);
  };
  out += "{\"loaded\":";
  number(loaded);
  out += ",\"total\":";
  if (total) {
    number(*total);
  } else {
    // For example, loaded 5 with no total gives {"loaded":5,"total":null}.
    out += "null";
  }
  out += '}';
  return out;
}

// The record's texts with their keys, checked in key order.
Result<> check_all(std::initializer_list<std::pair<std::string_view, std::string_view>> texts) {
  for (const auto& [key, text] : texts) {
    if (auto ok = utils::page_file::check_no_nul(text, key); !ok) return ok;
  }
  return {};
}

}  // namespace

Result<> check_texts(const DownloadParams& params) {
  // A missing sha256 is checked as an empty text.
  return check_all({{"url", params.url},
                    {"path", params.path},
                    {"sha256", params.sha256 ? std::string_view(*params.sha256) : ""}});
}

Result<> check_texts(const UploadOSSParams& params) {
  return check_all(
      {{"path", params.path}, {"url", params.url}, {"token", params.token}, {"key", params.key}});
}

Result<> check_texts(const UploadServerParams& params) {
  return check_all({{"url", params.url},
                    {"path", params.path},
                    {"fileName", params.file_name},
                    {"contentType", params.content_type}});
}

void report_download_progress(const Progress& callback, std::uint64_t loaded,
                              std::optional<std::uint64_t> total) {
  if (!callback) return;
  callback(hybrid::HybridValue::string(record(loaded, total)));
}

void report_transfer_progress(const Progress& callback, std::uint64_t loaded, std::uint64_t total) {
  if (!callback) return;
  callback(hybrid::HybridValue::string(record(loaded, total)));
}

std::string status_text(long code) {
  namespace beast_http = boost::beast::http;
  // The library also names a few codes that no standard registers.
  const bool registered = code >= 100 && code <= 599 && code != 444 && code != 499 && code != 599;
  const auto status = beast_http::int_to_status(static_cast<unsigned>(code));
  std::string phrase = "<unknown status code>";
  // For example, 404 gives "404 Not Found" from the library's phrase, while 444 or 600 give "444
  // <unknown status code>" and "600 <unknown status code>".
  if (registered && status != beast_http::status::unknown) {
    phrase = std::string(beast_http::obsolete_reason(status));
  }
  return std::to_string(code) + " " + phrase;
}

std::string upload_address(const std::string& url, const std::string& file_name) {
  std::string address = url;
  // An empty url gets the slash too, so "" with file name "a b" gives "/a%20b".
  if (url.empty() || url.back() != '/') address += '/';
  return address + utils::percent::encode_unreserved(file_name);
}

}  // namespace app::core::http
