// What the security settings ask of the core: the own ID's change, the unlock PIN, two-factor
// authentication, the notification bot and the devices that may skip the two-factor step. The
// secrets (2FA secret, bot token) are kept sealed in the options; nothing here logs them.
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "corvalis_core/test_interface.h"
#include "hmac_sha1.h"
#include "string_map_file.h"
#include "wire_api.h"
#include "zev_common/config/config.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/machine_key.h"
#include "zev_common/config/options.h"
#include "zev_common/config/paths.h"

namespace corvalis_core {
namespace cfg = zev_common::config;

namespace {

constexpr uint64_t kMaxEncryptLen = cfg::kMaxSealedChars;
constexpr int64_t kDayMs = 86'400'000;

// Wall-clock milliseconds, because both the code steps and the stored expiry times must mean the
// same after a restart.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The answer of the last asynchronous change (" " while one runs, empty after success).
std::mutex g_status_mutex;
std::string g_async_status;

void set_async_status(std::string status) {
  std::lock_guard lock(g_status_mutex);
  g_async_status = std::move(status);
}

// --- two-factor authentication ---------------------------------------------------------------

// The secret offered by the last set-up, until a code made from it is verified.
std::mutex g_tfa_mutex;
std::string g_pending_secret;

// Collects bits from the highest down and emits a character for every five. The byte 0xFF gives 31
// and then, from its last three bits, 28: "74". No '=' padding is written. At most 12 bits are
// pending at a time, so older bits shifted out of the 32-bit buffer do no harm.
std::string base32(const std::vector<uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  // The last group is filled up with zero bits on the right.
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

// The inverse of base32: "74" makes ten bits, of which the first eight are 0xFF and the last two
// are dropped as filling. Lower case, spaces and '=' make the whole text unreadable, while an
// empty text gives an empty key.
std::optional<std::vector<uint8_t>> unbase32(std::string_view text) {
  std::vector<uint8_t> out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= '2' && c <= '7') v = c - '2' + 26;
    else return std::nullopt;
    buffer = (buffer << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<uint8_t>(buffer >> (bits - 8)));
      bits -= 8;
    }
  }
  return out;
}

// The six-digit time-based code of `key` for the 30-second step `counter`.
std::string totp(const std::vector<uint8_t>& key, uint64_t counter) {
  std::array<uint8_t, 8> message{};
  // The counter is laid out with its highest byte first, as the code's standard demands; an
  // authenticator would otherwise compute other codes.
  for (int i = 7; i >= 0; --i) {
    message[static_cast<size_t>(i)] = static_cast<uint8_t>(counter & 0xff);
    counter >>= 8;
  }
  const auto digest = hmac_sha1(key, message);
  // The low four bits of the last byte choose where to read, so the offset is at most 15 and the
  // four bytes end at index 18 of the 20-byte digest. The mask 0x7f clears the top bit and leaves
  // a 31-bit number.
  const unsigned offset = digest.back() & 0x0f;
  const uint32_t code = ((digest[offset] & 0x7fu) << 24) | (digest[offset + 1] << 16) | (digest[offset + 2] << 8) |
                        digest[offset + 3];
  std::string text = std::to_string(code % 1'000'000);
  // Restores leading zeros: 1234 becomes "001234".
  return std::string(6 - text.size(), '0') + text;
}

bool code_matches(const std::string& secret, const std::string& code) {
  auto key = unbase32(secret);
  // The length must be checked before the comparison below, which reads six bytes from both texts.
  if (!key || key->empty() || code.size() != 6) return false;
  // At 59 seconds past the epoch the step is 1, so the codes of steps 0, 1 and 2 are accepted.
  const uint64_t step = static_cast<uint64_t>(now_ms() / 1000 / 30);
  // One step either side forgives a clock that is a little off.
  for (uint64_t s : {step - 1, step, step + 1}) {
    const std::string expected = totp(*key, s);
    // The comparison takes the same time wherever the codes differ.
    if (sodium_memcmp(expected.data(), code.data(), 6) == 0) return true;
  }
  return false;
}

// Gives an empty text both for an option that is not set and for one that cannot be decrypted, so
// callers see the two cases alike.
std::string sealed_option(const char* key) {
  const std::string stored = cfg::get_option(key);
  if (stored.empty()) return {};
  auto opened = cfg::decrypt_versioned_string(stored, "00");
  return opened.decrypted ? opened.text : std::string();
}

// --- trusted devices ---------------------------------------------------------------------------

std::mutex g_trusted_mutex;

std::filesystem::path trusted_path() { return cfg::config_file_path("_trusted_devices"); }

// Parsing is told not to throw, so a damaged list reads as an empty one. Code that changes the
// list holds g_trusted_mutex from this load until store_trusted, or a change made in between would
// be lost.
nlohmann::json load_trusted() {
  TextRecord record = load_text_record(trusted_path());
  auto parsed = nlohmann::json::parse(text_of(record.fields, "devices"), nullptr, false);
  return parsed.is_array() ? parsed : nlohmann::json::array();
}

void store_trusted(const nlohmann::json& devices) {
  TextRecord record;
  // An empty list leaves the field out of the record instead of storing "[]".
  if (!devices.empty()) set_or_erase(record.fields, "devices", devices.dump());
  store_text_record(trusted_path(), record);
}

// The record identifiers of the UI's JSON list of byte arrays; an unreadable list gives none.
std::set<std::vector<uint8_t>> record_ids(const std::string& json) {
  std::set<std::vector<uint8_t>> ids;
  auto parsed = nlohmann::json::parse(json, nullptr, false);
  if (!parsed.is_array()) return ids;
  for (const auto& item : parsed) {
    if (!item.is_array()) continue;
    std::vector<uint8_t> id;
    bool valid = true;
    for (const auto& b : item) {
      // One value outside 0 to 255 discards the whole identifier, since a shortened one could
      // match another device: [[1,2],[3,300]] gives just {1,2}.
      if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255) valid = false;
      else id.push_back(static_cast<uint8_t>(b.get<int64_t>()));
    }
    if (valid) ids.insert(std::move(id));
  }
  return ids;
}

std::vector<uint8_t> record_id_of(const nlohmann::json& device) {
  std::vector<uint8_t> id;
  for (const auto& b : device.value("record_id", nlohmann::json::array())) id.push_back(b.get<uint8_t>());
  return id;
}

// An unset or unreadable option means 90 days, and a negative number counts as 0.
int64_t trust_days() {
  const std::string days = cfg::get_option("trusted-device-expiration-days");
  if (days.empty()) return 90;
  try {
    return std::max<int64_t>(0, std::stoll(days));
  } catch (...) {
    return 90;
  }
}

}  // namespace

namespace api {

// The new ID is checked as the rendezvous server would; the answer comes through the status.
void main_change_id(Reply<Unit> reply, std::string newId) {
  // The change runs to its end within this call, and the reply is ok whatever the outcome, so the
  // caller has to read the status to learn of a refusal.
  set_async_status(" ");
  // A letter and then 5 to 15 letters, digits, underscores or hyphens, so 6 to 16 characters in
  // all.
  static const std::regex kValid("^[a-zA-Z][\\w-]{5,15}$");
  if (!std::regex_match(newId, kValid)) {
    set_async_status("Invalid ID");
  } else if (newId == cfg::get_id()) {
    set_async_status("Not available");
  } else {
    cfg::set_id(newId);
    set_async_status("");
  }
  reply.ok();
}

void main_get_async_status(Reply<std::string> reply) {
  std::lock_guard lock(g_status_mutex);
  reply.ok(g_async_status);
}

SyncResult<std::string> main_get_unlock_pin() { return cfg::get_unlock_pin(); }

SyncResult<std::string> main_set_unlock_pin(std::string pin) {
  // The limit counts bytes, not characters. The returned text is the error, and an empty one means
  // success.
  if (pin.size() > kMaxEncryptLen) return std::string("Too long");
  cfg::set_unlock_pin(pin);
  return std::string();
}

SyncResult<bool> main_has_valid_2fa_sync() { return !sealed_option("2fa").empty(); }

// An authenticator's set-up URI; the secret is kept until a code made from it arrives.
void main_generate2fa(Reply<std::string> reply) {
  // 20 bytes are 160 bits, which fill exactly 32 Base32 characters.
  std::vector<uint8_t> bytes(20);
  randombytes_buf(bytes.data(), bytes.size());
  const std::string secret = base32(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  {
    std::lock_guard lock(g_tfa_mutex);
    // A new set-up replaces the pending secret, so codes from an earlier URI no longer verify.
    g_pending_secret = secret;
  }
  const std::string name = cfg::APP_NAME();
  reply.ok("otpauth://totp/" + name + ":" + cfg::get_id() + "?secret=" + secret + "&issuer=" + name);
}

void main_verify2fa(Reply<bool> reply, std::string code) {
  std::string secret;
  {
    std::lock_guard lock(g_tfa_mutex);
    secret = g_pending_secret;
  }
  // A wrong code leaves the secret pending, so the user can try again. After a success it is
  // cleared, and the same code sent again answers false.
  if (secret.empty() || !code_matches(secret, code)) return reply.ok(false);
  cfg::set_option("2fa", cfg::encrypt_versioned_string(secret));
  {
    std::lock_guard lock(g_tfa_mutex);
    g_pending_secret.clear();
  }
  reply.ok(true);
}

SyncResult<bool> main_has_valid_bot_sync() { return !sealed_option("bot").empty(); }

// No messenger is reachable from here: a token of the messenger's shape is taken as it is.
void main_verify_bot(Reply<std::string> reply, std::string token) {
  static const std::regex kToken("^[0-9]{1,20}:[A-Za-z0-9_-]{20,80}$");
  // The reply carries the error text, and an empty one means the token was stored.
  if (!std::regex_match(token, kToken)) return reply.ok("invalid_bot_token");
  cfg::set_option("bot", cfg::encrypt_versioned_string(token));
  reply.ok("");
}

void main_get_trusted_devices(Reply<std::string> reply) {
  std::lock_guard lock(g_trusted_mutex);
  nlohmann::json devices = load_trusted();
  reply.ok(nlohmann::json{{"devices", devices}}.dump());
}

void main_renew_trusted_devices(Reply<Unit> reply, std::string json) {
  std::lock_guard lock(g_trusted_mutex);
  const auto ids = record_ids(json);
  nlohmann::json devices = load_trusted();
  const int64_t days = trust_days();
  for (auto& device : devices) {
    // The new term counts from now, not from the old expiry: 90 days add 7,776,000,000 ms to the
    // present time. A term of 0 days is stored as 0 instead of a time.
    if (ids.contains(record_id_of(device))) device["expires_at"] = days == 0 ? 0 : now_ms() + days * kDayMs;
  }
  store_trusted(devices);
  reply.ok();
}

void main_remove_trusted_devices(Reply<Unit> reply, std::string json) {
  std::lock_guard lock(g_trusted_mutex);
  const auto ids = record_ids(json);
  nlohmann::json kept = nlohmann::json::array();
  for (auto& device : load_trusted()) {
    // Identifiers that match no device are ignored.
    if (!ids.contains(record_id_of(device))) kept.push_back(device);
  }
  store_trusted(kept);
  reply.ok();
}

void main_clear_trusted_devices(Reply<Unit> reply) {
  std::lock_guard lock(g_trusted_mutex);
  store_trusted(nlohmann::json::array());
  reply.ok();
}

}  // namespace api

namespace test {

// Appends without looking for an entry with the same identifier. The field names must stay those
// that record_id_of and the renewal use.
void add_trusted_device(const std::vector<uint8_t>& record_id, int64_t time, int64_t expires_at,
                        const std::string& id, const std::string& name, const std::string& platform) {
  std::lock_guard lock(g_trusted_mutex);
  nlohmann::json devices = load_trusted();
  devices.push_back({{"record_id", record_id},
                     {"time", time},
                     {"expires_at", expires_at},
                     {"id", id},
                     {"name", name},
                     {"platform", platform}});
  store_trusted(devices);
}

// Computes the code for the current step just as code_matches does; a secret that is not Base32
// gives an empty text.
std::string totp_now(const std::string& secret) {
  auto key = unbase32(secret);
  return key ? totp(*key, static_cast<uint64_t>(now_ms() / 1000 / 30)) : std::string();
}

}  // namespace test

}  // namespace corvalis_core
