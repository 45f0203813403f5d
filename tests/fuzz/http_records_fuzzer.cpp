// libFuzzer entry: the transfer records the page sends and the object-storage
// reply from the network, read as the methods read them. Every input gives a
// record or a reader error with its position; a reply that reads writes back
// as its two keys and reads again the same; the upload address of any read
// file name is plain ASCII.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/http/params.hpp"
#include "utils/json/read.hpp"
#include "utils/json/write.hpp"

namespace {

template <class T>
const T* read_or_check(std::string_view text, app::Result<T>& out) {
  out = app::utils::json::read<T>(text);
  if (out) return &*out;
  if (out.error().find(" at line ") == std::string::npos) std::abort();
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace http = app::core::http;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  app::Result<http::DownloadParams> download = app::fail("");
  (void)read_or_check(text, download);
  app::Result<http::UploadOSSParams> oss = app::fail("");
  (void)read_or_check(text, oss);

  app::Result<http::UploadServerParams> server = app::fail("");
  if (const auto* p = read_or_check(text, server)) {
    for (const char c : http::upload_address("", p->file_name)) {
      if (static_cast<unsigned char>(c) > 0x7e || c <= 0x20) std::abort();
    }
  }

  app::Result<http::UploadOSSBean> bean = app::fail("");
  if (const auto* b = read_or_check(text, bean)) {
    const auto json = app::utils::json::to_json(*b).dump(
        -1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    const auto again = app::utils::json::read<http::UploadOSSBean>(json);
    if (!again || again->hash != b->hash || again->key != b->key) std::abort();
  }
  return 0;
}
