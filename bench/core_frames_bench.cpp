// The simulated peer's frame path as the UI drives it: for each frame notice the consumer reads
// the size, takes the raw frame and releases it at once. Figures: frames per second, the
// process's CPU time per frame and the share of one core used, at 1920x1080 and 3840x2160; once
// as fast as the peer can go (interval 0) and once paced at 60 frames per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>

#include "corvalis_core/session_frames.h"
#include "corvalis_core/test_interface.h"
#include "corvalis_core/wire_entry_points.h"
#include "test_support/temp_dir.h"
#include "process_cpu.h"

namespace {

constexpr const char* kSession = "0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9";
constexpr uint8_t kSessionBytes[16] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x40, 0x61,
                                       0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9};

std::mutex g_mutex;
std::condition_variable g_ready;
std::deque<int32_t> g_notices;

// The engine's post function: keeps the display of each frame notice, drops everything else.
bool post(int64_t, NativeValueRecord* record) {
  if (record->kind != kNativeList || record->value.as_list.length < 2) return true;
  NativeValueRecord* item = record->value.as_list.values[1];
  if (item->kind != kNativeList || item->value.as_list.length < 2) return true;
  if (item->value.as_list.values[0]->value.as_int32 != 1) return true;
  std::lock_guard lock(g_mutex);
  g_notices.push_back(item->value.as_list.values[1]->value.as_int32);
  g_ready.notify_one();
  return true;
}

wire_uint_8_list* bytes(const void* data, size_t len) {
  wire_uint_8_list* record = new_uint_8_list_0(static_cast<int32_t>(len));
  std::memcpy(record->ptr, data, len);
  return record;
}
wire_uint_8_list* session_record() { return bytes(kSessionBytes, sizeof kSessionBytes); }
wire_uint_8_list* text(const std::string& value) { return bytes(value.data(), value.size()); }

using bench_support::process_cpu_seconds;

// Waits for the next frame notice, then reads the frame and releases it at once, as the UI does.
bool consume_frame() {
  int32_t display;
  {
    std::unique_lock lock(g_mutex);
    g_ready.wait(lock, [] { return !g_notices.empty(); });
    display = g_notices.front();
    g_notices.pop_front();
  }
  free_WireSyncReturn(wire_session_get_rgba_size(session_record(), static_cast<uintptr_t>(display)));
  const uint8_t* pixels = session_get_rgba(kSession, display);
  benchmark::DoNotOptimize(pixels);
  free_WireSyncReturn(wire_session_next_rgba(session_record(), static_cast<uintptr_t>(display)));
  return pixels != nullptr;
}


void BM_SimulatedPeerFrames(benchmark::State& state) {
  static const test_support::TempHome home("amberlyn-core-bench");
  store_ui_post_cobject(&post);
  auto& settings = corvalis_core::test::simulated_peer_settings();
  settings.width = static_cast<int32_t>(state.range(0));
  settings.height = static_cast<int32_t>(state.range(1));
  settings.frame_interval = std::chrono::microseconds(state.range(2));
  {
    std::lock_guard lock(g_mutex);
    g_notices.clear();
  }
  free_WireSyncReturn(wire_session_add_sync(session_record(), text("123456789"), false, false, false, false, false,
                                            text(""), false, text(""), false, nullptr, text("")));
  wire_session_start(1, session_record(), text("123456789"));

  // The first frame follows the connection and the first full picture: not part of the steady path.
  consume_frame();
  auto wall_start = std::chrono::steady_clock::now();
  double cpu_start = process_cpu_seconds();
  uint64_t frames_read = 0;
  for (auto _ : state) frames_read += consume_frame() ? 1 : 0;
  double cpu = process_cpu_seconds() - cpu_start;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  corvalis_core::test::reset();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cpu_ms_per_frame"] = cpu * 1e3 / static_cast<double>(state.iterations());
  state.counters["cores_used"] = cpu / wall;
  state.counters["frames_read"] = static_cast<double>(frames_read);
  corvalis_core::test::simulated_peer_settings() = {};
}

BENCHMARK(BM_SimulatedPeerFrames)
    ->ArgNames({"width", "height", "interval_us"})
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 0})
    ->Args({1920, 1080, 16666})
    ->Args({3840, 2160, 16666})
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
