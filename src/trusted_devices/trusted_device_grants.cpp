#include "trusted_devices/trusted_device_grants.h"

#include <sodium.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <span>

#include "zev_common/json/json_reader.h"
#include "zev_common/json/json_writer.h"
#include "zev_common/utf8_text.h"

namespace trusted_devices {

namespace json = zev_common::json;
using json::JsonReader;
using json::TokenKind;

namespace {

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

// ---- reading ------------------------------------------------------------------
// The readers answer only whether the value fits; every failure becomes one
// error text of the caller's.

bool read_token(JsonReader& r, TokenKind kind) {
  auto token = r.next();
  return token && token->kind == kind;
}

bool peek_is(JsonReader& r, TokenKind kind) {
  auto token = r.peek();
  return token && (*token)->kind == kind;
}

bool read_string(JsonReader& r, std::string& out) {
  auto token = r.next();
  if (!token || token->kind != TokenKind::String || token->lone_surrogate) return false;
  out.assign(token->text);
  return true;
}

bool read_bool(JsonReader& r, bool& out) {
  auto token = r.next();
  if (!token || (token->kind != TokenKind::True && token->kind != TokenKind::False)) return false;
  out = token->kind == TokenKind::True;
  return true;
}

bool read_i64(JsonReader& r, int64_t& out) {
  auto token = r.next();
  if (!token || token->kind != TokenKind::Number || !token->integer || token->big) return false;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (token->negative) {
    if (token->magnitude > kMax + 1) return false;
    out = token->magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min()
                                       : -static_cast<int64_t>(token->magnitude);
  } else {
    if (token->magnitude > kMax) return false;
    out = static_cast<int64_t>(token->magnitude);
  }
  return true;
}

bool read_byte(JsonReader& r, uint8_t& out) {
  auto token = r.next();
  if (!token || token->kind != TokenKind::Number || !token->integer || token->negative ||
      token->big || token->magnitude > 255) {
    return false;
  }
  out = static_cast<uint8_t>(token->magnitude);
  return true;
}

bool read_bytes(JsonReader& r, std::vector<uint8_t>& out) {
  if (!read_token(r, TokenKind::ArrayBegin)) return false;
  out.clear();
  while (!peek_is(r, TokenKind::ArrayEnd)) {
    uint8_t byte = 0;
    if (!read_byte(r, byte)) return false;
    out.push_back(byte);
  }
  return read_token(r, TokenKind::ArrayEnd);
}

bool read_digest(JsonReader& r, Digest& out) {
  std::vector<uint8_t> bytes;
  if (!read_bytes(r, bytes) || bytes.size() != out.size()) return false;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return true;
}

// null reads as absent.
template <class T, class Read>
bool read_optional(JsonReader& r, std::optional<T>& out, Read read) {
  if (peek_is(r, TokenKind::Null)) {
    (void)r.next();
    out.reset();
    return true;
  }
  T value{};
  if (!read(r, value)) return false;
  out = std::move(value);
  return true;
}

struct Field {
  std::string_view name;
  bool required;
  std::function<bool(JsonReader&)> read;
};

// An object whose keys may come in any order (unknown keys are skipped, a
// repeated key fails, a required key must be there), or, when `array_form`,
// also an array of the field values in order, of which the trailing ones that
// are not required may be left out.
bool read_fields(JsonReader& r, std::span<const Field> fields, bool array_form) {
  auto first = r.next();
  if (!first) return false;
  if (first->kind == TokenKind::ArrayBegin && array_form) {
    std::size_t i = 0;
    for (; i < fields.size() && !peek_is(r, TokenKind::ArrayEnd); ++i) {
      if (!fields[i].read(r)) return false;
    }
    for (; i < fields.size(); ++i) {
      if (fields[i].required) return false;
    }
    return read_token(r, TokenKind::ArrayEnd);
  }
  if (first->kind != TokenKind::ObjectBegin) return false;
  std::vector<bool> seen(fields.size(), false);
  while (true) {
    auto key = r.next();
    if (!key) return false;
    if (key->kind == TokenKind::ObjectEnd) break;
    if (key->kind != TokenKind::Key) return false;
    const auto field = std::find_if(fields.begin(), fields.end(),
                                    [&](const Field& f) { return f.name == key->text; });
    if (field == fields.end()) {
      if (!r.skip_value()) return false;
      continue;
    }
    const auto index = static_cast<std::size_t>(field - fields.begin());
    if (seen[index]) return false;
    seen[index] = true;
    if (!field->read(r)) return false;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) return false;
  }
  return true;
}

bool read_device_info(JsonReader& r, DeviceInfo& out) {
  const Field fields[] = {
      {"time", true, [&](JsonReader& x) { return read_i64(x, out.time); }},
      {"expires_at", false,
       [&](JsonReader& x) { return read_optional(x, out.expires_at, read_i64); }},
      {"id", true, [&](JsonReader& x) { return read_string(x, out.id); }},
      {"name", true, [&](JsonReader& x) { return read_string(x, out.name); }},
      {"platform", true, [&](JsonReader& x) { return read_string(x, out.platform); }},
  };
  return read_fields(r, fields, true);
}

bool read_record(JsonReader& r, Record& out) {
  const Field fields[] = {
      {"verifier", true, [&](JsonReader& x) { return read_digest(x, out.verifier); }},
      {"info", true, [&](JsonReader& x) { return read_device_info(x, out.info); }},
      {"legacy", false, [&](JsonReader& x) { return read_bool(x, out.legacy); }},
      {"origin", false, [&](JsonReader& x) { return read_optional(x, out.origin, read_digest); }},
  };
  return read_fields(r, fields, true);
}

bool read_records(JsonReader& r, std::vector<Record>& out) {
  if (!read_token(r, TokenKind::ArrayBegin)) return false;
  out.clear();
  while (!peek_is(r, TokenKind::ArrayEnd)) {
    if (!read_record(r, out.emplace_back())) return false;
  }
  return read_token(r, TokenKind::ArrayEnd);
}

bool read_grants(JsonReader& r, Grants& out) {
  const Field fields[] = {
      {"scope", false, [&](JsonReader& x) { return read_optional(x, out.scope, read_digest); }},
      {"generation", true, [&](JsonReader& x) { return read_digest(x, out.generation); }},
      {"records", true, [&](JsonReader& x) { return read_records(x, out.records); }},
  };
  return read_fields(r, fields, true);
}

bool read_legacy_device(JsonReader& r, LegacyDevice& out) {
  const Field fields[] = {
      {"hwid", true, [&](JsonReader& x) { return read_bytes(x, out.hwid); }},
      {"time", true, [&](JsonReader& x) { return read_i64(x, out.info.time); }},
      {"expires_at", false,
       [&](JsonReader& x) { return read_optional(x, out.info.expires_at, read_i64); }},
      {"id", true, [&](JsonReader& x) { return read_string(x, out.info.id); }},
      {"name", true, [&](JsonReader& x) { return read_string(x, out.info.name); }},
      {"platform", true, [&](JsonReader& x) { return read_string(x, out.info.platform); }},
  };
  // The entry's fields sit at one level with the device's, so only the object form exists.
  return read_fields(r, fields, false);
}

// ---- writing ------------------------------------------------------------------

void write_key(std::string& out, std::string_view key) {
  json::write_text(out, key);
  out += ':';
}

void write_device_info(std::string& out, const DeviceInfo& info) {
  out += '{';
  write_key(out, "time");
  json::write_int(out, info.time);
  out += ',';
  write_key(out, "expires_at");
  if (info.expires_at) {
    json::write_int(out, *info.expires_at);
  } else {
    out += "null";
  }
  out += ',';
  write_key(out, "id");
  json::write_text(out, info.id);
  out += ',';
  write_key(out, "name");
  json::write_text(out, info.name);
  out += ',';
  write_key(out, "platform");
  json::write_text(out, info.platform);
  out += '}';
}

void write_record(std::string& out, const Record& record) {
  out += '{';
  write_key(out, "verifier");
  json::write_byte_array(out, record.verifier);
  out += ',';
  write_key(out, "info");
  write_device_info(out, record.info);
  out += ',';
  write_key(out, "legacy");
  json::write_bool(out, record.legacy);
  if (record.origin) {
    out += ',';
    write_key(out, "origin");
    json::write_byte_array(out, *record.origin);
  }
  out += '}';
}

}  // namespace

Digest record_id(const Record& record) {
  return sha256(std::span<const uint8_t>(record.origin ? *record.origin : record.verifier));
}

bool record_is_valid(const Record& record, int64_t now) {
  if (now < record.info.time || !record.info.expires_at) return false;
  return *record.info.expires_at == 0 || *record.info.expires_at > now;
}

std::string grants_to_json(const Grants& grants) {
  std::string out = "{";
  write_key(out, "scope");
  if (grants.scope) {
    json::write_byte_array(out, *grants.scope);
  } else {
    out += "null";
  }
  out += ',';
  write_key(out, "generation");
  json::write_byte_array(out, grants.generation);
  out += ',';
  write_key(out, "records");
  out += '[';
  for (std::size_t i = 0; i < grants.records.size(); ++i) {
    if (i) out += ',';
    write_record(out, grants.records[i]);
  }
  out += "]}";
  return out;
}

Result<Grants> grants_from_json(std::string_view text) {
  if (!zev_common::is_valid_utf8(text)) return zev_common::fail(std::string(kInvalidGrants));
  JsonReader reader(text);
  Grants grants;
  if (!read_grants(reader, grants) || !reader.finish()) {
    return zev_common::fail(std::string(kInvalidGrants));
  }
  return grants;
}

Result<std::vector<LegacyDevice>> legacy_devices_from_json(std::string_view text) {
  const auto invalid = [] { return zev_common::fail(std::string(kInvalidLegacyDevices)); };
  if (!zev_common::is_valid_utf8(text)) return invalid();
  JsonReader reader(text);
  std::vector<LegacyDevice> devices;
  if (!read_token(reader, TokenKind::ArrayBegin)) return invalid();
  while (!peek_is(reader, TokenKind::ArrayEnd)) {
    if (!read_legacy_device(reader, devices.emplace_back())) return invalid();
  }
  if (!read_token(reader, TokenKind::ArrayEnd) || !reader.finish()) return invalid();
  return devices;
}

Status reset_trusted_device_grants(Grants& grants, std::optional<Digest> scope) {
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
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.info.time < b.info.time; });
  const auto ordinary = static_cast<std::size_t>(
      std::count_if(records.begin(), records.end(), [](const Record& r) { return !r.legacy; }));
  if (ordinary > kMaxGrantRecords) {
    std::size_t excess = ordinary - kMaxGrantRecords;
    std::erase_if(records, [&](const Record& r) {
      if (excess == 0 || r.legacy) return false;
      --excess;
      return true;
    });
  }
  return records.size() != before;
}

bool limit_trusted_device_expiry(Grants& grants, uint32_t days, int64_t now) {
  bool changed = false;
  int64_t limit = 0;
  if (days != 0) limit = saturating_add(now, static_cast<int64_t>(days) * kMillisPerDay);
  for (auto& record : grants.records) {
    auto& expires = record.info.expires_at;
    if (!expires) continue;
    if (limit != 0) {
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
  const bool pruned = prune_trusted_device_grants(grants, now);
  const bool limited = limit_trusted_device_expiry(grants, days, now);
  return pruned || limited;
}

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
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

}  // namespace trusted_devices
