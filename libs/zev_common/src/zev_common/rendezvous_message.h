#pragma once
// The message exchanged with a rendezvous server: a one-of of 24 payload
// records, field numbers 6 to 29, travelling alone in one packet (no length,
// type or version byte ahead of it). The service builds and reads five
// payloads; the others belong to the rest of the rendezvous protocol and are
// carried unchanged, their members named after their field numbers (field_N
// is field number N). A member with a name of its own has the number of its
// place in the record's description, counted from 1.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>

#include "zev_common/proto_codec.h"
#include "zev_common/result.h"

namespace zev_common {

using proto::Bytes;
using proto::Record;

// ---- Carried payloads ----

struct Int64Payload : Record {
  int64_t field_1 = 0;
  bool operator==(const Int64Payload&) const = default;
};
BOOST_DESCRIBE_STRUCT(Int64Payload, (), (field_1))
struct Payload17 : Record {
  std::string field_1;
  bool operator==(const Payload17&) const = default;
};
BOOST_DESCRIBE_STRUCT(Payload17, (), (field_1))
struct Payload14 : Record {
  int32_t field_1 = 0;
  std::vector<std::string> field_2;
  bool operator==(const Payload14&) const = default;
};
BOOST_DESCRIBE_STRUCT(Payload14, (), (field_1, field_2))
struct Payload6 : Record {
  std::string field_1;
  int32_t field_2 = 0;
  bool operator==(const Payload6&) const = default;
};
BOOST_DESCRIBE_STRUCT(Payload6, (), (field_1, field_2))
struct Payload7 : Record {
  bool field_2 = false;
  bool operator==(const Payload7&) const = default;
};
BOOST_DESCRIBE_STRUCT(Payload7, (), (field_2))
struct Payload8 : Record {
  std::string field_1;
  int32_t field_2 = 0;
  std::string field_3;
  int32_t field_4 = 0;
  std::string field_5;
  std::string field_6;
  int32_t field_7 = 0;
  bool field_8 = false;
  int32_t field_9 = 0;
  Bytes field_10;
  std::string field_11;
  std::string field_12;
  bool operator==(const Payload8&) const = default;
};
BOOST_DESCRIBE_STRUCT(Payload8, (),
                      (field_1, field_2, field_3, field_4, field_5, field_6, field_7, field_8,
                       field_9, field_10, field_11, field_12))
struct Payload9 : Record {
  Bytes field_1;
  std::string field_2;
  int32_t field_3 = 0;
  int32_t field_4 = 0;
  bool field_5 = false;
  int32_t field_6 = 0;
  Bytes field_7;
  std::optional<Int64Payload> field_8;
  std::optional<Payload17> field_9;
  std::string field_10;
  bool operator==(const Payload9&) const = default;
};
BOOST_DESCRIBE_STRUCT(Payload9, (),
                      (field_1, field_2, field_3, field_4, field_5, field_6, field_7, field_8,
                       field_9, field_10))
struct Payload10 : Record {
  Bytes field_1;
  std::string field_2;
  std::string field_3;
  int32_t field_4 = 0;
  std::string field_5;
  int32_t field_6 = 0;
  Bytes field_7;
  std::string field_8;
  bool operator==(const Payload10&) const = default;
};
BOOST_DESCRIBE_STRUCT(Payload10, (),
                      (field_1, field_2, field_3, field_4, field_5, field_6, field_7, field_8))
struct Payload11 : Record {
  Bytes field_1;
  Bytes field_2;
  int32_t field_3 = 0;
  std::string field_4;
  std::string field_7;
  int32_t field_8 = 0;
  bool field_9 = false;
  int32_t field_10 = 0;
  Bytes field_11;
  std::string field_12;
  // The field numbers of the alternatives of `choice`.
  static constexpr std::array<uint32_t, 2> kOneOfFields = {5, 6};
  std::variant<std::monostate, int32_t, bool> choice;  // unset or one of them; written last
  bool operator==(const Payload11&) const = default;
};
BOOST_DESCRIBE_STRUCT(Payload11, (),
                      (field_1, field_2, field_3, field_4, field_7, field_8, field_9, field_10,
                       field_11, field_12, choice))
struct Payload12 : Record {
  Bytes field_1;
  std::string field_2;
  Bytes field_3;
  std::optional<Int64Payload> field_4;
  std::optional<Payload17> field_5;
  bool operator==(const Payload12&) const = default;
};
BOOST_DESCRIBE_STRUCT(Payload12, (), (field_1, field_2, field_3, field_4, field_5))
struct Payload13 : Record {
  Bytes field_1;
  Bytes field_2;
  std::string field_3;
  std::string field_4;
  std::string field_5;
  Bytes field_6;
  bool operator==(const Payload13&) const = default;
};
BOOST_DESCRIBE_STRUCT(Payload13, (), (field_1, field_2, field_3, field_4, field_5, field_6))
struct Payload15 : Record {
  std::string field_1;
  Bytes field_2;
  Bytes field_3;
  std::string field_4;
  bool field_5 = false;
  bool operator==(const Payload15&) const = default;
};
BOOST_DESCRIBE_STRUCT(Payload15, (), (field_1, field_2, field_3, field_4, field_5))
struct Payload16 : Record {
  int32_t field_1 = 0;
  int32_t field_2 = 0;
  bool operator==(const Payload16&) const = default;
};
BOOST_DESCRIBE_STRUCT(Payload16, (), (field_1, field_2))
struct Payload18 : Record {
  std::string field_1;
  std::string field_2;
  Bytes field_3;
  std::string field_4;
  bool field_5 = false;
  std::string field_6;
  int32_t field_7 = 0;
  std::string field_8;
  std::optional<Int64Payload> field_9;
  std::optional<Payload17> field_10;
  std::string field_11;
  bool operator==(const Payload18&) const = default;
};
BOOST_DESCRIBE_STRUCT(Payload18, (),
                      (field_1, field_2, field_3, field_4, field_5, field_6, field_7, field_8,
                       field_9, field_10, field_11))
struct Payload19 : Record {
  Bytes field_1;
  std::string field_2;
  std::string field_3;
  std::string field_6;
  std::string field_7;
  int32_t field_9 = 0;
  Bytes field_10;
  int32_t field_11 = 0;
  std::string field_12;
  // The field numbers of the alternatives of `choice`.
  static constexpr std::array<uint32_t, 2> kOneOfFields = {4, 5};
  std::variant<std::monostate, std::string, Bytes> choice;  // unset or one of them; written last
  bool operator==(const Payload19&) const = default;
};
BOOST_DESCRIBE_STRUCT(Payload19, (),
                      (field_1, field_2, field_3, field_6, field_7, field_9, field_10, field_11,
                       field_12, choice))
struct Payload22 : Record {
  std::string field_1;
  std::string field_2;
  std::string field_3;
  std::string field_4;
  std::string field_5;
  std::string field_6;
  std::string field_7;
  bool operator==(const Payload22&) const = default;
};
BOOST_DESCRIBE_STRUCT(Payload22, (),
                      (field_1, field_2, field_3, field_4, field_5, field_6, field_7))
struct Payload23 : Record {
  std::string field_1;
  std::vector<std::string> field_2;
  bool operator==(const Payload23&) const = default;
};
BOOST_DESCRIBE_STRUCT(Payload23, (), (field_1, field_2))
struct Payload24 : Record {
  Bytes field_1;
  bool operator==(const Payload24&) const = default;
};
BOOST_DESCRIBE_STRUCT(Payload24, (), (field_1))
struct Payload29 : Record {
  std::string field_1;
  Bytes field_2;
  std::string field_3;
  std::string field_4;
  bool operator==(const Payload29&) const = default;
};
BOOST_DESCRIBE_STRUCT(Payload29, (), (field_1, field_2, field_3, field_4))

// ---- Payloads the service uses ----

struct HttpHeader : Record {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};
BOOST_DESCRIBE_STRUCT(HttpHeader, (), (name, value))

struct NatRequest : Record {
  int32_t serial = 0;
  bool operator==(const NatRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(NatRequest, (), (serial))

struct NatResponse : Record {
  int32_t port = 0;
  std::optional<Payload14> field_2;
  bool operator==(const NatResponse&) const = default;
};
BOOST_DESCRIBE_STRUCT(NatResponse, (), (port, field_2))

struct KeyExchangeMessage : Record {
  std::vector<Bytes> keys;
  uint32_t version = 0;
  Bytes signed_params;
  bool operator==(const KeyExchangeMessage&) const = default;
};
BOOST_DESCRIBE_STRUCT(KeyExchangeMessage, (), (keys, version, signed_params))

struct TcpProxyRequest : Record {
  std::string method;
  std::string path;  // with "?" and the query when the URL has one
  std::vector<HttpHeader> headers;
  Bytes body;
  bool operator==(const TcpProxyRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(TcpProxyRequest, (), (method, path, headers, body))

struct TcpProxyResponse : Record {
  int32_t status = 0;
  std::vector<HttpHeader> headers;
  Bytes body;
  std::string error;  // empty when the relay carried the request
  bool operator==(const TcpProxyResponse&) const = default;
};
BOOST_DESCRIBE_STRUCT(TcpProxyResponse, (), (status, headers, body, error))

// What a rendezvous server vouches for in the signed parameters of a key exchange.
struct KeyExchangeParams : Record {
  Bytes public_key;
  uint32_t version = 0;
  bool operator==(const KeyExchangeParams&) const = default;
};
BOOST_DESCRIBE_STRUCT(KeyExchangeParams, (), (public_key, version))

// ---- The message ----

struct RendezvousMessage : Record {
  // Alternative i (1 to 24) is the member of field number i + 5. Fields 17
  // and 26 hold the same type and are still two members.
  using Payload = std::variant<std::monostate, Payload6, Payload7, Payload8, Payload9, Payload10,
                               Payload11, Payload12, Payload13, Payload14, Payload15, Payload16,
                               Payload17, Payload18, Payload19, NatRequest, NatResponse,
                               Payload22, Payload23, Payload24, KeyExchangeMessage, Payload17,
                               TcpProxyRequest, TcpProxyResponse, Payload29>;
  static constexpr uint32_t kFirstPayloadField = 6;
  static constexpr uint32_t kNatRequest = 20;
  static constexpr uint32_t kNatResponse = 21;
  static constexpr uint32_t kKeyExchange = 25;
  static constexpr uint32_t kTcpProxyRequest = 27;
  static constexpr uint32_t kTcpProxyResponse = 28;

  Payload payload;
  bool operator==(const RendezvousMessage&) const = default;

  // Field number of the member that is set, 0 when none is.
  uint32_t payload_field() const {
    return payload.index() == 0 ? 0 : static_cast<uint32_t>(payload.index()) + kFirstPayloadField - 1;
  }
  // The member of field `Field`, or null when another (or none) is set.
  template <uint32_t Field>
  auto* get() {
    return std::get_if<Field - kFirstPayloadField + 1>(&payload);
  }
  template <uint32_t Field>
  const auto* get() const {
    return std::get_if<Field - kFirstPayloadField + 1>(&payload);
  }
  // Sets the member of field `Field` to `value`, clearing any other.
  template <uint32_t Field, typename T>
  static RendezvousMessage of(T value) {
    RendezvousMessage m;
    m.payload.template emplace<Field - kFirstPayloadField + 1>(std::move(value));
    return m;
  }

  const NatRequest* nat_request() const { return get<kNatRequest>(); }
  const NatResponse* nat_response() const { return get<kNatResponse>(); }
  const KeyExchangeMessage* key_exchange() const { return get<kKeyExchange>(); }
  const TcpProxyRequest* tcp_proxy_request() const { return get<kTcpProxyRequest>(); }
  const TcpProxyResponse* tcp_proxy_response() const { return get<kTcpProxyResponse>(); }
};

inline RendezvousMessage make_message(NatRequest p) { return RendezvousMessage::of<RendezvousMessage::kNatRequest>(std::move(p)); }
inline RendezvousMessage make_message(NatResponse p) { return RendezvousMessage::of<RendezvousMessage::kNatResponse>(std::move(p)); }
inline RendezvousMessage make_message(KeyExchangeMessage p) { return RendezvousMessage::of<RendezvousMessage::kKeyExchange>(std::move(p)); }
inline RendezvousMessage make_message(TcpProxyRequest p) { return RendezvousMessage::of<RendezvousMessage::kTcpProxyRequest>(std::move(p)); }
inline RendezvousMessage make_message(TcpProxyResponse p) { return RendezvousMessage::of<RendezvousMessage::kTcpProxyResponse>(std::move(p)); }

// Decodes the contents of one received packet, all of it. Any fault rejects
// the whole message (kind InvalidData); nothing partial is returned.
Result<RendezvousMessage> parse_rendezvous_message(std::span<const uint8_t> bytes);

// Encodes into one buffer of exactly the encoded size, updating `cached_size`
// of the message and every record inside it, so a message must not be
// encoded by two threads at once. Fails (kind InvalidInput) only for a nested
// record of 4 GiB or more, whose length the format cannot carry.
Result<Bytes> write_rendezvous_message(const RendezvousMessage& message);

}  // namespace zev_common

namespace zev_common::proto {
// The message's one-of has a table of its own; every other record's comes from
// its description.
template <>
const RecordTable& record_table<zev_common::RendezvousMessage>();
}  // namespace zev_common::proto
