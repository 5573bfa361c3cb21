// Bridge calls against the probe library: a synchronous call returning a
// short text, an asynchronous round trip through the event loop, and a
// stream of 100,000 small items.
#include <QApplication>

#include <benchmark/benchmark.h>

#include "bridge/corvalis_impl.h"
#include "bridge_probe.h"
#include "engine/engine.h"

namespace {

// Members are built in declaration order, so the engine exists before create() takes it, and is
// destroyed after impl.
struct Bridge {
  engine::Engine engine{0, 0, {}};
  std::unique_ptr<ui::CorvalisImpl> impl = std::move(*ui::CorvalisImpl::create(engine));
  ui::NativeSymbol<ui::WireSyncReturn()> sync_short_text{"wire_probe_sync_short_text"};
  ui::NativeSymbol<void(int64_t, int32_t)> async_echo_int{"wire_probe_async_echo_int"};
  ui::NativeSymbol<void(int64_t, int32_t)> stream_ints{"wire_probe_stream_ints"};
};

// Built on the first call, which comes from a benchmark body and so after main has made the
// QApplication; later benchmarks reuse it. Each calls it ahead of its loop, keeping setup out of
// the timing.
Bridge& bridge() {
  static Bridge b;
  return b;
}

void BM_SyncCallShortText(benchmark::State& state) {
  auto& b = bridge();
  auto& p = b.impl->platform();
  static const ui::BridgeTaskMeta meta{"probe_sync_short_text", {}};
  for (auto _ : state) {
    auto r = p.execute_sync(p.sync_task<QString>(b.sync_short_text, meta, &ui::CorvalisImpl::_wire2api_String));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SyncCallShortText);

void BM_AsyncRoundTrip(benchmark::State& state) {
  auto& b = bridge();
  auto& p = b.impl->platform();
  static const ui::BridgeTaskMeta meta{"probe_async_echo_int", {"value"}};
  int32_t i = 0;
  for (auto _ : state) {
    bool done = false;
    // The coroutine uses the locals by reference, so the iteration must not end before done is
    // set.
    auto run = [&]() -> QCoro::Task<void> {
      auto r = co_await p.execute_normal(p.port_task<int32_t>(b.async_echo_int, meta, &ui::CorvalisImpl::_wire2api_i32, i++));
      benchmark::DoNotOptimize(r);
      done = true;
    };
    auto task = run();
    while (!done) QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_AsyncRoundTrip);

void BM_Stream100kItems(benchmark::State& state) {
  auto& b = bridge();
  auto& p = b.impl->platform();
  static const ui::BridgeTaskMeta meta{"probe_stream_ints", {"count"}};
  constexpr int32_t kItems = 100000;
  for (auto _ : state) {
    int64_t items = 0;
    bool done = false;
    auto stream = p.execute_stream(p.port_task<int32_t>(b.stream_ints, meta, &ui::CorvalisImpl::_wire2api_i32, kItems));
    // An error also sets done, otherwise a failed stream would leave the loop below spinning
    // forever.
    auto sub = stream.listen({[&](int32_t) { ++items; }, [&](const ui::BridgeError&) { done = true; }, [&] { done = true; }});
    while (!done) QCoreApplication::processEvents();
    // Inside the timed loop, so its cost is part of each iteration.
    probe_join_threads();
    // Also catches a stream that an error cut short, so no rate is reported for items that never
    // came.
    if (items != kItems) state.SkipWithError("items lost");
  }
  // Ten iterations count as 1,000,000 items, which gives a rate per item, not per stream.
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_Stream100kItems)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must precede the QApplication, which picks its platform plugin when constructed; a value
  // already set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
