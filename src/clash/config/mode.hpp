#pragma once

#include <cstdint>
#include <string_view>

#include "platform/result.hpp"

namespace app::clash::config {

// The core's proxy mode.
class Mode {
 public:
  enum Value : std::uint8_t { rule = 0, global = 1, direct = 2 };

  constexpr Mode(Value value) : value_(value) {}

  // Only the exact texts "rule", "global" and "direct"; anything else is
  // "unknown mode: " and the text.
  static Result<Mode> from_str(std::string_view text);

  // "rule", "global" or "direct".
  std::string_view to_str() const;

  constexpr operator Value() const { return value_; }

 private:
  Value value_;
};

}  // namespace app::clash::config
