#pragma once

#include <string>

namespace bench {

// The page's options for "native::clash::config::updateConfig" with `count`
// nodes of the kinds the service hands over (ss, vmess over WebSocket,
// trojan), a test configuration and two API servers.
std::string params_json(int count);

}  // namespace bench
