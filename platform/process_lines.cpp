/*
 * Splits output into lines: feed gathers bytes in pending_ until a newline, then swaps the line
 * out to emit, and finish flushes the remainder at the end of the stream.
 */
#include "platform/process_lines.hpp"

#include <cstddef>
#include <cstdint>

namespace platform::process::detail {

void LineSplitter::feed(std::string_view chunk, const Emit& emit) {
  while (!chunk.empty()) {
    const auto nl = chunk.find('\n');
    if (nl == std::string_view::npos) {
      pending_.append(chunk);
      return;
    }
    pending_.append(chunk.substr(0, nl));
    chunk.remove_prefix(nl + 1);
    // Works across chunks: "a\r" followed by "\n" gives "a".
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    std::string line;
    line.swap(pending_);
    emit(std::move(line));
  }
}

void LineSplitter::finish(const Emit& emit) {
  if (pending_.empty()) return;
  std::string line;
  line.swap(pending_);
  emit(std::move(line));
}

}  // namespace platform::process::detail
