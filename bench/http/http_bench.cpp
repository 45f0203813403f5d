// Transfers of one large file on loopback, each beside its floor made of the
// stock tools in the same run: the download with its digest against
// `curl -o` followed by `sha256sum`, the upload against `curl -T` (its length
// announced) and `curl -T` with chunked encoding (the same request as ours
// on the wire). Prints each run, the medians and the ratios to each floor,
// and the peak resident size after a small and after the large transfers
// (flat when it does not grow), and the peak after each of 16 downloads in a
// row. Beside each wall time is the processor time
// it took (ours: this process; a floor: the tools it ran), the steadier
// figure on a busy machine, and the server's: nginx is the bottleneck of an
// upload, and parsing a chunked body with small chunks costs it more. Within
// a run the order of the tools turns, so that none always follows the same
// neighbour.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/http/download.hpp"
#include "core/http/upload.hpp"
#include "nginx.hpp"

namespace {

// A decimal argument or field; the fallback when it is not one.
template <typename T>
T number(std::string_view text, T fallback) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size() ? value : fallback;
}

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::uint64_t mib = 1024;
  int runs = 7;
  bool download = true;
  bool upload = true;
  int peak_downloads = 16;
  int peak_mib = 256;
  fs::path dir = fs::temp_directory_path();
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Wall time (negative when the work failed) and processor time, user and
// system, in seconds.
struct Time {
  double wall = -1;
  double cpu = 0;
  double server_cpu = 0;
};

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Processor time of another process so far, from /proc.
double process_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The fields after the command's name, which ends at the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  // utime and stime are the 14th and 15th fields, the 12th and 13th here.
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += static_cast<double>(number<unsigned long long>(field, 0));
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Work of this process.
template <class F>
Time timed(F&& fn) {
  const double cpu = cpu_seconds(RUSAGE_SELF);
  const auto start = Clock::now();
  const bool ok = fn();
  const double wall = seconds_since(start);
  return {ok ? wall : -1, cpu_seconds(RUSAGE_SELF) - cpu};
}

// A shell command and what it runs.
Time timed_shell(const std::string& command) {
  const double cpu = cpu_seconds(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double wall = seconds_since(start);
  return {status == 0 ? wall : -1, cpu_seconds(RUSAGE_CHILDREN) - cpu};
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

// One contender of a transfer: its name, how to run it once and the times
// of every run.
struct Contender {
  std::string name;
  std::function<Time()> run;
  std::vector<Time> times;
};

double median_of(const std::vector<Time>& times, double Time::*field) {
  std::vector<double> v;
  for (const auto& t : times) v.push_back(t.*field);
  return median(std::move(v));
}

// Runs each contender once per run, the order turned by one each run.
int race(const char* kind, std::vector<Contender>& contenders, int runs, pid_t server) {
  int failures = 0;
  for (int run = 0; run < runs; ++run) {
    std::printf("%-8s run %d:", kind, run);
    std::vector<Time> times(contenders.size());
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(run)) % contenders.size();
      const double server_cpu = process_cpu_seconds(server);
      times[i] = contenders[i].run();
      times[i].server_cpu = process_cpu_seconds(server) - server_cpu;
    }
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      if (times[i].wall < 0) ++failures;
      contenders[i].times.push_back(times[i]);
      std::printf(" %s %.3f s (cpu %.2f s, server %.2f s)%s", contenders[i].name.c_str(),
                  times[i].wall, times[i].cpu, times[i].server_cpu,
                  i + 1 < contenders.size() ? "," : "\n");
    }
    std::fflush(stdout);
  }
  return failures;
}

// The medians; ours is the first contender, each other one a floor.
void report(const char* kind, const std::vector<Contender>& contenders, double mib) {
  const auto print = [&](const Contender& c) {
    const double wall = median_of(c.times, &Time::wall);
    std::printf("%-8s   %-20s %.3f s (%4.0f MiB/s), cpu %.3f s, server %.3f s", kind,
                c.name.c_str(), wall, mib / wall, median_of(c.times, &Time::cpu),
                median_of(c.times, &Time::server_cpu));
  };
  std::printf("%-8s medians of %zu runs:\n", kind, contenders[0].times.size());
  print(contenders[0]);
  std::printf("\n");
  const double ours = median_of(contenders[0].times, &Time::wall);
  const double ours_cpu = median_of(contenders[0].times, &Time::cpu);
  for (std::size_t i = 1; i < contenders.size(); ++i) {
    print(contenders[i]);
    std::printf("; ours/floor %.3f (cpu %.3f)\n",
                ours / median_of(contenders[i].times, &Time::wall),
                ours_cpu / median_of(contenders[i].times, &Time::cpu));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool has_value = i + 1 < argc;
    if (flag == "--mib" && has_value) opt.mib = number(argv[++i], opt.mib);
    if (flag == "--runs" && has_value) opt.runs = std::max(1, number(argv[++i], opt.runs));
    if (flag == "--dir" && has_value) opt.dir = argv[++i];
    if (flag == "--upload-only") opt.download = false;
    if (flag == "--download-only") opt.upload = false;
    if (flag == "--peak-downloads" && has_value) opt.peak_downloads = number(argv[++i], 16);
    if (flag == "--peak-mib" && has_value) opt.peak_mib = std::max(1, number(argv[++i], 256));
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
    if (opt.download) {
      std::vector<Contender> download = {
          {"ours",
           [&] {
             fs::remove(out);
             records = 0;
             const Time t = timed([&] {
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
             const Time t =
                 timed_shell("curl -s -o '" + out.string() + "' '" + nginx.url("/files/big.bin") +
                             "' && sha256sum '" + out.string() + "' > /dev/null");
             fs::remove(out);
             return t;
           },
           {}},
      };
      failures += race("download", download, opt.runs, nginx.pid());
      report("download", download, mib);
    }
    const long rss_download = peak_rss_kib();

    // The peak over many downloads one after the other: flat after the first
    // when nothing a download leaves behind adds up.
    if (opt.download && opt.peak_downloads > 0) {
      const fs::path medium = nginx.www() / "files" / "medium.bin";
      make_file(medium, opt.peak_mib);
      std::vector<long> peaks;
      for (int i = 0; i < opt.peak_downloads; ++i) {
        (void)runtime.block_on(app::core::http::download_file(
            {nginx.url("/files/medium.bin"), out.string(), {}}, count));
        fs::remove(out);
        peaks.push_back(peak_rss_kib());
      }
      std::printf("peak resident size over %d downloads of %d MiB (KiB):", opt.peak_downloads,
                  opt.peak_mib);
      for (const long p : peaks) std::printf(" %ld", p);
      std::printf("\n  after the first %ld, after the last %ld: %+ld KiB over %d more\n",
                  peaks.front(), peaks.back(), peaks.back() - peaks.front(),
                  opt.peak_downloads - 1);
    }

    if (opt.upload) {
      const std::string put = "curl -s -o /dev/null -T '" + big.string() + "' ";
      std::vector<Contender> upload = {
          {"ours",
           [&] {
             records = 0;
             const Time t = timed([&] {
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
             const Time t = timed_shell(put + "'" + nginx.url("/upload/server/floor") + "'");
             clear_bodies(root / "nginx");
             return t;
           },
           {}},
          {"curl -T chunked",
           [&] {
             const Time t = timed_shell(put + "-H 'Transfer-Encoding: chunked' '" +
                                        nginx.url("/upload/server/chunked") + "'");
             clear_bodies(root / "nginx");
             return t;
           },
           {}},
      };
      failures += race("upload", upload, opt.runs, nginx.pid());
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
