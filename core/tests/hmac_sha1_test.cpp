/*
 * Checks the core's SHA-1 and HMAC-SHA1 against known digests. Inputs are written as strings,
 * viewed as bytes for the call, and the resulting digest is turned into lowercase hex to compare
 * with the expected text.
 */
#include "hmac_sha1.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The span does not own its bytes, so the string must outlive it; a temporary passed inside a
// single call expression does.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string hex(const corvalis_core::Sha1Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    // High half first: 0xb6 gives "b", then "6".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Published test vectors; the long key and the messages that straddle a block
// boundary are where a hand-written digest goes wrong.
TEST(HmacSha1, MatchesPublishedVectors) {
  struct Case {
    std::string key, message, expected;
  };
  // SHA-1 works on 64-byte blocks, so the 80-byte keys must be hashed before use, while the
  // 20-byte and 4-byte keys are zero-padded.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(corvalis_core::hmac_sha1(bytes(c.key), bytes(c.message))), c.expected);
}

TEST(HmacSha1, DigestOfMessagesAroundThePaddingBoundary) {
  EXPECT_EQ(hex(corvalis_core::sha1(bytes(""))), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(hex(corvalis_core::sha1(bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // These 56 bytes, the 0x80 marker and the 8-byte length make 65, so the padding spills into a
  // second block.
  EXPECT_EQ(hex(corvalis_core::sha1(bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(hex(corvalis_core::sha1(bytes(std::string(1000000, 'a')))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

}  // namespace
