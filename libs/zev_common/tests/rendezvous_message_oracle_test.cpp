// Differential tests: the codec against the generated code of the same schema.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

#include "zev_common/rendezvous_message.h"
#include "rendezvous_message.pb.h"

namespace zev_common {
namespace {

namespace gp = google::protobuf;
namespace oracle = amberlyn::oracle;
using proto::Cardinality;
using proto::FieldKind;
using proto::RecordTable;

// Pairs a codec field kind with the schema type it must stand for. TYPE_GROUP is the answer that
// no kind in the switch gives, so a value outside these cases fails the type comparison in
// expect_table_matches.
gp::FieldDescriptor::Type expected_type(FieldKind kind) {
  switch (kind) {
    case FieldKind::Int32: return gp::FieldDescriptor::TYPE_INT32;
    case FieldKind::UInt32: return gp::FieldDescriptor::TYPE_UINT32;
    case FieldKind::Int64: return gp::FieldDescriptor::TYPE_INT64;
    case FieldKind::Bool: return gp::FieldDescriptor::TYPE_BOOL;
    case FieldKind::String: return gp::FieldDescriptor::TYPE_STRING;
    case FieldKind::Bytes: return gp::FieldDescriptor::TYPE_BYTES;
    case FieldKind::Message: return gp::FieldDescriptor::TYPE_MESSAGE;
  }
  return gp::FieldDescriptor::TYPE_GROUP;
}

// Every table entry matches the schema's field of that number, recursively,
// and the table has as many fields as the schema.
void expect_table_matches(const RecordTable& table, const gp::Descriptor& schema) {
  SCOPED_TRACE(schema.name());
  // The equal count closes the gap that the lookup below leaves: the loop finds table entries that
  // the schema lacks, while a schema field left out of the table shows up here.
  EXPECT_EQ(table.fields.size(), static_cast<size_t>(schema.field_count()));
  for (const auto& entry : table.fields) {
    const gp::FieldDescriptor* f = schema.FindFieldByNumber(static_cast<int>(entry.number));
    // ASSERT returns from this call alone, which keeps the null descriptor from being read below.
    // In a nested call the outer table's loop then goes on with its next entry.
    ASSERT_NE(f, nullptr) << "field " << entry.number;
    EXPECT_EQ(f->type(), expected_type(entry.kind)) << f->name();
    EXPECT_EQ(f->is_repeated(), entry.cardinality == Cardinality::Repeated) << f->name();
    EXPECT_EQ(f->containing_oneof() != nullptr, entry.cardinality == Cardinality::OneOf) << f->name();
    // The descent has no depth limit, so it relies on no message type containing itself, directly
    // or through others.
    if (entry.kind == FieldKind::Message) expect_table_matches(entry.nested(), *f->message_type());
  }
}

TEST(RendezvousOracle, TablesMatchTheSchema) {
  expect_table_matches(proto::record_table<RendezvousMessage>(), *oracle::RendezvousMessage::descriptor());
  expect_table_matches(proto::record_table<KeyExchangeParams>(), *oracle::KeyExchangeParams::descriptor());
}

// Random in-range messages of any schema type, by reflection.
class RandomFiller {
 public:
  // A fixed seed repeats the same messages on each run with the same standard library, so a
  // failing round number can be reproduced. The distribution's algorithm is left to the library,
  // so another one may draw other messages.
  explicit RandomFiller(uint64_t seed) : rng_(seed) {}

  // Settles the one-ofs first, then walks the remaining fields. Nested messages come back here
  // through set() and add(), so one call fills a whole tree.
  void fill(gp::Message& m) {
    const gp::Descriptor* d = m.GetDescriptor();
    for (int i = 0; i < d->oneof_decl_count(); ++i) {
      const gp::OneofDescriptor* o = d->oneof_decl(i);
      // The extra value stands for "leave it unset": with 3 members the pick is 0 to 3, and 3 sets
      // nothing.
      const int pick = pick_below(o->field_count() + 1);
      if (pick < o->field_count()) set(m, o->field(pick), true);
    }
    for (int i = 0; i < d->field_count(); ++i) {
      const gp::FieldDescriptor* f = d->field(i);
      // One-of members are done already. Setting another one here would clear the member chosen
      // above.
      if (f->containing_oneof()) continue;
      if (f->is_repeated()) {
        // Gives 0 to 3 elements. A singular field, in the branch below, is set in two cases out of
        // three, so absent fields are tested as well.
        for (int n = pick_below(4); n > 0; --n) add(m, f);
      } else if (pick_below(3) != 0) {
        set(m, f, false);
      }
    }
  }

 private:
  // Uniform over 0 to n - 1, both included, so n must be at least 1. The literal counts passed by
  // the callers have to match the length of the array they index.
  int pick_below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  int32_t int32() {
    // 127 and 128 lie on either side of the step from a one-byte to a two-byte varint. Negative
    // values take the ten-byte form.
    static const int32_t edges[] = {0, 1, -1, 127, 128, INT32_MIN, INT32_MAX};
    if (pick_below(2)) return edges[pick_below(7)];
    return static_cast<int32_t>(rng_());
  }
  uint32_t uint32() {
    static const uint32_t edges[] = {0, 1, 127, 128, UINT32_MAX, 1u << 31};
    if (pick_below(2)) return edges[pick_below(6)];
    return static_cast<uint32_t>(rng_() >> pick_below(32));
  }
  int64_t int64() {
    static const int64_t edges[] = {0, 1, -1, INT64_MIN, INT64_MAX};
    if (pick_below(2)) return edges[pick_below(5)];
    return static_cast<int64_t>(rng_());
  }
  std::string utf8() {
    // Covers UTF-8 sequences of one to four bytes plus the control characters 7F and NUL, so a
    // string that is cut at a NUL or counted in characters shows up as a mismatch.
    static const char* pieces[] = {"a", "Z", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x7F", "\0"};
    std::string s;
    for (int n = pick_below(12); n > 0; --n) {
      const int k = pick_below(8);
      // Piece 7 is a single NUL, for which a length search would answer 0, so its length of 1 is
      // given by hand.
      s.append(pieces[k], k == 7 ? 1 : std::char_traits<char>::length(pieces[k]));
    }
    return s;
  }
  std::string bytes() {
    // 0 to 39 arbitrary bytes, which need not form valid UTF-8, unlike the result of utf8().
    std::string s(static_cast<size_t>(pick_below(40)), '\0');
    for (char& c : s) c = static_cast<char>(rng_());
    return s;
  }

  // `force`: a one-of member is written even when it holds the default.
  void set(gp::Message& m, const gp::FieldDescriptor* f, bool force) {
    const gp::Reflection* r = m.GetReflection();
    switch (f->type()) {
      // With `force`, about a third of the draws are exactly 0, on top of the zeros int32()
      // yields, so a one-of member that is present with its default value turns up often.
      case gp::FieldDescriptor::TYPE_INT32: r->SetInt32(&m, f, force && pick_below(3) == 0 ? 0 : int32()); break;
      case gp::FieldDescriptor::TYPE_UINT32: r->SetUInt32(&m, f, uint32()); break;
      case gp::FieldDescriptor::TYPE_INT64: r->SetInt64(&m, f, int64()); break;
      case gp::FieldDescriptor::TYPE_BOOL: r->SetBool(&m, f, pick_below(2)); break;
      case gp::FieldDescriptor::TYPE_STRING: r->SetString(&m, f, utf8()); break;
      case gp::FieldDescriptor::TYPE_BYTES: r->SetString(&m, f, bytes()); break;
      // MutableMessage makes the field present even if fill() then sets nothing in it, which
      // yields records that are present but empty.
      case gp::FieldDescriptor::TYPE_MESSAGE: fill(*r->MutableMessage(&m, f)); break;
      // FAIL returns without a value, so this function has to stay void. A new field type in the
      // schema ends up here until it gets a case.
      default: FAIL() << "type not in the schema";
    }
  }
  void add(gp::Message& m, const gp::FieldDescriptor* f) {
    const gp::Reflection* r = m.GetReflection();
    switch (f->type()) {
      case gp::FieldDescriptor::TYPE_STRING: r->AddString(&m, f, utf8()); break;
      case gp::FieldDescriptor::TYPE_BYTES: r->AddString(&m, f, bytes()); break;
      // The element exists as soon as AddMessage returns, so lists may hold empty records too.
      case gp::FieldDescriptor::TYPE_MESSAGE: fill(*r->AddMessage(&m, f)); break;
      default: FAIL() << "no repeated field of this type in the schema";
    }
  }

  std::mt19937_64 rng_;
};

Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Writes seven bits at a time, lowest first, with the top bit set on all bytes but the last. For
// 300 the loop writes AC, leaves 2, and the result is AC 02.
void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// What the codec must write: the library's bytes, except that a payload's
// `choice` member goes after the payload's other fields.
std::string expected_encoding(const oracle::RendezvousMessage& m) {
  const gp::Reflection* r = m.GetReflection();
  // Takes the first one-of of the outer message to be the payload. The rebuilt form below holds
  // that member alone, so the outer message must have no other field set.
  const gp::FieldDescriptor* member = r->GetOneofFieldDescriptor(m, m.GetDescriptor()->oneof_decl(0));
  if (!member) return m.SerializeAsString();
  const gp::Message& payload = r->GetMessage(m, member);
  const gp::OneofDescriptor* choice = payload.GetDescriptor()->FindOneofByName("choice");
  // Without a set `choice` there is nothing to move, and the library's own order is already the
  // expected one.
  if (!choice || !payload.GetReflection()->HasOneof(payload, choice)) return m.SerializeAsString();

  // The payload is split into two copies, one without the `choice` member and one with nothing
  // else, so that the library still encodes each part itself.
  std::unique_ptr<gp::Message> rest(payload.New());
  rest->CopyFrom(payload);
  rest->GetReflection()->ClearOneof(rest.get(), choice);
  std::unique_ptr<gp::Message> only_choice(payload.New());
  only_choice->CopyFrom(payload);
  // The set fields are listed before the first is cleared, so clearing does not disturb the walk.
  std::vector<const gp::FieldDescriptor*> set_fields;
  only_choice->GetReflection()->ListFields(*only_choice, &set_fields);
  for (const auto* f : set_fields)
    if (f->containing_oneof() != choice) only_choice->GetReflection()->ClearField(only_choice.get(), f);
  // Encoded parts of one message may be joined: a protobuf parser reads the result as a single
  // message holding the fields of both.
  const std::string inner = rest->SerializeAsString() + only_choice->SerializeAsString();
  std::string out;
  // A tag is the field number shifted left by 3 plus the wire type, here 2 for length-delimited.
  // Field 11 gives 11 * 8 + 2 = 90, written as 5A.
  put_varint(out, static_cast<uint64_t>(member->number()) << 3 | 2);
  put_varint(out, inner.size());
  return out + inner;
}

// Copies the generated headers into the codec's own type, so that whole lists can be compared with
// one equality check.
std::vector<HttpHeader> ours(const gp::RepeatedPtrField<oracle::HttpHeader>& headers) {
  std::vector<HttpHeader> out;
  for (const auto& h : headers) out.push_back(HttpHeader{.name = h.name(), .value = h.value()});
  return out;
}

// The members that the service reads hold what the generated code reads.
void expect_same_values(const RendezvousMessage& m, const oracle::RendezvousMessage& o) {
  // The generated case value is the member's field number, or 0 when no payload is set. Once this
  // holds, at most one block below applies, and it is the right one for both sides.
  EXPECT_EQ(m.payload_field(), static_cast<uint32_t>(o.payload_case()));
  if (auto* p = m.nat_request()) {
    EXPECT_EQ(p->serial, o.nat_request().serial());
  }
  if (auto* p = m.nat_response()) {
    EXPECT_EQ(p->port, o.nat_response().port());
    // Compares presence alone; the contents of field_2 are covered by the byte comparison in the
    // random test.
    EXPECT_EQ(p->field_2.has_value(), o.nat_response().has_field_2());
  }
  if (auto* p = m.key_exchange()) {
    const auto& k = o.key_exchange();
    // The sizes must agree before the loop, which indexes `keys` by the other side's count.
    ASSERT_EQ(p->keys.size(), static_cast<size_t>(k.keys_size()));
    for (int i = 0; i < k.keys_size(); ++i) EXPECT_EQ(p->keys[i], as_bytes(k.keys(i)));
    EXPECT_EQ(p->version, k.version());
    EXPECT_EQ(p->signed_params, as_bytes(k.signed_params()));
  }
  if (auto* p = m.tcp_proxy_request()) {
    const auto& t = o.tcp_proxy_request();
    EXPECT_EQ(p->method, t.method());
    EXPECT_EQ(p->path, t.path());
    EXPECT_EQ(p->headers, ours(t.headers()));
    EXPECT_EQ(p->body, as_bytes(t.body()));
  }
  if (auto* p = m.tcp_proxy_response()) {
    const auto& t = o.tcp_proxy_response();
    EXPECT_EQ(p->status, t.status());
    EXPECT_EQ(p->headers, ours(t.headers()));
    EXPECT_EQ(p->body, as_bytes(t.body()));
    EXPECT_EQ(p->error, t.error());
  }
}

TEST(RendezvousOracle, RandomMessagesAgreeWithGeneratedCode) {
  RandomFiller filler(20261216);
  for (int round = 0; round < 3000; ++round) {
    oracle::RendezvousMessage theirs;
    filler.fill(theirs);
    const std::string their_bytes = theirs.SerializeAsString();

    auto decoded = parse_rendezvous_message(as_bytes(their_bytes));
    ASSERT_TRUE(decoded) << "round " << round << ": " << decoded.error().message;
    // Compares the decoded members before anything is encoded, so that a decoding error is not
    // mistaken for an encoding one.
    expect_same_values(*decoded, theirs);

    const Bytes written = write_rendezvous_message(*decoded).value();
    // Compared with expected_encoding() rather than with their_bytes, since the two differ
    // whenever a `choice` member is set ahead of later fields.
    ASSERT_EQ(written, as_bytes(expected_encoding(theirs))) << "round " << round << "\n" << theirs.DebugString();

    oracle::RendezvousMessage reread;
    ASSERT_TRUE(reread.ParseFromArray(written.data(), static_cast<int>(written.size())));
    // Shows that the codec's field order changes the bytes but not the meaning: the library reads
    // the same message back.
    ASSERT_TRUE(gp::util::MessageDifferencer::Equals(reread, theirs)) << "round " << round;
  }
}

TEST(RendezvousOracle, KeyExchangeParamsAgreeWithGeneratedCode) {
  RandomFiller filler(7);
  for (int round = 0; round < 200; ++round) {
    oracle::KeyExchangeParams theirs;
    filler.fill(theirs);
    // Declared inside the loop, so no value of an earlier round can stand in for a field that is
    // absent from this one.
    KeyExchangeParams params;
    const std::string bytes = theirs.SerializeAsString();
    ASSERT_TRUE(proto::decode_into(params, as_bytes(bytes)));
    EXPECT_EQ(params.public_key, as_bytes(theirs.public_key()));
    EXPECT_EQ(params.version, theirs.version());
    // This type is compared with the library's bytes directly, without the reordering that
    // expected_encoding() does for payloads.
    EXPECT_EQ(proto::encode_record(params).value(), as_bytes(bytes));
  }
}

}  // namespace
}  // namespace zev_common
