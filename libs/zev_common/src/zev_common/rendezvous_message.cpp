/*
 * Converts rendezvous messages to and from packet bytes through the shared codec, driven by a
 * field table built from the payload variant.
 */
#include "zev_common/rendezvous_message.h"

#include <utility>

namespace zev_common::proto {

using namespace zev_common;

namespace {
template <size_t... I>
constexpr auto payload_entries(std::index_sequence<I...>) {
  // Alternative 0 is the unset state, so I = 0 pairs alternative 1 with field 6, and I = 23 pairs
  // 24 with 29. Inserting an alternative mid-variant would renumber those after it.
  return std::array<FieldEntry, sizeof...(I)>{
      alternative<&RendezvousMessage::payload, I + 1>(
          static_cast<uint32_t>(I + RendezvousMessage::kFirstPayloadField))...};
}
}  // namespace

template <>
const RecordTable& record_table<RendezvousMessage>() {
  static constexpr auto fields =
      payload_entries(std::make_index_sequence<std::variant_size_v<RendezvousMessage::Payload> - 1>());
  static constexpr RecordTable table = make_table<RendezvousMessage>(fields);
  return table;
}

}  // namespace zev_common::proto

namespace zev_common {

Result<RendezvousMessage> parse_rendezvous_message(std::span<const uint8_t> bytes) {
  RendezvousMessage message;
  if (auto decoded = proto::decode_into(message, bytes); !decoded) return std::unexpected(decoded.error());
  return message;
}

Result<Bytes> write_rendezvous_message(const RendezvousMessage& message) {
  return proto::encode_record(message);
}

}  // namespace zev_common
