#pragma once
// Length-prefixed frames: a 1- to 4-byte little-endian header whose low two
// bits give the header size minus one, followed by the payload.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <variant>

#include "zev_common/byte_buffer.h"
#include "zev_common/result.h"

namespace zev_common {

inline constexpr size_t kMaxFramePayload = 0x3FFFFFFF;
// The longest message a peer may send on a stream to a server: the rendezvous messages carried
// there, the longest of which (a relayed API answer) stays far below this. Anything longer is
// refused before its body is held.
inline constexpr size_t kMaxServerMessage = 16 * 1024 * 1024;
// However long a frame announces itself, the decoder reserves at most this much ahead.
inline constexpr size_t kMaxReserveAhead = 0x40000;

struct NeedMore {
  bool operator==(const NeedMore&) const = default;
};

// A complete frame, or NeedMore: read more bytes and decode again.
using DecodeOutcome = std::variant<ByteBuffer, NeedMore>;

class BytesCodec {
 public:
  explicit BytesCodec(bool raw = false,
                      size_t max_packet_length = std::numeric_limits<size_t>::max())
      : raw_(raw), max_packet_length_(max_packet_length) {}

  // Appends one frame holding `payload` to `out`. Fails with invalid input
  // "Overflow" (and leaves `out` unchanged) when the payload is too long.
  Status encode_frame(std::span<const uint8_t> payload, ByteBuffer& out) const;

  // Appends only the header of a frame of `length` payload bytes; the caller
  // appends the payload. Same failure as encode_frame.
  Status encode_header(size_t length, ByteBuffer& out) const;

  // Takes one frame from the front of `in`. NeedMore consumes nothing but a
  // complete header (the body then completes at a later call). Fails with
  // invalid data "Too big packet" when the announced length is above the
  // maximum, leaving `in` and the state unchanged.
  Result<DecodeOutcome> decode_frame(ByteBuffer& in);

  bool awaiting_body() const { return awaiting_body_; }
  // The payload length the current header announced, while awaiting its body.
  size_t expected_length() const { return awaiting_body_ ? expected_ : 0; }
  bool raw() const { return raw_; }

 private:
  bool raw_;
  size_t max_packet_length_;
  bool awaiting_body_ = false;
  size_t expected_ = 0;
};

// Number of header bytes the encoder uses for a payload of `length` bytes (0 when too long).
size_t frame_header_size(size_t length);

}  // namespace zev_common
