/*
 * Decodes, measures and encodes records by walking their field tables, so no record type needs
 * code of its own here. Decoding runs a bounds-checked reader over the input, matches each tag to
 * a table entry and sends the value either to that field or to the record's unknown fields.
 * Encoding takes two passes: the size pass leaves each nested record's length in its cache, and
 * the write pass relies on those lengths and on a buffer already large enough. Both passes must
 * therefore treat every field kind alike, and the record must not change between them.
 */
#include "zev_common/proto_codec.h"

#include <cstring>
#include <string_view>

#include "zev_common/utf8_text.h"

namespace zev_common::proto {
namespace {

enum WireType : uint8_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

// Serves both to match incoming tags and to build outgoing ones. All scalar kinds travel as
// varints, so a list of numbers packed into one length-delimited value does not match its entry
// and is kept as an unknown field.
constexpr uint8_t wire_type_of(FieldKind kind) {
  switch (kind) {
    case FieldKind::String:
    case FieldKind::Bytes:
    case FieldKind::Message:
      return kLengthDelimited;
    default:
      return kVarint;
  }
}

std::unexpected<Error> rejected(std::string_view why) {
  return fail(ErrorKind::InvalidData, "invalid protocol-buffers record: " + std::string(why));
}

// A cursor over borrowed bytes, which must outlive it and the spans it returns. Each read checks
// the remaining length before moving on, so the cursor never passes the end.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool at_end() const { return p_ == end_; }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }

  // At most 10 bytes; the tenth may only hold the value's top bit.
  Result<uint64_t> varint() {
    uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (p_ == end_) return rejected("truncated varint");
      const uint8_t byte = *p_++;
      // The tenth byte lands at shift 63, where only one bit still fits; a larger byte would lose
      // bits or continue the varint.
      if (i == 9 && byte > 1) return rejected("varint longer than 10 bytes");
      // Seven bits per byte, lowest group first: AC 02 gives 0x2C + (2 << 7) = 44 + 256 = 300.
      value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    return rejected("varint longer than 10 bytes");  // unreachable: the tenth byte ends it
  }

  template <typename T>
  Result<T> fixed() {
    if (remaining() < sizeof(T)) return rejected("truncated fixed-width value");
    T value = 0;
    // Assembled from the lowest byte up, so the result does not depend on the host's byte order.
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(p_[i]) << (8 * i);
    p_ += sizeof(T);
    return value;
  }

  Result<std::span<const uint8_t>> length_delimited() {
    auto length = varint();
    if (!length) return std::unexpected(length.error());
    if (*length > 0xFFFFFFFFull) return rejected("length above 2^32-1");
    // Compared in 64 bits before the length is narrowed or added to the pointer. The returned span
    // points into the input; nothing is copied.
    if (*length > remaining()) return rejected("length past the end of the record");
    std::span<const uint8_t> bytes(p_, static_cast<size_t>(*length));
    p_ += *length;
    return bytes;
  }

  struct Tag {
    uint32_t number;
    uint8_t wire_type;
  };
  Result<Tag> tag() {
    auto raw = varint();
    if (!raw) return std::unexpected(raw.error());
    if (*raw > 0xFFFFFFFFull) return rejected("tag above 2^32-1");
    // The low three bits are the wire type and the rest is the field number: 0x12 is field 2,
    // length-delimited.
    const Tag t{static_cast<uint32_t>(*raw >> 3), static_cast<uint8_t>(*raw & 7)};
    if (t.number == 0) return rejected("field number 0");
    if (t.wire_type == 6 || t.wire_type == 7) return rejected("invalid wire type");
    return t;
  }

  // Skips a group whose start tag has just been read, nested groups included.
  Status skip_group(uint32_t number) {
    // A stack of open group numbers instead of recursion, so deep nesting in the input grows this
    // vector and not the call stack.
    std::vector<uint32_t> open{number};
    while (!open.empty()) {
      auto t = tag();
      if (!t) return std::unexpected(t.error());
      Status skipped;
      switch (t->wire_type) {
        case kVarint: skipped = discard(varint()); break;
        case kFixed64: skipped = discard(fixed<uint64_t>()); break;
        case kFixed32: skipped = discard(fixed<uint32_t>()); break;
        case kLengthDelimited: skipped = discard(length_delimited()); break;
        case kStartGroup: open.push_back(t->number); break;
        case kEndGroup:
          // An end tag must close the innermost open group; closing the outermost one empties the
          // stack and ends the loop.
          if (t->number != open.back()) return rejected("mismatched end of group");
          open.pop_back();
          break;
      }
      if (!skipped) return skipped;
    }
    return {};
  }

 private:
  template <typename T>
  static Status discard(const Result<T>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
  }

  const uint8_t* p_;
  const uint8_t* end_;
};

Status read_value(Reader& in, const FieldEntry& entry, Record& record) {
  // The slot is made before the value is read, so a failed read can leave a default element in a
  // list or a newly selected one-of member.
  void* slot = entry.fresh(record);
  switch (entry.kind) {
    case FieldKind::Int32: {
      auto v = in.varint();
      if (!v) return std::unexpected(v.error());
      const auto s = static_cast<int64_t>(*v);
      // A negative int32 arrives sign-extended to 64 bits, so -1 is ten bytes. The five-byte form
      // of 0xFFFFFFFF reads as 4294967295 and is rejected.
      if (s < INT32_MIN || s > INT32_MAX) return rejected("int32 out of range");
      *static_cast<int32_t*>(slot) = static_cast<int32_t>(s);
      return {};
    }
    case FieldKind::UInt32: {
      auto v = in.varint();
      if (!v) return std::unexpected(v.error());
      if (*v > UINT32_MAX) return rejected("uint32 out of range");
      *static_cast<uint32_t*>(slot) = static_cast<uint32_t>(*v);
      return {};
    }
    case FieldKind::Int64: {
      auto v = in.varint();
      if (!v) return std::unexpected(v.error());
      *static_cast<int64_t*>(slot) = static_cast<int64_t>(*v);
      return {};
    }
    case FieldKind::Bool: {
      auto v = in.varint();
      if (!v) return std::unexpected(v.error());
      *static_cast<bool*>(slot) = *v != 0;
      return {};
    }
    case FieldKind::String: {
      auto bytes = in.length_delimited();
      if (!bytes) return std::unexpected(bytes.error());
      const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      if (!is_valid_utf8(text)) return rejected("string is not valid UTF-8");
      static_cast<std::string*>(slot)->assign(text);
      return {};
    }
    case FieldKind::Bytes: {
      auto bytes = in.length_delimited();
      if (!bytes) return std::unexpected(bytes.error());
      static_cast<Bytes*>(slot)->assign(bytes->begin(), bytes->end());
      return {};
    }
    case FieldKind::Message: {
      auto bytes = in.length_delimited();
      if (!bytes) return std::unexpected(bytes.error());
      const RecordTable& nested = entry.nested();
      // Recurses with a reader limited to the nested bytes, so an inner record cannot read into
      // its parent's fields. Its value counters start from zero.
      return decode_record(nested, *nested.as_record(slot), *bytes);
    }
  }
  return {};
}

// Each value is read in full before the map is touched, so a failed read adds no entry for its
// number.
Status read_unknown(Reader& in, Reader::Tag tag, Record& record) {
  switch (tag.wire_type) {
    case kVarint: {
      auto v = in.varint();
      if (!v) return std::unexpected(v.error());
      record.unknown_fields[tag.number].varints.push_back(*v);
      return {};
    }
    case kFixed64: {
      auto v = in.fixed<uint64_t>();
      if (!v) return std::unexpected(v.error());
      record.unknown_fields[tag.number].fixed64.push_back(*v);
      return {};
    }
    case kFixed32: {
      auto v = in.fixed<uint32_t>();
      if (!v) return std::unexpected(v.error());
      record.unknown_fields[tag.number].fixed32.push_back(*v);
      return {};
    }
    case kLengthDelimited: {
      auto bytes = in.length_delimited();
      if (!bytes) return std::unexpected(bytes.error());
      record.unknown_fields[tag.number].length_delimited.emplace_back(bytes->begin(), bytes->end());
      return {};
    }
    case kStartGroup:
      // Groups are checked and skipped but not stored, so they are missing when the record is
      // encoded again.
      return in.skip_group(tag.number);
    default:
      // Only an end-of-group tag gets here, since the reader has already refused wire types 6 and
      // 7.
      return rejected("end of group outside a group");
  }
}

// One byte per started group of seven bits, and one for zero: 127 takes 1, 128 takes 2.
constexpr size_t varint_size(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Widened to 64 bits before the shift, so a large field number keeps its top bits.
constexpr uint64_t tag_of(uint32_t number, uint8_t wire_type) {
  return (static_cast<uint64_t>(number) << 3) | wire_type;
}

// Inverse of the reader's varint: 300 is written as AC 02. The caller must have reserved the space
// varint_size reports, as nothing is checked here.
uint8_t* put_varint(uint8_t* out, uint64_t v) {
  while (v >= 0x80) {
    *out++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *out++ = static_cast<uint8_t>(v);
  return out;
}

template <typename T>
uint8_t* put_fixed(uint8_t* out, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) *out++ = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

// The varint that carries a scalar: an int32 is sign-extended to 64 bits.
uint64_t scalar_bits(FieldKind kind, const void* value) {
  switch (kind) {
    // Going through int64 copies the sign upwards; converting by way of uint32 would turn -1 into
    // 4294967295, which the decoder refuses for an int32.
    case FieldKind::Int32: return static_cast<uint64_t>(static_cast<int64_t>(*static_cast<const int32_t*>(value)));
    case FieldKind::UInt32: return *static_cast<const uint32_t*>(value);
    case FieldKind::Int64: return static_cast<uint64_t>(*static_cast<const int64_t*>(value));
    case FieldKind::Bool: return *static_cast<const bool*>(value) ? 1 : 0;
    default: return 0;
  }
}

// Expects a String or Bytes value; any other kind would be read as the wrong type. The span
// borrows the record's storage.
std::span<const uint8_t> text_bytes(FieldKind kind, const void* value) {
  if (kind == FieldKind::String) {
    const auto& s = *static_cast<const std::string*>(value);
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
  }
  return *static_cast<const Bytes*>(value);
}

// Must count exactly the bytes write_unknown produces; a change to one needs the same change in
// the other.
size_t unknown_size(const UnknownFields& unknown) {
  size_t total = 0;
  for (const auto& [number, values] : unknown) {
    total += values.fixed32.size() * (varint_size(tag_of(number, kFixed32)) + 4);
    total += values.fixed64.size() * (varint_size(tag_of(number, kFixed64)) + 8);
    const size_t varint_tag = varint_size(tag_of(number, kVarint));
    for (uint64_t v : values.varints) total += varint_tag + varint_size(v);
    const size_t bytes_tag = varint_size(tag_of(number, kLengthDelimited));
    for (const Bytes& b : values.length_delimited) total += bytes_tag + varint_size(b.size()) + b.size();
  }
  return total;
}

uint8_t* write_unknown(const UnknownFields& unknown, uint8_t* out) {
  // Goes by ascending field number, then by kind, so values of different kinds or fields may come
  // out in another order than they arrived in.
  for (const auto& [number, values] : unknown) {
    for (uint32_t v : values.fixed32) out = put_fixed(put_varint(out, tag_of(number, kFixed32)), v);
    for (uint64_t v : values.fixed64) out = put_fixed(put_varint(out, tag_of(number, kFixed64)), v);
    for (uint64_t v : values.varints) out = put_varint(put_varint(out, tag_of(number, kVarint)), v);
    for (const Bytes& b : values.length_delimited) {
      out = put_varint(put_varint(out, tag_of(number, kLengthDelimited)), b.size());
      // An empty vector may have a null data pointer, which memcpy must not be given even for zero
      // bytes.
      if (!b.empty()) std::memcpy(out, b.data(), b.size());
      out += b.size();
    }
  }
  return out;
}

}  // namespace

Status decode_record(const RecordTable& table, Record& record, std::span<const uint8_t> bytes) {
  Reader in(bytes);
  // Counted before comparing: the 16384th list element is accepted and the 16385th refused,
  // likewise the 64th and 65th unknown field. Skipped groups count as unknown fields too.
  size_t repeated = 0;
  size_t unknown = 0;
  while (!in.at_end()) {
    auto tag = in.tag();
    if (!tag) return std::unexpected(tag.error());
    const FieldEntry* known = nullptr;
    for (const FieldEntry& entry : table.fields) {
      // Number and wire type must both match. A known number with another wire type is kept as
      // unknown instead of being misread.
      if (entry.number == tag->number && wire_type_of(entry.kind) == tag->wire_type) {
        known = &entry;
        break;
      }
    }
    // Each of these costs a value of its own (a whole record, for a list of
    // records) for as little as two bytes of input.
    if (known ? known->cardinality == Cardinality::Repeated && ++repeated > kMaxRepeatedValues
              : ++unknown > kMaxUnknownValues) {
      return rejected(known ? "too many repeated values" : "too many unknown fields");
    }
    Status read = known ? read_value(in, *known, record) : read_unknown(in, *tag, record);
    if (!read) return read;
  }
  return {};
}

size_t record_size(const RecordTable& table, const Record& record) {
  size_t total = 0;
  for (const FieldEntry& entry : table.fields) {
    const size_t count = entry.count(record);
    // Fields at their default and absent members cost nothing, not even a tag.
    if (count == 0) continue;
    const size_t tag_size = varint_size(tag_of(entry.number, wire_type_of(entry.kind)));
    for (size_t i = 0; i < count; ++i) {
      const void* value = entry.get(record, i);
      total += tag_size;
      switch (entry.kind) {
        case FieldKind::String:
        case FieldKind::Bytes: {
          const size_t n = text_bytes(entry.kind, value).size();
          // For example, "abc" in field 1 takes 1 byte of tag, 1 of length and 3 of text, 5 in
          // all.
          total += varint_size(n) + n;
          break;
        }
        case FieldKind::Message: {
          const RecordTable& nested = entry.nested();
          // The recursion also fills the nested record's cached_size, which write_record needs
          // later.
          const size_t n = record_size(nested, *nested.as_const_record(value));
          // With a 64-bit size_t, kTooLarge from a deeper level also exceeds this limit, so it
          // passes up through every enclosing record.
          if (n > UINT32_MAX) return kTooLarge;
          total += varint_size(n) + n;
          break;
        }
        case FieldKind::Bool:
          total += 1;
          break;
        default:
          total += varint_size(scalar_bits(entry.kind, value));
      }
    }
  }
  total += unknown_size(record.unknown_fields);
  // Written through a const reference because the field is mutable, so two threads must not size
  // the same record at once. The write pass reads it for nested records only, whose sizes were
  // checked against 32 bits above.
  record.cached_size = static_cast<uint32_t>(total);
  return total;
}

// Advances through the buffer without knowing its end, so the space must come from record_size.
uint8_t* write_record(const RecordTable& table, const Record& record, uint8_t* out) {
  for (const FieldEntry& entry : table.fields) {
    const size_t count = entry.count(record);
    const uint64_t tag = tag_of(entry.number, wire_type_of(entry.kind));
    for (size_t i = 0; i < count; ++i) {
      const void* value = entry.get(record, i);
      out = put_varint(out, tag);
      switch (entry.kind) {
        case FieldKind::String:
        case FieldKind::Bytes: {
          const auto bytes = text_bytes(entry.kind, value);
          out = put_varint(out, bytes.size());
          if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
          out += bytes.size();
          break;
        }
        case FieldKind::Message: {
          const RecordTable& nested = entry.nested();
          const Record& inner = *nested.as_const_record(value);
          // Taking the cached length avoids measuring the nested record again at each level. A
          // stale value would make the reader split the bytes in the wrong place.
          out = put_varint(out, inner.cached_size);
          out = write_record(nested, inner, out);
          break;
        }
        default:
          // Booleans come here too: scalar_bits gives 0 or 1, the single byte that record_size
          // counted.
          out = put_varint(out, scalar_bits(entry.kind, value));
      }
    }
  }
  return write_unknown(record.unknown_fields, out);
}

}  // namespace zev_common::proto
