/*
 * Seals outgoing and opens incoming frames with libsodium's secretbox, and derives the keys that
 * this needs. A key exchange ends in derive_session_keys, which hashes the shared secret into two
 * keys and hands them to a FrameSealing with send and receive swapped for the two ends. From then
 * on each direction has its own counter, which serves as the nonce and does not travel with the
 * frame. Both ends must therefore handle the same frames in the same order, or opening fails and
 * stays failed.
 */
#include "zev_common/frame_sealing.h"

#include <sodium.h>

#include <cstring>

namespace zev_common {
namespace {

// The static is initialised once, even when several threads arrive together, so callers may invoke
// this freely before using libsodium.
void ensure_sodium() {
  static const int ok = sodium_init();
  (void)ok;
}

// The counter fills the first eight bytes, lowest byte first, and the rest stay zero: counter 258
// gives 02 01 00 and so on.
std::array<uint8_t, crypto_secretbox_NONCEBYTES> nonce_for(uint64_t counter) {
  std::array<uint8_t, crypto_secretbox_NONCEBYTES> nonce{};
  for (int i = 0; i < 8; ++i) nonce[i] = static_cast<uint8_t>(counter >> (8 * i));
  return nonce;
}

// Written byte by byte so that hosts of either endianness hash the same input: 1 is fed as 01 00
// 00 00.
void put_u32_le(crypto_generichash_state& state, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  crypto_generichash_update(&state, bytes, sizeof bytes);
}

}  // namespace

// The header states these sizes as plain numbers without including libsodium; the build stops if
// they ever differ.
static_assert(crypto_secretbox_KEYBYTES == 32 && crypto_secretbox_MACBYTES == kSealOverhead);

FrameSealing FrameSealing::symmetric(const SessionKey& key) {
  ensure_sodium();
  FrameSealing s;
  s.send_key_ = key;
  return s;
}

FrameSealing FrameSealing::directional(const SessionKey& send_key, const SessionKey& receive_key) {
  ensure_sodium();
  FrameSealing s;
  s.send_key_ = send_key;
  s.receive_key_ = receive_key;
  return s;
}

FrameSealing::FrameSealing(FrameSealing&& other) noexcept { *this = std::move(other); }

// Counters and the failure flag move along with the keys, so the stream continues at the next
// nonce. The source loses its keys and must not seal or open again.
FrameSealing& FrameSealing::operator=(FrameSealing&& other) noexcept {
  if (this != &other) {
    wipe();
    send_key_ = other.send_key_;
    receive_key_ = other.receive_key_;
    send_counter_ = other.send_counter_;
    receive_counter_ = other.receive_counter_;
    failed_ = other.failed_;
    other.wipe();
  }
  return *this;
}

FrameSealing::~FrameSealing() { wipe(); }

// The receive key is overwritten before reset(), which alone would leave its bytes in memory.
void FrameSealing::wipe() {
  sodium_memzero(send_key_.data(), send_key_.size());
  if (receive_key_) sodium_memzero(receive_key_->data(), receive_key_->size());
  receive_key_.reset();
}

ByteBuffer FrameSealing::encrypt_frame(std::span<const uint8_t> plain) {
  ByteBuffer sealed;
  encrypt_frame_into(plain, sealed);
  return sealed;
}

void FrameSealing::encrypt_frame_into(std::span<const uint8_t> plain, ByteBuffer& out) {
  // Counted before use, so the first frame is sealed under 1; decrypt_frame counts in the same
  // way.
  ++send_counter_;
  const auto nonce = nonce_for(send_counter_);
  uint8_t* dst = out.prepare(plain.size() + crypto_secretbox_MACBYTES);
  crypto_secretbox_easy(dst, plain.data(), plain.size(), nonce.data(), send_key_.data());
  out.commit(plain.size() + crypto_secretbox_MACBYTES);
}

Status FrameSealing::decrypt_frame(ByteBuffer& frame) {
  // After a failure even a short frame is refused: passing it on unopened
  // would let a stream that can no longer be trusted carry on as if sound.
  if (failed_) return fail(ErrorKind::Other, "decryption error");
  // A sealed frame has at least the 16 authenticator bytes, so one this short was not sealed and
  // must not use up a nonce.
  if (frame.size() < 2) return {};
  ++receive_counter_;
  if (frame.size() < crypto_secretbox_MACBYTES) {
    failed_ = true;
    return fail(ErrorKind::Other, "decryption error");
  }
  const auto nonce = nonce_for(receive_counter_);
  // A symmetric instance has no receive key and opens with the one it sends with.
  const SessionKey& key = receive_key_ ? *receive_key_ : send_key_;
  // Opened in place, the authenticator apart from the text it covers: the
  // plain text lands where the cipher text was, and no byte moves. The
  // authenticator is checked before anything is written, so a frame that
  // fails keeps its sealed contents.
  uint8_t* mac = frame.data();
  uint8_t* text = mac + crypto_secretbox_MACBYTES;
  const size_t plain_size = frame.size() - crypto_secretbox_MACBYTES;
  if (crypto_secretbox_open_detached(text, text, mac, plain_size, nonce.data(), key.data()) != 0) {
    failed_ = true;
    return fail(ErrorKind::Other, "decryption error");
  }
  frame.advance(crypto_secretbox_MACBYTES);
  return {};
}

// A keyed hash with the shared secret as key, over 81 bytes: label 8, role 1, two versions of 4
// and two public keys of 32. Both ends must feed the same values in this order to reach the same
// key.
Result<SessionKey> derive_directional_key(std::span<const uint8_t, 32> shared_secret, uint8_t role,
                                          const KeyExchangeTranscript& transcript) {
  ensure_sodium();
  // Exactly 32 bytes of each key are read below, so other lengths must be turned away first.
  if (transcript.first_public_key.size() != 32 || transcript.second_public_key.size() != 32)
    return fail("key exchange transcript has a public key of the wrong length");
  crypto_generichash_state state;
  SessionKey key{};
  bool ok = crypto_generichash_init(&state, shared_secret.data(), shared_secret.size(), key.size()) == 0;
  if (ok) {
    crypto_generichash_update(&state, kSessionKeyLabel.data(), kSessionKeyLabel.size());
    crypto_generichash_update(&state, &role, 1);
    put_u32_le(state, transcript.announced_version);
    put_u32_le(state, transcript.version_in_force);
    crypto_generichash_update(&state, transcript.first_public_key.data(), 32);
    crypto_generichash_update(&state, transcript.second_public_key.data(), 32);
    ok = crypto_generichash_final(&state, key.data(), key.size()) == 0;
  }
  sodium_memzero(&state, sizeof state);
  if (!ok) {
    sodium_memzero(key.data(), key.size());
    return fail("key derivation failed");
  }
  return key;
}

Result<FrameSealing> derive_session_keys(std::span<uint8_t, 32> shared_secret, bool initiator,
                                         const KeyExchangeTranscript& transcript) {
  auto k1 = derive_directional_key(shared_secret, 1, transcript);
  if (!k1) {
    sodium_memzero(shared_secret.data(), shared_secret.size());
    return std::unexpected(k1.error());
  }
  auto k2 = derive_directional_key(shared_secret, 2, transcript);
  sodium_memzero(shared_secret.data(), shared_secret.size());
  if (!k2) {
    sodium_memzero(k1->data(), k1->size());
    return std::unexpected(k2.error());
  }
  // Role 1 is the initiator's sending direction, so the other end receives with k1 and sends with
  // k2.
  FrameSealing sealing = initiator ? FrameSealing::directional(*k1, *k2)
                                   : FrameSealing::directional(*k2, *k1);
  sodium_memzero(k1->data(), k1->size());
  sodium_memzero(k2->data(), k2->size());
  return sealing;
}

}  // namespace zev_common
