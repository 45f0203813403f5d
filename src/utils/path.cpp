/*
 * Builds the application's directory set from the shell's cache, data and resource directories and
 * creates the directories it writes into. It publishes one set for the whole process, so
 * Path::store must run once before any Path::global. It also turns paths into UTF-8 text and names
 * temporary siblings of files.
 */
#include "utils/path.hpp"

#include <sys/stat.h>

#include <atomic>
#include <system_error>

#include "platform/panic.hpp"
#include "platform/utf8.hpp"

namespace app::utils::path {

namespace {

// Set once by store and never deleted afterwards, so every reference that global hands out stays
// valid for the rest of the process.
std::atomic<const Path*> stored{nullptr};

}  // namespace

Result<Path> Path::resolve(platform::Shell& shell) {
  auto cache = shell.app_cache_dir();
  if (!cache) return Error(cache.error());
  auto data = shell.app_data_dir();
  if (!data) return Error(data.error());
  auto resources = shell.resource_dir();
  if (!resources) return Error(resources.error());
  auto pid_resources = shell.resource_dir();
  if (!pid_resources) return Error(pid_resources.error());

  Path p;
  p.cache_dir = *cache;
  p.data_dir = *data;
  p.assets_dir = platform::resolve_resource(*resources, "../assets/");
  p.temp_dir = *data / "app" / "temp";
  p.download_dir = *data / "app" / "download";
  p.install_dir = *data / "app" / "install";
  p.log_dir = *data / "log";
  p.setting_path = *data / "setting.yaml";
  p.clash_dir = *data / "clash";
  p.clash_config_path = p.clash_dir / "config.yaml";
  p.clash_pid_path = *pid_resources / "clash.pid";
  p.clash_extra_dir = *data / "clashExtra";
  p.clash_extra_config_path = p.clash_extra_dir / "config.yaml";
  p.clash_extra_pid_path = *pid_resources / "clash_extra.pid";
  return p;
}

Result<> Path::create_dirs() const {
  // Only these five are created. create_directories succeeds on directories that already exist,
  // and the first failure returns its message followed by the path.
  for (const auto* dir : {&temp_dir, &download_dir, &log_dir, &clash_dir, &clash_extra_dir}) {
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return fail(ec.message() + ": " + dir->string());
  }
  return {};
}

void Path::store(Path path) {
  const Path* expected = nullptr;
  auto* value = new Path(std::move(path));
  // Succeeds only while nothing is stored; the losing call frees its own copy before the panic.
  if (!stored.compare_exchange_strong(expected, value)) {
    delete value;
    platform::panic("the directory set is already stored");
  }
}

const Path& Path::global() {
  const auto* p = stored.load();
  if (p == nullptr) platform::panic("the directory set is read before it is stored");
  return *p;
}

Result<std::string> path_to_str(const fs::path& path) {
  const auto& bytes = path.native();
  auto text = platform::utf8::lossy(bytes);
  // The lossy form differs from the bytes only when they are not valid UTF-8, and that lossy form
  // is what the failure text shows.
  if (text != bytes) return fail("failed to get path from " + text);
  return bytes;
}

void with_tmp_extension(fs::path& path) {
  auto ext = path.extension().string();
  // extension() keeps its dot, so "config.yaml" yields ".yaml" and becomes "config.yaml.tmp",
  // while "setting" becomes "setting.tmp".
  if (ext.empty()) {
    path.replace_extension("tmp");
  } else {
    path.replace_extension(ext + ".tmp");
  }
}

}  // namespace app::utils::path
