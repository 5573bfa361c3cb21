/*
 * Pins the rendezvous message codec to byte strings written out by hand. The fixed vectors are
 * checked in both directions, and the other tests cover repeated occurrences, unknown fields,
 * groups, list bounds and malformed input. Inputs are given as hex text that one helper turns into
 * bytes, while the wrappers around writing and parsing record a failure and hand back an empty
 * value so that the calling test can go on. The tests share no state and may run in any order.
 */
#include "zev_common/rendezvous_message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zev_common {
namespace {

// "A2 01 02" -> bytes; spaces are ignored.
Bytes hex(std::string_view text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits.push_back(c);
  // Takes the digits in pairs, so a lone digit at the end is dropped: "A2 0" gives the single byte
  // A2.
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes write(const RendezvousMessage& m) {
  auto written = write_rendezvous_message(m);
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // On failure the caller gets an empty buffer.
  EXPECT_TRUE(written.has_value());
  return std::move(written).value_or(Bytes{});
}

RendezvousMessage parse_ok(std::string_view hex_text) {
  auto parsed = parse_rendezvous_message(hex(hex_text));
  EXPECT_TRUE(parsed.has_value()) << hex_text << ": " << (parsed ? "" : parsed.error().message);
  // After a failed parse the caller goes on with a default message, so a test that follows a
  // payload pointer checks it first or relies on its input being valid.
  return parsed.value_or(RendezvousMessage{});
}

// One encoding in both forms: the message, and the exact bytes it must become, as text for hex().
struct VectorCase {
  const char* name;
  RendezvousMessage message;
  const char* bytes;
};

// The index in `choice` selects the member: 0 is unset, 1 the int32 of field 5, 2 the bool of
// field 6.
RendezvousMessage payload11_with(auto choice, std::string field_7 = {}, std::string field_12 = {}) {
  Payload11 p;
  p.choice = choice;
  p.field_7 = std::move(field_7);
  p.field_12 = std::move(field_12);
  return RendezvousMessage::of<11>(std::move(p));
}

std::vector<VectorCase> vector_cases() {
  std::vector<VectorCase> cases;
  cases.push_back({"empty message", RendezvousMessage{}, ""});
  // Field 20 with wire type 2 is 20 * 8 + 2 = 162, which as a varint is A2 01. Then come the
  // length 2 and field 1 as a varint, 08 03.
  cases.push_back({"nat_request serial 3", make_message(NatRequest{.serial = 3}), "A2 01 02 08 03"});
  // The serial is left out at its default of 0, but the payload itself is still written with
  // length 0, since its presence carries meaning.
  cases.push_back({"nat_request serial 0", make_message(NatRequest{}), "A2 01 00"});
  // A negative int32 is widened to 64 bits before encoding, giving nine FF bytes and a final 01.
  // With its tag that makes the record 0B, or 11, bytes long.
  cases.push_back({"int32 -1 takes ten bytes", make_message(NatRequest{.serial = -1}),
                   "A2 01 0B 08 FF FF FF FF FF FF FF FF FF 01"});
  cases.push_back({"empty payload7 is written", RendezvousMessage::of<7>(Payload7{}), "3A 00"});
  // Unlike an ordinary scalar, a `choice` member is written even with its default value; otherwise
  // 0 could not be told from unset. The explicit index picks the alternative without any
  // conversion between int and bool.
  cases.push_back({"choice field 5 with 0", payload11_with(std::variant<std::monostate, int32_t, bool>(
                                                 std::in_place_index<1>, 0)),
                   "5A 02 28 00"});
  cases.push_back({"choice field 6 false", payload11_with(std::variant<std::monostate, int32_t, bool>(
                                               std::in_place_index<2>, false)),
                   "5A 02 30 00"});
  cases.push_back({"choice unset", payload11_with(std::variant<std::monostate, int32_t, bool>()), "5A 00"});
  // By number, field 5 would come first. The expected bytes hold field 7 (3A), then field 12 (62),
  // and the choice (28) last.
  cases.push_back({"choice after the later fields",
                   payload11_with(std::variant<std::monostate, int32_t, bool>(std::in_place_index<1>, 1),
                                  "a", "b"),
                   "5A 08 3A 01 61 62 01 62 28 01"});
  // Field 26 carries the same record type as field 17. Its tag must come from the payload slot, 26
  // * 8 + 2 = 210 or D2 01, and not from the type.
  cases.push_back({"field 26 keeps its own tag", RendezvousMessage::of<26>(Payload17{.field_1 = "x"}),
                   "D2 01 03 0A 01 78"});
  cases.push_back({"empty header element is written", make_message(TcpProxyRequest{.headers = {HttpHeader{}}}),
                   "DA 01 02 1A 00"});
  cases.push_back({"key exchange version 0 is left out",
                   make_message(KeyExchangeMessage{.keys = {text("k")}, .version = 0}), "CA 01 03 0A 01 6B"});
  // The second key is empty and still takes 0A 00, because leaving out a list element would change
  // the length of the list.
  cases.push_back({"key exchange with every field",
                   make_message(KeyExchangeMessage{.keys = {text("a"), {}}, .version = 1, .signed_params = text("s")}),
                   "CA 01 0A 0A 01 61 0A 00 10 01 1A 01 73"});
  // The status 200 needs two varint bytes, C8 01. The record adds up as 3 bytes for status, 8 for
  // the header, 4 for the body and 3 for the error, 18 in all, which is the length 12 in hex.
  cases.push_back({"tcp proxy response",
                   make_message(TcpProxyResponse{.status = 200,
                                                 .headers = {HttpHeader{.name = "a", .value = "b"}},
                                                 .body = text("hi"),
                                                 .error = "e"}),
                   "E2 01 12 08 C8 01 12 06 0A 01 61 12 01 62 1A 02 68 69 22 01 65"});
  cases.push_back({"nested record present but empty", make_message(NatResponse{.port = 1, .field_2 = Payload14{}}),
                   "AA 01 04 08 01 12 00"});
  return cases;
}

TEST(RendezvousMessage, ByteVectorsBothWays) {
  for (const VectorCase& c : vector_cases()) {
    SCOPED_TRACE(c.name);
    const Bytes written = write(c.message);
    EXPECT_EQ(written, hex(c.bytes));
    // No spare capacity: the buffer is expected to be made at its final size rather than grown
    // while writing.
    EXPECT_EQ(written.capacity(), written.size());
    EXPECT_EQ(parse_ok(c.bytes), c.message);
  }
}

TEST(RendezvousMessage, SizePassStoresEveryNestedSize) {
  RendezvousMessage m = make_message(TcpProxyRequest{.method = "GET",
                                                     .headers = {HttpHeader{.name = "a"}, HttpHeader{}}});
  // Encoding takes the message by const reference yet leaves the computed sizes in its records, so
  // the checks below hold only after this call.
  const Bytes out = write(m);
  const auto* req = m.tcp_proxy_request();
  EXPECT_EQ(m.cached_size, out.size());
  EXPECT_EQ(req->cached_size, out.size() - 3);  // tag DA 01 and a one-byte length
  // The header's name "a" is encoded as 0A 01 61, three bytes, and its empty value is left out.
  EXPECT_EQ(req->headers[0].cached_size, 3u);
  EXPECT_EQ(req->headers[1].cached_size, 0u);
}

TEST(RendezvousMessage, DecodingRulesOfRepeatedOccurrences) {
  // Two payloads: the later one is the payload.
  auto two = parse_ok("A2 01 02 08 03  CA 01 03 0A 01 6B");
  ASSERT_NE(two.key_exchange(), nullptr);
  // Only the later payload remains; tag CA 01 is field 25.
  EXPECT_EQ(two.payload_field(), 25u);

  // A second nested record replaces the first rather than merging into it.
  auto nat = parse_ok("AA 01 0C 12 05 08 01 12 01 78  12 03 12 01 79");
  ASSERT_NE(nat.nat_response(), nullptr);
  ASSERT_TRUE(nat.nat_response()->field_2.has_value());
  // The first record set field_1 to 1 and field_2 to "x", the second has "y" alone. Merging, as
  // the protobuf library does, would leave 1 here and both strings below.
  EXPECT_EQ(nat.nat_response()->field_2->field_1, 0);
  EXPECT_EQ(nat.nat_response()->field_2->field_2, std::vector<std::string>{"y"});

  // The last scalar wins; a repeated field appends; any non-zero varint is true.
  auto kx = parse_ok("CA 01 0A 10 01 10 07 0A 01 61 0A 01 62");
  // The version arrives as 1 and then as 7, ahead of the two keys.
  EXPECT_EQ(kx.key_exchange()->version, 7u);
  EXPECT_EQ(kx.key_exchange()->keys, (std::vector<Bytes>{text("a"), text("b")}));
  EXPECT_TRUE(parse_ok("3A 02 10 05").get<7>()->field_2);

  // Field 26 is payload26 although it holds the same type as field 17.
  auto p26 = parse_ok("D2 01 00");
  EXPECT_EQ(p26.payload_field(), 26u);
  // Lookup goes by field number and not by held type, so asking for 17 finds nothing.
  EXPECT_EQ(p26.get<17>(), nullptr);

  // A negative int32 in its ten-byte form.
  EXPECT_EQ(parse_ok("A2 01 0B 08 FF FF FF FF FF FF FF FF FF 01").nat_request()->serial, -1);
  // The low 31 bits are zero and the higher ones all set: the fifth byte, F8, contributes bits 31
  // to 34, which begin the sign extension.
  EXPECT_EQ(parse_ok("A2 01 0B 08 80 80 80 80 F8 FF FF FF FF 01").nat_request()->serial, INT32_MIN);
}

TEST(RendezvousMessage, UnknownFieldsSurviveInTheRecordWhereTheyArrived) {
  // Outer field 2 as varint, length-delimited, fixed32 and fixed64; field 1 of
  // NatResponse as a length-delimited value (wrong wire type for `port`);
  // field 9 of NatResponse as a varint.
  const Bytes in = hex(
      "10 07  AA 01 08 0A 02 61 62 08 05 48 09  12 01 41  15 01 00 00 00  10 08"
      "11 02 00 00 00 00 00 00 00");
  auto m = parse_rendezvous_message(in);
  ASSERT_TRUE(m) << m.error().message;
  ASSERT_NE(m->nat_response(), nullptr);
  // The known field takes the varint 5 although the same number came first with another wire type.
  // That first occurrence is kept as unknown below instead of failing the parse.
  EXPECT_EQ(m->nat_response()->port, 5);
  const auto& inner = m->nat_response()->unknown_fields;
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner.at(1).length_delimited, std::vector<Bytes>{text("ab")});
  EXPECT_EQ(inner.at(9).varints, std::vector<uint64_t>{9});
  // The same number in the outer message has its own store, with one list per wire type.
  const auto& outer = m->unknown_fields.at(2);
  EXPECT_EQ(outer.varints, (std::vector<uint64_t>{7, 8}));
  EXPECT_EQ(outer.length_delimited, std::vector<Bytes>{text("A")});
  EXPECT_EQ(outer.fixed32, std::vector<uint32_t>{1});
  EXPECT_EQ(outer.fixed64, std::vector<uint64_t>{2});

  // Known fields first, then unknown ones by number: fixed32, fixed64,
  // varints, length-delimited values, each kind in arrival order.
  EXPECT_EQ(write(*m),
            hex("AA 01 08 08 05 0A 02 61 62 48 09  15 01 00 00 00  11 02 00 00 00 00 00 00 00"
                "10 07 10 08 12 01 41"));
}

TEST(RendezvousMessage, GroupsAreSkippedAndDropped) {
  // Field 3 as a group holding a varint and a nested group, then a payload.
  auto m = parse_ok("1B 08 01 23 10 02 24 1C  A2 01 02 08 03");
  // 1B and 23 open groups 3 and 4, and 24 and 1C close them in reverse order. Unlike other unknown
  // fields they are not kept, so the rewritten message holds the payload alone.
  EXPECT_TRUE(m.unknown_fields.empty());
  EXPECT_EQ(m.nat_request()->serial, 3);
  EXPECT_EQ(write(m), hex("A2 01 02 08 03"));
}

TEST(RendezvousMessage, StringsMustBeUtf8AndBytesNeedNot) {
  // The same byte FF is refused in field 4, a string, and accepted in field 3, which is bytes.
  EXPECT_FALSE(parse_rendezvous_message(hex("E2 01 03 22 01 FF")));        // error: string
  EXPECT_EQ(parse_ok("E2 01 03 1A 01 FF").tcp_proxy_response()->body, hex("FF"));  // body: bytes
  EXPECT_EQ(parse_ok("E2 01 06 22 04 F0 9F 98 80").tcp_proxy_response()->error, "\xF0\x9F\x98\x80");
}

// A TcpProxyResponse (field 28) whose record holds `body` as it is.
Bytes tcp_proxy_response_of(const Bytes& body) {
  Bytes out = hex("E2 01");
  // Writes the length as a varint and tests for the end after each byte, so a length of 0 still
  // yields one byte. For 200 the bytes are C8 and 01.
  for (uint64_t n = body.size(); ; n >>= 7) {
    out.push_back(static_cast<uint8_t>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0)));
    if (n < 0x80) break;
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Builds long inputs from one short field, for reaching a bound exactly and then passing it by
// one.
Bytes repeated(std::string_view occurrence, size_t times) {
  const Bytes one = hex(occurrence);
  Bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), one.begin(), one.end());
  return out;
}

TEST(RendezvousMessage, ListsAndUnknownFieldsOfOneRecordAreBounded) {
  // Empty headers cost a whole record for two bytes each.
  auto most = parse_rendezvous_message(tcp_proxy_response_of(repeated("12 00", proto::kMaxRepeatedValues)));
  ASSERT_TRUE(most) << most.error().message;
  // A list exactly at the bound is still accepted in full. One element more, below, fails the
  // whole parse rather than cutting the list short.
  EXPECT_EQ(most->tcp_proxy_response()->headers.size(), proto::kMaxRepeatedValues);
  auto too_many = parse_rendezvous_message(tcp_proxy_response_of(repeated("12 00", proto::kMaxRepeatedValues + 1)));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind, ErrorKind::InvalidData);

  // 48 01 is field 9 as a varint, a number this record does not know, so each occurrence counts as
  // one unknown value.
  EXPECT_TRUE(parse_rendezvous_message(tcp_proxy_response_of(repeated("48 01", proto::kMaxUnknownValues))));
  auto unknown = parse_rendezvous_message(tcp_proxy_response_of(repeated("48 01", proto::kMaxUnknownValues + 1)));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, ErrorKind::InvalidData);
  // Outside the payload, the outer record counts its own.
  EXPECT_FALSE(parse_rendezvous_message(repeated("10 01", proto::kMaxUnknownValues + 1)));

  // The bound is per record: each header may hold its own unknown fields.
  Bytes headers;
  for (int i = 0; i < 3; ++i) {
    const Bytes inner = repeated("18 01", 40);  // 120 in all, more than one record may hold
    headers.push_back(0x12);
    // Forty values of two bytes make 80, which is below 128 and so fits a one-byte length.
    headers.push_back(static_cast<uint8_t>(inner.size()));
    headers.insert(headers.end(), inner.begin(), inner.end());
  }
  EXPECT_TRUE(parse_rendezvous_message(tcp_proxy_response_of(headers)));
}

struct RefusalCase {
  const char* name;
  const char* bytes;
};

TEST(RendezvousMessage, RefusesMalformedInput) {
  // Numeric cases sit just past a limit: in 80 80 80 80 08 the fifth byte adds 8 << 28, which is
  // 2^31, one above the largest int32. The five-byte form of 2^32-1 is refused as well, where the
  // protobuf library would cut it down to -1; a negative int32 must come in its ten-byte form.
  const RefusalCase cases[] = {
      {"int32 of 2^31", "A2 01 06 08 80 80 80 80 08"},
      {"int32 of 2^32-1 in five bytes", "A2 01 06 08 FF FF FF FF 0F"},
      {"int32 below -2^31", "A2 01 0B 08 FF FF FF FF F7 FF FF FF FF 01"},
      {"uint32 of 2^32", "CA 01 06 10 80 80 80 80 10"},
      {"varint longer than 10 bytes", "A2 01 0C 08 FF FF FF FF FF FF FF FF FF FF 01"},
      {"tenth varint byte above 1", "A2 01 0B 08 FF FF FF FF FF FF FF FF FF 02"},
      {"truncated varint", "A2 01 01 08"},
      {"varint cut by the end of the packet", "10 FF"},
      {"field number 0", "02 00"},
      {"field number 0 in a payload", "A2 01 01 00"},
      {"wire type 6", "0E"},
      {"wire type 7", "A2 01 01 0F"},
      {"tag above 2^32-1", "F8 FF FF FF 7F 00"},
      {"length past the end of the packet", "A2 01 05 08 03"},
      {"length past the end of the enclosing record", "E2 01 03 1A 05 41 42 43"},
      {"string length above 2^32-1", "E2 01 07 22 80 80 80 80 10 41"},
      {"length with an overlong varint", "12 FF FF FF FF FF FF FF FF FF FF 01"},
      {"fixed32 cut off", "15 01 00"},
      {"fixed64 cut off", "11 01 00 00 00"},
      {"end of group outside a group", "0C"},
      {"group never closed", "1B 08 01"},
      {"group closed by another number", "1B 24"},
      {"invalid UTF-8 in a carried string", "32 03 0A 01 C0"},
      {"overlong UTF-8", "E2 01 04 22 02 C0 80"},
      {"UTF-8 surrogate", "E2 01 05 22 03 ED A0 80"},
      {"invalid UTF-8 in a repeated string", "72 03 12 01 80"},
  };
  for (const RefusalCase& c : cases) {
    auto parsed = parse_rendezvous_message(hex(c.bytes));
    ASSERT_FALSE(parsed.has_value()) << c.name;
    // The kind is checked too, so that bad input is reported as invalid data and not as some other
    // failure.
    EXPECT_EQ(parsed.error().kind, ErrorKind::InvalidData) << c.name;
  }
}

TEST(RendezvousMessage, CopiesShareNothing) {
  RendezvousMessage a = make_message(NatResponse{.port = 1, .field_2 = Payload14{.field_2 = {"x"}}});
  RendezvousMessage b = a;
  // The position in the payload variant is the field number less 5, so field 21 is alternative 16.
  // The edit goes deep into the copy, where sharing of nested records or lists would show.
  std::get_if<21 - 5>(&b.payload)->field_2->field_2.push_back("y");
  EXPECT_EQ(a.nat_response()->field_2->field_2.size(), 1u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zev_common
