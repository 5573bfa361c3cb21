#pragma once
// Sealing of frame payloads after the signed key exchange: XSalsa20-Poly1305
// under a session key, with a per-direction frame counter as the nonce.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zev_common/byte_buffer.h"
#include "zev_common/result.h"

namespace zev_common {

using SessionKey = std::array<uint8_t, 32>;

// Bytes a sealed frame has beyond its plain payload (the authenticator).
inline constexpr size_t kSealOverhead = 16;

// Mixed into every directional key; both ends of a connection use the same text.
inline constexpr std::array<uint8_t, 8> kSessionKeyLabel = {'z', 'e', 'v', '-', 'k', 'd', 'f', '1'};

struct KeyExchangeTranscript {
  std::vector<uint8_t> first_public_key;   // the ephemeral key this side sent
  std::vector<uint8_t> second_public_key;  // the server's signed key
  uint32_t announced_version = 0;
  uint32_t version_in_force = 0;  // 1 when announced_version is non-zero

  static KeyExchangeTranscript make(std::vector<uint8_t> first, std::vector<uint8_t> second,
                                    uint32_t announced_version) {
    return {std::move(first), std::move(second), announced_version, announced_version ? 1u : 0u};
  }
};

class FrameSealing {
 public:
  // One key for both directions (key-exchange version 0).
  static FrameSealing symmetric(const SessionKey& key);
  // Separate keys per direction (key-exchange version 1).
  static FrameSealing directional(const SessionKey& send_key, const SessionKey& receive_key);

  FrameSealing(const FrameSealing&) = delete;
  FrameSealing& operator=(const FrameSealing&) = delete;
  FrameSealing(FrameSealing&& other) noexcept;
  FrameSealing& operator=(FrameSealing&& other) noexcept;
  ~FrameSealing();

  // Seals one outgoing payload; returns authenticator + ciphertext (plain size + 16).
  ByteBuffer encrypt_frame(std::span<const uint8_t> plain);
  // The same, appending the sealed bytes to `out` so that a stream can seal
  // straight into its write buffer.
  void encrypt_frame_into(std::span<const uint8_t> plain, ByteBuffer& out);

  // Opens one incoming frame in place. Frames under 2 bytes pass unopened and
  // are not counted. A frame that fails to open yields "decryption error", and
  // so does every later frame, short ones included: once the counters may disagree, nothing that
  // arrives afterwards can be trusted to belong to this stream.
  Status decrypt_frame(ByteBuffer& frame);

  uint64_t send_counter() const { return send_counter_; }
  uint64_t receive_counter() const { return receive_counter_; }
  bool failed() const { return failed_; }
  const SessionKey& send_key() const { return send_key_; }
  const std::optional<SessionKey>& receive_key() const { return receive_key_; }

 private:
  FrameSealing() = default;
  void wipe();

  SessionKey send_key_{};
  std::optional<SessionKey> receive_key_;
  uint64_t send_counter_ = 0;
  uint64_t receive_counter_ = 0;
  bool failed_ = false;
};

// The key of one direction (role 1 or 2). The shared secret is not wiped here.
Result<SessionKey> derive_directional_key(std::span<const uint8_t, 32> shared_secret, uint8_t role,
                                          const KeyExchangeTranscript& transcript);

// Both directional keys; the initiator sends with role 1 and receives with
// role 2, the other end the opposite. The shared secret is wiped on every path.
Result<FrameSealing> derive_session_keys(std::span<uint8_t, 32> shared_secret, bool initiator,
                                         const KeyExchangeTranscript& transcript);

}  // namespace zev_common
