/*
 * Bridges the page's transfer calls to the HTTP layer. Each method reads its JSON record at once
 * through read_params, so a bad parameter fails the call itself. Only after that does it wrap the
 * transfer coroutine in a deferred return. The coroutine awaits the transfer and turns its text or
 * error into the method's outcome.
 */
#include "hybrid/http_methods.hpp"

#include "core/http/download.hpp"
#include "core/http/upload.hpp"
#include "utils/json/read.hpp"

namespace app::hybrid {

namespace {

using core::http::UploadOSSParams;
using core::http::UploadServerParams;
using core::hybrid::MethodOutcome;

// A successful transfer's text becomes a String value; an error becomes the outcome's failure.
MethodOutcome as_outcome(Result<std::string> text) {
  if (!text) return fail(std::move(text.error()));
  return HybridValue::string(std::move(*text));
}

platform::Task<MethodOutcome> upload_oss_task(UploadOSSParams params, Progress progress) {
  // The transfer task is created with the progress sink, then awaited.
  auto uploading = core::http::upload_oss(std::move(params), std::move(progress));
  co_return as_outcome(co_await std::move(uploading));
}

platform::Task<MethodOutcome> upload_server_task(UploadServerParams params, Progress progress) {
  auto uploading = core::http::upload_server(std::move(params), std::move(progress));
  co_return as_outcome(co_await std::move(uploading));
}

// The shared opening: a String holding the record's JSON.
template <class Params>
Result<Params> read_params(std::optional<HybridValue> param) {
  auto json = core::hybrid::expect_string(std::move(param));
  if (!json) return fail(std::move(json.error()));
  auto params = utils::json::read<Params>(*json);
  // A read failure is passed back unchanged; check_texts runs only on a record that parsed, and
  // its failure ends the call too.
  if (!params) return params;
  if (auto ok = check_texts(*params); !ok) return fail(std::move(ok.error()));
  return params;
}

}  // namespace

core::hybrid::DeferredResult download_file_future(DownloadParams params, Progress progress) {
  auto downloading = core::http::download_file(std::move(params), std::move(progress));
  co_return as_outcome(co_await std::move(downloading));
}

Result<MethodReturn> core_http_download(std::optional<HybridValue> param,
                                        ProgressCallback progress) {
  auto params = read_params<DownloadParams>(std::move(param));
  if (!params) return fail(std::move(params.error()));
  // Progress is handed only to the deferred task; the checks above never report any.
  return MethodReturn::deferred(download_file_future(std::move(*params), progress));
}

Result<MethodReturn> core_http_upload_oss(std::optional<HybridValue> param,
                                          ProgressCallback progress) {
  auto params = read_params<UploadOSSParams>(std::move(param));
  if (!params) return fail(std::move(params.error()));
  return MethodReturn::deferred(upload_oss_task(std::move(*params), progress));
}

Result<MethodReturn> core_http_upload_server(std::optional<HybridValue> param,
                                             ProgressCallback progress) {
  auto params = read_params<UploadServerParams>(std::move(param));
  if (!params) return fail(std::move(params.error()));
  return MethodReturn::deferred(upload_server_task(std::move(*params), progress));
}

}  // namespace app::hybrid
