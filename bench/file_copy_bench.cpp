// The simulated peer's downloads out of its sandbox, driven through the core's entry points as the
// file-transfer window drives them, each beside its baseline in the same run:
// - one large file beside `cp` of the same file, at 256 MiB, 1 GiB and 4 GiB, once timed until
//   the copy is in the page cache and once until it is on disk (fsync of the copy, for both);
//   the source is in the page cache. Figures: the cost per MiB of each, so that a path whose
//   cost grows with the size shows, and the ratio `cp`'s time over the core's (target: 0.9).
// - a tree of small files beside std::filesystem::copy of it, at three counts (target: 0.8).
// Each copy is removed as soon as it is timed: at most the source and one copy exist at once.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvalis_core/test_interface.h"
#include "corvalis_core/wire_entry_points.h"
#include "test_support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPeer = "bench-files";
constexpr uint8_t kSessionBytes[16] = {0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x40, 0x71,
                                       0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9};

std::mutex g_mutex;
std::condition_variable g_wake;
// The jobs the core reported done or failed, with the event's name.
std::map<int32_t, std::string> g_ended;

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
  g_ended[std::stoi(event.value("id", "0"))] = name;
  g_wake.notify_all();
  return true;
}

wire_uint_8_list* bytes(const void* data, size_t len) {
  wire_uint_8_list* record = new_uint_8_list_0(static_cast<int32_t>(len));
  std::memcpy(record->ptr, data, len);
  return record;
}
wire_uint_8_list* session_record() {
  return bytes(kSessionBytes, sizeof kSessionBytes);
}
wire_uint_8_list* text(const std::string& value) {
  return bytes(value.data(), value.size());
}

const test_support::TempHome& home() {
  static const test_support::TempHome home("amberlyn-files-bench");
  return home;
}

// A session to the simulated peer, as the file-transfer window opens it; the peer's sandbox.
fs::path open_session() {
  (void)home();
  store_ui_post_cobject(&post);
  const fs::path sandbox = corvalis_core::test::file_sandbox(kPeer);
  free_WireSyncReturn(wire_session_add_sync(session_record(), text(kPeer), true, false, false,
                                            false, false, text(""), false, text(""), false, nullptr,
                                            text("")));
  wire_session_start(1, session_record(), text(kPeer));
  return sandbox;
}

// Seconds from asking the core for the download of `source` to `to` until it reports the end.
double core_download(const fs::path& source, const fs::path& to) {
  static int32_t id = 1000;
  const int32_t job = ++id;
  const auto start = Clock::now();
  wire_session_send_files(2, session_record(), job, text(source.string()), text(to.string()), 0,
                          true, true, true);
  std::unique_lock lock(g_mutex);
  g_wake.wait(lock, [&] { return g_ended.contains(job); });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (g_ended[job] != "job_done") throw std::runtime_error("the core's download failed");
  return seconds;
}

// Seconds that `cp source to` takes, as a child process.
double cp_copy(const fs::path& source, const fs::path& to) {
  std::string from = source.string(), into = to.string();
  char cp[] = "cp";
  char* argv[] = {cp, from.data(), into.data(), nullptr};
  const auto start = Clock::now();
  pid_t child = 0;
  if (::posix_spawnp(&child, "cp", nullptr, nullptr, argv, environ) != 0)
    throw std::runtime_error("no cp");
  int status = 0;
  ::waitpid(child, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("cp failed");
  return seconds;
}

// Seconds until what was written to `file` is on disk.
double flush(const fs::path& file) {
  const auto start = Clock::now();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) throw std::runtime_error("fsync failed");
  ::close(fd);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes the file system's dirty pages out and reads `file` once, so that a copy neither pays for
// the write-back of the one before it nor reads its source from the disk.
void settle(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string());
  ::syncfs(fd);
  std::vector<char> buffer(1 << 20);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
}

void write_file(const fs::path& path, int64_t mib) {
  std::vector<char> chunk(1 << 20);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131) >> 7);
  std::ofstream out(path, std::ios::binary);
  for (int64_t m = 0; m < mib; ++m) {
    chunk[0] = static_cast<char>(m);
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The cost per MiB of each size, for the closing lines.
struct CostPerMib {
  double core_us = 0, cp_us = 0;
};
std::map<bool, std::map<int64_t, CostPerMib>> g_costs;  // by "to disk", then by MiB

void BM_OneFileBesideCp(benchmark::State& state) {
  const int64_t mib = state.range(0);
  const bool to_disk = state.range(1) != 0;
  const fs::path source = open_session() / "large.bin";
  write_file(source, mib);
  const fs::path by_core = home().path() / "by_core.bin";
  const fs::path by_cp = home().path() / "by_cp.bin";
  // The first copy after the source was written finds the memory full of it and pays for
  // making room: one copy that is not timed.
  settle(source);
  cp_copy(source, by_cp);
  fs::remove(by_cp);
  double core_seconds = 0, cp_seconds = 0;
  int64_t round = 0;
  for (auto _ : state) {
    // Alternately first, so that neither always runs on a machine the other has just warmed.
    for (int turn = 0; turn < 2; ++turn) {
      const bool core = (turn == 0) == (round % 2 == 0);
      const fs::path& to = core ? by_core : by_cp;
      settle(source);
      double seconds = core ? core_download(source, to) : cp_copy(source, to);
      if (to_disk) seconds += flush(to);
      (core ? core_seconds : cp_seconds) += seconds;
      fs::remove(to);
    }
    ++round;
  }
  fs::remove(source);
  corvalis_core::test::reset();
  const double n = static_cast<double>(state.iterations());
  const double total_mib = static_cast<double>(mib) * n;
  state.counters["core_us_per_MiB"] = core_seconds / total_mib * 1e6;
  state.counters["cp_us_per_MiB"] = cp_seconds / total_mib * 1e6;
  state.counters["core_MBps"] = total_mib * 1048576.0 / core_seconds / 1e6;
  state.counters["ratio"] = cp_seconds / core_seconds;
  g_costs[to_disk][mib] = {core_seconds / total_mib * 1e6, cp_seconds / total_mib * 1e6};
}

BENCHMARK(BM_OneFileBesideCp)
    ->ArgNames({"mib", "to_disk"})
    ->ArgsProduct({{256, 1024, 4096}, {0, 1}})
    ->UseRealTime()
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

void write_tree(const fs::path& root, int64_t files, int64_t file_bytes) {
  const std::string chunk(static_cast<size_t>(file_bytes), 'x');
  for (int64_t i = 0; i < files; ++i) {
    const fs::path dir = root / std::to_string(i / 100);
    fs::create_directories(dir);
    std::ofstream(dir / std::to_string(i)) << chunk;
  }
}

void BM_TreeBesideLibraryCopy(benchmark::State& state) {
  const fs::path source = open_session() / "tree";
  fs::remove_all(source);
  write_tree(source, state.range(0), state.range(1));
  const uint64_t tree_bytes = static_cast<uint64_t>(state.range(0) * state.range(1));
  double core_seconds = 0, library_seconds = 0;
  for (auto _ : state) {
    const fs::path by_core = home().path() / "by_core";
    const fs::path by_library = home().path() / "by_library";
    core_seconds += core_download(source, by_core);
    const auto library_start = Clock::now();
    fs::copy(source, by_library, fs::copy_options::recursive);
    library_seconds += std::chrono::duration<double>(Clock::now() - library_start).count();
    fs::remove_all(by_core);
    fs::remove_all(by_library);
  }
  corvalis_core::test::reset();
  const double n = static_cast<double>(state.iterations());
  state.counters["core_us_per_file"] = core_seconds / n / static_cast<double>(state.range(0)) * 1e6;
  state.counters["core_MBps"] = static_cast<double>(tree_bytes) * n / core_seconds / 1e6;
  state.counters["library_MBps"] = static_cast<double>(tree_bytes) * n / library_seconds / 1e6;
  state.counters["ratio"] = library_seconds / core_seconds;
  fs::remove_all(source);
}

BENCHMARK(BM_TreeBesideLibraryCopy)
    ->ArgNames({"small_files", "small_bytes"})
    ->Args({1000, 2048})
    ->Args({3000, 2048})
    ->Args({10000, 2048})
    ->UseRealTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // How the cost per MiB grows from the smallest size to the largest: 1.0 is linear.
  for (const auto& [to_disk, sizes] : g_costs) {
    if (sizes.size() < 2) continue;
    const auto& [small_mib, small] = *sizes.begin();
    const auto& [large_mib, large] = *sizes.rbegin();
    std::printf("%s: cost per MiB at %lld MiB over that at %lld MiB: core %.2f, cp %.2f\n",
                to_disk ? "to disk" : "in the page cache", static_cast<long long>(large_mib),
                static_cast<long long>(small_mib), large.core_us / small.core_us,
                large.cp_us / small.cp_us);
  }
  return 0;
}
