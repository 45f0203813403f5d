// zip_logs_bench [--runs N] [--mb N]: writes ten log files of N MB (default
// 20) that read like the application's own, then times in turns the log
// archive of them and `zip -q -6` of the same files, and prints each run,
// the minimum and median of both and the ratio archive/zip (goal: <= 1.2),
// and both peak resident sizes. Each side runs in a child process of its
// own, so its peak is its own; the archive's child starts as a copy of this
// process, whose size (a child that does nothing) is printed beside it.
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/log_archive.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Lines of the kinds a connected run writes: core output, tray, proxy.
void write_log(const fs::path& file, size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  const char* targets[] = {"app::clash::core", "app::core::sysopt", "app::core::tray",
                           "app::core::hybrid", "app::clash::traffic"};
  const char* levels[] = {"INFO", "INFO", "INFO", "WARN", "ERROR"};
  std::string text;
  text.reserve(bytes + 512);
  while (text.size() < bytes) {
    const unsigned n = random();
    text += fmt::format(
        "2024-03-03 09:{:02}:{:02} {} [{}] - [clash]: time=\"2024-03-03T09:05:17.{:06}Z\" "
        "level=info msg=\"[TCP] 127.0.0.1:{} --> host{}.example.com:443 match "
        "RuleSet(proxy) using Node {}\"\n",
        n % 60, (n >> 6) % 60, levels[(n >> 12) % 5], targets[(n >> 15) % 5], random() % 1000000,
        1024 + random() % 64000, random() % 5000, random() % 40);
  }
  text.resize(bytes);
  std::ofstream(file, std::ios::binary) << text;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits for the child; its peak resident size in KiB, or -1 when it failed.
long wait_peak(pid_t pid) {
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) < 0) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

// `fn` in a forked child; its peak resident size in KiB, or -1.
template <class Fn>
long in_child(Fn fn) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) ::_exit(fn() ? 0 : 1);
  return wait_peak(pid);
}

// `zip -q -6 -j <out> <files...>`, waited for; its peak in KiB, or -1.
long run_zip(const fs::path& out, const std::vector<fs::path>& files) {
  std::vector<std::string> args = {"zip", "-q", "-6", "-j", out.string()};
  for (const auto& f : files) args.push_back(f.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "zip", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return wait_peak(pid);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  size_t mb = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--mb") mb = static_cast<size_t>(std::max(1, std::atoi(argv[i + 1])));
  }
  std::string pattern = (fs::temp_directory_path() / "vorabay-zip-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  const fs::path logs = root / "log";
  fs::create_directories(logs);
  std::vector<fs::path> files;
  for (int day = 1; day <= 10; ++day) {
    files.push_back(logs / fmt::format("2024-03-{:02}-09-05.log", day));
    write_log(files.back(), mb << 20, static_cast<unsigned>(day));
  }
  // zip takes its files in the archive's order: newest first.
  std::reverse(files.begin(), files.end());

  app::core::log::ArchiveSources sources;
  sources.log_dir = logs;
  sources.clash_config_path = root / "none" / "config.yaml";
  sources.clash_extra_config_path = root / "none" / "extra_config.yaml";

  std::vector<double> ours, floor;
  long our_peak = 0, zip_peak = 0;
  const long idle_peak = in_child([] { return true; });
  fmt::print("ten log files of {} MB, {} runs\n{:>4} {:>10} {:>10}\n", mb, runs, "run", "archive",
             "zip -6");
  for (int run = 1; run <= runs; ++run) {
    const auto archive_path = root / "archive.zip";
    const auto floor_path = root / "floor.zip";
    fs::remove(floor_path);
    auto start = Clock::now();
    const long peak = in_child([&] {
      const auto zipped = app::core::log::zip_logs_from(sources, archive_path);
      if (!zipped) fmt::print(stderr, "archive failed: {}\n", zipped.error());
      return zipped.has_value();
    });
    ours.push_back(seconds_since(start));
    if (peak < 0) return 1;
    our_peak = std::max(our_peak, peak);
    start = Clock::now();
    const long floor_peak = run_zip(floor_path, files);
    if (floor_peak < 0) {
      fmt::print(stderr, "zip failed\n");
      return 1;
    }
    floor.push_back(seconds_since(start));
    zip_peak = std::max(zip_peak, floor_peak);
    fmt::print("{:>4} {:>9.3f}s {:>9.3f}s   sizes {} / {} bytes\n", run, ours.back(), floor.back(),
               fs::file_size(archive_path), fs::file_size(floor_path));
  }
  const double our_min = *std::min_element(ours.begin(), ours.end());
  const double floor_min = *std::min_element(floor.begin(), floor.end());
  fmt::print("min  {:>9.3f}s {:>9.3f}s   ratio {:.2f}\n", our_min, floor_min, our_min / floor_min);
  fmt::print("med  {:>9.3f}s {:>9.3f}s   ratio {:.2f}\n", median(ours), median(floor),
             median(ours) / median(floor));
  fmt::print(
      "peak resident size: archive {} KiB (an idle child of this process: {} KiB), zip {} KiB\n",
      our_peak, idle_peak, zip_peak);
  fs::remove_all(root);
  return 0;
}
