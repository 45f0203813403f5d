/*
 * Gives tests the plain text of each SecureName by reading name=value lines from
 * METHODS_NAMES_FILE once and mapping the enum's position to a symbol in kSymbols. That array must
 * follow the enum's order.
 */
#include "names_file.hpp"

#include <array>
#include <fstream>
#include <map>
#include <stdexcept>

namespace methods_test {

namespace {

// The symbols of the names file, in the order of SecureName.
constexpr std::array<const char*, 13> kSymbols{
    "kStoredTerminalHeader",   "kStoredOaidHeader",       "kStoredMachineCodeHeader",
    "kStoredHardwareIdHeader", "kStoredBrandHeader",      "kStoredModelHeader",
    "kStoredOsVersionHeader",  "kStoredOsUsernameHeader", "kStoredTimestampHeader",
    "kStoredDeviceHashField",  "kStoredNonceField",       "kStoredSignatureField",
    "kStoredCarriedField",
};

std::map<std::string, std::string> read_names() {
  std::ifstream in(METHODS_NAMES_FILE);
  if (!in) throw std::runtime_error("cannot read the names file");
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    // Blank and '#' lines are skipped, and a repeated symbol keeps its last value.
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

}  // namespace

std::string plain_name(app::hybrid::SecureName name) {
  // The local static reads the file on the first call only. An unknown symbol or out-of-range name
  // throws from at().
  static const auto names = read_names();
  return names.at(kSymbols.at(static_cast<std::size_t>(name)));
}

}  // namespace methods_test
