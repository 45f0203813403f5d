#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "utils/record.hpp"

namespace app::hybrid {

enum class RequestMethod { get, post, head };

// "GET", "POST" or "HEAD".
std::string_view to_str(RequestMethod method);

// A request as the page describes it. Keys it does not list are skipped; as
// an array it holds the twelve values in member order.
struct SerializableRequest {
  std::string url;
  std::optional<std::string> base_url;
  RequestMethod method = RequestMethod::get;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> data_string;
  std::optional<std::vector<std::uint8_t>> data_bytes;
  std::optional<std::uint64_t> timeout;
  bool crypto = false;
  bool header = false;
  bool api_v2 = false;
  std::optional<std::string> response_type;
  bool native = false;
};

// The whole text as one request; failures are the JSON reader's texts.
Result<SerializableRequest> read_serializable_request(std::string_view json);

}  // namespace app::hybrid

namespace app::utils::json {

template <class T>
struct Value;
class Reader;

// A JSON string naming one of the three methods; null is not accepted.
template <>
struct Value<hybrid::RequestMethod> {
  static std::string expected() { return "enum RequestMethod"; }
  static Result<void> read(Reader& r, hybrid::RequestMethod& out);
};

}  // namespace app::utils::json

namespace app::utils::record {

template <>
struct Record<hybrid::SerializableRequest> {
  using T = hybrid::SerializableRequest;
  static constexpr std::string_view name = "SerializableRequest";
  static constexpr auto members = std::tuple{
      member("url", &T::url),
      member("baseURL", &T::base_url),
      member("method", &T::method),
      member("headers", &T::headers),
      member("dataString", &T::data_string),
      member("dataBytes", &T::data_bytes),
      member("timeout", &T::timeout),
      member("crypto", &T::crypto),
      member("header", &T::header),
      member("apiV2", &T::api_v2),
      member("responseType", &T::response_type),
      member("native", &T::native),
  };
};

}  // namespace app::utils::record
