#pragma once

#include <cstdint>
#include <string>

#include "clash/traffic/traffic.hpp"
#include "core/tray/state.hpp"

namespace app::core::tray {

// 1000B, 1KB, 1.5KB, 9.77KB, 121KB, 16EB: base 1024, three significant
// digits below 1000 of a unit, no blank before the unit.
std::string format_bytes(std::uint64_t n);

// The delay column, six characters wide for -3 to 9999: blank for -3 and -2.
std::string delay_column(std::int64_t delay);

// Delay column, TAB, displayName, "-VIP" or "-SVIP", and the lock text of a
// locked server.
std::string server_item_title(const TrayServerItem& item);
// The same title written over `out`, whose room is kept.
void write_server_item_title(std::string& out, const TrayServerItem& item);

// The "traffic" text with both byte rates filled in.
std::string traffic_line(const clash::traffic::Traffic& traffic);

}  // namespace app::core::tray
