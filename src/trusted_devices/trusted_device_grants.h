#pragma once
// The trusted-device grant set and its records: their JSON form (shared byte
// for byte with the user's server process, which reads and writes the same
// stored fields), record identity and validity, and the operations on a set
// (reset, prune, expiry clamp). Pure functions of their inputs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trusted_devices/trusted_device_policy.h"
#include "zev_common/result.h"

namespace trusted_devices {

using zev_common::Result;
using zev_common::Status;

struct DeviceInfo {
  int64_t time = 0;                   // creation, ms since the epoch
  std::optional<int64_t> expires_at;  // 0: never; absent: not valid
  std::string id;
  std::string name;
  std::string platform;
  bool operator==(const DeviceInfo&) const = default;
};

struct Record {
  Digest verifier{};
  DeviceInfo info;
  bool legacy = false;  // migrated from the older device list
  std::optional<Digest> origin;
  bool operator==(const Record&) const = default;
};

struct Grants {
  std::optional<Digest> scope;
  Digest generation{};
  std::vector<Record> records;
  bool operator==(const Grants&) const = default;
};

// An entry of the older device list.
struct LegacyDevice {
  std::vector<uint8_t> hwid;
  DeviceInfo info;
  bool operator==(const LegacyDevice&) const = default;
};

// A prune leaves at most this many records that were not migrated.
inline constexpr std::size_t kMaxGrantRecords = 128;
inline constexpr int64_t kMillisPerDay = 86'400'000;
// Lifetime of a migrated entry that has no expiry of its own.
inline constexpr int64_t kLegacyLifetimeMs = 90 * kMillisPerDay;

inline constexpr std::string_view kInvalidGrants = "Invalid trusted-device grants";
inline constexpr std::string_view kInvalidLegacyDevices = "Invalid legacy trusted devices";
inline constexpr std::string_view kRandomInitFailed =
    "Could not initialize secure random generation";

// SHA-256 of `origin` when present, else of `verifier`.
Digest record_id(const Record& record);
// `now` is not before `time`, and `expires_at` is present and 0 or after `now`.
bool record_is_valid(const Record& record, int64_t now);

// Compact JSON of the set, members in their fixed order.
std::string grants_to_json(const Grants& grants);
// Reads the set (objects with keys in any order, or arrays of the fields);
// fails with kInvalidGrants.
Result<Grants> grants_from_json(std::string_view text);
// Reads a JSON array of older-list entries; fails with kInvalidLegacyDevices.
Result<std::vector<LegacyDevice>> legacy_devices_from_json(std::string_view text);

// Empties the set, draws a new generation and sets the scope; on a random
// source that cannot start, kRandomInitFailed with the set untouched.
Status reset_trusted_device_grants(Grants& grants, std::optional<Digest> scope);
// Drops records invalid at `now`, orders the rest by time (stable) and drops
// the oldest non-migrated ones beyond kMaxGrantRecords. True when records went.
bool prune_trusted_device_grants(Grants& grants, int64_t now);
// Limits every expiry to `days` from `now` (0 days: never expires) without
// pruning. True when an expiry changed.
bool limit_trusted_device_expiry(Grants& grants, uint32_t days, int64_t now);
// Prunes, then limits every expiry to `days` from `now`. True when anything changed.
bool clamp_trusted_device_expiry(Grants& grants, uint32_t days, int64_t now);

// The verifier of a migrated entry; nothing when its hwid is empty.
std::optional<Digest> legacy_device_verifier(const LegacyDevice& device);

// a + b, held at the largest signed 64-bit value.
int64_t saturating_add(int64_t a, int64_t b);

}  // namespace trusted_devices
