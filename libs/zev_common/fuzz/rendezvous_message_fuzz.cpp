// The rendezvous message reader on arbitrary packets. Whatever it accepts must
// write back to bytes that read to an equal message and write the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "zev_common/rendezvous_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = zev_common::parse_rendezvous_message(std::span(data, size));
  if (!message) return 0;
  auto written = zev_common::write_rendezvous_message(*message);
  if (!written) std::abort();
  auto again = zev_common::parse_rendezvous_message(*written);
  if (!again || !(*again == *message)) std::abort();
  auto rewritten = zev_common::write_rendezvous_message(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
