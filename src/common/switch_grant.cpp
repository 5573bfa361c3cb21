/*
 * Registers a switch code with the API server by posting a verifier derived from it, signed with
 * the device's key. The verifier and id are fixed for the whole registration, while the timestamp
 * may be replaced once by the server's clock, which calls for a new signature. Each outcome other
 * than acceptance or a skipped server is logged here, as the coroutine returns no result to its
 * caller.
 */
#include "common/switch_grant.h"

#include <sodium.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/describe/class.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include "common/api_server.h"
#include "zev_common/base64.h"
#include "zev_common/config/config.h"
#include "zev_common/json/json_record.h"
#include "zev_common/logger.h"
#include "zev_common/public_domain.h"

namespace common {
namespace {

constexpr std::string_view kLogSync = "zevs_http::sync";

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string sha256_base64(std::span<const uint8_t> bytes) {
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return zev_common::base64_encode(digest);
}

std::string now_timestamp() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // Decimal seconds since the Unix epoch; a clock set before 1970 gives "0" instead of a negative
  // number.
  return std::to_string(seconds < 0 ? 0 : seconds);
}

// The device's secret key, wiped when the registration ends, however it ends.
class SecretKey {
 public:
  // Taken by value and moved, so a temporary's buffer is adopted without leaving a second copy of
  // the key behind.
  explicit SecretKey(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey() {
    if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
  }
  // Must be true before sign() is called: libsodium reads a fixed number of key bytes from the
  // pointer and has no length to check against.
  bool usable() const { return bytes_.size() == crypto_sign_SECRETKEYBYTES; }
  std::string sign(std::span<const uint8_t> message) const {
    std::array<uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), bytes_.data());
    return zev_common::base64_encode(signature);
  }

 private:
  std::vector<uint8_t> bytes_;
};

enum class Reply { Accepted, Retry, Done };

namespace json = zev_common::json;

// The request, members in this order.
struct SwitchGrantRequest {
  std::string id;
  std::string signature;
  std::string switch_code_verifier;
  std::string timestamp;
};
BOOST_DESCRIBE_STRUCT(SwitchGrantRequest, (), (id, signature, switch_code_verifier, timestamp))
ZEV_JSON_RECORD(SwitchGrantRequest)

// The server's answer: an object whose `accepted` is a truth value, and, on a
// refusal, maybe the server's clock, an integer within the signed 64-bit
// range. Members of another type count as absent.
struct SwitchGrantReply {
  // Three states matter: true ends the registration, false may lead to a retry, and an empty
  // optional is reported as a missing answer.
  std::optional<bool> accepted;
  std::optional<int64_t> server_time;
};
BOOST_DESCRIBE_STRUCT(SwitchGrantReply, (), (accepted, server_time))
ZEV_JSON_RECORD(SwitchGrantReply, .rule = json::FieldRule::Lenient, .checked = true)

}  // namespace

// Hashes twice: the code's SHA-256 as Base64 text is appended to the label, and that whole text is
// hashed again. The request carries this result, not the code.
std::string switch_code_verifier(std::string_view switch_code) {
  std::string input(kSwitchCodeVerifierLabel);
  input += sha256_base64(bytes_of(switch_code));
  return sha256_base64(bytes_of(input));
}

std::vector<uint8_t> switch_grant_signed_bytes(std::string_view id, std::string_view verifier,
                                               std::string_view timestamp) {
  std::vector<uint8_t> out(kSwitchGrantSignatureLabel.begin(), kSwitchGrantSignatureLabel.end());
  out.insert(out.end(), id.begin(), id.end());
  // The zero bytes mark where the id and the verifier end. Without them "ab" + "c" and "a" + "bc"
  // would sign the same bytes.
  out.push_back(0);
  out.insert(out.end(), verifier.begin(), verifier.end());
  out.push_back(0);
  out.insert(out.end(), timestamp.begin(), timestamp.end());
  return out;
}

std::string switch_grant_request_json(std::string_view id, std::string_view signature,
                                      std::string_view verifier, std::string_view timestamp) {
  return json::to_json(SwitchGrantRequest{std::string(id), std::string(signature), std::string(verifier),
                                           std::string(timestamp)});
}

void spawn_switch_grant_registration(asio::any_io_executor executor, std::string switch_code) {
  // The code is moved into the coroutine's own parameter, so it outlives this call. With
  // `detached`, nobody waits for the end and an escaping exception is dropped.
  asio::co_spawn(executor, register_switch_grant(std::move(switch_code)), asio::detached);
}

asio::awaitable<void> register_switch_grant(std::string switch_code) {
  const std::string api = common::api_server_address(common::cached_api_option("api-server"),
                                                     common::cached_api_option("custom-rendezvous-server"));
  // Nothing is registered without an API server or when its host is in the public domain; this
  // comes before the key is loaded.
  if (api.empty() || zev_common::host_in_public_domain(api)) co_return;

  static const bool sodium_ready = sodium_init() >= 0;
  (void)sodium_ready;
  const std::string verifier = switch_code_verifier(switch_code);
  std::string timestamp = now_timestamp();
  const std::string id = zev_common::config::get_id();
  const SecretKey secret(zev_common::config::load_or_create_key_pair().secret_key);
  if (!secret.usable()) {
    ZEV_ERROR(kLogSync, "Failed to register switch grant: no device key");
    co_return;
  }
  const std::string url = api + "/api/switch-grant";

  for (int attempt = 1; attempt <= 2; ++attempt) {
    // Signed inside the loop because the timestamp is part of the signed bytes; the retry's new
    // timestamp would not match the first signature. The request must carry the same three texts
    // that were signed.
    const std::string signature = secret.sign(switch_grant_signed_bytes(id, verifier, timestamp));
    auto answer = co_await common::post_request_with_fallback(
        url, switch_grant_request_json(id, signature, verifier, timestamp), std::string());
    if (!answer) {
      ZEV_ERROR(kLogSync, "Failed to register switch grant: {}", answer.error().message);
      co_return;
    }
    const auto reply = json::from_json<SwitchGrantReply>(*answer);
    // Broken JSON is logged with its position. Other read errors, such as an answer of the wrong
    // shape, fall through to the "missing accepted" message, as does an `accepted` that is not a
    // truth value.
    if (!reply && (reply.error().kind == json::ReadErrorKind::Syntax ||
                   reply.error().kind == json::ReadErrorKind::TrailingCharacters)) {
      ZEV_ERROR(kLogSync, "Failed to register switch grant: invalid response: {} at line {} column {}",
                reply.error().message, reply.error().line, reply.error().column);
      co_return;
    }
    if (!reply || !reply->accepted) {
      ZEV_ERROR(kLogSync, "Failed to register switch grant: missing accepted response");
      co_return;
    }
    if (*reply->accepted) co_return;
    // The server's clock is what makes a retry worthwhile, so a refusal without it is final.
    if (!reply->server_time) {
      ZEV_ERROR(kLogSync, "Failed to register switch grant: rejected by server");
      co_return;
    }
    if (attempt == 2) {
      ZEV_ERROR(kLogSync, "Failed to register switch grant after retrying with server time");
      co_return;
    }
    ZEV_WARN(kLogSync, "Switch grant timestamp rejected, retrying with server time");
    // If this device signed "1000" and the server reports 5000, the second attempt signs and sends
    // "5000". A refusal of that one ends in the error above.
    timestamp = std::to_string(*reply->server_time);
  }
}

}  // namespace common
