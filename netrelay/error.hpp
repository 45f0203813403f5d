#pragma once

#include <expected>
#include <string>

namespace netrelay {

// What the command layer can fail with; text() is what callers pass on.
struct NetrelayError {
  enum class Kind { ParseStr, Io, NetworkInterface };
  Kind kind = Kind::NetworkInterface;
  std::string inner;  // ParseStr: what failed to parse; Io: the I/O error's text

  static NetrelayError parse_str(std::string what) { return {Kind::ParseStr, std::move(what)}; }
  static NetrelayError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static NetrelayError network_interface() { return {Kind::NetworkInterface, {}}; }

  // "failed to parse string `output`", the I/O text, or
  // "failed to get default network interface".
  std::string text() const;
  // The variant's name with its inner value: ParseStr("output"), Io("..."),
  // NetworkInterface.
  std::string debug() const;

  bool operator==(const NetrelayError&) const = default;
};

template <class T = void>
using Result = std::expected<T, NetrelayError>;

}  // namespace netrelay
