// Taking and releasing a cell, and its timed mutex alone, against the floor
// of a bare std::timed_mutex with the same one-second try_lock_for. The ratios
// are rates over the floor's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/lock.hpp"

namespace {

constexpr const char* kTarget = "bench::lock";

void BM_Floor(benchmark::State& state) {
  static std::timed_mutex mutex;
  static long value = 0;
  for (auto _ : state) {
    if (mutex.try_lock_for(std::chrono::seconds(1))) {
      benchmark::DoNotOptimize(++value);
      mutex.unlock();
    }
  }
}

// The cell's mutex alone, used as the floor is.
void BM_TimedMutex(benchmark::State& state) {
  static platform::TimedMutex mutex;
  static long value = 0;
  for (auto _ : state) {
    if (mutex.try_lock_for(std::chrono::seconds(1))) {
      benchmark::DoNotOptimize(++value);
      mutex.unlock();
    }
  }
}

void BM_Cell(benchmark::State& state) {
  static platform::Cell<long> cell("bench");
  for (auto _ : state) {
    auto guard = cell.lock(kTarget);
    if (guard) benchmark::DoNotOptimize(++**guard);
  }
}

BENCHMARK(BM_Floor)->Threads(1)->Threads(2);
BENCHMARK(BM_TimedMutex)->Threads(1)->Threads(2);
BENCHMARK(BM_Cell)->Threads(1)->Threads(2);

// Prints each cell run's rate over the floor's run with as many threads.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.real_accumulated_time > 0) {
        rates_[run.benchmark_name()] =
            static_cast<double>(run.iterations) / run.real_accumulated_time;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* threads : {"1", "2"}) {
      const double floor = rates_[std::string("BM_Floor/threads:") + threads];
      const double mutex = rates_[std::string("BM_TimedMutex/threads:") + threads];
      const double cell = rates_[std::string("BM_Cell/threads:") + threads];
      if (floor > 0) {
        std::printf(
            "%s thread(s): timed mutex at %.2f, cell at %.2f of the std::timed_mutex floor\n",
            threads, mutex / floor, cell / floor);
      }
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
