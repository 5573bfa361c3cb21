#pragma once
// Encrypting a connection to a rendezvous server before anything else is
// sent on it. The server opens with an ephemeral key signed by its long-term
// Ed25519 key; we answer with a fresh session key sealed to that ephemeral
// key, and from then on every frame of the stream is sealed.
#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zev_common/frame_sealing.h"
#include "zev_common/rendezvous_message.h"
#include "zev_common/result.h"
#include "zev_common/stream/stream.h"

namespace common {

namespace asio = boost::asio;
using zev_common::Bytes;
using zev_common::KeyExchangeParams;
using zev_common::KeyExchangeTranscript;
using zev_common::Result;
using zev_common::SessionKey;
using zev_common::Status;
using zev_common::Stream;

struct SecureTcpSettings {
  uint64_t receive_timeout_ms = 18000;  // for the server's key exchange
  uint64_t send_timeout_ms = 18000;     // for our answer
};

// Prefixes the signed key-exchange parameters; rendezvous servers hold the same bytes.
inline constexpr std::string_view kKeyExchangeParamsLabel = "zev-kx-prm1";
static_assert(kKeyExchangeParamsLabel.size() == 11);

// The server's long-term key text (standard Base64 of 32 bytes): the option
// "key", or the build's default key when that option is empty.
std::string rendezvous_server_public_key();

// The parameters inside the opened `signed_params` (none when the signature
// did not verify): the label, then an encoded KeyExchangeParams. None when the
// label is missing or the rest does not decode.
std::optional<KeyExchangeParams> parse_key_exchange_params(const std::optional<Bytes>& opened);

struct SealedSessionKey {
  std::array<uint8_t, 32> public_key{};  // our ephemeral box key
  std::array<uint8_t, 48> sealed{};      // authenticator, then the encrypted session key
  SessionKey session_key{};              // wiped by wipe() or at the latest on destruction

  SealedSessionKey() = default;
  SealedSessionKey(const SealedSessionKey&) = default;
  SealedSessionKey& operator=(const SealedSessionKey&) = default;
  ~SealedSessionKey() { wipe(); }
  void wipe();
};

// A fresh ephemeral box key pair and session key; the session key sealed to
// `their_public` under the all-zero nonce. The ephemeral secret key is wiped
// before this returns. Fails only for a key that yields no shared secret (a
// point of small order), to which nothing can be sealed.
Result<SealedSessionKey> seal_session_key(std::span<const uint8_t, 32> their_public);

// Installs sealing on the stream's transport, replacing (and so wiping) any
// keys it had: version 0 seals both directions with `session_key` itself,
// version 1 with directional keys derived from it and the transcript.
// `session_key` is wiped on every path.
Status enable_stream_encryption(Stream& stream, SessionKey& session_key, bool initiator,
                                const KeyExchangeTranscript& transcript);

// Runs the key exchange on a connection that nothing has been sent on yet.
// true: every later frame is sealed both ways. false: the server did not open
// with a key exchange (the stream ended, a read failed, or its first packet
// was something else, now consumed); nothing was sent and the stream stays in
// the clear. An error (a bad key text, a time-out, a message that fails the
// checks, a failed send) leaves no keys installed; the caller drops the stream.
asio::awaitable<Result<bool>> secure_tcp_handshake(Stream& stream, std::string_view key_text,
                                                   SecureTcpSettings settings = {});

}  // namespace common
