// The job list of a file-transfer session under 1,000 progress reports a second: the reports the
// job controller takes, the list notices its listeners get, and notices per 60 Hz frame (the
// target is at most one).
#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <nlohmann/json.hpp>

#include "models/job_controller.h"
#include "ui_bench_support.h"

namespace {

int g_argc = 1;
char g_name[] = "bench_job_progress";
char* g_argv[] = {g_name, nullptr};

void BM_ProgressReports(benchmark::State& state) {
  static bench_support::OffscreenUi ui(g_argc, g_argv);
  ui::JobController jobs(ui.ctx(), [] { return QUuid::createUuid(); }, [] { return nullptr; });
  const int id = jobs.addTransferJob(ui::Entry{.entryType = 4, .name = "f", .path = "/f", .size = 1 << 30,
                                               .modifiedTime = 0},
                                     false);
  uint64_t notices = 0;
  QObject::connect(&jobs, &ui::JobController::jobTableChanged, [&] { ++notices; });
  const int perSecond = static_cast<int>(state.range(0));
  uint64_t reports = 0;
  double seconds = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    // One second of reports, each at its due time.
    for (int i = 0; i < perSecond; ++i) {
      while (clock.nsecsElapsed() < static_cast<qint64>(i) * 1'000'000'000 / perSecond) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      }
      jobs.tryUpdateJobProgress(nlohmann::json{{"id", std::to_string(id)},
                                               {"file_num", "0"},
                                               {"speed", "1000000"},
                                               {"finished_size", std::to_string(++reports * 1000)}});
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    seconds += static_cast<double>(clock.nsecsElapsed()) / 1e9;
  }
  state.counters["reports_per_s"] = static_cast<double>(reports) / seconds;
  state.counters["notices_per_s"] = static_cast<double>(notices) / seconds;
  state.counters["notices_per_frame"] = static_cast<double>(notices) / (seconds * 60.0);
}

BENCHMARK(BM_ProgressReports)->Arg(1000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
