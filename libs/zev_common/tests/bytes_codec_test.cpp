#include "zev_common/bytes_codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "zev_common/frame_sealing.h"

namespace zev_common {
namespace {

std::vector<uint8_t> header_of(size_t payload_size) {
  BytesCodec codec;
  std::vector<uint8_t> payload(payload_size, 0xAB);
  ByteBuffer out;
  EXPECT_TRUE(codec.encode_frame(payload, out).has_value());
  const size_t header_size = out.size() - payload_size;
  return {out.data(), out.data() + header_size};
}

ByteBuffer decoded_frame(Result<DecodeOutcome> outcome) {
  EXPECT_TRUE(outcome.has_value());
  EXPECT_TRUE(std::holds_alternative<ByteBuffer>(*outcome));
  return std::get<ByteBuffer>(std::move(*outcome));
}

bool needs_more(const Result<DecodeOutcome>& outcome) {
  return outcome.has_value() && std::holds_alternative<NeedMore>(*outcome);
}

TEST(BytesCodec, HeadersUseTheSmallestSizeThatFits) {
  struct Case {
    size_t length;
    std::vector<uint8_t> header;
  };
  const Case cases[] = {
      {0, {0x00}},
      {1, {0x04}},
      {63, {0xFC}},
      {64, {0x01, 0x01}},
      {16383, {0xFD, 0xFF}},
      {16384, {0x02, 0x00, 0x01}},
      {4194303, {0xFE, 0xFF, 0xFF}},
      {4194304, {0x03, 0x00, 0x00, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(header_of(c.length), c.header);
    EXPECT_EQ(frame_header_size(c.length), c.header.size());
  }
  // The largest payload still takes four bytes; one more takes none.
  EXPECT_EQ(frame_header_size(kMaxFramePayload), 4u);
  EXPECT_EQ(frame_header_size(kMaxFramePayload + 1), 0u);
}

TEST(BytesCodec, EncodeDecodeRoundTripAtHeaderBoundaries) {
  for (size_t length : {0u, 1u, 63u, 64u, 16383u, 16384u, 4194303u, 4194304u}) {
    SCOPED_TRACE(length);
    BytesCodec codec;
    std::vector<uint8_t> payload(length);
    for (size_t i = 0; i < length; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
    ByteBuffer wire;
    ASSERT_TRUE(codec.encode_frame(payload, wire));
    ByteBuffer frame = decoded_frame(codec.decode_frame(wire));
    EXPECT_EQ(frame.to_vector(), payload);
    EXPECT_TRUE(wire.empty());
    EXPECT_TRUE(needs_more(codec.decode_frame(wire)));
  }
}

TEST(BytesCodec, LargestHeaderAndOverflow) {
  // A 1,073,741,823-byte frame has the header FF FF FF FF; one more byte overflows.
  ByteBuffer wire;
  wire.append(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF});
  BytesCodec decoder;
  EXPECT_TRUE(needs_more(decoder.decode_frame(wire)));
  EXPECT_TRUE(decoder.awaiting_body());

  // Only the length is looked at before the refusal; the bytes are never read.
  static const uint8_t byte = 0;
  std::span<const uint8_t> too_long(&byte, kMaxFramePayload + 1);
  BytesCodec codec;
  ByteBuffer out;
  out.append(std::string_view("keep"));
  auto status = codec.encode_frame(too_long, out);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), (Error{ErrorKind::InvalidInput, "Overflow"}));
  EXPECT_EQ(out.view(), "keep");
}

TEST(BytesCodec, LongerHeaderThanNeededIsAccepted) {
  BytesCodec codec;
  ByteBuffer wire(std::span<const uint8_t>(std::vector<uint8_t>{0x01, 0x00, 0x11}));
  EXPECT_TRUE(decoded_frame(codec.decode_frame(wire)).empty());
  EXPECT_EQ(wire.size(), 1u);
}

// Feeding the bytes of several frames in every possible two-way split gives
// the same frames as feeding them whole.
TEST(BytesCodec, SplitReadsDecodeExactlyLikeWholeOnes) {
  BytesCodec encoder;
  const std::vector<std::vector<uint8_t>> payloads = {
      {}, {1, 2, 3}, std::vector<uint8_t>(64, 9), std::vector<uint8_t>(300, 5), {42}};
  ByteBuffer all;
  for (const auto& p : payloads) ASSERT_TRUE(encoder.encode_frame(p, all));
  const std::vector<uint8_t> bytes = all.to_vector();

  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    BytesCodec codec;
    ByteBuffer in;
    std::vector<std::vector<uint8_t>> got;
    auto drain = [&] {
      for (;;) {
        auto outcome = codec.decode_frame(in);
        ASSERT_TRUE(outcome.has_value());
        if (std::holds_alternative<NeedMore>(*outcome)) return;
        got.push_back(std::get<ByteBuffer>(*outcome).to_vector());
      }
    };
    in.append(std::span(bytes.data(), cut));
    drain();
    in.append(std::span(bytes.data() + cut, bytes.size() - cut));
    drain();
    EXPECT_EQ(got, payloads);
    EXPECT_TRUE(in.empty());
  }
}

TEST(BytesCodec, PartialHeaderConsumesNothing) {
  BytesCodec codec;
  ByteBuffer in;
  in.push_back(0x03);  // first byte of a 4-byte header
  EXPECT_TRUE(needs_more(codec.decode_frame(in)));
  EXPECT_EQ(in.size(), 1u);
  EXPECT_FALSE(codec.awaiting_body());
  in.append(std::vector<uint8_t>{0x00, 0x00, 0x01});
  EXPECT_TRUE(needs_more(codec.decode_frame(in)));
  EXPECT_TRUE(codec.awaiting_body());
  EXPECT_TRUE(in.empty());
}

TEST(BytesCodec, HugeAnnouncementReservesBoundedAmount) {
  // 1,000,000 bytes announced, 10 arrived: at most 262,144 bytes are reserved ahead.
  const uint32_t header = (1000000u << 2) | 2;
  ByteBuffer in;
  in.append(std::vector<uint8_t>{static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8),
                                 static_cast<uint8_t>(header >> 16)});
  in.append(std::vector<uint8_t>(10, 1));
  BytesCodec codec;
  EXPECT_TRUE(needs_more(codec.decode_frame(in)));
  EXPECT_GE(in.free_capacity(), kMaxReserveAhead);
  EXPECT_LT(in.capacity(), 2 * kMaxReserveAhead);

  // A full-size 4-byte announcement is bounded the same way.
  ByteBuffer huge;
  huge.append(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 1, 2});
  BytesCodec codec2;
  EXPECT_TRUE(needs_more(codec2.decode_frame(huge)));
  EXPECT_LT(huge.capacity(), 2 * kMaxReserveAhead);

  // Frames already whole in the buffer reserve nothing ahead.
  ByteBuffer two;
  two.append(std::vector<uint8_t>{0x04, 'a', 0x04, 'b'});
  const size_t capacity = two.capacity();
  BytesCodec codec3;
  EXPECT_EQ(decoded_frame(codec3.decode_frame(two)).to_vector(), std::vector<uint8_t>{'a'});
  EXPECT_EQ(decoded_frame(codec3.decode_frame(two)).to_vector(), std::vector<uint8_t>{'b'});
  EXPECT_EQ(two.capacity(), capacity);
}

TEST(BytesCodec, TooBigPacketLeavesStateAndBufferUnchanged) {
  BytesCodec codec(false, 10);
  ByteBuffer in;
  in.append(std::vector<uint8_t>{11 << 2});
  in.append(std::vector<uint8_t>(11, 0));
  auto outcome = codec.decode_frame(in);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), (Error{ErrorKind::InvalidData, "Too big packet"}));
  EXPECT_EQ(in.size(), 12u);
  EXPECT_FALSE(codec.awaiting_body());

  // Exactly at the maximum is still a frame.
  ByteBuffer at_limit;
  at_limit.append(std::vector<uint8_t>{10 << 2});
  at_limit.append(std::vector<uint8_t>(10, 3));
  EXPECT_EQ(decoded_frame(codec.decode_frame(at_limit)).to_vector(), std::vector<uint8_t>(10, 3));
}

TEST(BytesCodec, RawModePassesBytesThrough) {
  BytesCodec codec(true);
  ByteBuffer out;
  ASSERT_TRUE(codec.encode_frame(std::vector<uint8_t>{1, 2, 3, 4, 5}, out));
  EXPECT_EQ(out.to_vector(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(decoded_frame(codec.decode_frame(out)).size(), 5u);
  EXPECT_TRUE(needs_more(codec.decode_frame(out)));
}

TEST(ByteBuffer, SplitOfLargeWholeBufferKeepsContentsAndLeavesSourceUsable) {
  std::vector<uint8_t> big(100000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  ByteBuffer buf;
  buf.append(std::vector<uint8_t>{7, 7});
  buf.append(big);
  buf.advance(2);
  const uint8_t* before = buf.data();
  ByteBuffer frame = buf.split_to(buf.size());
  EXPECT_EQ(frame.data(), before);  // handed over, not copied
  EXPECT_EQ(frame.to_vector(), big);
  EXPECT_TRUE(buf.empty());
  buf.append(std::vector<uint8_t>{1});
  EXPECT_EQ(buf.to_vector(), std::vector<uint8_t>{1});
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

// Large frames decoded from one read share its storage; each must stay its
// own: writing into one (opening it in place, appending to it) or into the
// buffer they came from never shows in another.
TEST(ByteBuffer, PartsSplitFromOneReadStayIndependent) {
  const std::vector<size_t> sizes = {300000, 5, 70000, 1 << 20, 4096, 4095};
  SessionKey key{};
  key.fill(7);
  auto sender = FrameSealing::symmetric(key);
  auto receiver = FrameSealing::symmetric(key);
  BytesCodec codec;
  ByteBuffer in;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const ByteBuffer sealed = sender.encrypt_frame(pattern(sizes[i], static_cast<uint8_t>(i)));
    ASSERT_TRUE(codec.encode_frame(sealed.span(), in));
  }
  in.append(std::vector<uint8_t>{0x0C, 1, 2});  // the start of a further frame
  std::vector<ByteBuffer> frames;
  for (size_t i = 0; i < sizes.size(); ++i) frames.push_back(decoded_frame(codec.decode_frame(in)));
  // The source takes new bytes behind the frames it gave away, and moves
  // its remaining bytes when it makes room.
  in.append(std::vector<uint8_t>{3});
  in.reserve(in.capacity());
  in.append(std::vector<uint8_t>(5000, 0xEE));
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    ASSERT_TRUE(receiver.decrypt_frame(frames[i]));
    frames[i].append(std::vector<uint8_t>(100, 0xDD));  // grows away from the shared storage
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    std::vector<uint8_t> expected = pattern(sizes[i], static_cast<uint8_t>(i));
    expected.insert(expected.end(), 100, 0xDD);
    EXPECT_EQ(frames[i].to_vector(), expected);
  }
  EXPECT_EQ(decoded_frame(codec.decode_frame(in)).to_vector(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(in.to_vector(), std::vector<uint8_t>(5000, 0xEE));
}

// An exact reservation makes new storage just as large as asked, and takes
// back the storage of a split-off part that is gone instead of allocating.
TEST(ByteBuffer, ExactReserveSizesNewStorageToTheNeedAndTakesBackFreedStorage) {
  const std::vector<uint8_t> whole = pattern(300000, 3);
  for (const bool part_alive : {true, false}) {
    SCOPED_TRACE(part_alive ? "split part alive" : "split part gone");
    ByteBuffer buf;
    buf.reserve_exact(whole.size());
    EXPECT_EQ(buf.capacity(), whole.size());
    buf.append(whole);
    const uint8_t* block = buf.data();
    std::optional<ByteBuffer> part = buf.split_to(whole.size() - 10);
    if (!part_alive) part.reset();
    buf.reserve_exact(250000);
    EXPECT_EQ(buf.to_vector(), std::vector<uint8_t>(whole.end() - 10, whole.end()));
    EXPECT_GE(buf.free_capacity(), 250000u);
    if (part_alive) {
      EXPECT_EQ(buf.capacity(), 250010u);
      EXPECT_EQ(part->to_vector(), std::vector<uint8_t>(whole.begin(), whole.end() - 10));
    } else {
      EXPECT_EQ(buf.data(), block);
      EXPECT_EQ(buf.capacity(), whole.size());
    }
  }
}

// A part split off a large buffer keeps its bytes when the buffer it came
// from is cleared and filled again.
TEST(ByteBuffer, RefilledSourceLeavesSplitPartUntouched) {
  ByteBuffer buf;
  buf.append(pattern(200000, 1));
  ByteBuffer head = buf.split_to(100000);
  buf.clear();
  buf.append(std::vector<uint8_t>(50000, 0x33));  // fits the region the source kept
  const std::vector<uint8_t> whole = pattern(200000, 1);
  EXPECT_EQ(head.to_vector(), std::vector<uint8_t>(whole.begin(), whole.begin() + 100000));
  EXPECT_EQ(buf.to_vector(), std::vector<uint8_t>(50000, 0x33));
}

}  // namespace
}  // namespace zev_common
