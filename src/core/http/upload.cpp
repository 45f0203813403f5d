#include "core/http/upload.hpp"

#include "core/http/download.hpp"
#include "core/http/reply.hpp"
#include "core/http/upload_stream.hpp"

namespace app::core::http {

namespace {

// Steps shared by both uploads: open the file, take its size, report the
// start. The stream owns the file from here on.
platform::Task<Result<std::shared_ptr<UploadStream>>> open_stream(std::string path,
                                                                  Progress progress) {
  auto opening =
      platform::Runtime::global().run_blocking([path] { return open_upload_file(path); });
  auto opened = co_await std::move(opening);
  if (!opened) co_return fail(std::move(opened.error()));
  auto& [fd, size] = *opened;
  report_transfer_progress(progress, 0, size);
  co_return std::make_shared<UploadStream>(std::move(fd), size, progress);
}

// A header value as the client takes it: visible ASCII, blanks and tabs.
bool is_header_value(const std::string& value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

}  // namespace

platform::Task<Result<std::string>> upload_oss(UploadOSSParams params, Progress progress) {
  auto opening = open_stream(params.path, progress);
  auto stream = co_await std::move(opening);
  if (!stream) co_return fail(std::move(stream.error()));
  if (auto url = check_url(params.url); !url) co_return fail(std::move(url.error()));

  auto easy = std::make_shared<Easy>();
  curl_mime* form = easy->mime();
  curl_mimepart* key = curl_mime_addpart(form);
  curl_mime_name(key, "key");
  curl_mime_data(key, params.key.data(), params.key.size());
  curl_mimepart* token = curl_mime_addpart(form);
  curl_mime_name(token, "token");
  curl_mime_data(token, params.token.data(), params.token.size());
  curl_mimepart* file = curl_mime_addpart(form);
  curl_mime_name(file, "file");
  curl_mime_filename(file, path_file_name(params.path).value_or("").c_str());
  curl_mime_type(file, "application/octet-stream");
  // No size: the form goes out chunked, its length not announced.
  curl_mime_data_cb(file, -1, &UploadStream::read, nullptr, nullptr, stream->get());
  curl_easy_setopt(easy->get(), CURLOPT_URL, params.url.c_str());
  curl_easy_setopt(easy->get(), CURLOPT_MIMEPOST, form);

  auto sending = send_upload(easy, std::move(*stream), kOssReplyLimit, true);
  auto reply = co_await std::move(sending);
  if (!reply) co_return fail(std::move(reply.error()));
  co_return oss_answer(*reply, easy->error_text(CURLE_RECV_ERROR));
}

platform::Task<Result<std::string>> upload_server(UploadServerParams params, Progress progress) {
  const std::string address = upload_address(params.url, params.file_name);
  auto opening = open_stream(params.path, progress);
  auto stream = co_await std::move(opening);
  if (!stream) co_return fail(std::move(stream.error()));
  if (auto url = check_url(address); !url) co_return fail(std::move(url.error()));
  // A line break would end the header and start another one.
  if (!is_header_value(params.content_type)) {
    co_return fail("invalid header value for Content-Type");
  }

  auto easy = std::make_shared<Easy>();
  // "Content-Type;" sends the header with an empty value; "Content-Type:"
  // would drop it.
  easy->add_header(params.content_type.empty() ? "Content-Type;"
                                               : "Content-Type: " + params.content_type);
  CURL* handle = easy->get();
  curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, &UploadStream::read);
  curl_easy_setopt(handle, CURLOPT_READDATA, stream->get());

  auto sending = send_upload(easy, std::move(*stream), kErrorBodyLimit, false);
  auto reply = co_await std::move(sending);
  if (!reply) co_return fail(std::move(reply.error()));
  co_return server_answer(*reply);
}

}  // namespace app::core::http
