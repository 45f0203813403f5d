/*
 * Builds the dashboard address by splitting the controller text at its first colon into host and
 * port.
 */
#include "hybrid/dashboard.hpp"

namespace app::hybrid {

std::string dashboard_url(std::string_view controller, std::string_view secret) {
  const auto colon = controller.find(':');
  const auto host = controller.substr(0, colon);
  const auto port =
      colon == std::string_view::npos ? std::string_view{} : controller.substr(colon + 1);
  std::string url = "http://";
  url.append(controller);
  url.append("/ui/#/setup?hostname=");
  url.append(host);
  url.append("&port=");
  url.append(port);
  url.append("&secret=");
  url.append(secret);
  return url;
}

}  // namespace app::hybrid
