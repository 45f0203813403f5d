/*
 * Times the pieces of the page's configuration update at 100, 1,000 and 10,000 nodes: the whole
 * path from the page's JSON text to the main core's YAML, written once by the current writer and
 * once by the legacy yaml-cpp emitter; each half of that path alone; and a JSON parse-and-dump
 * floor. Two scalar-quoting classifiers are also timed over two sets of texts. `update_config`
 * takes the writer as a callable, so both writers share the same reading and rule-building steps.
 * `RatioReporter` keeps each run's real time, preferring the median aggregate. After the console
 * report, it prints each writer's time over the floor's and the regex classifier's time over the
 * scanner's.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "clash/config/config.hpp"
#include "clash/config/manager/api_server.hpp"
#include "clash/config/manager/values.hpp"
#include "clash/config/params.hpp"
#include "clash/config/rules.hpp"
#include "legacy_yaml.hpp"
#include "params_text.hpp"
#include "utils/yaml/scalar.hpp"

namespace {

namespace config = app::clash::config;

const app::enhance::port::ClashInfo kInfo{7890, "127.0.0.1:9090",
                                          "0123456789abcdefghijABCDEFGHIJkl"};

// The page's text to the main core's YAML, written by `write`.
template <class Write>
void update_config(benchmark::State& state, Write write) {
  // Built once before the timed loop, so only reading and writing are measured; `range(0)` is the
  // node count.
  const auto text = bench::params_json(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto params = config::read_update_config_params(text);
    if (!params) state.SkipWithError(params.error().c_str());
    std::vector<std::string> rules;
    for (const auto& entry : params->api_servers) {
      auto rule = config::manager::api_server_rule(entry);
      // The outer check is the call's result and the inner one whether the entry yields a rule at
      // all. Each new rule goes in front of the earlier ones, so the final list runs from the last
      // API server to the first.
      if (rule && *rule) rules.insert(rules.begin(), **rule);
    }
    // The rules' YAML is appended after the writer's text, so both writers pay the same rule cost.
    auto yaml =
        write(config::manager::main_config(*params, kInfo)) + config::write_rules_yaml(rules);
    benchmark::DoNotOptimize(yaml);
  }
  // Bytes are counted from the input JSON text, so both writers and the floor report throughput
  // per byte of the same page text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ConfigWriter(benchmark::State& state) {
  update_config(state, [](const config::Config& c) { return config::write_config_yaml(c); });
}

// The same work through yaml-cpp's emitter, as the writer was before.
void ConfigWriterEmitter(benchmark::State& state) {
  update_config(state, [](const config::Config& c) { return legacy::document(c); });
}

// The two halves of that work: reading the page's text, and writing the
// document of records already built.
void ReadParamsOnly(benchmark::State& state) {
  const auto text = bench::params_json(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto params = config::read_update_config_params(text);
    benchmark::DoNotOptimize(params);
  }
}

void WriteYamlOnly(benchmark::State& state) {
  // The records are built once before the loop, and only `write_config_yaml` over that same
  // document is timed.
  const auto params =
      config::read_update_config_params(bench::params_json(static_cast<int>(state.range(0))));
  const auto document = config::manager::main_config(*params, kInfo);
  for (auto _ : state) {
    auto yaml = config::write_config_yaml(document);
    benchmark::DoNotOptimize(yaml);
  }
}

// Every text of the 10,000-node document, classified by the quoting rule.
std::vector<std::string> document_texts() {
  auto params = config::read_update_config_params(bench::params_json(10000));
  const auto document = config::manager::main_config(*params, kInfo);
  // Gathers the top-level scalars, the DNS lists, each node's proxy fields and the group member
  // names; optional proxy fields add a text only when they are set.
  std::vector<std::string> texts = {document.mode, document.external_controller, document.secret};
  for (const auto& text : document.dns->nameserver) texts.push_back(text);
  for (const auto& text : *document.dns->fake_ip_filter) texts.push_back(text);
  for (const auto& node : document.node_proxies->nodes) {
    const auto proxy = app::clash::to_proxy(node, app::clash::proxy_name(node));
    for (const auto* text : {&proxy.name, &proxy.type, &proxy.server}) texts.push_back(*text);
    for (const auto* text :
         {&proxy.cipher, &proxy.password, &proxy.uuid, &proxy.network, &proxy.sni}) {
      if (*text) texts.push_back(**text);
    }
    if (proxy.alpn) texts.insert(texts.end(), proxy.alpn->begin(), proxy.alpn->end());
    if (proxy.ws_opts) texts.push_back(proxy.ws_opts->path);
  }
  for (const auto& group : *document.proxy_groups) {
    texts.insert(texts.end(), group.proxies.begin(), group.proxies.end());
  }
  return texts;
}

// Texts of 10,000 nodes that look like numbers (digit passwords, address
// servers, versions), which the old cheap test let through to the regex.
std::vector<std::string> numeric_texts() {
  std::vector<std::string> texts;
  for (int i = 0; i < 10000; ++i) {
    // Three texts per `i`, 30,000 in all. For example, `i = 1` gives "100007919".
    texts.push_back(std::to_string(100000000 + i * 7919));
    texts.push_back("10." + std::to_string(i % 256) + "." + std::to_string(i / 256) + ".1");
    // For example, `i = 5` gives "1.5_0".
    texts.push_back("1." + std::to_string(i) + "_0");
  }
  return texts;
}

template <class Classify>
void classify_texts(benchmark::State& state, Classify classify) {
  // Static, so both sets are built once for all runs and repetitions; only the first run pays for
  // building them, and it pays before its timed loop.
  static const auto document = document_texts();
  static const auto numeric = numeric_texts();
  const auto& texts = state.range(0) == 0 ? document : numeric;
  for (auto _ : state) {
    int quoted = 0;
    // Counting the non-plain results consumes every classification, so `DoNotOptimize` keeps the
    // whole loop.
    for (const auto& text : texts) quoted += classify(text) != app::utils::yaml::TextStyle::plain;
    benchmark::DoNotOptimize(quoted);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}

void ScalarClassificationRegex(benchmark::State& state) {
  classify_texts(state, [](const std::string& text) { return legacy::text_style(text); });
}

void ScalarClassificationScanner(benchmark::State& state) {
  classify_texts(state, [](const std::string& text) { return app::utils::yaml::text_style(text); });
}

void JsonParseAndDumpFloor(benchmark::State& state) {
  const auto text = bench::params_json(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The floor is the JSON library alone: a parse and a dump of the same text, with no
    // configuration records built.
    auto json = nlohmann::json::parse(text);
    auto out = json.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(ConfigWriter)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(ConfigWriterEmitter)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadParamsOnly)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteYamlOnly)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(JsonParseAndDumpFloor)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
// Argument 0: the document's texts; 1: number-like texts.
BENCHMARK(ScalarClassificationRegex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ScalarClassificationScanner)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The console report, then each writer's time over the floor's at each size,
// from the medians of the repetitions when there are several.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // For a case with repetitions, only its "median" aggregate is kept. Plain runs overwrite
  // `times_`, so a repeated case without a median keeps its last run.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const auto name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = run.GetAdjustedRealTime();
      } else {
        times_[name] = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // A size whose floor did not run (for example, one left out by a filter) reads as 0 and is
    // skipped.
    for (const char* size : {"100", "1000", "10000"}) {
      const auto floor = time("JsonParseAndDumpFloor/" + std::string(size));
      if (floor <= 0) continue;
      // For example, a floor of 2.0 ms and a ConfigWriter time of 2.6 ms print 1.30x.
      const auto ratio = [&](const char* name) {
        return time(name + std::string("/") + size) / floor;
      };
      std::printf("%5s nodes: writer %.2fx the floor (goal: at most 1.5)", size,
                  ratio("ConfigWriter"));
      // The emitter ratio is printed only when that case ran.
      if (time("ConfigWriterEmitter/" + std::string(size)) > 0) {
        std::printf(", through the emitter %.2fx", ratio("ConfigWriterEmitter"));
      }
      std::printf("\n");
    }
    for (const char* texts : {"0", "1"}) {
      const auto scanner = time("ScalarClassificationScanner/" + std::string(texts));
      // A text set whose scanner case did not run is skipped, which also keeps the division from
      // being by zero.
      if (scanner <= 0) continue;
      std::printf("scalar classification, 10000 nodes, %s: regex %.2fx the scanner\n",
                  texts[0] == '0' ? "the document's texts" : "number-like texts",
                  time("ScalarClassificationRegex/" + std::string(texts)) / scanner);
    }
  }

 private:
  // Prefers the median; falls back to the last plain run, and gives 0 when the name is absent,
  // which the callers treat as "did not run".
  double time(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

  std::map<std::string, double> times_;
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Unless told otherwise: nine repetitions of every case in random order,
  // each case shown as its median, so one loaded moment decides no ratio.
  std::vector<char*> args(argv, argv + argc);
  // Any flag starting with "--benchmark_repetitions" counts as the user's choice, and then none of
  // the three defaults are added.
  const bool repetitions = std::any_of(args.begin(), args.end(), [](const char* arg) {
    return std::string_view(arg).starts_with("--benchmark_repetitions");
  });
  std::string defaults[] = {"--benchmark_repetitions=9",
                            "--benchmark_enable_random_interleaving=true",
                            "--benchmark_display_aggregates_only=true"};
  if (!repetitions) {
    // The pointers refer to `defaults`, which outlives `Initialize` and the runs.
    for (auto& arg : defaults) args.push_back(arg.data());
  }
  int count = static_cast<int>(args.size());
  // `Initialize` takes out the flags it recognises and lowers `count` to match.
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
