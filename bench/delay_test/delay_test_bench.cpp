// "native::core::net::delayTest" for many proxies at once through the bridge,
// against the stand-in core started by the core manager, beside the floor of
// the same REST requests made by one parallel curl run against the same core.
#include <fmt/format.h>
#include <sys/types.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_app.hpp"
#include "clash/core/core_manager.hpp"
#include "clash/rest_api.hpp"
#include "clash/rest_api_common/requests.hpp"
#include "curl_floor.hpp"
#include "enhance/port/clash_info.hpp"
#include "listener.hpp"
#include "utils/percent.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Never fetched: the stand-in measures a proxy by a TCP connection to its server.
constexpr std::string_view kTestUrl = "http://127.0.0.1:9/generate_204";
// Sent as the timeout both in each bridge call's parameters and in the REST query, so both sides
// ask the core for the same test.
constexpr std::uint64_t kTimeoutMs = 5000;

// Defaults apply when no flag overrides them; runs counts measured rounds, not the warm-up.
struct Options {
  int proxies = 300;
  int runs = 7;
  std::string curl = "curl";
};

[[noreturn]] void usage(const char* self) {
  std::fprintf(stderr, "usage: %s [--proxies N] [--runs N] [--curl PATH]\n", self);
  std::exit(2);
}

// Flags come in key-value pairs; a key without a value, or an unknown key, exits through usage
// with status 2. A non-numeric count reads as 0 from atoi and is raised to 1, so --runs x gives
// one run.
Options read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) usage(argv[0]);
    const std::string_view key = argv[i];
    if (key == "--proxies") {
      o.proxies = std::max(1, std::atoi(argv[i + 1]));
    } else if (key == "--runs") {
      o.runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (key == "--curl") {
      o.curl = argv[i + 1];
    } else {
      usage(argv[0]);
    }
  }
  return o;
}

std::string proxy_name(int i) {
  return fmt::format("N{}_0", i);  // node "N<i>" of class 0
}

json update_config_params(int proxies, std::uint16_t port) {
  json nodes = json::array();
  for (int i = 1; i <= proxies; ++i) {
    nodes.push_back({{"id", i},
                     {"available", true},
                     {"node_class", 0},
                     {"name", fmt::format("N{}", i)},
                     {"nation", "HK"},
                     {"type", "socks5"},
                     {"server", "127.0.0.1"},
                     {"port", port}});
  }
  return {{"route", 0},
          {"enhancedMode", "fake-ip"},
          {"enableTun", false},
          {"servers", {{"nodes", nodes}}},
          {"apiServers", json::array()}};
}

bool controller_listens() {
  namespace net = boost::asio;
  const auto& c = app::enhance::port::CLASH_INFO->controller;
  const auto port = static_cast<unsigned short>(std::stoi(c.substr(c.find(':') + 1)));
  net::io_context io;
  for (int i = 0; i < 500; ++i) {
    net::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({net::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool failed(const json& payload) {
  return payload.is_null() || payload.contains("error");
}

// One round through the bridge: the wall time, or the first failure's text.
app::Result<Clock::duration> bridge_round(bench::BenchApp& app,
                                          const std::vector<bench::BridgeCall>& calls) {
  // The clock spans the whole batch, from the first call issued to the last answer, under the
  // 60-second limit passed to call_all.
  const auto start = Clock::now();
  const auto answers = app.call_all(calls, std::chrono::seconds(60));
  const auto wall = Clock::now() - start;
  for (const auto& a : answers) {
    // Any error answer, a missing or non-numeric data field, or data below 1 fails the whole
    // round, with the answer dumped into the message.
    if (failed(a) || !a.contains("data") || !a["data"].is_number() || a["data"].get<double>() < 1) {
      return app::fail("bridge answer: " + a.dump());
    }
  }
  return wall;
}

// Shared by the spawned requests and the thread waiting in client_round; mutex guards left and
// first_error, and only the first error text is kept.
struct ClientRound {
  std::mutex mutex;
  std::condition_variable done;
  int left = 0;
  std::string first_error;
};

// A coroutine of its own, not a capturing lambda: its frame owns what it uses.
platform::Task<> client_request(std::string name, ClientRound& round) {
  auto context = app::clash::rest_api::new_client();
  // When new_client fails, its error text becomes this request's result without any request being
  // made.
  app::Result<std::int64_t> delay = app::fail(context ? std::string() : context.error());
  if (context) {
    delay = co_await app::clash::rest_api::get_proxy_delay(std::move(*context), std::move(name),
                                                           std::string(kTestUrl), kTimeoutMs);
  }
  // Taken only after the await, so the lock is never held across a suspension.
  std::lock_guard lock(round.mutex);
  if (!delay && round.first_error.empty()) round.first_error = delay.error();
  // The last request to finish wakes the single waiter in client_round.
  if (--round.left == 0) round.done.notify_one();
}

// The same requests through the REST client alone, as tasks of the runtime:
// what the bridge adds is the difference to bridge_round.
app::Result<Clock::duration> client_round(int proxies) {
  // round lives on this stack, so the function must not return before every spawned request has
  // decremented left.
  ClientRound round;
  round.left = proxies;
  const auto start = Clock::now();
  for (int i = 1; i <= proxies; ++i) {
    platform::Runtime::global().spawn(client_request(proxy_name(i), round));
  }
  std::unique_lock lock(round.mutex);
  round.done.wait(lock, [&] { return round.left == 0; });
  const auto wall = Clock::now() - start;
  if (!round.first_error.empty()) return app::fail("client: " + round.first_error);
  return wall;
}

// Time on a CPU of every thread of a process, from the scheduler's counters.
std::chrono::nanoseconds cpu_time(pid_t pid) {
  // Sums the first field of each thread's schedstat, the nanoseconds it ran. A thread whose file
  // cannot be read adds 0, and the error_code makes a missing process yield 0 instead of throwing.
  std::int64_t total = 0;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    std::ifstream in(task.path() / "schedstat");
    std::int64_t on_cpu = 0;
    if (in >> on_cpu) total += on_cpu;
  }
  return std::chrono::nanoseconds(total);
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures {
  double min = 0;
  double median = 0;
};

Figures figures(std::vector<double> v) {
  // Sorts its own copy of the vector. An even count averages the two middle values, so 4, 1, 3, 2
  // gives min 1 and median 2.5. The vector must not be empty, which runs of at least 1 ensures.
  std::ranges::sort(v);
  const auto n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {v.front(), median};
}

int run(const Options& o) {
  bench::Listener listener;
  bench::BenchApp app;

  // The listener is created first because its port goes into every node of the config.
  const auto installed = app.call("native::clash::config::updateConfig",
                                  update_config_params(o.proxies, listener.port()).dump());
  if (failed(installed)) {
    std::fprintf(stderr, "updateConfig: %s\n", installed.dump().c_str());
    return 1;
  }
  const auto started = app.call("native::clash::core::start");
  // The controller must accept connections before any request is sent.
  if (failed(started) || !controller_listens()) {
    std::fprintf(stderr, "core start: %s\n", started.dump().c_str());
    return 1;
  }

  std::vector<bench::BridgeCall> calls;
  std::vector<std::string> targets;
  const std::string query = app::utils::percent::encode_form(
      {{"timeout", std::to_string(kTimeoutMs)}, {"url", std::string(kTestUrl)}});
  for (int i = 1; i <= o.proxies; ++i) {
    const json param = {{"name", proxy_name(i)}, {"url", kTestUrl}, {"timeout", kTimeoutMs}};
    calls.push_back({"native::core::net::delayTest", param.dump()});
    targets.push_back("/proxies/" + proxy_name(i) + "/delay?" + query);
  }
  const auto& info = *app::enhance::port::CLASH_INFO;
  const std::vector<std::string> headers = {"Content-Type: application/json",
                                            "Authorization: Bearer " + info.secret};
  const std::string base_url = "http://" + info.controller;
  const bench::CurlFloor floor(o.curl, app.root(), base_url, targets, headers);
  // single uses a subdirectory because both floors use the same file names, which would otherwise
  // overwrite each other.
  const bench::CurlFloor single(o.curl, app.root() / "single", base_url, {targets.front()},
                                headers);

  const auto core_pid = app::clash::core::CoreManager::global().sidecar_pid();
  if (!core_pid) {
    std::fprintf(stderr, "the core has no process\n");
    return 1;
  }
  std::vector<double> bridge_ms;
  std::vector<double> bridge_core_ms;
  std::vector<double> client_ms;
  std::vector<double> curl_core_ms;
  std::vector<double> curl_ms;
  std::vector<double> single_ms;
  std::printf("%d proxies, %d runs (after one warm-up of each side)\n", o.proxies, o.runs);
  std::printf("%5s %10s %10s %10s %10s %10s %10s\n", "run", "bridge", "core cpu", "client", "curl",
              "core cpu", "curl x1");
  // Round 0 warms up every side and is dropped below, so --runs 7 makes eight rounds and records
  // seven.
  for (int r = 0; r <= o.runs; ++r) {
    // The sides take turns so that both see the same machine.
    const auto cpu0 = cpu_time(*core_pid);
    auto b = bridge_round(app, calls);
    const auto cpu1 = cpu_time(*core_pid);
    if (!b) {
      std::fprintf(stderr, "%s\n", b.error().c_str());
      return 1;
    }
    auto k = client_round(o.proxies);
    if (!k) {
      std::fprintf(stderr, "%s\n", k.error().c_str());
      return 1;
    }
    const auto cpu2 = cpu_time(*core_pid);
    auto c = floor.run();
    const auto cpu3 = cpu_time(*core_pid);
    // Every target of the floor must answer 200, and the single run its one target; otherwise the
    // benchmark stops with status 1.
    if (!c || c->ok != targets.size()) {
      std::fprintf(stderr, "curl: %s\n",
                   c ? fmt::format("{} of {} answered 200", c->ok, targets.size()).c_str()
                     : c.error().c_str());
      return 1;
    }
    auto s = single.run();
    if (!s || s->ok != 1) {
      std::fprintf(stderr, "curl x1: %s\n", s ? "no 200" : s.error().c_str());
      return 1;
    }
    if (r == 0) continue;
    bridge_ms.push_back(ms(*b));
    client_ms.push_back(ms(*k));
    bridge_core_ms.push_back(ms(cpu1 - cpu0));
    curl_core_ms.push_back(ms(cpu3 - cpu2));
    curl_ms.push_back(ms(c->wall));
    single_ms.push_back(ms(s->wall));
    std::printf("%5d %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f\n", r, bridge_ms.back(),
                bridge_core_ms.back(), client_ms.back(), curl_ms.back(), curl_core_ms.back(),
                single_ms.back());
  }
  const auto bf = figures(bridge_ms);
  const auto bcf = figures(bridge_core_ms);
  const auto kf = figures(client_ms);
  const auto ccf = figures(curl_core_ms);
  const auto cf = figures(curl_ms);
  const auto sf = figures(single_ms);
  std::printf("%5s %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f\n", "min", bf.min, bcf.min, kf.min,
              cf.min, ccf.min, sf.min);
  std::printf("%5s %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f\n", "med", bf.median, bcf.median,
              kf.median, cf.median, ccf.median, sf.median);
  std::printf("wall and core CPU in ms; client: the REST client alone, without the bridge\n");
  // A ratio below 1 means the bridge finished faster than the curl floor.
  std::printf("ratio bridge/curl: median %.2f, min %.2f (goal: at most 1.5)\n",
              bf.median / cf.median, bf.min / cf.min);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each run's line as it comes
  const auto options = read_options(argc, argv);
  // Exceptions escaping run, such as from stoi or the filesystem, end the program with status 1
  // after their text is printed.
  try {
    return run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
