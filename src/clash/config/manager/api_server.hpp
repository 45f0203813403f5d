#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace app::clash::config::manager {

// The host of an absolute URL as the URL Standard writes it: for the special
// schemes (http, https, ws, wss, ftp, file) names through domain to ASCII
// (UTS 46, so "例子.测试" is "xn--fsqu00a.xn--0zwm56d") and checked,
// IPv4 number forms such as "0x7f.1" as dotted decimals, IPv6 addresses in
// brackets and compressed. None for a URL without a host; the URL reader's
// text when the entry is not an absolute URL.
Result<std::optional<std::string>> url_host(std::string_view entry);

// The direct rule of an API server: "IP-CIDR,<host>/32,DIRECT,no-resolve" for
// an IPv4 host, "DOMAIN,<host>,DIRECT" for any other; none without a host.
Result<std::optional<std::string>> api_server_rule(std::string_view entry);

}  // namespace app::clash::config::manager
