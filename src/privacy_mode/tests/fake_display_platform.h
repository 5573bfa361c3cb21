/*
 * Test double for the display layer, split into shared state and thin adapters over it.
 * FakeDisplays holds the state behind one mutex; FakeDisplayPlatform and the FakeTap it hands out
 * translate interface calls into reads and writes of that state, and the test holds the same
 * object to set up failures and look at results. Events travel the other way: reconfigure and
 * tap_passes copy the stored callback under the lock and call it after letting go. The queue must
 * be set before the clock is first read.
 */
#pragma once
// An in-process display system the tests drive: displays with UUIDs and gamma
// tables that can be told to fail, the registered reconfiguration callback,
// the installed tap, a clock tied to the manual main queue, and the log.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/macos/testing/manual_main_queue.h"
#include "privacy_mode/display_platform.h"

namespace privacy_mode::testing {

struct FakeDisplay {
  std::string uuid;
  std::uint32_t capacity = 4;
  GammaTables gamma;  // what the display shows now
  bool read_fails = false;
  std::int32_t set_error = 0;  // returned by every set
};

// Builds a rising ramp: n = 4 gives red 0, 1/3, 2/3, 1, with green at 0.9 and blue at 0.8 of that,
// so swapped channels compare unequal. n = 1 takes the 1.0 branch to avoid dividing by zero, and n
// = 0 gives empty tables.
inline GammaTables normal_gamma(std::uint32_t n = 4) {
  GammaTables tables;
  for (std::uint32_t i = 0; i < n; ++i) {
    const float v = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 1.0f;
    tables.red.push_back(v);
    tables.green.push_back(v * 0.9f);
    tables.blue.push_back(v * 0.8f);
  }
  return tables;
}

// An empty table is not black, so a display added with capacity 0 reports false here.
inline bool is_black(const GammaTables& tables) {
  for (const auto* channel : {&tables.red, &tables.green, &tables.blue}) {
    for (float v : *channel) {
      if (v != 0.0f) return false;
    }
  }
  return !tables.red.empty();
}

struct FakeDisplays {
  // Not recursive: a test that holds it must not call the helpers below or the module, which would
  // lock it again.
  std::mutex lock;
  // Ordered by id, so online_displays lists lower ids first.
  std::map<DisplayId, FakeDisplay> displays;  // the online ones
  bool list_fails = false;
  bool tap_fails = false;
  ReconfigurationCallback callback;
  int callbacks_registered = 0;
  int callbacks_removed = 0;
  TapCallback tap_callback;
  std::uint64_t tap_mask = 0;
  bool tap_exists = false;
  bool tap_enabled = false;
  bool tap_in_run_loop = false;
  int color_sync_restores = 0;
  int gamma_sets = 0;
  std::vector<std::string> log;
  std::shared_ptr<platform::macos::testing::ManualMainQueue> queue;
  double clock_origin_seconds = 800000000.0;

  // An id already present is replaced whole, which also clears its failure settings. No callback
  // fires; a test announces the display itself through reconfigure.
  void add(DisplayId id, std::string uuid, std::uint32_t capacity = 4) {
    std::lock_guard guard(lock);
    displays[id] = FakeDisplay{std::move(uuid), capacity, normal_gamma(capacity)};
  }
  // Throws std::out_of_range when the display is not online.
  GammaTables gamma(DisplayId id) {
    std::lock_guard guard(lock);
    return displays.at(id).gamma;
  }
  std::vector<std::string> logged() {
    std::lock_guard guard(lock);
    return log;
  }
  // Counts matching lines, not occurrences, so a shared prefix counts the lines of several
  // messages together. It works on the copy from logged(), so the lock is not held during the
  // search.
  int count_logged(const std::string& fragment) {
    int n = 0;
    for (const auto& line : logged()) n += line.find(fragment) != std::string::npos;
    return n;
  }
  // Delivers a reconfiguration as the display system would, on this thread.
  void reconfigure(DisplayId id, std::uint32_t flags) {
    ReconfigurationCallback cb;
    {
      std::lock_guard guard(lock);
      cb = callback;
    }
    // Called without the lock because the module's handler comes back into the platform, for
    // example to log or set gamma, and would deadlock on it.
    if (cb) cb(id, flags);
  }
  // An event through the tap; true when it passes.
  bool tap_passes(std::uint32_t type, TapEvent event) {
    // Neither the mask nor the enabled flag is consulted, so a test can send the disabled notices
    // to a tap that is off. With no callback stored, the event passes.
    TapCallback cb;
    {
      std::lock_guard guard(lock);
      cb = tap_callback;
    }
    return !cb || cb(type, event).has_value();
  }
};

class FakeTap final : public EventTap {
 public:
  explicit FakeTap(std::shared_ptr<FakeDisplays> state) : state_(std::move(state)) {}
  // The enabled and run loop flags keep their last values; only existence and the callback are
  // cleared.
  ~FakeTap() override {
    std::lock_guard guard(state_->lock);
    state_->tap_exists = false;
    state_->tap_callback = nullptr;
  }
  void set_enabled(bool enabled) override {
    std::lock_guard guard(state_->lock);
    state_->tap_enabled = enabled;
  }
  void add_to_main_run_loop() override {
    std::lock_guard guard(state_->lock);
    state_->tap_in_run_loop = true;
  }
  void remove_from_main_run_loop() override {
    std::lock_guard guard(state_->lock);
    state_->tap_in_run_loop = false;
  }

 private:
  std::shared_ptr<FakeDisplays> state_;
};

class FakeDisplayPlatform final : public DisplayPlatform {
 public:
  explicit FakeDisplayPlatform(std::shared_ptr<FakeDisplays> state) : state_(std::move(state)) {}

  std::optional<std::vector<DisplayId>> online_displays() override {
    std::lock_guard guard(state_->lock);
    // A failed listing is nullopt, distinct from the empty list that means no display is online.
    if (state_->list_fails) return std::nullopt;
    std::vector<DisplayId> ids;
    for (const auto& [id, display] : state_->displays) ids.push_back(id);
    return ids;
  }
  std::string display_uuid(DisplayId display) override {
    std::lock_guard guard(state_->lock);
    auto it = state_->displays.find(display);
    return it == state_->displays.end() ? std::string() : it->second.uuid;
  }
  std::uint32_t gamma_capacity(DisplayId display) override {
    std::lock_guard guard(state_->lock);
    auto it = state_->displays.find(display);
    return it == state_->displays.end() ? 0 : it->second.capacity;
  }
  // The requested capacity is ignored and the whole stored table comes back.
  std::optional<GammaTables> read_gamma(DisplayId display, std::uint32_t) override {
    std::lock_guard guard(state_->lock);
    auto it = state_->displays.find(display);
    if (it == state_->displays.end() || it->second.read_fails) return std::nullopt;
    return it->second.gamma;
  }
  std::int32_t set_gamma(DisplayId display, const GammaTables& tables) override {
    std::lock_guard guard(state_->lock);
    // Counted before the outcome is known, so refused sets count too. On an error the table shown
    // stays as it was.
    ++state_->gamma_sets;
    auto it = state_->displays.find(display);
    if (it == state_->displays.end()) return 1001;
    if (it->second.set_error != 0) return it->second.set_error;
    it->second.gamma = tables;
    return 0;
  }
  void restore_color_sync_settings() override {
    std::lock_guard guard(state_->lock);
    // Only counted; the gamma tables are left alone, so a test can tell this call from a real
    // table restore.
    ++state_->color_sync_restores;
  }
  void register_reconfiguration_callback(ReconfigurationCallback callback) override {
    std::lock_guard guard(state_->lock);
    state_->callback = std::move(callback);
    ++state_->callbacks_registered;
  }
  void remove_reconfiguration_callback() override {
    std::lock_guard guard(state_->lock);
    state_->callback = nullptr;
    ++state_->callbacks_removed;
  }
  std::unique_ptr<EventTap> create_event_tap(std::uint64_t mask, TapCallback callback) override {
    std::lock_guard guard(state_->lock);
    if (state_->tap_fails) return nullptr;
    state_->tap_mask = mask;
    state_->tap_callback = std::move(callback);
    state_->tap_exists = true;
    // The new tap is neither enabled nor put in the run loop here. FakeTap's constructor takes no
    // lock, so building it under the guard cannot deadlock.
    return std::make_unique<FakeTap>(state_);
  }
  double absolute_time() override {
    // Queue time divided by 1000 and added to the origin: a count of 1200 gives 800000001.2. Time
    // therefore moves only with the manual queue.
    return state_->clock_origin_seconds + static_cast<double>(state_->queue->now().count()) / 1000.0;
  }
  void log(const std::string& line) override {
    std::lock_guard guard(state_->lock);
    state_->log.push_back(line);
  }

 private:
  std::shared_ptr<FakeDisplays> state_;
};

}  // namespace privacy_mode::testing
