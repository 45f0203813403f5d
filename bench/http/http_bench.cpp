// Transfers of one large file on loopback, each beside its floor made of the
// stock tools in the same run: the download with its digest against
// `curl -o` followed by `sha256sum`, the upload against `curl -T` (its length
// announced) and `curl -T` with chunked encoding (the same request as ours
// on the wire). Prints each run, the medians and the ratios to each floor,
// and the peak resident size after a small and after the large transfers
// (flat when it does not grow). Within a run the order of the tools turns,
// so that none always follows the same neighbour.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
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
  int runs = 5;
  bool download = true;
  bool upload = true;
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One contender of a transfer: its name, how to run it once (its wall time,
// negative on failure) and the times of every run.
struct Contender {
  std::string name;
  std::function<double()> run;
  std::vector<double> times;
};

// Runs each contender once per run, the order turned by one each run.
int race(const char* kind, std::vector<Contender>& contenders, int runs) {
  int failures = 0;
  for (int run = 0; run < runs; ++run) {
    std::printf("%-8s run %d:", kind, run);
    std::vector<double> times(contenders.size());
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(run)) % contenders.size();
      times[i] = contenders[i].run();
    }
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      if (times[i] < 0) ++failures;
      contenders[i].times.push_back(times[i]);
      std::printf(" %s %.3f s%s", contenders[i].name.c_str(), times[i],
                  i + 1 < contenders.size() ? "," : "\n");
    }
    std::fflush(stdout);
  }
  return failures;
}

// The medians; ours is the first contender, each other one a floor.
void report(const char* kind, const std::vector<Contender>& contenders, double mib) {
  const double ours = median(contenders[0].times);
  std::printf("%-8s median of %zu: ours %.3f s (%.0f MiB/s)\n", kind, contenders[0].times.size(),
              ours, mib / ours);
  for (std::size_t i = 1; i < contenders.size(); ++i) {
    const double floor = median(contenders[i].times);
    std::printf("%-8s   floor %s %.3f s (%.0f MiB/s), ratio %.3f\n", kind,
                contenders[i].name.c_str(), floor, mib / floor, ours / floor);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool has_value = i + 1 < argc;
    if (flag == "--mib" && has_value) opt.mib = std::stoull(argv[++i]);
    if (flag == "--runs" && has_value) opt.runs = std::max(1, std::stoi(argv[++i]));
    if (flag == "--dir" && has_value) opt.dir = argv[++i];
    if (flag == "--upload-only") opt.download = false;
    if (flag == "--download-only") opt.upload = false;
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
    const std::string expected = opt.download ? http_test::sha256sum(big) : "";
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
    const double mib = static_cast<double>(opt.mib);

    const fs::path out = root / "big.out";
    const auto timed = [](auto&& fn) {
      const auto start = Clock::now();
      const bool ok = fn();
      return ok ? seconds_since(start) : -1.0;
    };
    if (opt.download) {
      std::vector<Contender> download = {
          {"ours",
           [&] {
             fs::remove(out);
             records = 0;
             const double t = timed([&] {
               return runtime
                   .block_on(app::core::http::download_file(
                       {nginx.url("/files/big.bin"), out.string(), expected}, count))
                   .has_value();
             });
             fs::remove(out);
             return t;
           },
           {}},
          {"curl -o + sha256sum",
           [&] {
             fs::remove(out);
             const double t =
                 timed_shell("curl -s -o '" + out.string() + "' '" + nginx.url("/files/big.bin") +
                             "' && sha256sum '" + out.string() + "' > /dev/null");
             fs::remove(out);
             return t;
           },
           {}},
      };
      failures += race("download", download, opt.runs);
      report("download", download, mib);
    }
    const long rss_download = peak_rss_kib();

    if (opt.upload) {
      const std::string put = "curl -s -o /dev/null -T '" + big.string() + "' ";
      std::vector<Contender> upload = {
          {"ours",
           [&] {
             records = 0;
             const double t = timed([&] {
               return runtime
                   .block_on(
                       app::core::http::upload_server({nginx.url("/upload/server/"), big.string(),
                                                       "ours", "application/octet-stream"},
                                                      count))
                   .has_value();
             });
             clear_bodies(root / "nginx");
             return t;
           },
           {}},
          {"curl -T",
           [&] {
             const double t = timed_shell(put + "'" + nginx.url("/upload/server/floor") + "'");
             clear_bodies(root / "nginx");
             return t;
           },
           {}},
          {"curl -T chunked",
           [&] {
             const double t = timed_shell(put + "-H 'Transfer-Encoding: chunked' '" +
                                          nginx.url("/upload/server/chunked") + "'");
             clear_bodies(root / "nginx");
             return t;
           },
           {}},
      };
      failures += race("upload", upload, opt.runs);
      report("upload", upload, mib);
      std::printf("upload progress records per run: %llu\n",
                  static_cast<unsigned long long>(records));
    }
    std::printf(
        "peak resident size: %ld KiB after 64 MiB, %ld KiB after the downloads, %ld KiB at the "
        "end\n",
        rss_small, rss_download, peak_rss_kib());
  }
  fs::remove_all(root);
  return failures == 0 ? 0 : 1;
}
