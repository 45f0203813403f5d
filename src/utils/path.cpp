#include "utils/path.hpp"

#include <sys/stat.h>

#include <atomic>
#include <system_error>

#include "platform/panic.hpp"

namespace app::utils::path {

namespace {

std::atomic<const Path*> stored{nullptr};

// Text with every maximal invalid UTF-8 subsequence replaced by U+FFFD.
std::string lossy_utf8(const std::string& bytes) {
  std::string out;
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t need = (c >= 0xC2 && c <= 0xDF)   ? 1
                        : (c >= 0xE0 && c <= 0xEF) ? 2
                        : (c >= 0xF0 && c <= 0xF4) ? 3
                                                   : 0;
    size_t k = 1;
    for (; k <= need && i + k < n; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      unsigned char lo = 0x80, hi = 0xBF;
      if (k == 1) {
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
      }
      if (b < lo || b > hi) break;
    }
    if (need != 0 && k == need + 1) {
      out.append(bytes, i, need + 1);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += (need != 0 && k == need + 1) ? need + 1 : k;
  }
  return out;
}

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
  auto text = lossy_utf8(bytes);
  if (text != bytes) return fail("failed to get path from " + text);
  return bytes;
}

void with_tmp_extension(fs::path& path) {
  auto ext = path.extension().string();
  if (ext.empty()) {
    path.replace_extension("tmp");
  } else {
    path.replace_extension(ext + ".tmp");
  }
}

}  // namespace app::utils::path
