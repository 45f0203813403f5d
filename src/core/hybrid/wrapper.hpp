#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/result.hpp"
#include "utils/record.hpp"

namespace app::core::hybrid {

// A call across the bridge: the page's "js_interface" call, or a call into
// the page. A null `param` reads as no value.
struct CallWrapper {
  std::uint64_t callback_id = 0;
  std::string name;
  std::optional<nlohmann::json> param;
};

// The outcome of a call: `error` wins over `data`; a null `data` reads as no value.
struct DataWrapper {
  std::uint64_t callback_id = 0;
  std::optional<nlohmann::json> data;
  std::optional<std::string> error;
};

// The whole text as one wrapper: an object with exact keys or an array of
// its three fields; the reader's error text otherwise.
Result<CallWrapper> read_call_wrapper(std::string_view text);
Result<DataWrapper> read_data_wrapper(std::string_view text);

}  // namespace app::core::hybrid

namespace app::utils::record {

template <>
struct Record<core::hybrid::CallWrapper> {
  using T = core::hybrid::CallWrapper;
  static constexpr std::string_view name = "CallWrapper";
  static constexpr auto members = std::tuple{member("callbackId", &T::callback_id),
                                             member("name", &T::name), member("param", &T::param)};
};

template <>
struct Record<core::hybrid::DataWrapper> {
  using T = core::hybrid::DataWrapper;
  static constexpr std::string_view name = "DataWrapper";
  static constexpr auto members = std::tuple{member("callbackId", &T::callback_id),
                                             member("data", &T::data), member("error", &T::error)};
};

}  // namespace app::utils::record
