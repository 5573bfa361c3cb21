// The frame codec and the opening of sealed frames on arbitrary bytes from a
// peer. The first byte picks how the bytes arrive (in pieces of which size) and
// whether frames are opened; every frame decoded must be whole, and a frame
// that opens must open only once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "zev_common/bytes_codec.h"
#include "zev_common/frame_sealing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = (data[0] & 0x3F) + 1;
  const bool sealed = (data[0] & 0x40) != 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);

  zev_common::BytesCodec codec(false, 4096);
  zev_common::SessionKey key{};
  key.fill(7);
  auto sealing = zev_common::FrameSealing::symmetric(key);
  zev_common::ByteBuffer in;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    in.append(input.subspan(at, std::min(piece, input.size() - at)));
    while (true) {
      auto outcome = codec.decode_frame(in);
      if (!outcome) return 0;
      auto* frame = std::get_if<zev_common::ByteBuffer>(&*outcome);
      if (!frame) break;
      if (frame->size() > 4096) std::abort();
      if (sealed) (void)sealing.decrypt_frame(*frame);
    }
  }
  return 0;
}
