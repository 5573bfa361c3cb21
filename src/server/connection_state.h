#pragma once
// The process-wide state of the incoming sessions that the IPC handler
// answers from: click and mouse-move times, the count of controlling
// sessions, side-switch requests and tokens, control-permission records,
// the ids of active connections and the video connections. Each value is
// made on first use and lives until the process ends.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ipc {
// Whether a side-switch check also uses the token up (ipc/payloads.h).
enum class SwitchSidesAction : std::uint8_t;
}  // namespace ipc

namespace server {

using Uuid = std::array<uint8_t, 16>;
using Clock = std::chrono::steady_clock;

std::atomic<int64_t>& CLICK_TIME();
std::atomic<int64_t>& MOUSE_MOVE_TIME();
std::atomic<std::size_t>& CONTROLLING_SESSION_COUNT();

struct SwitchSidesRequests {
  std::mutex lock;
  std::map<std::string, std::pair<Clock::time_point, Uuid>> entries;
};
SwitchSidesRequests& SWITCH_SIDES_REQUESTS();

struct SwitchSidesToken {
  Clock::time_point time;
  Uuid uuid{};
  bool used = false;
};
struct SwitchSidesTokens {
  std::mutex lock;
  std::map<std::string, SwitchSidesToken> entries;
};
SwitchSidesTokens& SWITCH_SIDES_TOKENS();

// Of a connection's control permissions only whether the peer may modify
// them remotely matters here.
enum class RemoteModify : uint8_t { Unset = 0, Refused = 1, Allowed = 2 };
struct ControlPermissionRecords {
  std::mutex lock;
  std::vector<RemoteModify> records;
};
ControlPermissionRecords& CONTROL_PERMISSION_RECORDS();

struct ActiveConnectionIds {
  std::mutex lock;
  std::vector<int32_t> ids;
};
ActiveConnectionIds& ACTIVE_CONNECTION_IDS();

// Of a video connection only whether it is flagged (not counted) matters here.
struct VideoConnections {
  std::mutex lock;
  std::vector<bool> flagged;
};
VideoConnections& VIDEO_CONNECTIONS();

// Inserts or replaces the request of `id`, stamped now.
void record_switch_sides_request(const std::string& id, const Uuid& uuid);
// Drops tokens 10 s old or older, then: whether the token of `id` holds
// exactly `uuid` and is unused. Consume marks a matching token used.
bool check_switch_sides_uuid(const Uuid& uuid, ipc::SwitchSidesAction action, const std::string& id,
                             Clock::time_point now = Clock::now());

// Any record refused: false; else any allowed: true; else nothing.
std::optional<bool> control_permissions_remote_modify();
std::vector<int32_t> active_connection_ids();
bool has_no_active_connections();
// The video connections that are not flagged.
uint64_t video_connection_count();

// Empties every value (tests).
void reset_connection_state();

}  // namespace server
