#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "utils/record.hpp"

namespace app::core::tray {

// What a server item's id carries: "proxy_" and the compact JSON
// {"label_code":…,"proxy_name":…}.
struct ProxyMenu {
  std::string label_code;
  std::string proxy_name;
  bool operator==(const ProxyMenu&) const = default;

  static std::string to_menu_id(std::string_view label_code, std::string_view proxy_name);
  // The same id written over `out`, whose room is kept.
  static void write_menu_id(std::string& out, std::string_view label_code,
                            std::string_view proxy_name);
  // The record of a server item's id; nothing for any other id.
  static std::optional<ProxyMenu> from_menu_id(std::string_view id);
};

}  // namespace app::core::tray

namespace app::utils::record {

template <>
struct Record<core::tray::ProxyMenu> {
  using T = core::tray::ProxyMenu;
  static constexpr std::string_view name = "ProxyMenu";
  static constexpr auto members =
      std::tuple{member("label_code", &T::label_code), member("proxy_name", &T::proxy_name)};
};

}  // namespace app::utils::record
