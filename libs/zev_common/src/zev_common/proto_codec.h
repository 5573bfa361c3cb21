#pragma once
// A table-driven codec for the protocol-buffers binary wire format as the
// rendezvous protocol uses it. Each record type describes its fields once,
// with BOOST_DESCRIBE_STRUCT in write order, and gets a table of entries made
// from the member pointers; one engine reads, sizes and writes every record
// from its table. Unlike general-purpose libraries it refuses out-of-range
// integers and over-long varints, keeps unknown fields by number, and writes a
// one-of member after the other known fields.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/describe/members.hpp>

#include "zev_common/result.h"

namespace zev_common::proto {

using Bytes = std::vector<uint8_t>;

// Fields a record does not define (or that arrived with another wire type
// than the record's), per field number, each kind in arrival order.
struct UnknownFieldValues {
  std::vector<uint32_t> fixed32;
  std::vector<uint64_t> fixed64;
  std::vector<uint64_t> varints;
  std::vector<Bytes> length_delimited;
  bool operator==(const UnknownFieldValues&) const = default;
};
using UnknownFields = std::map<uint32_t, UnknownFieldValues>;

// Common part of every record. `cached_size` is what the last size pass found;
// it is a cache, so it takes no part in comparisons.
struct Record {
  UnknownFields unknown_fields;
  mutable uint32_t cached_size = 0;
  bool operator==(const Record& other) const { return unknown_fields == other.unknown_fields; }
};

enum class FieldKind : uint8_t { Int32, UInt32, Int64, Bool, String, Bytes, Message };
enum class Cardinality : uint8_t { Singular, Optional, Repeated, OneOf };

struct RecordTable;

// One field of a record. The accessors work on the record they are given:
//   count: how many values the field writes (a singular scalar counts 1 only
//          when it differs from its default; an optional or one-of member 1
//          when present);
//   get:   the value at an index below count;
//   fresh: replaces or appends a default value (selecting a one-of member,
//          emplacing an optional record, appending to a list) and returns it.
struct FieldEntry {
  uint32_t number;
  FieldKind kind;
  Cardinality cardinality;
  const RecordTable& (*nested)();
  size_t (*count)(const Record& record);
  const void* (*get)(const Record& record, size_t index);
  void* (*fresh)(Record& record);
};

struct RecordTable {
  std::span<const FieldEntry> fields;  // in write order
  Record* (*as_record)(void* value);
  const Record* (*as_const_record)(const void* value);
};

// The table of a described record (defined below); a record whose fields a
// description cannot state specialises it.
template <typename R>
const RecordTable& record_table();

// What one record may hold from one input: list elements (all its lists
// together) and unknown field values. Real messages stay far below both.
inline constexpr size_t kMaxRepeatedValues = 16384;
inline constexpr size_t kMaxUnknownValues = 64;

// Reads fields from `bytes` into `record`: scalars replace, lists append,
// nested records are decoded fresh and replace. The first fault rejects the
// input with an error of kind InvalidData; `record` is then left partly filled.
// More than kMaxRepeatedValues list elements or kMaxUnknownValues unknown
// fields in one record are such a fault.
Status decode_record(const RecordTable& table, Record& record, std::span<const uint8_t> bytes);
// Size of the encoding; stores it in `cached_size` of the record and, first,
// of every nested record. kTooLarge when a nested record's size does not fit
// the 32-bit length that carries it.
inline constexpr size_t kTooLarge = SIZE_MAX;
size_t record_size(const RecordTable& table, const Record& record);
// Writes the fields at `out` and returns the end. Nested lengths come from
// `cached_size`, so this must follow record_size of the unchanged record.
uint8_t* write_record(const RecordTable& table, const Record& record, uint8_t* out);

template <typename R>
Status decode_into(R& record, std::span<const uint8_t> bytes) {
  return decode_record(record_table<R>(), record, bytes);
}
template <typename R>
size_t encoded_size(const R& record) {
  return record_size(record_table<R>(), record);
}
template <typename R>
uint8_t* encode_to(const R& record, uint8_t* out) {
  return write_record(record_table<R>(), record, out);
}

// Encodes a record into one buffer of exactly its size.
template <typename R>
Result<Bytes> encode_record(const R& record) {
  const size_t size = encoded_size(record);
  if (size == kTooLarge) return fail(ErrorKind::InvalidInput, "record too large to encode");
  Bytes out(size);
  encode_to(record, out.data());
  return out;
}

// ---- Building table entries from member pointers ----

namespace detail {

template <typename>
struct MemberOf;
template <typename C, typename T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};

template <typename T>
constexpr FieldKind kind_of() {
  if constexpr (std::is_same_v<T, int32_t>) return FieldKind::Int32;
  else if constexpr (std::is_same_v<T, uint32_t>) return FieldKind::UInt32;
  else if constexpr (std::is_same_v<T, int64_t>) return FieldKind::Int64;
  else if constexpr (std::is_same_v<T, bool>) return FieldKind::Bool;
  else if constexpr (std::is_same_v<T, std::string>) return FieldKind::String;
  else if constexpr (std::is_same_v<T, Bytes>) return FieldKind::Bytes;
  else {
    static_assert(std::is_base_of_v<Record, T>, "unsupported field type");
    return FieldKind::Message;
  }
}

template <typename T>
constexpr auto nested_of() -> const RecordTable& (*)() {
  if constexpr (std::is_base_of_v<Record, T>) return &record_table<T>;
  else return nullptr;
}

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {
  using Element = T;
};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Element = T;
};

template <auto M>
struct Access {
  using C = typename MemberOf<decltype(M)>::Class;
  using T = typename MemberOf<decltype(M)>::Type;
  static const T& of(const Record& r) { return static_cast<const C&>(r).*M; }
  static T& of(Record& r) { return static_cast<C&>(r).*M; }
};

}  // namespace detail

// A singular field, an optional nested record or a list, told by the member's type.
template <auto M>
constexpr FieldEntry field(uint32_t number) {
  using A = detail::Access<M>;
  using T = typename A::T;
  if constexpr (detail::IsOptional<T>::value) {
    using E = typename detail::IsOptional<T>::Element;
    return {number, detail::kind_of<E>(), Cardinality::Optional, detail::nested_of<E>(),
            [](const Record& r) -> size_t { return A::of(r).has_value() ? 1 : 0; },
            [](const Record& r, size_t) -> const void* { return &*A::of(r); },
            [](Record& r) -> void* { return &A::of(r).emplace(); }};
  } else if constexpr (detail::IsVector<T>::value && !std::is_same_v<T, Bytes>) {
    using E = typename detail::IsVector<T>::Element;
    return {number, detail::kind_of<E>(), Cardinality::Repeated, detail::nested_of<E>(),
            [](const Record& r) -> size_t { return A::of(r).size(); },
            [](const Record& r, size_t i) -> const void* { return &A::of(r)[i]; },
            [](Record& r) -> void* { return &A::of(r).emplace_back(); }};
  } else {
    static_assert(!std::is_base_of_v<Record, T>, "a nested record is held in std::optional");
    return {number, detail::kind_of<T>(), Cardinality::Singular, nullptr,
            [](const Record& r) -> size_t { return A::of(r) != T{} ? 1 : 0; },
            [](const Record& r, size_t) -> const void* { return &A::of(r); },
            [](Record& r) -> void* { return &A::of(r); }};
  }
}

// Alternative `I` of the std::variant member `M` (index 0 is the unset state).
template <auto M, size_t I>
constexpr FieldEntry alternative(uint32_t number) {
  using A = detail::Access<M>;
  using E = std::variant_alternative_t<I, typename A::T>;
  return {number, detail::kind_of<E>(), Cardinality::OneOf, detail::nested_of<E>(),
          [](const Record& r) -> size_t { return A::of(r).index() == I ? 1 : 0; },
          [](const Record& r, size_t) -> const void* { return std::get_if<I>(&A::of(r)); },
          [](Record& r) -> void* { return &A::of(r).template emplace<I>(); }};
}

template <typename R>
constexpr RecordTable make_table(std::span<const FieldEntry> fields) {
  return {fields, [](void* v) -> Record* { return static_cast<R*>(v); },
          [](const void* v) -> const Record* { return static_cast<const R*>(v); }};
}

namespace detail {

// N for a member named field_N, else `place`.
constexpr uint32_t field_number(std::string_view name, uint32_t place) {
  constexpr std::string_view kPrefix = "field_";
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) return place;
  uint32_t number = 0;
  for (const char c : name.substr(kPrefix.size())) {
    if (c < '0' || c > '9') return place;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  return number;
}

template <typename T>
struct IsVariant : std::false_type {};
template <typename... T>
struct IsVariant<std::variant<T...>> : std::true_type {};

// The entries of described member D at `place`: one, or one per alternative of
// a one-of, numbered by R::kOneOfFields.
template <typename R, typename D>
constexpr auto described_entries(uint32_t place) {
  using T = typename MemberOf<std::remove_cv_t<decltype(D::pointer)>>::Type;
  if constexpr (IsVariant<T>::value) {
    constexpr size_t kCount = std::variant_size_v<T> - 1;
    static_assert(R::kOneOfFields.size() == kCount, "one field number per alternative of the one-of");
    return [&]<size_t... I>(std::index_sequence<I...>) {
      return std::array<FieldEntry, kCount>{alternative<D::pointer, I + 1>(R::kOneOfFields[I])...};
    }(std::make_index_sequence<kCount>());
  } else {
    return std::array<FieldEntry, 1>{field<D::pointer>(field_number(D::name, place))};
  }
}

template <typename R, template <class...> class L, typename... D>
constexpr auto described_fields(L<D...>) {
  constexpr size_t kCount = (decltype(described_entries<R, D>(0))().size() + ... + 0);
  std::array<FieldEntry, kCount> out{};
  size_t n = 0;
  uint32_t place = 0;
  auto append = [&](const auto& entries) {
    for (const FieldEntry& entry : entries) out[n++] = entry;
  };
  (append(described_entries<R, D>(++place)), ...);
  return out;
}

}  // namespace detail

// Field numbers: N for a member named field_N; for the alternatives of a
// one-of (a std::variant member whose index 0 is the unset state), the numbers
// in the record's kOneOfFields; else the member's place in the description,
// counted from 1.
template <typename R>
const RecordTable& record_table() {
  static constexpr auto fields =
      detail::described_fields<R>(boost::describe::describe_members<R, boost::describe::mod_public>{});
  static constexpr RecordTable table = make_table<R>(fields);
  return table;
}

}  // namespace zev_common::proto
