/*
 * Keeps the settings record in a process-wide cell, loaded from its file on first use, with
 * defaults for any read or parse problem. It also saves the main window's logical position back to
 * that file.
 */
#include "enhance/setting.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "utils/path.hpp"

namespace app::enhance::setting {

namespace {

constexpr std::string_view kTarget = "app::enhance::setting";

}  // namespace

Setting Setting::load(const std::filesystem::path& file) {
  std::error_code ec;
  // A missing file, or a failed existence check, gives the defaults.
  if (!std::filesystem::exists(file, ec) || ec) return Setting{};
  std::ifstream in(file, std::ios::binary);
  if (!in) return Setting{};
  std::ostringstream text;
  text << in.rdbuf();
  // A read error during the copy gives the defaults rather than a partial text.
  if (in.bad()) return Setting{};
  return parse(text.str()).value_or(Setting{});
}

platform::Cell<Setting>& Setting::global() {
  // Loaded on the first call and never deleted.
  static auto* cell = new platform::Cell<Setting>("setting", load(Path::global().setting_path));
  return *cell;
}

Result<> save_window_position(platform::AppHandle handle) {
  auto window = handle->get_window("main");
  if (!window) return fail("failed to get window");
  auto scale = window->scale_factor();
  if (!scale) return Error(scale.error());
  auto pos = window->outer_position();
  if (!pos) return Error(pos.error());
  // Physical pixels divided by the scale give logical ones: x 300 at scale 1.5 is stored as 200.
  const double x = pos->x / *scale;
  const double y = pos->y / *scale;

  return Setting::global().with(kTarget, [&](Setting& s) -> Result<> {
    auto& wp = s.window_position;
    // An unchanged position skips the write.
    if (wp.x && wp.y && *wp.x == x && *wp.y == y) return {};
    wp.x = x;
    wp.y = y;
    // Held across the write so two saves never interleave.
    const auto& file = Path::global().setting_path;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // The system's errno message is followed by the file path.
    if (!out)
      return fail(std::error_code(errno, std::system_category()).message() + ": " + file.string());
    out << s.to_yaml();
    // Flushing first makes a failed write show in the stream state before the check.
    out.flush();
    if (!out)
      return fail(std::error_code(errno, std::system_category()).message() + ": " + file.string());
    return {};
  });
}

}  // namespace app::enhance::setting
