/*
 * Answers the key exchange that a rendezvous server may open a connection with, and then turns on
 * encryption for the stream. The server's ephemeral key is checked against its long-term key, a
 * random session key is boxed to it under a fresh key pair, and the answer is sent. Sealing is
 * installed only after that send, because the server needs the answer to obtain the session key.
 * Both public keys and the version form a transcript, which decides how the session key is used.
 */
#include "common/secure_tcp.h"

#include <sodium.h>

#include <algorithm>
#include <utility>

#include "zev_common/base64.h"
#include "zev_common/config/options.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/signed_message.h"
#include "zev_common/timing.h"

namespace common {
namespace {

using zev_common::ErrorKind;
using zev_common::fail;
using zev_common::FrameSealing;
using zev_common::open_signed;

std::unexpected<zev_common::Error> refused(const char* text) { return fail(ErrorKind::InvalidData, text); }

// The server's ephemeral key and version, once its message passes every check.
struct AcceptedKeyExchange {
  std::array<uint8_t, 32> their_public{};
  uint32_t version = 0;
};

// Checks run from the outside in: one entry, a valid signature, then exactly 32 signed bytes,
// which the copy into the fixed array relies on.
Result<AcceptedKeyExchange> check_server_key_exchange(const zev_common::KeyExchangeMessage& message,
                                                      std::span<const uint8_t, 32> long_term_key) {
  if (message.keys.size() != 1) return refused("Handshake failed: invalid key exchange message");
  const auto signed_key = open_signed(message.keys.front(), long_term_key);
  if (!signed_key) return refused("Signature mismatch in key exchange");
  if (signed_key->size() != 32) return refused("Wrong their public length in key exchange");

  AcceptedKeyExchange accepted;
  std::copy(signed_key->begin(), signed_key->end(), accepted.their_public.begin());
  accepted.version = message.version;
  // A key with its top bit set, or parameters sent at all, must be vouched
  // for together with the version, so that neither can be swapped in transit.
  if (accepted.their_public[31] >= 0x80 || !message.signed_params.empty()) {
    // The top bit of byte 31 is not part of an X25519 coordinate, so it can act as a flag: a last
    // byte of 0x7f passes without parameters, while 0x80 requires them. A bad signature and a bad
    // label both arrive here as an empty result.
    const auto params = parse_key_exchange_params(open_signed(message.signed_params, long_term_key));
    if (!params) return refused("Missing or invalid signed key exchange parameters");
    if (params->public_key != *signed_key || params->version != message.version)
      return refused("Key exchange version or public key does not match its signature");
  }
  return accepted;
}

// The next packet as a value rather than a result, so that a deadline around
// it stays apart from a failed read.
struct ReceivedPacket {
  zev_common::NextFrame frame;
};
asio::awaitable<ReceivedPacket> next_packet(Stream& stream) {
  // Not `ReceivedPacket{co_await ...}`: GCC 12 destroys a temporary of a co_await
  // inside a braced initializer twice.
  auto frame = co_await zev_common::stream_next(stream);
  co_return ReceivedPacket{std::move(frame)};
}

}  // namespace

// The "key" option takes precedence; the built-in key serves only while that option is empty.
std::string rendezvous_server_public_key() {
  std::string key = zev_common::config::get_option("key");
  if (key.empty()) key = zev_common::config::builtin_rendezvous_key();
  return key;
}

// The label in front keeps other data signed with the same long-term key from being read as
// parameters. Its length is checked first because the comparison and the subspan both rely on it.
std::optional<KeyExchangeParams> parse_key_exchange_params(const std::optional<Bytes>& opened) {
  if (!opened || opened->size() < kKeyExchangeParamsLabel.size()) return std::nullopt;
  if (!std::equal(kKeyExchangeParamsLabel.begin(), kKeyExchangeParamsLabel.end(), opened->begin(),
                  [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
    return std::nullopt;
  KeyExchangeParams params;
  const auto rest = std::span<const uint8_t>(*opened).subspan(kKeyExchangeParamsLabel.size());
  if (!zev_common::proto::decode_into(params, rest)) return std::nullopt;
  return params;
}

// Only the session key is secret here; the public key and the sealed box are sent to the server.
// sodium_memzero is used because a plain fill before destruction may be optimized away.
void SealedSessionKey::wipe() { sodium_memzero(session_key.data(), session_key.size()); }

Result<SealedSessionKey> seal_session_key(std::span<const uint8_t, 32> their_public) {
  static_assert(crypto_box_PUBLICKEYBYTES == 32 && crypto_box_SECRETKEYBYTES == 32 &&
                crypto_box_MACBYTES == 16 && crypto_box_NONCEBYTES == 24);
  // A function-local static, so sodium_init runs once, ahead of the first key generation.
  static const int sodium_ready = sodium_init();
  (void)sodium_ready;
  SealedSessionKey out;
  std::array<uint8_t, crypto_box_SECRETKEYBYTES> secret_key;
  crypto_box_keypair(out.public_key.data(), secret_key.data());
  randombytes_buf(out.session_key.data(), out.session_key.size());
  // A fixed nonce is enough because the key pair is new at each call and seals a single message,
  // so no key and nonce are used together twice.
  const std::array<uint8_t, crypto_box_NONCEBYTES> zero_nonce{};
  // Writes the 16-byte MAC along with the ciphertext, so the output is 16 bytes longer than the
  // session key. It fails when the server's key yields no usable shared secret.
  const int sealed = crypto_box_easy(out.sealed.data(), out.session_key.data(), out.session_key.size(),
                                     zero_nonce.data(), their_public.data(), secret_key.data());
  // Wiped before the result is tested, so the failure path leaves no copy either.
  sodium_memzero(secret_key.data(), secret_key.size());
  if (sealed != 0) return refused("Handshake failed: no shared secret with the server's key");
  return out;
}

// Uses up the session key: the WebRTC and version 0 paths zero it in the caller's storage, so it
// cannot serve for a second call.
Status enable_stream_encryption(Stream& stream, SessionKey& session_key, bool initiator,
                                const KeyExchangeTranscript& transcript) {
  if (auto* webrtc = stream.webrtc()) {
    // The data channel is already encrypted end to end: nothing is sealed on it.
    sodium_memzero(session_key.data(), session_key.size());
    if (transcript.version_in_force != 0)
      return std::unexpected(zev_common::Error::general("key exchange version 1 does not apply to WebRTC"));
    webrtc->secured = true;
    return {};
  }
  Result<FrameSealing> sealing = [&]() -> Result<FrameSealing> {
    // Version 0 builds the sealing from the session key itself, before that key is zeroed. Other
    // versions derive keys from it, the side's role and the transcript.
    if (transcript.version_in_force == 0) {
      auto symmetric = FrameSealing::symmetric(session_key);
      sodium_memzero(session_key.data(), session_key.size());
      return symmetric;
    }
    return zev_common::derive_session_keys(session_key, initiator, transcript);
  }();
  if (!sealing) return std::unexpected(sealing.error());
  std::visit(
      [&](auto& transport) {
        // Decided at compile time for each transport type; without install_sealing the branch
        // compiles to nothing.
        if constexpr (requires { transport.install_sealing(std::move(*sealing)); })
          transport.install_sealing(std::move(*sealing));
      },
      stream.transport());
  return {};
}

// Gives true once encryption is enabled, false when the first packet is no key exchange or could
// not be read, and an error for a bad key, a time-out or a failed check. On false, a packet
// already read is consumed and not handed back.
asio::awaitable<Result<bool>> secure_tcp_handshake(Stream& stream, std::string_view key_text,
                                                   SecureTcpSettings settings) {
  const auto long_term = zev_common::base64_decode(key_text);
  // The fixed-size span below requires exactly 32 bytes.
  if (!long_term || long_term->size() != 32)
    co_return refused("Handshake failed: invalid public key from rendezvous server");
  const std::span<const uint8_t, 32> long_term_key(long_term->data(), 32);

  auto received = co_await zev_common::timeout_ms(settings.receive_timeout_ms, next_packet(stream));
  // Only the deadline shows up here; a failed read lies inside the packet and leads to false
  // instead.
  if (!received) co_return std::unexpected(received.error());
  const zev_common::NextFrame& frame = received->frame;
  if (!frame || !*frame) co_return false;  // read error or end of stream
  const auto message = zev_common::parse_rendezvous_message((*frame)->span());
  if (!message || !message->key_exchange()) co_return false;

  auto accepted = check_server_key_exchange(*message->key_exchange(), long_term_key);
  if (!accepted) co_return std::unexpected(accepted.error());

  auto sealing = seal_session_key(accepted->their_public);
  if (!sealing) co_return std::unexpected(sealing.error());
  SealedSessionKey& sealed = *sealing;
  // This side's key comes first, then the server's; in both the transcript and the answer the keys
  // are the ones actually used for the box.
  auto transcript = KeyExchangeTranscript::make(
      Bytes(sealed.public_key.begin(), sealed.public_key.end()),
      Bytes(accepted->their_public.begin(), accepted->their_public.end()), accepted->version);
  zev_common::KeyExchangeMessage answer;
  answer.keys = {Bytes(sealed.public_key.begin(), sealed.public_key.end()),
                 Bytes(sealed.sealed.begin(), sealed.sealed.end())};
  // Reports the version the transcript settled on, the same one enable_stream_encryption acts on.
  answer.version = transcript.version_in_force;

  const auto answer_message = zev_common::make_message(std::move(answer));
  auto sent = co_await zev_common::timeout_ms(settings.send_timeout_ms,
                                              zev_common::stream_send(stream, answer_message));
  if (!sent) {
    // enable_stream_encryption is not reached on this path, so the key must be wiped here.
    sealed.wipe();
    co_return std::unexpected(sent.error());
  }
  auto enabled = enable_stream_encryption(stream, sealed.session_key, true, transcript);
  // Covers the key derivation path as well, and comes before the error test so that both outcomes
  // are wiped.
  sealed.wipe();
  if (!enabled) co_return std::unexpected(enabled.error());
  co_return true;
}

}  // namespace common
