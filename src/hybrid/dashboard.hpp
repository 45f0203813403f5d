#pragma once

#include <string>
#include <string_view>

namespace app::hybrid {

// The core's web dashboard with its setup values after "#", which the
// browser keeps to itself: "http://<controller>/ui/#/setup?hostname=<host>&
// port=<port>&secret=<secret>". The parts are plain ASCII, so nothing is escaped.
std::string dashboard_url(std::string_view controller, std::string_view secret);

}  // namespace app::hybrid
