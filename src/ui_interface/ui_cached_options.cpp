/*
 * Holds one process-wide copy of the option map behind a mutex; the first lookup fills it and a
 * refresh swaps in a whole new map, so one lookup sees either the old set or the new one.
 */
#include "ui_interface/ui_cached_options.h"

#include <mutex>
#include <optional>

#include "zev_common/config/options.h"

namespace ui_interface {

namespace {

struct Cache {
  std::mutex lock;
  std::optional<zev_common::config::OptionMap> options;
};

Cache& UI_CACHED_OPTIONS() {
  static Cache cache;
  return cache;
}

}  // namespace

std::string ui_cached_option(std::string_view key) {
  auto& cache = UI_CACHED_OPTIONS();
  std::lock_guard lock(cache.lock);
  if (!cache.options) cache.options = zev_common::config::get_options();
  auto found = cache.options->find(std::string(key));
  // A missing key and a key stored as empty text look alike to the caller.
  return found == cache.options->end() ? std::string() : found->second;
}

std::string ui_cached_option_owned(std::string key) { return ui_cached_option(key); }

void refresh_ui_cached_options() {
  // Read outside the cache's lock: the store takes locks of its own.
  auto fresh = zev_common::config::get_options();
  auto& cache = UI_CACHED_OPTIONS();
  std::lock_guard lock(cache.lock);
  cache.options = std::move(fresh);
}

}  // namespace ui_interface
