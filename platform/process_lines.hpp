#pragma once

#include <functional>
#include <string>
#include <string_view>

// Private to the child-process facility: turns a child's output bytes into lines.
namespace platform::process::detail {

// Splits a byte stream on "\n". A line ending "\r\n" counts as one line break,
// so the "\r" goes too; a lone "\r" elsewhere stays in the line.
class LineSplitter {
 public:
  using Emit = std::function<void(std::string line)>;

  // Emits every line completed by `chunk`; keeps the unfinished rest.
  void feed(std::string_view chunk, const Emit& emit);
  // At the end of the stream: emits the unfinished rest as the last line, if any.
  void finish(const Emit& emit);

 private:
  std::string pending_;
};

}  // namespace platform::process::detail
