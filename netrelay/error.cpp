/*
 * Renders a NetrelayError as user text or as a variant-style debug form; NetworkInterface ignores
 * inner in both.
 */
#include "netrelay/error.hpp"

#include <fmt/format.h>

namespace netrelay {

std::string NetrelayError::text() const {
  switch (kind) {
    case Kind::ParseStr:
      return fmt::format("failed to parse string `{}`", inner);
    case Kind::Io:
      return inner;
    case Kind::NetworkInterface:
      break;
  }
  // Reached for NetworkInterface and also for any value outside the three kinds.
  return "failed to get default network interface";
}

std::string NetrelayError::debug() const {
  switch (kind) {
    case Kind::ParseStr:
      return fmt::format("ParseStr({:?})", inner);
    case Kind::Io:
      return fmt::format("Io({:?})", inner);
    case Kind::NetworkInterface:
      break;
  }
  return "NetworkInterface";
}

}  // namespace netrelay
