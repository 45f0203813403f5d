#pragma once

#include <yaml-cpp/node/node.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

// Reading one YAML value as the kind a key wants. `where` names the key in
// the error text ("'mixed-port'", "proxies[0] 'a': 'port'").
namespace standin::core {

bool absent(const YAML::Node& n);

platform::Result<void> unique_keys(const YAML::Node& map, std::string_view where);
platform::Result<std::string> read_text(const YAML::Node& n, std::string_view where);
platform::Result<bool> read_bool(const YAML::Node& n, std::string_view where);
platform::Result<long long> read_int(const YAML::Node& n, std::string_view where, long long min,
                                     long long max, std::string_view kind);
// `min` is 0 where 0 switches a listener off, else 1.
platform::Result<std::uint16_t> read_port(const YAML::Node& n, std::string_view where,
                                          long long min);
platform::Result<void> check_number(const YAML::Node& n, std::string_view where);
platform::Result<std::vector<std::string>> read_text_list(const YAML::Node& n,
                                                          std::string_view where);

// "address/prefix", IPv4 or IPv6.
bool valid_cidr(std::string_view text);

}  // namespace standin::core
