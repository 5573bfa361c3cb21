/*
 * Writes and reads length-prefixed frames, or passes bytes through unframed when raw. The encoder
 * picks the shortest header for a length. The decoder keeps the announced length between calls, so
 * a codec must stay with one input until the body has come.
 */
#include "zev_common/bytes_codec.h"

#include <algorithm>
#include <utility>

namespace zev_common {

size_t frame_header_size(size_t length) {
  if (length <= 0x3F) return 1;
  if (length <= 0x3FFF) return 2;
  if (length <= 0x3FFFFF) return 3;
  if (length <= kMaxFramePayload) return 4;
  return 0;
}

Status BytesCodec::encode_header(size_t length, ByteBuffer& out) const {
  if (raw_) return {};
  const size_t header_size = frame_header_size(length);
  if (header_size == 0) return fail(ErrorKind::InvalidInput, "Overflow");
  // A length of 300 takes two header bytes: 300 << 2 | 1 is 1201, sent as B1 04.
  const uint32_t header = (static_cast<uint32_t>(length) << 2) | (header_size - 1);
  // Makes room for the payload too, so that appending it next need not grow the buffer again.
  uint8_t* dst = out.prepare(header_size + length);
  for (size_t i = 0; i < header_size; ++i) dst[i] = static_cast<uint8_t>(header >> (8 * i));
  out.commit(header_size);
  return {};
}

Status BytesCodec::encode_frame(std::span<const uint8_t> payload, ByteBuffer& out) const {
  if (auto header = encode_header(payload.size(), out); !header) return header;
  out.append(payload);
  return {};
}

Result<DecodeOutcome> BytesCodec::decode_frame(ByteBuffer& in) {
  if (raw_) {
    if (in.empty()) return NeedMore{};
    return in.split_to(in.size());
  }
  if (!awaiting_body_) {
    if (in.empty()) return NeedMore{};
    const size_t header_size = (in.data()[0] & 0x3) + 1;
    if (in.size() < header_size) return NeedMore{};
    uint32_t header = 0;
    for (size_t i = 0; i < header_size; ++i) header |= static_cast<uint32_t>(in.data()[i]) << (8 * i);
    const size_t length = header >> 2;
    if (length > max_packet_length_) return fail(ErrorKind::InvalidData, "Too big packet");
    in.advance(header_size);
    const size_t arrived = in.size();
    const size_t still_expected = length > arrived ? length - arrived : 0;
    // The length is only the sender's claim, so the cap bounds what a bare header can make this
    // side allocate.
    in.reserve(std::min(still_expected, kMaxReserveAhead));
    awaiting_body_ = true;
    expected_ = length;
  }
  if (in.size() < expected_) return NeedMore{};
  awaiting_body_ = false;
  // An announced length of zero gets here at once and yields an empty frame, not NeedMore.
  const size_t length = std::exchange(expected_, 0);
  return in.split_to(length);
}

}  // namespace zev_common
