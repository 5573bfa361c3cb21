// The simulated peer's download of a tree out of its sandbox, driven through the core's entry
// points as the UI drives them, beside std::filesystem::copy of the same tree in the same run.
// Figures: bytes per second of each and their ratio (the core's copy over the library's; the
// target is at least 0.8). Arguments: number of small files, size of each, number of large files
// and their size in MiB.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "corvalis_core/test_interface.h"
#include "corvalis_core/wire_entry_points.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPeer = "bench-files";
constexpr uint8_t kSessionBytes[16] = {0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x40, 0x71,
                                       0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9};

std::mutex g_mutex;
std::condition_variable g_wake;
std::set<int32_t> g_ended;  // jobs the core reported done or failed

// The engine's post function: notes each job's end from the session's event texts.
bool post(int64_t, NativeValueRecord* record) {
  if (record->kind != kNativeList || record->value.as_list.length < 2) return true;
  NativeValueRecord* item = record->value.as_list.values[1];
  if (item->kind != kNativeList || item->value.as_list.length < 2) return true;
  NativeValueRecord* text = item->value.as_list.values[1];
  if (item->value.as_list.values[0]->value.as_int32 != 0 || text->kind != kNativeText) return true;
  auto event = nlohmann::json::parse(text->value.as_text, nullptr, false);
  if (!event.is_object()) return true;
  const std::string name = event.value("name", "");
  if (name != "job_done" && name != "job_error") return true;
  std::lock_guard lock(g_mutex);
  g_ended.insert(std::stoi(event.value("id", "0")));
  g_wake.notify_all();
  return true;
}

wire_uint_8_list* bytes(const void* data, size_t len) {
  wire_uint_8_list* record = new_uint_8_list_0(static_cast<int32_t>(len));
  std::memcpy(record->ptr, data, len);
  return record;
}
wire_uint_8_list* session_record() { return bytes(kSessionBytes, sizeof kSessionBytes); }
wire_uint_8_list* text(const std::string& value) { return bytes(value.data(), value.size()); }

void write_tree(const fs::path& root, int64_t small, int64_t small_bytes, int64_t large, int64_t large_mib) {
  const std::string chunk(static_cast<size_t>(small_bytes), 'x');
  for (int64_t i = 0; i < small; ++i) {
    const fs::path dir = root / ("d" + std::to_string(i / 100));
    fs::create_directories(dir);
    std::ofstream(dir / ("f" + std::to_string(i))) << chunk;
  }
  const std::string mib(1 << 20, 'y');
  for (int64_t i = 0; i < large; ++i) {
    std::ofstream out(root / ("large" + std::to_string(i)), std::ios::binary);
    for (int64_t m = 0; m < large_mib; ++m) out << mib;
  }
}

void BM_DownloadOutOfSandbox(benchmark::State& state) {
  static const test_support::TempHome home("amberlyn-files-bench");
  store_ui_post_cobject(&post);
  const fs::path sandbox = corvalis_core::test::file_sandbox(kPeer);
  const fs::path source = sandbox / "tree";
  fs::remove_all(source);
  write_tree(source, state.range(0), state.range(1), state.range(2), state.range(3));
  uint64_t tree_bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(source)) {
    if (e.is_regular_file()) tree_bytes += e.file_size();
  }
  free_WireSyncReturn(wire_session_add_sync(session_record(), text(kPeer), true, false, false, false, false, text(""),
                                            false, text(""), false, nullptr, text("")));
  wire_session_start(1, session_record(), text(kPeer));

  double core_seconds = 0, library_seconds = 0;
  int32_t id = 1000;
  for (auto _ : state) {
    const fs::path by_core = home.path() / "by_core";
    const fs::path by_library = home.path() / "by_library";
    fs::remove_all(by_core);
    fs::remove_all(by_library);
    const auto core_start = std::chrono::steady_clock::now();
    wire_session_send_files(2, session_record(), ++id, text(source.string()), text(by_core.string()), 0, true, true,
                            true);
    {
      std::unique_lock lock(g_mutex);
      g_wake.wait(lock, [&] { return g_ended.contains(id); });
    }
    core_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - core_start).count();
    const auto library_start = std::chrono::steady_clock::now();
    fs::copy(source, by_library, fs::copy_options::recursive);
    library_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - library_start).count();
  }
  corvalis_core::test::reset();
  const double n = static_cast<double>(state.iterations());
  state.counters["core_MBps"] = static_cast<double>(tree_bytes) * n / core_seconds / 1e6;
  state.counters["library_MBps"] = static_cast<double>(tree_bytes) * n / library_seconds / 1e6;
  state.counters["ratio"] = library_seconds / core_seconds;
  fs::remove_all(source);
}

BENCHMARK(BM_DownloadOutOfSandbox)
    ->ArgNames({"small_files", "small_bytes", "large_files", "large_mib"})
    ->Args({10000, 2048, 0, 0})
    ->Args({0, 0, 2, 500})
    ->Args({10000, 2048, 2, 500})
    ->UseRealTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
