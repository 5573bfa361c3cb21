#pragma once
// What the Google Benchmark programs share: a console reporter that keeps the
// figures of every run, so that a program can print ratios to a baseline
// measured in the same run after the table, and the text the IPC benchmarks
// send.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench_support {

struct RunFigures {
  double real_time = 0;  // per iteration, in the run's own unit
  std::optional<double> bytes_per_second;
  std::optional<double> items_per_second;
  // Seconds of the whole process's CPU time per iteration, where the
  // benchmark reports it as the counter kProcessCpuCounter.
  std::optional<double> process_cpu;
  int64_t threads = 1;
};

inline constexpr const char* kProcessCpuCounter = "process_cpu";

class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // Repetitions' means, medians and spreads are printed by the console
      // reporter; the ratios use the median repetition of each benchmark.
      if (run.run_type == Run::RT_Aggregate) continue;
      RunFigures figures;
      figures.real_time = run.GetAdjustedRealTime();
      figures.threads = run.threads;
      if (auto it = run.counters.find("bytes_per_second"); it != run.counters.end())
        figures.bytes_per_second = it->second.value;
      if (auto it = run.counters.find("items_per_second"); it != run.counters.end())
        figures.items_per_second = it->second.value;
      if (auto it = run.counters.find(kProcessCpuCounter); it != run.counters.end())
        figures.process_cpu = it->second.value;
      auto& samples = samples_[run.benchmark_name()];
      samples.push_back(figures);
      runs_[run.benchmark_name()] = median(samples);
    }
  }

  // None when the run was filtered out or failed to report.
  const RunFigures* find(const std::string& name) const {
    const auto it = runs_.find(name);
    return it == runs_.end() ? nullptr : &it->second;
  }
  const RunFigures* find_prefix(const std::string& prefix) const {
    for (const auto& [name, figures] : runs_)
      if (name.starts_with(prefix)) return &figures;
    return nullptr;
  }
  const std::map<std::string, RunFigures>& runs() const { return runs_; }

  // Throughput of `name` over that of `base`; none unless both ran.
  std::optional<double> rate_ratio(const std::string& name, const std::string& base) const {
    const auto* a = find(name);
    const auto* b = find(base);
    if (!a || !b || !a->bytes_per_second || !b->bytes_per_second || *b->bytes_per_second <= 0) return std::nullopt;
    return *a->bytes_per_second / *b->bytes_per_second;
  }
  // Time of `name` over that of `base`; none unless both ran.
  std::optional<double> time_ratio(const std::string& name, const std::string& base) const {
    const auto* a = find(name);
    const auto* b = find(base);
    if (!a || !b || b->real_time <= 0) return std::nullopt;
    return a->real_time / b->real_time;
  }
  // Whole-process CPU time of `name` over that of `base`; none unless both
  // ran and reported it.
  std::optional<double> cpu_ratio(const std::string& name, const std::string& base) const {
    const auto* a = find(name);
    const auto* b = find(base);
    if (!a || !b || !a->process_cpu || !b->process_cpu || *b->process_cpu <= 0) return std::nullopt;
    return *a->process_cpu / *b->process_cpu;
  }

 private:
  // The repetition with the median time: with several runs interleaved on a
  // shared machine, one slow run must not decide the ratio.
  static RunFigures median(std::vector<RunFigures> samples) {
    std::sort(samples.begin(), samples.end(),
              [](const RunFigures& a, const RunFigures& b) { return a.real_time < b.real_time; });
    return samples[samples.size() / 2];
  }

  std::map<std::string, std::vector<RunFigures>> samples_;
  std::map<std::string, RunFigures> runs_;
};

// Runs the benchmarks chosen on the command line, then `after` with what
// they reported.
inline int run_benchmarks(int argc, char** argv, const std::function<void(const FigureReporter&)>& after) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  after(reporter);
  benchmark::Shutdown();
  return 0;
}

// As run_benchmarks, but unless the command line sets its own repetitions each
// case runs `repetitions` times, the runs of all cases shuffled together: a
// ratio then compares runs spread over the same minutes of a shared machine,
// where cases run one after another met its busy and quiet spells apart.
inline int run_benchmarks_interleaved(int argc, char** argv, int repetitions,
                                      const std::function<void(const FigureReporter&)>& after) {
  std::vector<std::string> extra;
  bool own = false;
  for (int i = 1; i < argc; ++i) own |= std::string_view(argv[i]).starts_with("--benchmark_repetitions");
  if (!own) {
    extra.push_back("--benchmark_repetitions=" + std::to_string(repetitions));
    extra.push_back("--benchmark_enable_random_interleaving=true");
  }
  std::vector<char*> args(argv, argv + argc);
  for (auto& arg : extra) args.push_back(arg.data());
  args.push_back(nullptr);
  return run_benchmarks(static_cast<int>(args.size()) - 1, args.data(), after);
}

// 64 KiB of chat text: ASCII prose, a line break at the end of each line,
// and now and then a word with accented letters or a currency sign.
inline std::string chat_text_64k() {
  const std::string lines[] = {
      "The remote session opened on the second display and the clipboard came across fine.\n",
      "Caf\xC3\xA9 order for the team: twelve items, total \xE2\x82\xAC" "48, paid by card at the counter.\n",
      "Please restart the service after the update; the log shows \"connection reset\" twice.\n",
      "File transfer finished: 3 files, 14 folders, nothing skipped and no errors reported.\n",
  };
  std::string text;
  for (std::size_t i = 0; text.size() + lines[i % 4].size() <= 64 * 1024; ++i) text += lines[i % 4];
  return text;
}

}  // namespace bench_support
