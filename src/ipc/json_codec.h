#pragma once
// Readers and writers of the content kinds of IPC messages, for the payload
// modules. Every reader consumes exactly one JSON value from the reader it is
// given, so a content reads the same straight from the text or from a held
// value. Records describe their fields once (BOOST_DESCRIBE_STRUCT) and get
// both directions from the templates below.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "ipc/content_types.h"

namespace ipc {

#define IPC_TRY(expr)                                           \
  do {                                                          \
    if (auto ipc_try_status_ = (expr); !ipc_try_status_) {      \
      return std::unexpected(std::move(ipc_try_status_.error())); \
    }                                                           \
  } while (false)

// ---- scalar kinds -----------------------------------------------------------

ReadStatus expect_null(JsonReader& r);
ReadStatus read_value(JsonReader& r, std::string& out);
ReadStatus read_value(JsonReader& r, bool& out);
ReadStatus read_value(JsonReader& r, std::int32_t& out);
ReadStatus read_value(JsonReader& r, std::uint32_t& out);
ReadStatus read_value(JsonReader& r, std::int64_t& out);
ReadStatus read_value(JsonReader& r, std::uint64_t& out);
ReadStatus read_value(JsonReader& r, std::uint16_t& out);
ReadStatus read_value(JsonReader& r, float& out);
ReadStatus read_value(JsonReader& r, Bytes& out);
ReadStatus read_value(JsonReader& r, RecordId& out);
ReadStatus read_value(JsonReader& r, SharedBytes& out);
ReadStatus read_value(JsonReader& r, TextMap& out);

inline void write_value(std::string& out, const std::string& v) { write_text(out, v); }
inline void write_value(std::string& out, bool v) { write_bool(out, v); }
inline void write_value(std::string& out, std::int32_t v) { write_int(out, v); }
inline void write_value(std::string& out, std::int64_t v) { write_int(out, v); }
inline void write_value(std::string& out, std::uint32_t v) { write_uint(out, v); }
inline void write_value(std::string& out, std::uint64_t v) { write_uint(out, v); }
inline void write_value(std::string& out, std::uint16_t v) { write_uint(out, v); }
inline void write_value(std::string& out, float v) { write_f32(out, v); }
inline void write_value(std::string& out, const Bytes& v) { write_byte_array(out, v); }
inline void write_value(std::string& out, const RecordId& v) { write_byte_array(out, v); }
inline void write_value(std::string& out, const SharedBytes& v) { write_byte_array(out, v.bytes); }
void write_value(std::string& out, const TextMap& v);

// Reads `[` then exactly `count` elements by `element(i)` then `]`.
template <class F>
ReadStatus read_fixed_array(JsonReader& r, std::size_t count, std::string_view what, F&& element) {
  auto open = r.next();
  if (!open) return std::unexpected(std::move(open.error()));
  if (open->kind != TokenKind::ArrayBegin) return std::unexpected(type_error(r, *open, what));
  for (std::size_t i = 0; i < count; ++i) {
    auto next = r.peek();
    if (!next) return std::unexpected(std::move(next.error()));
    if ((*next)->kind == TokenKind::ArrayEnd) {
      return std::unexpected(r.error_at(ReadErrorKind::InvalidLength,
                                        "invalid length " + std::to_string(i) + ", expected " + std::string(what),
                                        **next));
    }
    IPC_TRY(element(i));
  }
  auto close = r.next();
  if (!close) return std::unexpected(std::move(close.error()));
  if (close->kind != TokenKind::ArrayEnd) {
    return std::unexpected(
        r.error_at(ReadErrorKind::InvalidLength, "trailing elements, expected " + std::string(what), *close));
  }
  return {};
}

// ---- optional, tuples, lists, outcomes, boxes ---------------------------------

// Declared first so that each finds the others whatever the nesting.
template <class T>
ReadStatus read_value(JsonReader& r, std::optional<T>& out);
template <class T>
void write_value(std::string& out, const std::optional<T>& v);
template <class T>
ReadStatus read_value(JsonReader& r, Boxed<T>& out);
template <class T>
void write_value(std::string& out, const Boxed<T>& v);
template <class... T>
ReadStatus read_value(JsonReader& r, std::tuple<T...>& out);
template <class... T>
void write_value(std::string& out, const std::tuple<T...>& v);
template <class A, class B>
ReadStatus read_value(JsonReader& r, std::pair<A, B>& out);
template <class A, class B>
void write_value(std::string& out, const std::pair<A, B>& v);
template <class T>
ReadStatus read_value(JsonReader& r, std::vector<T>& out);
template <class T>
void write_value(std::string& out, const std::vector<T>& v);
template <class T>
ReadStatus read_value(JsonReader& r, Outcome<T>& out);
template <class T>
void write_value(std::string& out, const Outcome<T>& v);

template <class T>
ReadStatus read_value(JsonReader& r, std::optional<T>& out) {
  auto next = r.peek();
  if (!next) return std::unexpected(std::move(next.error()));
  if ((*next)->kind == TokenKind::Null) {
    (void)r.next();
    out.reset();
    return {};
  }
  T value{};
  IPC_TRY(read_value(r, value));
  out = std::move(value);
  return {};
}
template <class T>
void write_value(std::string& out, const std::optional<T>& v) {
  if (v) {
    write_value(out, *v);
  } else {
    out.append("null");
  }
}

template <class T>
ReadStatus read_value(JsonReader& r, Boxed<T>& out) {
  return read_value(r, *out);
}
template <class T>
void write_value(std::string& out, const Boxed<T>& v) {
  write_value(out, *v);
}

template <class... T>
ReadStatus read_value(JsonReader& r, std::tuple<T...>& out) {
  static const std::string what = "a tuple of size " + std::to_string(sizeof...(T));
  return read_fixed_array(r, sizeof...(T), what, [&](std::size_t i) {
    ReadStatus status;
    std::apply(
        [&](auto&... member) {
          std::size_t k = 0;
          ((k++ == i ? (void)(status = read_value(r, member)) : void()), ...);
        },
        out);
    return status;
  });
}
template <class... T>
void write_value(std::string& out, const std::tuple<T...>& v) {
  out.push_back('[');
  std::apply(
      [&](const auto&... member) {
        bool first = true;
        ((first ? void() : out.push_back(','), first = false, write_value(out, member)), ...);
      },
      v);
  out.push_back(']');
}

template <class A, class B>
ReadStatus read_value(JsonReader& r, std::pair<A, B>& out) {
  return read_fixed_array(r, 2, "a tuple of size 2",
                          [&](std::size_t i) { return i == 0 ? read_value(r, out.first) : read_value(r, out.second); });
}
template <class A, class B>
void write_value(std::string& out, const std::pair<A, B>& v) {
  out.push_back('[');
  write_value(out, v.first);
  out.push_back(',');
  write_value(out, v.second);
  out.push_back(']');
}

template <class T>
ReadStatus read_value(JsonReader& r, std::vector<T>& out) {
  auto open = r.next();
  if (!open) return std::unexpected(std::move(open.error()));
  if (open->kind != TokenKind::ArrayBegin) return std::unexpected(type_error(r, *open, "a sequence"));
  out.clear();
  while (true) {
    auto next = r.peek();
    if (!next) return std::unexpected(std::move(next.error()));
    if ((*next)->kind == TokenKind::ArrayEnd) break;
    IPC_TRY(read_value(r, out.emplace_back()));
  }
  (void)r.next();
  return {};
}
template <class T>
void write_value(std::string& out, const std::vector<T>& v) {
  out.push_back('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out.push_back(',');
    write_value(out, v[i]);
  }
  out.push_back(']');
}

// ---- name form: "Name" for a variant without content, {"Name":content} -------

// Reads a variant in the name form. `has_content[i]` tells whether variant i
// carries a content; `read_content(i)` reads it from `r` when it does.
ReadResult<std::size_t> read_name_form(JsonReader& r, std::span<const std::string_view> names,
                                       std::span<const bool> has_content, std::string_view what,
                                       ReadStatus (*read_content)(void* ctx, std::size_t index, JsonReader& r),
                                       void* ctx);

template <class T>
ReadStatus read_value(JsonReader& r, Outcome<T>& out) {
  static constexpr std::array<std::string_view, 2> kNames{"Ok", "Err"};
  static constexpr std::array<bool, 2> kContent{true, true};
  auto index = read_name_form(
      r, kNames, kContent, "enum Result",
      [](void* ctx, std::size_t i, JsonReader& reader) -> ReadStatus {
        auto& result = *static_cast<Outcome<T>*>(ctx);
        if (i == 0) {
          T value{};
          IPC_TRY(read_value(reader, value));
          result = std::move(value);
          return {};
        }
        std::string error;
        IPC_TRY(read_value(reader, error));
        result = std::unexpected(std::move(error));
        return {};
      },
      &out);
  if (!index) return std::unexpected(std::move(index.error()));
  return {};
}
template <class T>
void write_value(std::string& out, const Outcome<T>& v) {
  if (v) {
    out.append("{\"Ok\":");
    write_value(out, *v);
  } else {
    out.append("{\"Err\":");
    write_text(out, v.error());
  }
  out.push_back('}');
}

// ---- records -----------------------------------------------------------------

enum class RecordForm : std::uint8_t {
  Object,         // a JSON object only
  ObjectOrArray,  // an object, or an array of the field values in order
  Array,          // an array of the field values in order (a tuple with named members)
};

// A record lists its wire fields once, in wire order, with BOOST_DESCRIBE_STRUCT
// beside its declaration; the wire name of a field is its member name. Each
// record module declares its own read_value/write_value overloads and defines
// them with read_record and write_record (IPC_RECORD_CODEC).
template <class T>
using WireFields = boost::describe::describe_members<T, boost::describe::mod_public>;

template <class T>
concept Record = boost::describe::has_describe_members<T>::value;

template <template <class...> class L, class... D>
constexpr std::array<std::string_view, sizeof...(D)> wire_names(L<D...>) {
  return {D::name...};
}

template <class T, template <class...> class L, class... D>
ReadStatus read_wire_field(JsonReader& r, T& out, std::size_t index, L<D...>) {
  ReadStatus status;
  std::size_t k = 0;
  ((k++ == index ? (void)(status = read_value(r, out.*D::pointer)) : void()), ...);
  return status;
}

// `struct_name` is how errors call an Object or ObjectOrArray record ("struct
// Login"); an Array record is "a tuple of size N".
template <RecordForm Form, Record T>
ReadStatus read_record(JsonReader& r, T& out, std::string_view struct_name) {
  static constexpr auto names = wire_names(WireFields<T>{});
  constexpr std::size_t count = names.size();
  static_assert(count <= 64);
  static const std::string name = Form == RecordForm::Array
                                      ? "a tuple of size " + std::to_string(count)
                                      : std::string(struct_name);
  auto read_field = [&](std::size_t index) {
    return read_wire_field(r, out, index, WireFields<T>{});
  };

  auto first = r.peek();
  if (!first) return std::unexpected(std::move(first.error()));
  if ((*first)->kind == TokenKind::ArrayBegin && Form != RecordForm::Object) {
    static const std::string what = name + " with " + std::to_string(count) + " elements";
    return read_fixed_array(r, count, what, read_field);
  }
  if ((*first)->kind != TokenKind::ObjectBegin || Form == RecordForm::Array) {
    return std::unexpected(type_error(r, **first, name));
  }
  (void)r.next();
  std::uint64_t seen = 0;
  while (true) {
    auto key = r.next();
    if (!key) return std::unexpected(std::move(key.error()));
    if (key->kind == TokenKind::ObjectEnd) {
      for (std::size_t i = 0; i < count; ++i) {
        if (!(seen & (std::uint64_t{1} << i))) {
          return std::unexpected(r.error_at(ReadErrorKind::MissingField,
                                            "missing field `" + std::string(names[i]) + "`", *key));
        }
      }
      return {};
    }
    std::size_t index = count;
    for (std::size_t i = 0; i < count; ++i) {
      if (names[i] == key->text) {
        index = i;
        break;
      }
    }
    if (index == count) {
      IPC_TRY(r.skip_value());
      continue;
    }
    if (seen & (std::uint64_t{1} << index)) {
      return std::unexpected(r.error_at(ReadErrorKind::DuplicateField,
                                        "duplicate field `" + std::string(names[index]) + "`", *key));
    }
    seen |= std::uint64_t{1} << index;
    IPC_TRY(read_field(index));
  }
}

template <RecordForm Form, Record T>
void write_record(std::string& out, const T& v) {
  static constexpr auto names = wire_names(WireFields<T>{});
  constexpr bool array = Form == RecordForm::Array;
  out.push_back(array ? '[' : '{');
  std::size_t i = 0;
  boost::mp11::mp_for_each<WireFields<T>>([&](auto field) {
    if (i) out.push_back(',');
    if constexpr (!array) {
      write_text(out, names[i]);
      out.push_back(':');
    }
    ++i;
    write_value(out, v.*field.pointer);
  });
  out.push_back(array ? ']' : '}');
}

// Defines the codec of the record `Type`, described in the current namespace,
// in one of the RecordForm forms.
#define IPC_RECORD_CODEC(Type, Form)                               \
  ReadStatus read_value(JsonReader& r, Type& out) {                \
    return read_record<RecordForm::Form>(r, out, "struct " #Type); \
  }                                                                \
  void write_value(std::string& out, const Type& v) {              \
    write_record<RecordForm::Form>(out, v);                        \
  }

#define IPC_TAGGED_UNION_CODEC(Type)                                                    \
  ReadStatus read_value(JsonReader& r, Type& out) { return read_tagged_union(r, out); } \
  void write_value(std::string& out, const Type& v) { write_tagged_union(out, v); }

// ---- adjacently tagged unions: {"t":"Name","c":content} -----------------------

enum class ContentMode : std::uint8_t { None, Optional, Required };

// Reads the envelope of an adjacently tagged union. `read_content(ctx, i, r)`
// builds variant i, reading its content from `r`, or with its content absent
// when `r` is null.
ReadResult<std::size_t> read_envelope(JsonReader& r, std::span<const std::string_view> names,
                                      std::span<const ContentMode> modes,
                                      ReadStatus (*read_content)(void* ctx, std::size_t index, JsonReader* r),
                                      void* ctx);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// An alternative of a tagged union is an empty struct (no content), a struct
// read as a whole (a record, or a type with its own reader), or a struct whose
// `value` member is the content.
template <class A>
concept ReadAsWhole = !std::is_empty_v<A> && requires(JsonReader& r, A& a) { read_value(r, a); };

template <class A>
constexpr ContentMode content_mode_of() {
  if constexpr (std::is_empty_v<A>) {
    return ContentMode::None;
  } else if constexpr (ReadAsWhole<A>) {
    return ContentMode::Required;
  } else if constexpr (is_optional<decltype(A::value)>::value) {
    return ContentMode::Optional;
  } else {
    return ContentMode::Required;
  }
}

template <class A>
ReadStatus read_alternative_content(JsonReader& r, A& a) {
  if constexpr (ReadAsWhole<A>) {
    return read_value(r, a);
  } else {
    return read_value(r, a.value);
  }
}

template <class A>
void write_alternative_content(std::string& out, const A& a) {
  if constexpr (ReadAsWhole<A>) {
    write_value(out, a);
  } else {
    write_value(out, a.value);
  }
}

template <class V, class A>
ReadStatus emplace_alternative(void* ctx, JsonReader* r) {
  A alternative{};
  if constexpr (!std::is_empty_v<A>) {
    if (r) IPC_TRY(read_alternative_content(*r, alternative));
  }
  static_cast<V*>(ctx)->template emplace<A>(std::move(alternative));
  return {};
}

template <class... A>
concept TaggedAlternatives = (requires { A::kName; } && ...);

template <class... A>
  requires TaggedAlternatives<A...>
ReadStatus read_tagged_union(JsonReader& r, std::variant<A...>& out) {
  using V = std::variant<A...>;
  static constexpr std::array<std::string_view, sizeof...(A)> names{A::kName...};
  static constexpr std::array<ContentMode, sizeof...(A)> modes{content_mode_of<A>()...};
  using Emplace = ReadStatus (*)(void*, JsonReader*);
  static constexpr std::array<Emplace, sizeof...(A)> emplace{&emplace_alternative<V, A>...};
  auto index = read_envelope(
      r, names, modes,
      [](void* ctx, std::size_t i, JsonReader* content) { return emplace[i](ctx, content); }, &out);
  if (!index) return std::unexpected(std::move(index.error()));
  return {};
}

template <class... A>
  requires TaggedAlternatives<A...>
void write_tagged_union(std::string& out, const std::variant<A...>& v) {
  std::visit(
      [&](const auto& alternative) {
        using Alt = std::decay_t<decltype(alternative)>;
        out.append("{\"t\":");
        write_text(out, Alt::kName);
        if constexpr (content_mode_of<Alt>() != ContentMode::None) {
          out.append(",\"c\":");
          write_alternative_content(out, alternative);
        }
        out.push_back('}');
      },
      v);
}

// Index of `name` in `names`, if any.
std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view name);

}  // namespace ipc
