/*
 * Computes SHA-1 and HMAC-SHA1 over byte spans. Input gathers in a 64-byte block, each full block
 * is compressed into five state words, and finishing pads the message and writes those words out
 * big-endian. The keyed digest runs two such hashes, feeding the first one's result to the second.
 * A hash object serves one message, because finishing leaves the padding in its state.
 */
#include "hmac_sha1.h"

#include <bit>
#include <vector>

namespace corvalis_core {
namespace {

class Sha1 {
 public:
  void update(std::span<const uint8_t> data) {
    for (uint8_t byte : data) {
      block_[used_++] = byte;
      if (used_ == block_.size()) {
        compress();
        used_ = 0;
      }
    }
    length_ += data.size();
  }

  Sha1Digest finish() {
    // Taken before padding, since update counts the padding bytes too.
    const uint64_t bits = length_ * 8;
    const uint8_t one = 0x80;
    update({&one, 1});
    // A 3-byte message takes 0x80 and 52 zeros to reach 56. After 60 bytes, 3 zeros complete the
    // block and 56 more fill the next.
    const uint8_t zero = 0;
    while (used_ != 56) update({&zero, 1});
    std::array<uint8_t, 8> tail{};
    // These 8 bytes fill the block exactly, so the update below triggers the last compress.
    for (int i = 0; i < 8; ++i) tail[static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    update(tail);
    Sha1Digest out{};
    for (size_t i = 0; i < 5; ++i)
      for (size_t j = 0; j < 4; ++j) out[i * 4 + j] = static_cast<uint8_t>(h_[i] >> (24 - 8 * j));
    return out;
  }

 private:
  void compress() {
    std::array<uint32_t, 80> w{};
    for (size_t i = 0; i < 16; ++i)
      w[i] = uint32_t{block_[i * 4]} << 24 | uint32_t{block_[i * 4 + 1]} << 16 | uint32_t{block_[i * 4 + 2]} << 8 |
             uint32_t{block_[i * 4 + 3]};
    for (size_t i = 16; i < 80; ++i) w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (size_t i = 0; i < 80; ++i) {
      uint32_t f = 0, k = 0;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5a827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ed9eba1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8f1bbcdc;
      } else {
        f = b ^ c ^ d;
        k = 0xca62c1d6;
      }
      // Unsigned addition wraps modulo 2^32, as the algorithm requires.
      const uint32_t t = std::rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = std::rotl(b, 30);
      b = a;
      a = t;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
  }

  std::array<uint32_t, 5> h_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  std::array<uint8_t, 64> block_{};
  size_t used_ = 0;
  uint64_t length_ = 0;
};

}  // namespace

Sha1Digest sha1(std::span<const uint8_t> data) {
  Sha1 h;
  h.update(data);
  return h.finish();
}

Sha1Digest hmac_sha1(std::span<const uint8_t> key, std::span<const uint8_t> message) {
  std::array<uint8_t, 64> block{};
  // A 64-byte key is used as it is; a longer one shrinks to 20 bytes, and the rest of the block
  // stays zero.
  if (key.size() > block.size()) {
    const auto hashed = sha1(key);
    std::copy(hashed.begin(), hashed.end(), block.begin());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::array<uint8_t, 64> pad{};
  for (size_t i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
  Sha1 inner;
  inner.update(pad);
  inner.update(message);
  const auto inner_digest = inner.finish();
  // Derived from the key block again, not from the inner pad.
  for (size_t i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
  Sha1 outer;
  outer.update(pad);
  outer.update(inner_digest);
  return outer.finish();
}

}  // namespace corvalis_core
