// "native::clash::config::updateConfig" on its whole path as the page calls
// it: the page's text read, both cores' files written to their temporary
// siblings and renamed onto the configuration files (the core's test run and
// the reload request left out), beside its floor: a parse and dump of the
// same text with the JSON library, alone and with both files written and
// renamed. Time and minor page faults per call, warm (the same process, after
// earlier calls) and cold (the first call of a fresh process whose runtime
// threads have run other work, as in the application), every case
// interleaved in random order in one run, for 100 to 100,000 nodes.
//
//   config_writer_bench [--rounds=N] [--sizes=100,1000,...]
//
// Meaningful in an optimised build without sanitizers.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "clash/config/manager/files.hpp"
#include "clash/config/manager/install.hpp"
#include "clash/config/manager/manager.hpp"
#include "clash/config/manager_extra/manager_extra.hpp"
#include "clash/config/params.hpp"
#include "params_text.hpp"
#include "platform/runtime.hpp"
#include "utils/path.hpp"

namespace {

namespace fs = std::filesystem;
namespace config = app::clash::config;
namespace manager = app::clash::config::manager;

const app::enhance::port::ClashInfo kMainInfo{7890, "127.0.0.1:9090",
                                              "0123456789abcdefghijABCDEFGHIJkl"};
const app::enhance::port::ClashInfo kExtraInfo{7891, "127.0.0.1:9091",
                                               "lkJIHGFEDCBAjihgfedcba9876543210"};

const std::vector<std::string> kCases = {"writer", "floor", "floor+files"};

// The directory set under `root`: the writer's two cores, and two folders of
// the same shape for the floor's files.
void store_paths(const fs::path& root) {
  app::Path path;
  path.data_dir = root;
  path.clash_dir = root / "clash";
  path.clash_config_path = path.clash_dir / "config.yaml";
  path.clash_extra_dir = root / "clashExtra";
  path.clash_extra_config_path = path.clash_extra_dir / "config.yaml";
  for (const char* dir : {"clash", "clashExtra", "floor", "floorExtra"}) {
    fs::create_directories(root / dir);
  }
  app::Path::store(std::move(path));
}

// The core's test run left out: the file is taken as it is written.
app::Result<> accept(const fs::path&) {
  return {};
}

// What the bridge's update does once the text is read, but the test runs and
// the reloads: both documents built, each written and renamed in one job on
// the blocking threads, as the update places them.
platform::Task<app::Result<>> write_both(const config::UpdateConfigParams& params) {
  const auto& path = app::Path::global();
  auto building = manager::main_document(params, kMainInfo);
  auto main = co_await std::move(building);
  if (!main) co_return app::fail(std::move(main.error()));
  auto main_placing = manager::place_config(manager::temporary_of(path.clash_config_path),
                                            path.clash_config_path, std::move(*main), accept);
  if (auto placed = co_await std::move(main_placing); !placed) co_return placed;

  auto extra = config::manager_extra::extra_document(
      params.servers, !config::is_out_route(params.route), kExtraInfo);
  auto extra_placing =
      manager::place_config(manager::temporary_of(path.clash_extra_config_path),
                            path.clash_extra_config_path, std::move(extra), accept);
  co_return co_await std::move(extra_placing);
}

void die(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(1);
}

volatile std::size_t sink = 0;

void run_case(const std::string& name, const std::string& text) {
  if (name == "writer") {
    auto params = config::read_update_config_params(text);
    if (!params) die(params.error());
    auto written = platform::Runtime::global().block_on(write_both(*params));
    if (!written) die(written.error());
    return;
  }
  const auto dumped = nlohmann::json::parse(text).dump();
  sink = sink + dumped.size();
  if (name == "floor+files") {
    const auto& root = app::Path::global().data_dir;
    for (const char* dir : {"floor", "floorExtra"}) {
      const auto file = root / dir / "config.yaml";
      const auto temporary = manager::temporary_of(file);
      if (auto ok = manager::write_file(temporary, dumped); !ok) die(ok.error());
      if (auto ok = manager::rename_file(temporary, file); !ok) die(ok.error());
    }
  }
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

struct Sample {
  double ms = 0;
  double faults = 0;
};

Sample measure(const std::string& name, const std::string& text, int calls) {
  const long faults = minor_faults();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) run_case(name, text);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  return {took.count() / calls, static_cast<double>(minor_faults() - faults) / calls};
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The runtime's threads up and each having run work, as they are in the
// application by the time the page first calls: a thread's first allocation
// sets up its allocator arena, which no update pays there. Each job holds its
// thread a moment, so that the jobs spread over every thread of both pools.
void warm_runtime_threads() {
  constexpr int kJobs = 64;
  auto& runtime = platform::Runtime::global();
  std::latch done(2 * kJobs);
  const auto job = [&done] {
    std::string text(512, 'x');
    sink = sink + text.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    done.count_down();
  };
  for (int i = 0; i < kJobs; ++i) {
    boost::asio::post(runtime.io(), job);
    runtime.post_blocking(job);
  }
  done.wait();
}

// A fresh process: set up as the warm one is, the text read, then one call.
int cold_child(const std::string& name, const fs::path& text_path, const fs::path& root) {
  store_paths(root);
  warm_runtime_threads();
  const auto text = read_all(text_path);
  const auto sample = measure(name, text, 1);
  std::printf("%.6f %.0f\n", sample.ms, sample.faults);
  std::fflush(stdout);
  _exit(0);
}

Sample cold_sample(const std::string& name, const fs::path& text_path, const fs::path& root) {
  const auto self = fs::read_symlink("/proc/self/exe");
  const auto command = "'" + self.string() + "' --cold '" + name + "' '" + text_path.string() +
                       "' '" + (root / "cold").string() + "'";
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) die("cannot start " + command);
  Sample sample;
  const bool read = std::fscanf(child, "%lf %lf", &sample.ms, &sample.faults) == 2;
  if (pclose(child) != 0 || !read) die("cold run failed: " + command);
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::vector<int> parse_sizes(std::string_view list) {
  std::vector<int> sizes;
  while (!list.empty()) {
    const auto comma = list.find(',');
    sizes.push_back(std::stoi(std::string(list.substr(0, comma))));
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--cold")
    return cold_child(argv[2], argv[3], argv[4]);

  int rounds = 7;
  std::vector<int> sizes = {100, 1000, 10000, 100000};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--rounds=")) rounds = std::stoi(std::string(arg.substr(9)));
    if (arg.starts_with("--sizes=")) sizes = parse_sizes(arg.substr(8));
  }

  const auto root = fs::temp_directory_path() / ("config_writer_bench." + std::to_string(getpid()));
  fs::create_directories(root / "cold");
  store_paths(root);
  {
    // The cold processes' own directories.
    for (const char* dir : {"clash", "clashExtra", "floor", "floorExtra"}) {
      fs::create_directories(root / "cold" / dir);
    }
  }

  std::map<int, std::string> texts;
  for (int size : sizes) {
    texts[size] = bench::params_json(size);
    std::ofstream(root / ("params." + std::to_string(size) + ".json"), std::ios::binary)
        << texts[size];
  }

  // (size, case, cold) in a fresh random order every round.
  using Key = std::tuple<int, std::string, bool>;
  std::vector<Key> keys;
  for (int size : sizes) {
    for (const auto& name : kCases) {
      for (bool cold : {false, true}) keys.emplace_back(size, name, cold);
    }
  }
  std::map<Key, std::vector<Sample>> samples;
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(keys.begin(), keys.end(), random);
    for (const auto& key : keys) {
      const auto& [size, name, cold] = key;
      if (cold) {
        const auto text_path = root / ("params." + std::to_string(size) + ".json");
        samples[key].push_back(cold_sample(name, text_path, root));
      } else {
        // One call first, so the sample sees what earlier calls left behind.
        run_case(name, texts[size]);
        samples[key].push_back(measure(name, texts[size], std::max(1, 20000 / size)));
      }
    }
  }

  const auto stat = [&](int size, const std::string& name, bool cold, double Sample::*field) {
    std::vector<double> values;
    for (const auto& s : samples[{size, name, cold}]) values.push_back(s.*field);
    return median(values);
  };
  std::printf("medians of %d interleaved rounds; ms and minor page faults per call\n", rounds);
  std::printf("%7s %4s | %10s %8s | %10s %8s | %11s %8s | %s\n", "nodes", "", "writer ms", "faults",
              "floor ms", "faults", "+files ms", "faults",
              "writer / floor (time, faults); / floor+files (time, faults)");
  for (int size : sizes) {
    for (bool cold : {false, true}) {
      const auto ms = [&](const char* name) { return stat(size, name, cold, &Sample::ms); };
      const auto faults = [&](const char* name) { return stat(size, name, cold, &Sample::faults); };
      std::printf(
          "%7d %4s | %10.3f %8.0f | %10.3f %8.0f | %11.3f %8.0f | %.2fx %.2fx; %.2fx %.2fx\n", size,
          cold ? "cold" : "warm", ms("writer"), faults("writer"), ms("floor"), faults("floor"),
          ms("floor+files"), faults("floor+files"), ms("writer") / ms("floor"),
          faults("writer") / std::max(1.0, faults("floor")), ms("writer") / ms("floor+files"),
          faults("writer") / std::max(1.0, faults("floor+files")));
    }
  }
  std::printf("goal: the writer at most 1.5x the floor in time and in page faults\n");
  fs::remove_all(root);
  return 0;
}
