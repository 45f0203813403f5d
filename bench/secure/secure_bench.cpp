// Throughput of the binding against the bare cipher it wraps.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "secure.hpp"

namespace {

constexpr std::size_t kSize = std::size_t{1} << 20;

std::vector<std::uint8_t> input() {
  std::vector<std::uint8_t> data(kSize);
  std::mt19937 gen(1);
  for (auto& b : data) {
    b = static_cast<std::uint8_t>(gen());
  }
  return data;
}

// The floor: one EVP pass over the same bytes into a ready buffer. The key
// is arbitrary; AES runs at the same speed under any key.
void evp_pass(bool encrypt, const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
  static const unsigned char key[32] = {1};
  static const unsigned char iv[16] = {2};
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  int n = 0;
  int tail = 0;
  EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx.get(), encrypt ? 1 : 0);
  EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail);
}

void BM_EncryptFloor(benchmark::State& state) {
  const auto in = input();
  std::vector<std::uint8_t> out(kSize + 16);
  for (auto _ : state) {
    evp_pass(true, in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_EncryptBinding(benchmark::State& state) {
  const auto in = input();
  for (auto _ : state) {
    auto out = app::secure::encrypt_bytes(in);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_DecryptFloor(benchmark::State& state) {
  const auto in = input();
  std::vector<std::uint8_t> out(kSize);
  for (auto _ : state) {
    evp_pass(false, in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_DecryptBinding(benchmark::State& state) {
  const auto in = input();
  for (auto _ : state) {
    auto out = app::secure::decrypt_bytes(in);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_EncryptFloor);
BENCHMARK(BM_EncryptBinding);
BENCHMARK(BM_DecryptFloor);
BENCHMARK(BM_DecryptBinding);

// Prints the binding's share of the floor's throughput after the table.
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
    for (const char* op : {"Encrypt", "Decrypt"}) {
      const double floor = rates_[std::string("BM_") + op + "Floor"];
      const double binding = rates_[std::string("BM_") + op + "Binding"];
      if (floor > 0) {
        std::printf("%s: binding at %.2f of the EVP floor (goal >= 0.95)\n", op, binding / floor);
      }
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  // Keep freed megabytes in the heap as a long-running process's heap does;
  // otherwise glibc hands every 1 MiB result back to the kernel and the run
  // measures page faults rather than the binding.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
