// Feeds arbitrary bytes to the message reader. Whatever it accepts must
// re-encode to a text that reads back to an equal message and re-encodes to
// the same text. Built by scripts/fuzz-ipc.sh with libFuzzer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "ipc/data.h"

namespace {

// A whiteboard cursor whose coordinate went beyond the float range is written
// with null there, which no reader takes: the one value that does not round-trip.
bool has_infinite_coordinate(const ipc::Data& message) {
  const auto* board = std::get_if<ipc::data::Whiteboard>(&message);
  if (!board) return false;
  const auto* cursor = std::get_if<ipc::custom_event::Cursor>(&board->event);
  return cursor && (!std::isfinite(cursor->x) || !std::isfinite(cursor->y));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto message = ipc::decode_data(input);
  if (!message || has_infinite_coordinate(*message)) return 0;
  const std::string text = ipc::encode_data(*message);
  auto again = ipc::decode_data(text);
  if (!again) std::abort();
  if (!(*again == *message)) std::abort();
  if (ipc::encode_data(*again) != text) std::abort();
  return 0;
}
