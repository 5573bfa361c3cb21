/*
 * Converts trusted-device grant sets to and from JSON and decides which records still count.
 * Parsing is driven by the field descriptions below and gives either a complete value or one fixed
 * error text. Expiry handling has two parts, a prune that rests on record_is_valid and a limit
 * that rewrites expiries, and clamping runs them in that order. Times are milliseconds supplied by
 * the caller, so apart from the random generation drawn by a reset, results follow from the
 * arguments.
 */
#include "trusted_devices/trusted_device_grants.h"

#include <sodium.h>

#include <algorithm>
#include <limits>
#include <span>

#include <boost/describe/class.hpp>

#include "zev_common/json/json_record.h"
#include "zev_common/utf8_text.h"

namespace trusted_devices {

namespace json = zev_common::json;
using json::RecordForm;

// The stored records: objects with keys in any order (unknown keys skipped,
// none given twice), or arrays of the field values in order, of which
// trailing optional ones may be left out. Written as objects, in this order.
BOOST_DESCRIBE_STRUCT(DeviceInfo, (), (time, expires_at, id, name, platform))
ZEV_JSON_RECORD(DeviceInfo, .form = RecordForm::ObjectOrArray, .optional = "expires_at")
BOOST_DESCRIBE_STRUCT(Record, (), (verifier, info, legacy, origin))
ZEV_JSON_RECORD(Record, .form = RecordForm::ObjectOrArray, .optional = "legacy origin", .omit_empty = "origin")
BOOST_DESCRIBE_STRUCT(Grants, (), (scope, generation, records))
ZEV_JSON_RECORD(Grants, .form = RecordForm::ObjectOrArray, .optional = "scope")

namespace {

// An entry of the older list, whose device fields sit at one level with the
// entry's, so only the object form exists.
struct LegacyEntry {
  std::vector<uint8_t> hwid;
  int64_t time = 0;
  // Absent is kept apart from 0: a record without an expiry is not valid, while 0 never expires.
  std::optional<int64_t> expires_at;
  std::string id;
  std::string name;
  std::string platform;
};
BOOST_DESCRIBE_STRUCT(LegacyEntry, (), (hwid, time, expires_at, id, name, platform))
ZEV_JSON_RECORD(LegacyEntry, .optional = "expires_at")

Digest sha256(std::string_view bytes) {
  Digest out;
  crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return out;
}

Digest sha256(std::span<const uint8_t> bytes) {
  Digest out;
  crypto_hash_sha256(out.data(), bytes.data(), bytes.size());
  return out;
}

}  // namespace

Digest record_id(const Record& record) {
  // While origin is set the verifier plays no part, so changing the verifier leaves the id as it
  // was.
  return sha256(std::span<const uint8_t>(record.origin ? *record.origin : record.verifier));
}

bool record_is_valid(const Record& record, int64_t now) {
  // A clock set back to before the creation time makes the record invalid too.
  if (now < record.info.time || !record.info.expires_at) return false;
  // The expiry instant itself is already too late: an expiry of 1000 holds at 999 but not at 1000.
  return *record.info.expires_at == 0 || *record.info.expires_at > now;
}

std::string grants_to_json(const Grants& grants) { return json::to_json(grants); }

Result<Grants> grants_from_json(std::string_view text) {
  if (!zev_common::is_valid_utf8(text)) return zev_common::fail(std::string(kInvalidGrants));
  auto grants = json::from_json<Grants>(text);
  if (!grants) return zev_common::fail(std::string(kInvalidGrants));
  return std::move(*grants);
}

Result<std::vector<LegacyDevice>> legacy_devices_from_json(std::string_view text) {
  const auto invalid = [] { return zev_common::fail(std::string(kInvalidLegacyDevices)); };
  if (!zev_common::is_valid_utf8(text)) return invalid();
  auto entries = json::from_json<std::vector<LegacyEntry>>(text);
  if (!entries) return invalid();
  std::vector<LegacyDevice> devices;
  devices.reserve(entries->size());
  for (auto& entry : *entries) {
    // An empty hwid is accepted here; legacy_device_verifier is what returns nothing for it.
    devices.push_back(LegacyDevice{std::move(entry.hwid),
                                   DeviceInfo{entry.time, entry.expires_at, std::move(entry.id),
                                              std::move(entry.name), std::move(entry.platform)}});
  }
  return devices;
}

Status reset_trusted_device_grants(Grants& grants, std::optional<Digest> scope) {
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return zev_common::fail(std::string(kRandomInitFailed));
  randombytes_buf(grants.generation.data(), grants.generation.size());
  grants.records.clear();
  grants.scope = scope;
  return {};
}

bool prune_trusted_device_grants(Grants& grants, int64_t now) {
  auto& records = grants.records;
  const std::size_t before = records.size();
  std::erase_if(records, [&](const Record& r) { return !record_is_valid(r, now); });
  // The removal below takes records from the front, so they must be in time order first.
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.info.time < b.info.time; });
  const auto ordinary = static_cast<std::size_t>(
      std::count_if(records.begin(), records.end(), [](const Record& r) { return !r.legacy; }));
  if (ordinary > kMaxGrantRecords) {
    // With 130 ordinary and 5 legacy records, excess is 2: the two earliest ordinary ones go and
    // 133 remain.
    std::size_t excess = ordinary - kMaxGrantRecords;
    std::erase_if(records, [&](const Record& r) {
      if (excess == 0 || r.legacy) return false;
      --excess;
      return true;
    });
  }
  // Only a change in count is reported; a mere reordering returns false.
  return records.size() != before;
}

bool limit_trusted_device_expiry(Grants& grants, uint32_t days, int64_t now) {
  bool changed = false;
  int64_t limit = 0;
  // The product cannot overflow, as the largest 32-bit day count gives about 3.7e17 ms; only the
  // addition needs saturating. A limit of 0 stands for no limit.
  if (days != 0) limit = saturating_add(now, static_cast<int64_t>(days) * kMillisPerDay);
  for (auto& record : grants.records) {
    auto& expires = record.info.expires_at;
    // Filling in an absent expiry would turn an invalid record into a valid one.
    if (!expires) continue;
    if (limit != 0) {
      // 0 means never, so it counts as beyond the limit; an earlier expiry is kept, never
      // lengthened.
      if (*expires == 0 || *expires > limit) {
        expires = limit;
        changed = true;
      }
    } else if (*expires != 0) {
      expires = 0;
      changed = true;
    }
  }
  return changed;
}

bool clamp_trusted_device_expiry(Grants& grants, uint32_t days, int64_t now) {
  // Pruning must come first: with 0 days the limit step sets a past expiry to 0, which would
  // revive an expired record. Both results are stored before the || so that a prune cannot skip
  // the limit.
  const bool pruned = prune_trusted_device_grants(grants, now);
  const bool limited = limit_trusted_device_expiry(grants, days, now);
  return pruned || limited;
}

// Hashes a JSON array of hwid, id, name and platform. The order and punctuation are part of the
// result, so changing either gives different verifiers; the times are left out.
std::optional<Digest> legacy_device_verifier(const LegacyDevice& device) {
  if (device.hwid.empty()) return std::nullopt;
  std::string text = "[";
  json::write_byte_array(text, device.hwid);
  text += ',';
  json::write_text(text, device.info.id);
  text += ',';
  json::write_text(text, device.info.name);
  text += ',';
  json::write_text(text, device.info.platform);
  text += ']';
  const Digest verifier = sha256(std::string_view(text));
  // The text spells the hardware identifier.
  sodium_memzero(text.data(), text.size());
  return verifier;
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // Addition overflows only when both signs agree, so the sign of b tells which end was passed.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

}  // namespace trusted_devices
