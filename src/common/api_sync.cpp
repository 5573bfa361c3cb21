/*
 * Keeps one process-wide flag, false until it is set, and guards each read and write with the same
 * mutex.
 */
#include "common/api_sync.h"

#include <mutex>

namespace common {

namespace {
std::mutex& flag_lock() {
  static std::mutex lock;
  return lock;
}
bool& flag() {
  static bool value = false;
  return value;
}
}  // namespace

bool api_sync_flag() {
  std::lock_guard lock(flag_lock());
  return flag();
}

void set_api_sync_flag(bool value) {
  std::lock_guard lock(flag_lock());
  flag() = value;
}

}  // namespace common
