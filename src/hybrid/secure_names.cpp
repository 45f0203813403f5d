/*
 * Turns the stored byte forms of the signed body's names into text once per process and hands out
 * references to them by SecureName. kStored must keep the enum's order, because the enum value is
 * used directly as the index.
 */
#include "hybrid/secure_names.hpp"

#include <array>
#include <cstdint>
#include <span>

#include "generated/stored_secure_names.hpp"
#include "secure.hpp"

namespace app::hybrid {

namespace {

constexpr std::size_t kCount = static_cast<std::size_t>(SecureName::Count);

// In the order of SecureName.
constexpr std::array<std::span<const std::uint8_t>, kCount> kStored{
    kStoredTerminalHeader,   kStoredOaidHeader,       kStoredMachineCodeHeader,
    kStoredHardwareIdHeader, kStoredBrandHeader,      kStoredModelHeader,
    kStoredOsVersionHeader,  kStoredOsUsernameHeader, kStoredTimestampHeader,
    kStoredDeviceHashField,  kStoredNonceField,       kStoredSignatureField,
    kStoredCarriedField,
};

const std::array<std::string, kCount>& revealed() {
  // A function-local static: built once, safely against concurrent first use.
  static const std::array<std::string, kCount> names = [] {
    std::array<std::string, kCount> out;
    for (std::size_t i = 0; i < kCount; ++i) {
      // A name that cannot be revealed becomes the empty string, so one bad entry does not fail
      // the whole table.
      out[i] = secure::reveal_string(kStored[i]).value_or(std::string());
    }
    return out;
  }();
  return names;
}

}  // namespace

const std::string& secure_name(SecureName name) {
  static const std::string none;
  const auto index = static_cast<std::size_t>(name);
  // An index at or past Count, such as Count itself, gets the shared empty string instead of
  // reading past the table.
  return index < kCount ? revealed()[index] : none;
}

const std::string& revealed_constant() {
  return secure_name(SecureName::CarriedField);
}

}  // namespace app::hybrid
