// libFuzzer entry: what a core's controller answers: a delay, the running
// configuration, and the body of a failure. A delay or configuration reads
// or fails with the reader's position; a configuration writes back to JSON
// that reads as the same one; a failure's text is always valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clash/config/config.hpp"
#include "clash/rest_api_common/answer.hpp"
#include "clash/rest_api_common/requests.hpp"
#include "platform/utf8.hpp"
#include "require.hpp"
#include "utils/json/read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace rest = app::clash::rest_api_common;

  const auto delay = app::utils::json::read<rest::DelayRes>(text);
  require(delay || delay.error().find(" at line ") != std::string::npos);

  const auto tun = app::clash::config::read_running_config(text);
  if (tun) {
    const auto json =
        app::clash::config::write_running_config_json(app::clash::config::RunningConfig{*tun});
    const auto again = app::clash::config::read_running_config(json);
    require(again && *again == *tun);
  } else {
    require(tun.error().find(" at line ") != std::string::npos);
  }

  const unsigned status = size == 0 ? 500 : 300 + data[0];
  const auto failed = rest::expect_success(rest::Answer{status, std::string(text)}, "get configs");
  require(!failed);
  require(platform::utf8::is_valid(failed.error()));
  require(failed.error().starts_with("failed to get configs with status: "));
  return 0;
}
