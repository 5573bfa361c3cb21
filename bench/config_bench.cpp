// Option lookups (memory only, several threads) and the store of a second
// configuration file with 200 options, in a temporary HOME.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "zev_common/config/config2.h"
#include "zev_common/config/options.h"
#include "test_support/temp_dir.h"

namespace {

using namespace zev_common::config;

// A temporary HOME with 200 stored options, made once for the program.
struct Home {
  Home() {
    Config2 config;
    for (int i = 0; i < 200; ++i) config.options["option-" + std::to_string(i)] = "value";
    set_config2(config);
    DEFAULT_SETTINGS().insert("defaulted", "D");
    OVERRIDE_SETTINGS().insert("forced", "F");
  }
  test_support::TempHome temp{"amberlyn-config-bench"};
};

Home& home() {
  static Home h;
  return h;
}

void BM_GetOption(benchmark::State& state) {
  home();
  const std::string keys[] = {"option-17", "defaulted", "forced", "missing"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(get_option(keys[i++ & 3]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetOption)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// The same keys straight from the maps under their locks, as one lookup
// would take them with no snapshot: the reference for the figures above.
void BM_LockedLookup(benchmark::State& state) {
  home();
  const std::string keys[] = {"option-17", "defaulted", "forced", "missing"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CONFIG2().read([&](const Config2& config) {
      return lookup_option(OVERRIDE_SETTINGS(), config.options, DEFAULT_SETTINGS(), keys[i++ & 3]);
    }));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockedLookup)->Threads(1)->Threads(8)->UseRealTime();

void BM_StoreConfig2With200Options(benchmark::State& state) {
  home();
  const Config2 config = get_config2();
  for (auto _ : state) store_config2(config);
}
BENCHMARK(BM_StoreConfig2With200Options)->Unit(benchmark::kMillisecond);

// Remembers each run's lookups per second and prints them per thread after the table.
class PerThreadReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = {it->second.value, run.threads};
    }
  }
  void PrintPerThread() const {
    std::printf("\nLookups per second per thread:\n");
    for (const auto& [name, rate] : rates_) {
      std::printf("  %-40s %6.2f M/s\n", name.c_str(), rate.first / rate.second / 1e6);
    }
  }

 private:
  std::map<std::string, std::pair<double, int64_t>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PerThreadReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintPerThread();
  benchmark::Shutdown();
  return 0;
}
