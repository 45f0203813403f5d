#pragma once

#include <optional>

#include "core/http/params.hpp"
#include "core/hybrid/bridge_state.hpp"

// The three transfer methods of the bridge. Each checks its parameter and
// reads its record at once (failing without any progress) and returns a task
// that does the transfer.
namespace app::hybrid {

using core::http::DownloadParams;
using core::http::Progress;
using core::hybrid::HybridValue;
using core::hybrid::MethodReturn;
using core::hybrid::ProgressCallback;

// The task of "native::core::http::download": download_file's text as it is.
core::hybrid::DeferredResult download_file_future(DownloadParams params, Progress progress);

// "native::core::http::download": String, JSON DownloadParams; the digest.
Result<MethodReturn> core_http_download(std::optional<HybridValue> param,
                                        ProgressCallback progress);
// "native::core::http::uploadOSS": String, JSON UploadOSSParams; JSON UploadOSSBean.
Result<MethodReturn> core_http_upload_oss(std::optional<HybridValue> param,
                                          ProgressCallback progress);
// "native::core::http::uploadServer": String, JSON UploadServerParams; the text null.
Result<MethodReturn> core_http_upload_server(std::optional<HybridValue> param,
                                             ProgressCallback progress);

}  // namespace app::hybrid
