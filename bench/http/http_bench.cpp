// Transfers of one large file on loopback, each beside its floor made of the
// stock tools in the same run: the download with its digest against
// `curl -o` followed by `sha256sum`, the upload against `curl -T`. Prints
// each run, the best of each and the ratios, and the peak resident size
// after a small and after the large transfers (flat when it does not grow).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/http/download.hpp"
#include "core/http/upload.hpp"
#include "nginx.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::uint64_t mib = 1024;
  int runs = 3;
  fs::path dir = fs::temp_directory_path();
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a shell command; its wall time, or a negative number when it failed.
double timed_shell(const std::string& command) {
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  return status == 0 ? seconds_since(start) : -1;
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void make_file(const fs::path& path, std::uint64_t mib) {
  std::vector<char> block(1024 * 1024);
  std::mt19937_64 engine(42);
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t i = 0; i < mib; ++i) {
    for (std::size_t j = 0; j + 8 <= block.size(); j += 8) {
      const auto v = engine();
      std::memcpy(block.data() + j, &v, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

void clear_bodies(const fs::path& nginx_root) {
  for (const auto& e : fs::directory_iterator(nginx_root / "bodies")) fs::remove_all(e.path());
}

struct Figures {
  std::vector<double> ours;
  std::vector<double> floor;
};

double best(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void report(const char* name, const std::vector<double>& ours, const char* floor_name,
            const std::vector<double>& floor, double mib) {
  std::printf(
      "%-9s best: ours %.3f s (%.0f MiB/s), %s %.3f s (%.0f MiB/s), ratio %.3f; median ratio "
      "%.3f\n",
      name, best(ours), mib / best(ours), floor_name, best(floor), mib / best(floor),
      best(ours) / best(floor), median(ours) / median(floor));
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--mib") opt.mib = std::stoull(argv[i + 1]);
    if (flag == "--runs") opt.runs = std::stoi(argv[i + 1]);
    if (flag == "--dir") opt.dir = argv[i + 1];
  }
  const fs::path root = opt.dir / ("http-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  int failures = 0;
  {
    http_test::Nginx nginx(root / "nginx");
    if (!nginx.running()) {
      std::fprintf(stderr, "nginx did not start\n%s", nginx.error_log().c_str());
      return 1;
    }
    const fs::path small = nginx.www() / "files" / "small.bin";
    const fs::path big = nginx.www() / "files" / "big.bin";
    make_file(small, 64);
    make_file(big, opt.mib);
    const std::string expected = http_test::sha256sum(big);
    std::uint64_t records = 0;
    const app::core::http::Progress count = [&records](auto) { ++records; };
    auto& runtime = platform::Runtime::global();

    // Warm-up and the resident size after a small transfer of each kind.
    (void)runtime.block_on(app::core::http::download_file(
        {nginx.url("/files/small.bin"), (root / "small.out").string(), {}}, count));
    (void)runtime.block_on(app::core::http::upload_server(
        {nginx.url("/upload/server/"), small.string(), "small", "application/octet-stream"},
        count));
    clear_bodies(root / "nginx");
    const long rss_small = peak_rss_kib();
    long rss_first = 0;

    Figures download;
    Figures upload;
    // The same request as ours on the wire: its length not announced.
    std::vector<double> upload_chunked;
    const fs::path out = root / "big.out";
    for (int run = 0; run < opt.runs; ++run) {
      fs::remove(out);
      const double floor =
          timed_shell("curl -s -o '" + out.string() + "' '" + nginx.url("/files/big.bin") +
                      "' && sha256sum '" + out.string() + "' > /dev/null");
      fs::remove(out);
      records = 0;
      auto start = Clock::now();
      const auto digest = runtime.block_on(app::core::http::download_file(
          {nginx.url("/files/big.bin"), out.string(), expected}, count));
      const double ours = seconds_since(start);
      if (!digest || floor < 0) ++failures;
      std::printf("download run %d: ours %.3f s (%llu progress records), floor %.3f s\n", run, ours,
                  static_cast<unsigned long long>(records), floor);
      download.ours.push_back(ours);
      download.floor.push_back(floor);
      fs::remove(out);

      const std::string put = "curl -s -o /dev/null -T '" + big.string() + "' ";
      const double up_floor = timed_shell(put + "'" + nginx.url("/upload/server/floor") + "'");
      clear_bodies(root / "nginx");
      const double up_chunked = timed_shell(put + "-H 'Transfer-Encoding: chunked' '" +
                                            nginx.url("/upload/server/chunked") + "'");
      clear_bodies(root / "nginx");
      records = 0;
      start = Clock::now();
      const auto sent = runtime.block_on(app::core::http::upload_server(
          {nginx.url("/upload/server/"), big.string(), "ours", "application/octet-stream"}, count));
      const double up_ours = seconds_since(start);
      if (!sent || up_floor < 0) ++failures;
      std::printf(
          "upload   run %d: ours %.3f s (%llu progress records), floor %.3f s, chunked %.3f s\n",
          run, up_ours, static_cast<unsigned long long>(records), up_floor, up_chunked);
      if (up_chunked < 0) ++failures;
      upload.ours.push_back(up_ours);
      upload.floor.push_back(up_floor);
      upload_chunked.push_back(up_chunked);
      if (run == 0) rss_first = peak_rss_kib();
      clear_bodies(root / "nginx");
    }
    const double mib = static_cast<double>(opt.mib);
    report("download", download.ours, "curl -o + sha256sum", download.floor, mib);
    report("upload", upload.ours, "curl -T", upload.floor, mib);
    report("upload", upload.ours, "curl -T chunked", upload_chunked, mib);
    std::printf(
        "peak resident size: %ld KiB after 64 MiB, %ld KiB after the first %llu MiB run, "
        "%ld KiB at the end\n",
        rss_small, rss_first, static_cast<unsigned long long>(opt.mib), peak_rss_kib());
  }
  fs::remove_all(root);
  return failures == 0 ? 0 : 1;
}
