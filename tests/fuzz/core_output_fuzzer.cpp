// libFuzzer entry: a core's output stream, cut into lines as the child
// facility reads it and cleaned for the log. The lines hold no line feed and
// together give the stream back; every line logged is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "clash/core/core_log.hpp"
#include "platform/process_lines.hpp"
#include "platform/utf8.hpp"
#include "require.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the read size, as a pipe hands out any chunk.
  const std::size_t chunk = 1 + data[0] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> lines;
  const platform::process::detail::LineSplitter::Emit emit = [&](std::string line) {
    lines.push_back(std::move(line));
  };
  platform::process::detail::LineSplitter splitter;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    splitter.feed(stream.substr(at, chunk), emit);
  }
  splitter.finish(emit);

  // The stream split at each line feed, a "\r" before it dropped, and an
  // unfinished last line kept.
  std::vector<std::string> expected;
  std::string_view left = stream;
  for (auto nl = left.find('\n'); nl != std::string_view::npos; nl = left.find('\n')) {
    auto piece = left.substr(0, nl);
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    expected.emplace_back(piece);
    left.remove_prefix(nl + 1);
  }
  if (!left.empty()) expected.emplace_back(left);
  require(lines == expected);

  for (const auto& line : lines) {
    if (!platform::utf8::is_valid(line)) continue;  // reported, not logged
    const auto cleaned = app::clash::core::clean_core_log_line(line);
    require(platform::utf8::is_valid(app::clash::core::printable_core_log_line(cleaned)));
    (void)app::clash::core::main_core_log().stdout_level(cleaned);
  }
  return 0;
}
