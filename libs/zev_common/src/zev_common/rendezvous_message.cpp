#include "zev_common/rendezvous_message.h"

#include <utility>

namespace zev_common::proto {

// A carried member is named after its field number, so the two cannot disagree.
#define CARRIED(Type, n) field<&zev_common::Type::field_##n>(n)

using namespace zev_common;

template <>
const RecordTable& record_table<Int64Payload>() {
  static constexpr FieldEntry fields[] = {
      CARRIED(Int64Payload, 1),
  };
  static constexpr RecordTable table = make_table<Int64Payload>(fields);
  return table;
}

template <>
const RecordTable& record_table<Payload17>() {
  static constexpr FieldEntry fields[] = {
      CARRIED(Payload17, 1),
  };
  static constexpr RecordTable table = make_table<Payload17>(fields);
  return table;
}

template <>
const RecordTable& record_table<Payload14>() {
  static constexpr FieldEntry fields[] = {
      CARRIED(Payload14, 1),
      CARRIED(Payload14, 2),
  };
  static constexpr RecordTable table = make_table<Payload14>(fields);
  return table;
}

template <>
const RecordTable& record_table<Payload6>() {
  static constexpr FieldEntry fields[] = {
      CARRIED(Payload6, 1),
      CARRIED(Payload6, 2),
  };
  static constexpr RecordTable table = make_table<Payload6>(fields);
  return table;
}

template <>
const RecordTable& record_table<Payload7>() {
  static constexpr FieldEntry fields[] = {
      CARRIED(Payload7, 2),
  };
  static constexpr RecordTable table = make_table<Payload7>(fields);
  return table;
}

template <>
const RecordTable& record_table<Payload8>() {
  static constexpr FieldEntry fields[] = {
      CARRIED(Payload8, 1),
      CARRIED(Payload8, 2),
      CARRIED(Payload8, 3),
      CARRIED(Payload8, 4),
      CARRIED(Payload8, 5),
      CARRIED(Payload8, 6),
      CARRIED(Payload8, 7),
      CARRIED(Payload8, 8),
      CARRIED(Payload8, 9),
      CARRIED(Payload8, 10),
      CARRIED(Payload8, 11),
      CARRIED(Payload8, 12),
  };
  static constexpr RecordTable table = make_table<Payload8>(fields);
  return table;
}

template <>
const RecordTable& record_table<Payload9>() {
  static constexpr FieldEntry fields[] = {
      CARRIED(Payload9, 1),
      CARRIED(Payload9, 2),
      CARRIED(Payload9, 3),
      CARRIED(Payload9, 4),
      CARRIED(Payload9, 5),
      CARRIED(Payload9, 6),
      CARRIED(Payload9, 7),
      CARRIED(Payload9, 8),
      CARRIED(Payload9, 9),
      CARRIED(Payload9, 10),
  };
  static constexpr RecordTable table = make_table<Payload9>(fields);
  return table;
}

template <>
const RecordTable& record_table<Payload10>() {
  static constexpr FieldEntry fields[] = {
      CARRIED(Payload10, 1),
      CARRIED(Payload10, 2),
      CARRIED(Payload10, 3),
      CARRIED(Payload10, 4),
      CARRIED(Payload10, 5),
      CARRIED(Payload10, 6),
      CARRIED(Payload10, 7),
      CARRIED(Payload10, 8),
  };
  static constexpr RecordTable table = make_table<Payload10>(fields);
  return table;
}

template <>
const RecordTable& record_table<Payload11>() {
  static constexpr FieldEntry fields[] = {
      CARRIED(Payload11, 1),
      CARRIED(Payload11, 2),
      CARRIED(Payload11, 3),
      CARRIED(Payload11, 4),
      CARRIED(Payload11, 7),
      CARRIED(Payload11, 8),
      CARRIED(Payload11, 9),
      CARRIED(Payload11, 10),
      CARRIED(Payload11, 11),
      CARRIED(Payload11, 12),
      alternative<&Payload11::choice, 1>(5),
      alternative<&Payload11::choice, 2>(6),
  };
  static constexpr RecordTable table = make_table<Payload11>(fields);
  return table;
}

template <>
const RecordTable& record_table<Payload12>() {
  static constexpr FieldEntry fields[] = {
      CARRIED(Payload12, 1),
      CARRIED(Payload12, 2),
      CARRIED(Payload12, 3),
      CARRIED(Payload12, 4),
      CARRIED(Payload12, 5),
  };
  static constexpr RecordTable table = make_table<Payload12>(fields);
  return table;
}

template <>
const RecordTable& record_table<Payload13>() {
  static constexpr FieldEntry fields[] = {
      CARRIED(Payload13, 1),
      CARRIED(Payload13, 2),
      CARRIED(Payload13, 3),
      CARRIED(Payload13, 4),
      CARRIED(Payload13, 5),
      CARRIED(Payload13, 6),
  };
  static constexpr RecordTable table = make_table<Payload13>(fields);
  return table;
}

template <>
const RecordTable& record_table<Payload15>() {
  static constexpr FieldEntry fields[] = {
      CARRIED(Payload15, 1),
      CARRIED(Payload15, 2),
      CARRIED(Payload15, 3),
      CARRIED(Payload15, 4),
      CARRIED(Payload15, 5),
  };
  static constexpr RecordTable table = make_table<Payload15>(fields);
  return table;
}

template <>
const RecordTable& record_table<Payload16>() {
  static constexpr FieldEntry fields[] = {
      CARRIED(Payload16, 1),
      CARRIED(Payload16, 2),
  };
  static constexpr RecordTable table = make_table<Payload16>(fields);
  return table;
}

template <>
const RecordTable& record_table<Payload18>() {
  static constexpr FieldEntry fields[] = {
      CARRIED(Payload18, 1),
      CARRIED(Payload18, 2),
      CARRIED(Payload18, 3),
      CARRIED(Payload18, 4),
      CARRIED(Payload18, 5),
      CARRIED(Payload18, 6),
      CARRIED(Payload18, 7),
      CARRIED(Payload18, 8),
      CARRIED(Payload18, 9),
      CARRIED(Payload18, 10),
      CARRIED(Payload18, 11),
  };
  static constexpr RecordTable table = make_table<Payload18>(fields);
  return table;
}

template <>
const RecordTable& record_table<Payload19>() {
  static constexpr FieldEntry fields[] = {
      CARRIED(Payload19, 1),
      CARRIED(Payload19, 2),
      CARRIED(Payload19, 3),
      CARRIED(Payload19, 6),
      CARRIED(Payload19, 7),
      CARRIED(Payload19, 9),
      CARRIED(Payload19, 10),
      CARRIED(Payload19, 11),
      CARRIED(Payload19, 12),
      alternative<&Payload19::choice, 1>(4),
      alternative<&Payload19::choice, 2>(5),
  };
  static constexpr RecordTable table = make_table<Payload19>(fields);
  return table;
}

template <>
const RecordTable& record_table<Payload22>() {
  static constexpr FieldEntry fields[] = {
      CARRIED(Payload22, 1),
      CARRIED(Payload22, 2),
      CARRIED(Payload22, 3),
      CARRIED(Payload22, 4),
      CARRIED(Payload22, 5),
      CARRIED(Payload22, 6),
      CARRIED(Payload22, 7),
  };
  static constexpr RecordTable table = make_table<Payload22>(fields);
  return table;
}

template <>
const RecordTable& record_table<Payload23>() {
  static constexpr FieldEntry fields[] = {
      CARRIED(Payload23, 1),
      CARRIED(Payload23, 2),
  };
  static constexpr RecordTable table = make_table<Payload23>(fields);
  return table;
}

template <>
const RecordTable& record_table<Payload24>() {
  static constexpr FieldEntry fields[] = {
      CARRIED(Payload24, 1),
  };
  static constexpr RecordTable table = make_table<Payload24>(fields);
  return table;
}

template <>
const RecordTable& record_table<Payload29>() {
  static constexpr FieldEntry fields[] = {
      CARRIED(Payload29, 1),
      CARRIED(Payload29, 2),
      CARRIED(Payload29, 3),
      CARRIED(Payload29, 4),
  };
  static constexpr RecordTable table = make_table<Payload29>(fields);
  return table;
}

#undef CARRIED

template <>
const RecordTable& record_table<HttpHeader>() {
  static constexpr FieldEntry fields[] = {
      field<&HttpHeader::name>(1),
      field<&HttpHeader::value>(2),
  };
  static constexpr RecordTable table = make_table<HttpHeader>(fields);
  return table;
}

template <>
const RecordTable& record_table<NatRequest>() {
  static constexpr FieldEntry fields[] = {
      field<&NatRequest::serial>(1),
  };
  static constexpr RecordTable table = make_table<NatRequest>(fields);
  return table;
}

template <>
const RecordTable& record_table<NatResponse>() {
  static constexpr FieldEntry fields[] = {
      field<&NatResponse::port>(1),
      field<&NatResponse::field_2>(2),
  };
  static constexpr RecordTable table = make_table<NatResponse>(fields);
  return table;
}

template <>
const RecordTable& record_table<KeyExchangeMessage>() {
  static constexpr FieldEntry fields[] = {
      field<&KeyExchangeMessage::keys>(1),
      field<&KeyExchangeMessage::version>(2),
      field<&KeyExchangeMessage::signed_params>(3),
  };
  static constexpr RecordTable table = make_table<KeyExchangeMessage>(fields);
  return table;
}

template <>
const RecordTable& record_table<TcpProxyRequest>() {
  static constexpr FieldEntry fields[] = {
      field<&TcpProxyRequest::method>(1),
      field<&TcpProxyRequest::path>(2),
      field<&TcpProxyRequest::headers>(3),
      field<&TcpProxyRequest::body>(4),
  };
  static constexpr RecordTable table = make_table<TcpProxyRequest>(fields);
  return table;
}

template <>
const RecordTable& record_table<TcpProxyResponse>() {
  static constexpr FieldEntry fields[] = {
      field<&TcpProxyResponse::status>(1),
      field<&TcpProxyResponse::headers>(2),
      field<&TcpProxyResponse::body>(3),
      field<&TcpProxyResponse::error>(4),
  };
  static constexpr RecordTable table = make_table<TcpProxyResponse>(fields);
  return table;
}

template <>
const RecordTable& record_table<KeyExchangeParams>() {
  static constexpr FieldEntry fields[] = {
      field<&KeyExchangeParams::public_key>(1),
      field<&KeyExchangeParams::version>(2),
  };
  static constexpr RecordTable table = make_table<KeyExchangeParams>(fields);
  return table;
}

namespace {
template <size_t... I>
constexpr auto payload_entries(std::index_sequence<I...>) {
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
