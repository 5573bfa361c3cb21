/*
 * Checks the sealing of frames between two peers: the nonce counters, the derivation of one key
 * per direction, and the failed state that ends a stream. Most tests build two states from
 * matching keys, seal a frame with one and open it in place with the other, so both sides must
 * count frames in the same order. Expected ciphertexts and keys are also computed directly with
 * libsodium, which fixes the wire format and not just the round trip.
 */
#include "zev_common/frame_sealing.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

namespace zev_common {
namespace {

SessionKey key_of(uint8_t fill) {
  SessionKey k;
  k.fill(fill);
  return k;
}

// Fills the two public keys with different bytes so that swapping them is noticeable.
KeyExchangeTranscript transcript(uint32_t version = 1) {
  return KeyExchangeTranscript::make(std::vector<uint8_t>(32, 0x11), std::vector<uint8_t>(32, 0x22),
                                     version);
}

// Returns a fresh copy each time because derive_session_keys wipes the secret it is given.
std::array<uint8_t, 32> secret() {
  std::array<uint8_t, 32> s;
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i);
  return s;
}

TEST(FrameSealing, FirstFramesUseCountersOneAndTwo) {
  auto sealing = FrameSealing::symmetric(key_of(5));
  const std::vector<uint8_t> plain = {1, 2, 3};
  // The counter is raised before sealing, so the first frame uses nonce 1 and not 0. Its low byte
  // comes first and the rest of the 24-byte nonce is zero for such small values.
  for (uint64_t counter : {1u, 2u}) {
    ByteBuffer sealed = sealing.encrypt_frame(plain);
    std::array<uint8_t, 24> nonce{};
    nonce[0] = static_cast<uint8_t>(counter);
    // The extra 16 bytes hold the authentication tag that crypto_secretbox_easy puts before the
    // ciphertext.
    std::vector<uint8_t> expected(plain.size() + 16);
    crypto_secretbox_easy(expected.data(), plain.data(), plain.size(), nonce.data(), key_of(5).data());
    EXPECT_EQ(sealed.to_vector(), expected);
  }
  EXPECT_EQ(sealing.send_counter(), 2u);
}

TEST(FrameSealing, EmptyPayloadSealsToSixteenBytesAndBack) {
  auto a = FrameSealing::symmetric(key_of(1));
  auto b = FrameSealing::symmetric(key_of(1));
  // An empty payload still gets its tag, so the frame is 16 bytes long and opening it leaves an
  // empty buffer.
  ByteBuffer sealed = a.encrypt_frame({});
  EXPECT_EQ(sealed.size(), 16u);
  ASSERT_TRUE(b.decrypt_frame(sealed));
  EXPECT_TRUE(sealed.empty());
}

TEST(FrameSealing, ShortFramesPassOrFail) {
  struct Case {
    size_t size;
    bool opens;
    uint64_t counter_after;
  };
  // Frames of 0 or 1 byte pass through unopened and are not counted. From 2 bytes on a frame is
  // treated as sealed; 2 and 15 are shorter than the tag, so they fail, yet the counter has
  // already moved to 1.
  const Case cases[] = {{0, true, 0}, {1, true, 0}, {2, false, 1}, {15, false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto sealing = FrameSealing::symmetric(key_of(3));
    ByteBuffer frame(std::vector<uint8_t>(c.size, 0x5A));
    auto status = sealing.decrypt_frame(frame);
    EXPECT_EQ(status.has_value(), c.opens);
    if (!status) {
      EXPECT_EQ(status.error(), (Error{ErrorKind::Other, "decryption error"}));
    }
    EXPECT_EQ(frame.size(), c.size);
    EXPECT_EQ(sealing.receive_counter(), c.counter_after);
    EXPECT_EQ(sealing.failed(), !c.opens);
  }
}

TEST(FrameSealing, SymmetricStateCountsEachDirectionApart) {
  auto a = FrameSealing::symmetric(key_of(9));
  auto b = FrameSealing::symmetric(key_of(9));
  // a sends twice before b sends once: each direction has its own counter.
  for (int i = 0; i < 2; ++i) {
    ByteBuffer f = a.encrypt_frame(std::vector<uint8_t>{1, 2, 3});
    ASSERT_TRUE(b.decrypt_frame(f));
  }
  // This is frame 1 of b's own direction although b has already received two frames.
  ByteBuffer back = b.encrypt_frame(std::vector<uint8_t>{7, 8});
  ASSERT_TRUE(a.decrypt_frame(back));
  EXPECT_EQ(back.to_vector(), (std::vector<uint8_t>{7, 8}));
}

TEST(FrameSealing, OppositeRolesOpenEachOthersFrames) {
  auto s1 = secret();
  auto s2 = secret();
  auto initiator = derive_session_keys(s1, true, transcript());
  auto responder = derive_session_keys(s2, false, transcript());
  ASSERT_TRUE(initiator && responder);
  // The initiator sends with the role-1 key, which its peer opens with.
  auto s3 = secret();
  // The initiator sends under role 1 and the responder under the other role. Each side's send key
  // must equal its peer's receive key, and the two directions must differ.
  EXPECT_EQ(initiator->send_key(), *derive_directional_key(s3, 1, transcript()));
  EXPECT_EQ(initiator->send_key(), *responder->receive_key());
  EXPECT_EQ(*initiator->receive_key(), responder->send_key());
  EXPECT_NE(initiator->send_key(), responder->send_key());
  EXPECT_EQ(s1, (std::array<uint8_t, 32>{}));  // the secret is wiped

  for (int round = 0; round < 3; ++round) {
    std::vector<uint8_t> msg(100 + round, static_cast<uint8_t>(round));
    ByteBuffer f = initiator->encrypt_frame(msg);
    ASSERT_TRUE(responder->decrypt_frame(f));
    EXPECT_EQ(f.to_vector(), msg);
    ByteBuffer g = responder->encrypt_frame(msg);
    ASSERT_TRUE(initiator->decrypt_frame(g));
    EXPECT_EQ(g.to_vector(), msg);
  }
}

TEST(FrameSealing, DirectionalKeyDependsOnEveryTranscriptField) {
  auto base = secret();
  // The version has four distinct bytes, so a wrong byte order would change the key.
  auto k = derive_directional_key(base, 1, transcript(0x01020304));
  ASSERT_TRUE(k);
  // Computed independently: BLAKE2b keyed with the secret over the 81-byte input.
  std::vector<uint8_t> input(kSessionKeyLabel.begin(), kSessionKeyLabel.end());
  input.push_back(1);
  // Both numbers go in low byte first: 0x01020304 becomes 04 03 02 01, followed by 01 00 00 00.
  for (uint32_t v : {0x01020304u, 1u})
    for (int i = 0; i < 4; ++i) input.push_back(static_cast<uint8_t>(v >> (8 * i)));
  input.insert(input.end(), 32, 0x11);
  input.insert(input.end(), 32, 0x22);
  // 81 is the label's 8 bytes, 1 for the role, 8 for the two numbers and 64 for the two public
  // keys.
  ASSERT_EQ(input.size(), 81u);
  SessionKey expected;
  crypto_generichash(expected.data(), 32, input.data(), input.size(), base.data(), base.size());
  EXPECT_EQ(*k, expected);

  // Each check changes one input and leaves the others alone: first the role, then the version,
  // then the order of the public keys.
  EXPECT_NE(*derive_directional_key(base, 2, transcript(0x01020304)), *k);
  EXPECT_NE(*derive_directional_key(base, 1, transcript(7)), *k);
  auto swapped = transcript(0x01020304);
  std::swap(swapped.first_public_key, swapped.second_public_key);
  EXPECT_NE(*derive_directional_key(base, 1, swapped), *k);
}

TEST(FrameSealing, WrongLengthTranscriptFailsAndWipesSecret) {
  struct Case {
    size_t first;
    size_t second;
  };
  // One case has a first key a byte too long, the other a second key a byte too short, so both
  // fields and both directions of error are covered.
  for (const auto& c : {Case{33, 32}, Case{32, 31}}) {
    SCOPED_TRACE(::testing::Message() << c.first << "/" << c.second);
    auto s = secret();
    auto t = transcript();
    t.first_public_key.resize(c.first);
    t.second_public_key.resize(c.second);
    auto r = derive_session_keys(s, true, t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "key exchange transcript has a public key of the wrong length");
    // The secret is wiped on failure as well, so a caller cannot retry with the same array.
    EXPECT_EQ(s, (std::array<uint8_t, 32>{}));
  }
}

TEST(FrameSealing, AUsedStateMovesWholeAndWipesItsSource) {
  auto a = FrameSealing::symmetric(key_of(6));
  // Different send and receive keys would reveal a move that mixed them up.
  auto b = FrameSealing::directional(key_of(6), key_of(8));
  // Two sends here and one failed receive below give the counters different values, 2 and 1, plus
  // a set failure flag for the move to carry.
  for (int i = 0; i < 2; ++i) ByteBuffer f = b.encrypt_frame(std::vector<uint8_t>{1});
  ByteBuffer from_a = a.encrypt_frame(std::vector<uint8_t>{2});
  EXPECT_FALSE(b.decrypt_frame(from_a));  // not b's receive key: counted, then failed
  ASSERT_TRUE(b.failed());

  FrameSealing moved(std::move(b));
  EXPECT_EQ(moved.send_counter(), 2u);
  EXPECT_EQ(moved.receive_counter(), 1u);
  EXPECT_TRUE(moved.failed());
  EXPECT_EQ(moved.send_key(), key_of(6));
  EXPECT_EQ(moved.receive_key(), key_of(8));
  // The moved-from state is read on purpose: its send key must be zeroed and its receive key gone,
  // so no copy of either remains there.
  EXPECT_EQ(b.send_key(), SessionKey{});
  EXPECT_FALSE(b.receive_key());

  // The target starts with a key and counters of its own, which the assignment must replace
  // completely.
  auto target = FrameSealing::symmetric(key_of(1));
  target = std::move(moved);
  EXPECT_EQ(target.send_counter(), 2u);
  EXPECT_EQ(target.receive_counter(), 1u);
  EXPECT_TRUE(target.failed());
  EXPECT_EQ(target.send_key(), key_of(6));
  EXPECT_EQ(target.receive_key(), key_of(8));
  EXPECT_EQ(moved.send_key(), SessionKey{});
  EXPECT_FALSE(moved.receive_key());
  // A short frame, which a sound state passes unopened, is refused: the failure moved too.
  ByteBuffer short_frame(std::vector<uint8_t>{7});
  EXPECT_FALSE(target.decrypt_frame(short_frame));
}

TEST(FrameSealing, TamperedFrameFailsAndStreamStaysFailed) {
  auto a = FrameSealing::symmetric(key_of(4));
  auto b = FrameSealing::symmetric(key_of(4));
  ByteBuffer f = a.encrypt_frame(std::vector<uint8_t>{1, 2, 3, 4});
  const auto sealed_bytes = f.to_vector();
  // Changing a single bit is enough for the tag check to fail.
  f.data()[f.size() - 1] ^= 1;
  auto status = b.decrypt_frame(f);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "decryption error");
  // A failed open leaves the buffer as it came in, with no partly decrypted bytes.
  EXPECT_NE(f.to_vector(), sealed_bytes);  // still the (tampered) sealed bytes
  EXPECT_EQ(f.size(), sealed_bytes.size());
  EXPECT_TRUE(b.failed());

  // A later, genuine frame is refused too: the stream never resumes silently.
  ByteBuffer next = a.encrypt_frame(std::vector<uint8_t>{5, 6});
  // b counted the bad frame as 1 and this one was sealed with counter 2, so the counters still
  // match; the refusal comes from the failed state alone.
  EXPECT_FALSE(b.decrypt_frame(next));
  // So is a short frame, which a sound state would pass through unopened.
  ByteBuffer short_frame(std::vector<uint8_t>{7});
  EXPECT_FALSE(b.decrypt_frame(short_frame));
}

TEST(FrameSealing, WrongKeyFails) {
  auto a = FrameSealing::symmetric(key_of(1));
  auto b = FrameSealing::symmetric(key_of(2));
  ByteBuffer f = a.encrypt_frame(std::vector<uint8_t>{1, 2, 3});
  EXPECT_FALSE(b.decrypt_frame(f));
}

}  // namespace
}  // namespace zev_common
