#pragma once

#include <string>

#include "core/http/params.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace app::core::http {

// Posts the file as a form (key, token, file) and answers the endpoint's
// reply as compact JSON {"hash":…,"key":…}, whatever the status.
platform::Task<Result<std::string>> upload_oss(UploadOSSParams params, Progress progress);

// Posts the file's bytes to the upload address; the text null on a 2xx status.
platform::Task<Result<std::string>> upload_server(UploadServerParams params, Progress progress);

}  // namespace app::core::http
