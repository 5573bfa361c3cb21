/*
 * Keeps two lists for tests: the calls made with their arguments, and the symbols noted as default
 * answers. One mutex guards both lists, and readers get copies, so a test can inspect them while
 * other threads go on recording.
 */
#include "call_record.h"

#include <atomic>
#include <mutex>

namespace corvalis_core {
namespace {

std::atomic<bool> g_recording{false};
std::mutex g_calls_mutex;
std::vector<RecordedCall> g_calls;
std::vector<std::string> g_default_answers;

}  // namespace

namespace test {

void set_call_recording(bool on) { g_recording.store(on); }

std::vector<RecordedCall> recorded_calls() {
  std::lock_guard lock(g_calls_mutex);
  return g_calls;
}

void clear_recorded_calls() {
  std::lock_guard lock(g_calls_mutex);
  g_calls.clear();
  g_default_answers.clear();
}

std::vector<std::string> default_answers() {
  std::lock_guard lock(g_calls_mutex);
  return g_default_answers;
}

}  // namespace test

// Relaxed order is enough, since the flag publishes no other data; the lists have their mutex.
bool call_recording_on() { return g_recording.load(std::memory_order_relaxed); }

// Does not look at the flag itself, unlike `note_default_answer`; a caller that tests it first
// also saves building `args`.
void record_call(const char* symbol, nlohmann::json args) {
  std::lock_guard lock(g_calls_mutex);
  g_calls.push_back({symbol, std::move(args)});
}

void note_default_answer(const char* symbol) {
  if (!call_recording_on()) return;
  std::lock_guard lock(g_calls_mutex);
  g_default_answers.emplace_back(symbol);
}

}  // namespace corvalis_core
