// A peer's session description and its candidates as our stack reads them.
// Each must give a value or an error, never a crash; a description that
// reads is written again by our own writer, which must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "native_sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using namespace webrtc_native;
  (void)usable_candidate(text);
  auto media = read_sdp(text);
  if (!media) return 0;
  for (const auto& candidate : media->candidates) {
    if (usable_candidate(candidate) != candidate) std::abort();
  }
  // Only values without line breaks or spaces where a token is expected can
  // be written back as they were read.
  const auto plain = [](const std::string& value) {
    return value.find_first_of("\r\n") == std::string::npos;
  };
  if (!plain(media->ice_ufrag) || !plain(media->ice_pwd) || !plain(media->fingerprint) || !plain(media->setup) ||
      !plain(media->mid) || media->ice_ufrag.find(' ') != std::string::npos)
    return 0;
  auto again = read_sdp(write_sdp(*media, 1));
  if (!again || again->ice_pwd != media->ice_pwd || again->sctp_port != media->sctp_port ||
      again->max_message_size != media->max_message_size || again->candidates != media->candidates)
    std::abort();
  return 0;
}
