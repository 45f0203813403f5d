// The process-wide main core manager with listeners as slow as on a busy
// machine: the real system-proxy listener against a slow `networksetup`,
// and recorders that take their time. Starts, stops, exits and recoveries
// of the stand-in core must not be lost behind them.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "clash/core/core_manager.hpp"
#include "clash/core/recovery.hpp"
#include "core/sysopt.hpp"
#include "core_env.hpp"
#include "fake_commands.hpp"
#include "kill_children.hpp"
#include "log_capture.hpp"
#include "platform/process.hpp"
#include "utils/path.hpp"

namespace {

namespace core = app::clash::core;
namespace sysopt = app::core::sysopt;
using namespace std::chrono_literals;
using testing::ElementsAre;

using test::kInfo;
constexpr const char* kTarget = "app::clash::core";

const std::filesystem::path kSlowCommands =
    std::filesystem::path(VORABAY_SOURCE_DIR) / "tests" / "page_e2e" / "slow_commands";

// The live `core` children of this process.
std::set<pid_t> live_cores() {
  std::set<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (auto* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size()) {
      continue;
    }
    const std::string name = text.substr(open + 1, close - open - 1);
    const char state = text[close + 2];
    const pid_t parent = static_cast<pid_t>(std::atoi(text.c_str() + close + 4));
    if (parent == ::getpid() && name == "core" && state != 'Z') out.insert(pid);
  }
  ::closedir(proc);
  return out;
}

// Each test runs in a process of its own: the directory set under a
// temporary root, the process-wide manager with its three listeners (a
// recorder in the traffic stream's place, the system proxy, a recorder in
// the page notice's place), each as slow as the test asks.
class Lifecycle : public testing::Test {
 protected:
  static constexpr double kNoDelay = 0;

  // `recorder_delay` holds up every notice, or only those of a start.
  enum class Slow { Always, OnStart };
  void start_up(double command_delay, std::chrono::milliseconds recorder_delay,
                Slow when = Slow::Always) {
    ::setenv("VORABAY_E2E_COMMAND_DELAY", std::to_string(command_delay).c_str(), 1);
    const auto slow_first = kSlowCommands.string() + ":" + test::path_with_fakes();
    ::setenv("PATH", slow_first.c_str(), 1);

    const auto data = tmp_.path() / "data";
    app::Path p;
    p.cache_dir = tmp_.path() / "cache";
    p.data_dir = data;
    p.assets_dir = tmp_.path() / "assets";
    p.temp_dir = data / "app/temp";
    p.download_dir = data / "app/download";
    p.install_dir = tmp_.path() / "bin";
    p.log_dir = data / "log";
    p.setting_path = data / "setting.yaml";
    p.clash_dir = data / "clash";
    p.clash_config_path = p.clash_dir / "config.yaml";
    p.clash_pid_path = p.clash_dir / "clash.pid";
    p.clash_extra_dir = data / "clashExtra";
    p.clash_extra_config_path = p.clash_extra_dir / "config.yaml";
    p.clash_extra_pid_path = p.clash_extra_dir / "clash_extra.pid";
    const test::CoreHome home(data, "clash");
    pid_path_ = p.clash_pid_path;
    app::Path::store(std::move(p));
    core::CoreManager::init();

    auto& manager = core::CoreManager::global();
    manager.add_running_listener(slow(states_->listener("traffic"), recorder_delay, when));
    manager.add_running_listener(sysopt::on_core_running_changed);
    manager.add_running_listener(slow(states_->listener("page"), recorder_delay, when));
  }

  static std::function<void(bool)> slow(std::function<void(bool)> record,
                                        std::chrono::milliseconds delay, Slow when) {
    return [record = std::move(record), delay, when](bool running) {
      if (running || when == Slow::Always) std::this_thread::sleep_for(delay);
      record(running);
    };
  }

  static core::CoreManager& manager() { return core::CoreManager::global(); }

  // Every kind of the Wi-Fi service points at 127.0.0.1 and is on (or off).
  bool proxy_is(bool on) const {
    for (const char* word : {"webproxy", "securewebproxy", "socksfirewallproxy"}) {
      const auto kind = fakes_.proxy("Wi-Fi", word);
      if (!kind || kind->server != "127.0.0.1" || kind->enabled != on) return false;
    }
    return true;
  }

  bool last_told(bool running) {
    const auto calls = states_->calls();
    const std::string want = running ? ":true" : ":false";
    return calls.size() >= 2 && calls.back() == "page" + want &&
           calls[calls.size() - 2] == "traffic" + want;
  }

  std::size_t lock_timeouts() const {
    std::size_t n = 0;
    for (const auto& r : logs_.records()) n += r.text.starts_with("lock timeout");
    return n;
  }

  test::TempDir tmp_;
  test::TempDir state_;
  test::FakeCommands fakes_{state_.path()};
  test::LogCapture logs_;
  std::shared_ptr<test::States> states_ = std::make_shared<test::States>();
  std::filesystem::path pid_path_;
};

// A system-proxy application takes about 2.5 seconds (eight networksetup
// calls of 0.3 s): a stop that arrives while the recovery's listeners run
// must still end the core, and the proxy after it.
TEST_F(Lifecycle, AStopDuringRecoveryEndsTheCoreAndTheProxy) {
  start_up(0.3, 0ms);
  ASSERT_TRUE(manager().start_core());
  ASSERT_TRUE(proxy_is(true)) << "the answer comes once the listeners are done";
  const auto first = manager().sidecar_pid();
  ASSERT_TRUE(first);
  ::kill(*first, SIGKILL);

  ASSERT_TRUE(logs_.wait_for({kInfo, kTarget, "recover clash core"}));
  // The recovered core's listeners are under way.
  std::this_thread::sleep_for(800ms);
  const auto recovered = manager().sidecar_pid();
  ASSERT_TRUE(recovered);
  auto stopped = manager().stop();
  ASSERT_TRUE(stopped) << stopped.error();

  EXPECT_FALSE(manager().should_running());
  EXPECT_FALSE(manager().is_running());
  EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(*recovered); }));
  EXPECT_TRUE(proxy_is(false)) << "stop answers once the proxy is off";
  EXPECT_THAT(states_->calls(),
              ElementsAre("traffic:true", "page:true", "traffic:false", "page:false",
                          "traffic:true", "page:true", "traffic:false", "page:false"));
  EXPECT_EQ(lock_timeouts(), 0u);
  EXPECT_TRUE(live_cores().empty());
}

// The listeners of a start take longer than one lock wait while its core
// dies at once, and those of its exit are quick: the exit still finds out
// that the core is wanted, and its notice comes after the start's.
TEST_F(Lifecycle, ACoreThatDiesAtOnceAfterASlowStartIsRecovered) {
  start_up(kNoDelay, 1500ms, Slow::OnStart);
  ::setenv("VORABAY_STANDIN_CORE_REFUSE_START", "1", 1);
  ASSERT_TRUE(manager().start_core());
  ::unsetenv("VORABAY_STANDIN_CORE_REFUSE_START");

  ASSERT_TRUE(logs_.wait_for({kInfo, kTarget, "recover clash core"}));
  ASSERT_TRUE(states_->wait_count(6));
  EXPECT_THAT(states_->calls(), ElementsAre("traffic:true", "page:true", "traffic:false",
                                            "page:false", "traffic:true", "page:true"));
  const auto held = manager().sidecar_pid();
  ASSERT_TRUE(held);
  EXPECT_TRUE(test::process_alive(*held));
  EXPECT_TRUE(test::wait_until([&] { return proxy_is(true); }));
  EXPECT_EQ(lock_timeouts(), 0u);
}

// A core that dies at once every time, behind start listeners slower than
// the recovery delay: every recovery queues a start and an exit while the
// notices before them are still out. The start answers once its own notice
// is out all the same, and a stop ends the recoveries.
TEST_F(Lifecycle, AStartAnswersWhileItsCoreKeepsDyingBehindSlowListeners) {
  start_up(kNoDelay, 3500ms, Slow::OnStart);
  ::setenv("VORABAY_STANDIN_CORE_REFUSE_START", "1", 1);
  ASSERT_TRUE(manager().start_core());
  ASSERT_TRUE(logs_.wait_for({kInfo, kTarget, "recover clash core"}));
  ASSERT_TRUE(manager().stop());
  ::unsetenv("VORABAY_STANDIN_CORE_REFUSE_START");

  EXPECT_FALSE(manager().should_running());
  // Every start, the first and each recovery, is told, and its end after it.
  const auto starts = 1 + logs_.count({kInfo, kTarget, "recover clash core"});
  EXPECT_TRUE(test::wait_until([&] {
    const auto calls = states_->calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "page:false")) ==
               starts &&
           last_told(false);
  }));
  EXPECT_FALSE(manager().is_running());
  EXPECT_TRUE(test::wait_until([&] { return live_cores().empty(); }));
  EXPECT_EQ(lock_timeouts(), 0u);
}

// A stop while the start's listeners run waits its turn: the page and the
// system proxy hear of the start first and of the stop last.
TEST_F(Lifecycle, NoticesKeepTheOrderOfTheChanges) {
  start_up(kNoDelay, 700ms);
  std::thread starter([] { EXPECT_TRUE(manager().start_core()); });
  ASSERT_TRUE(test::wait_until([] { return manager().is_running(); }));
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(manager().stop());
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 700ms) << "answered after its notice";
  starter.join();
  EXPECT_THAT(states_->calls(),
              ElementsAre("traffic:true", "page:true", "traffic:false", "page:false"));
  EXPECT_TRUE(proxy_is(false));
}

// Starts, stops, restarts and kills from three threads in random order, with
// slow listeners. Once the last recovery is due, the core's process, the
// wanted flag, what the listeners were told last and the system proxy agree.
TEST_F(Lifecycle, RandomSequencesEndInAgreement) {
  start_up(0.01, 40ms);
  const unsigned seed = std::random_device{}();
  RecordProperty("seed", std::to_string(seed));
  std::atomic<int> left{100};
  auto work = [&](unsigned thread_seed) {
    std::mt19937 random(thread_seed);
    while (left.fetch_sub(1) > 0) {
      switch (random() % 4) {
        case 0:
          EXPECT_TRUE(manager().start_core());
          break;
        case 1:
          EXPECT_TRUE(manager().stop());
          break;
        case 2:
          (void)manager().restart_if_running();
          break;
        case 3:
          if (auto pid = manager().sidecar_pid()) ::kill(*pid, SIGKILL);
          break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 3; ++i) threads.emplace_back(work, seed + i);
  for (auto& t : threads) t.join();

  // A recovery may still be due: it comes within the recovery delay.
  std::this_thread::sleep_for(core::kRecoverDelay + 1s);
  const bool wanted = manager().should_running();
  const auto agree = [&] {
    const auto held = manager().sidecar_pid();
    const std::set<pid_t> expected = held ? std::set<pid_t>{*held} : std::set<pid_t>{};
    return manager().is_running() == wanted && live_cores() == expected && last_told(wanted) &&
           proxy_is(wanted);
  };
  const bool agreed = test::wait_until(agree, 60s);
  const auto calls = states_->calls();
  ASSERT_TRUE(agreed) << "seed " << seed << ", wanted " << wanted << ", running "
                      << manager().is_running() << ", held " << manager().sidecar_pid().value_or(0)
                      << ", live " << live_cores().size() << ", proxy on " << proxy_is(true)
                      << ", off " << proxy_is(false) << ", last told "
                      << (calls.empty() ? "" : calls.back()) << " of " << calls.size()
                      << ", lock timeouts " << lock_timeouts();
  if (wanted) {
    EXPECT_EQ(test::read_file(pid_path_), std::to_string(*manager().sidecar_pid()));
  }
  EXPECT_EQ(lock_timeouts(), 0u) << "seed " << seed;

  ASSERT_TRUE(manager().stop());
  EXPECT_TRUE(test::wait_until([] { return live_cores().empty(); }));
  EXPECT_TRUE(proxy_is(false));
}

}  // namespace
