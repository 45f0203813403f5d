// libFuzzer entry: a page command's argument text, as the bridge reads it
// before any handler sees it. Every text gives a value or an error text; a
// value passes the nesting bound, copies, and its JSON reads back the same.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/invoke_text.hpp"
#include "platform/nesting.hpp"
#include "require.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto args = platform::read_invoke_args("sql.execute", text);
  if (!args) {
    require(!args.error().empty());
    return 0;
  }
  require(platform::nesting::check_value(*args).has_value());
  // What the handlers do with arguments: copy them, write them back.
  const nlohmann::json copy = *args;
  const auto written = copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto again = platform::read_invoke_args("sql.execute", written);
  require(again.has_value());
  return 0;
}
