#pragma once

#include <cstddef>
#include <string>

// The header and field names of the signed guest-login body. They are kept
// obfuscated in the binary and revealed once, on first use.
namespace app::hybrid {

enum class SecureName : std::size_t {
  TerminalHeader,
  OaidHeader,
  MachineCodeHeader,
  HardwareIdHeader,
  BrandHeader,
  ModelHeader,
  OsVersionHeader,
  OsUsernameHeader,
  TimestampHeader,
  DeviceHashField,
  NonceField,
  SignatureField,
  CarriedField,
  Count,
};

// The revealed text, kept for the life of the process; a name that cannot be
// revealed is the empty text. Safe against concurrent first use.
const std::string& secure_name(SecureName name);

// The name of the form field that the body carries over from the request.
const std::string& revealed_constant();

}  // namespace app::hybrid
