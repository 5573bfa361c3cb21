/*
 * Answers questions about incoming sessions from process-wide values, each a function-local
 * static. The plain numbers are atomics, while each collection sits beside its own mutex, which
 * the functions here hold for the whole of a read or change. No function holds two of these locks
 * at once, so there is no lock order to keep. Code that reaches a collection through its accessor
 * has to take the lock itself.
 */
#include "server/connection_state.h"

#include <algorithm>

#include "ipc/payloads.h"

namespace server {

std::atomic<int64_t>& CLICK_TIME() {
  static std::atomic<int64_t> value{0};
  return value;
}

std::atomic<int64_t>& MOUSE_MOVE_TIME() {
  static std::atomic<int64_t> value{0};
  return value;
}

std::atomic<std::size_t>& CONTROLLING_SESSION_COUNT() {
  static std::atomic<std::size_t> value{0};
  return value;
}

SwitchSidesRequests& SWITCH_SIDES_REQUESTS() {
  static SwitchSidesRequests value;
  return value;
}

SwitchSidesTokens& SWITCH_SIDES_TOKENS() {
  static SwitchSidesTokens value;
  return value;
}

ControlPermissionRecords& CONTROL_PERMISSION_RECORDS() {
  static ControlPermissionRecords value;
  return value;
}

ActiveConnectionIds& ACTIVE_CONNECTION_IDS() {
  static ActiveConnectionIds value;
  return value;
}

VideoConnections& VIDEO_CONNECTIONS() {
  static VideoConnections value;
  return value;
}

void record_switch_sides_request(const std::string& id, const Uuid& uuid) {
  auto& requests = SWITCH_SIDES_REQUESTS();
  std::lock_guard lock(requests.lock);
  requests.entries[id] = {Clock::now(), uuid};
}

bool check_switch_sides_uuid(const Uuid& uuid, ipc::SwitchSidesAction action, const std::string& id,
                             Clock::time_point now) {
  auto& tokens = SWITCH_SIDES_TOKENS();
  // Expiry, match and marking share one lock, so of two concurrent Consume calls for the same
  // token only one returns true.
  std::lock_guard lock(tokens.lock);
  // Whole seconds of age; a token stamped after `now` stays.
  std::erase_if(tokens.entries, [&](const auto& entry) {
    const auto stamped = entry.second.time;
    // The cast drops the fraction: an age of 9.9 s counts as 9 and stays, 10.0 s counts as 10 and
    // goes. Tokens of every id are swept, not just the one asked for.
    return stamped <= now &&
           std::chrono::duration_cast<std::chrono::seconds>(now - stamped).count() >= 10;
  });
  auto found = tokens.entries.find(id);
  const bool valid = found != tokens.entries.end() && found->second.uuid == uuid && !found->second.used;
  // The result was computed before this mark, so the consuming call still returns true and the
  // next one false.
  if (valid && action == ipc::SwitchSidesAction::Consume) found->second.used = true;
  return valid;
}

std::optional<bool> control_permissions_remote_modify() {
  auto& records = CONTROL_PERMISSION_RECORDS();
  std::lock_guard lock(records.lock);
  // One refusal outweighs any number of allowances, so it is looked for first: {Allowed, Refused}
  // gives false, while {Unset} or an empty list gives nullopt.
  if (std::ranges::find(records.records, RemoteModify::Refused) != records.records.end()) return false;
  if (std::ranges::find(records.records, RemoteModify::Allowed) != records.records.end()) return true;
  return std::nullopt;
}

std::vector<int32_t> active_connection_ids() {
  auto& active = ACTIVE_CONNECTION_IDS();
  std::lock_guard lock(active.lock);
  return active.ids;
}

bool has_no_active_connections() {
  // The list's lock is already released when the count is read, so the two halves may describe
  // slightly different moments.
  return active_connection_ids().empty() &&
         CONTROLLING_SESSION_COUNT().load(std::memory_order_acquire) == 0;
}

uint64_t video_connection_count() {
  auto& video = VIDEO_CONNECTIONS();
  std::lock_guard lock(video.lock);
  // Counts the false entries: {false, true, false} gives 2.
  return static_cast<uint64_t>(std::ranges::count(video.flagged, false));
}

void reset_connection_state() {
  CLICK_TIME() = 0;
  MOUSE_MOVE_TIME() = 0;
  CONTROLLING_SESSION_COUNT() = 0;
  {
    std::lock_guard lock(SWITCH_SIDES_REQUESTS().lock);
    SWITCH_SIDES_REQUESTS().entries.clear();
  }
  {
    std::lock_guard lock(SWITCH_SIDES_TOKENS().lock);
    SWITCH_SIDES_TOKENS().entries.clear();
  }
  {
    std::lock_guard lock(CONTROL_PERMISSION_RECORDS().lock);
    CONTROL_PERMISSION_RECORDS().records.clear();
  }
  {
    std::lock_guard lock(ACTIVE_CONNECTION_IDS().lock);
    ACTIVE_CONNECTION_IDS().ids.clear();
  }
  std::lock_guard lock(VIDEO_CONNECTIONS().lock);
  VIDEO_CONNECTIONS().flagged.clear();
}

}  // namespace server
