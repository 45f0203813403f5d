// libFuzzer entry: byte lists and form-urlencoded text from the page, and the
// UTF-8 helper under them. A byte list reads or fails with its position and
// writes back to the same bytes; form pairs decode to valid UTF-8, and
// percent-encoded values decode to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hybrid/byte_list.hpp"
#include "hybrid/form_urlencoded.hpp"
#include "platform/utf8.hpp"
#include "require.hpp"
#include "utils/percent.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto bytes = app::hybrid::read_byte_list(text);
  if (bytes) {
    const auto again = app::hybrid::read_byte_list(app::hybrid::byte_list_json(*bytes));
    require(again && *again == *bytes);
  } else {
    require(bytes.error().find(" at line ") != std::string::npos);
  }

  const auto lossy = platform::utf8::lossy(text);
  require(platform::utf8::is_valid(lossy));
  require(platform::utf8::is_valid(text) == (lossy == text));
  if (const auto fault = platform::utf8::check(text)) {
    require(fault->valid_up_to < text.size());
    require(platform::utf8::is_valid(text.substr(0, fault->valid_up_to)));
  }

  for (const auto& [name, value] : app::hybrid::parse_form_urlencoded(text)) {
    require(platform::utf8::is_valid(name) && platform::utf8::is_valid(value));
    const auto encoded = app::utils::percent::encode_unreserved(value);
    const auto pairs = app::hybrid::parse_form_urlencoded("v=" + encoded);
    require(value.empty() ? pairs.size() == 1 && pairs[0].second.empty()
                          : pairs.size() == 1 && pairs[0].second == value);
    require(app::hybrid::first_form_value(text, name).has_value());
  }
  return 0;
}
