// Option lookups (memory only, several threads) and the store of a second
// configuration file with 200 options, in a temporary HOME.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench_support.h"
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

void print_per_thread(const bench_support::FigureReporter& runs) {
  std::printf("\nLookups per second per thread:\n");
  for (const auto& [name, figures] : runs.runs()) {
    if (figures.items_per_second)
      std::printf("  %-40s %6.2f M/s\n", name.c_str(), *figures.items_per_second / figures.threads / 1e6);
  }
}

}  // namespace

int main(int argc, char** argv) { return bench_support::run_benchmarks(argc, argv, print_per_thread); }
