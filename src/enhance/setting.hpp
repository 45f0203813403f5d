#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/lock.hpp"
#include "platform/shell.hpp"

namespace app::enhance::setting {

// Logical pixels.
struct Position {
  std::optional<double> x;
  std::optional<double> y;
  bool operator==(const Position&) const = default;
};

struct Setting {
  std::string system_proxy_bypass = "127.0.0.1,localhost,<local>";
  bool enable_auto_launch = false;
  bool enable_silent_start = false;
  Position window_position;

  bool operator==(const Setting&) const = default;

  // The process-wide record, loaded from "setting.yaml" on first use.
  static platform::Cell<Setting>& global();
  // The file's record, or the defaults for any problem with it.
  static Setting load(const std::filesystem::path& file);
  // Reads the file's text; nothing when it is not a valid settings document.
  static std::optional<Setting> parse(const std::string& text);
  // The file form.
  std::string to_yaml() const;
};

// Stores the main window's logical position and writes the file when it changed.
Result<> save_window_position(platform::AppHandle handle);

}  // namespace app::enhance::setting

namespace app {
using enhance::setting::Setting;
}
