#pragma once
// Readers and writers of the content kinds of IPC messages, for the payload
// modules. Every reader consumes exactly one JSON value from the reader it is
// given, so a content reads the same straight from the text or from a held
// value. Records describe their fields once (BOOST_DESCRIBE_STRUCT) and get
// both directions from the service's record templates.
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

#include "ipc/content_types.h"
#include "zev_common/json/json_record.h"

namespace ipc {

#define IPC_TRY(expr) ZEV_JSON_TRY(expr)

// The scalar kinds, lists, optionals, tuples and records are the service's
// common ones.
using zev_common::json::expect_null;
using zev_common::json::find_name;
using zev_common::json::read_name_form;
using zev_common::json::read_fixed_array;
using zev_common::json::read_value;
using zev_common::json::RecordForm;
using zev_common::json::write_value;

ReadStatus read_value(JsonReader& r, SharedBytes& out);
inline void write_value(std::string& out, const SharedBytes& v) { write_byte_array(out, v.bytes); }

// ---- boxes ----------------------------------------------------------

// Declared first so that each finds the others whatever the nesting.
template <class T>
ReadStatus read_value(JsonReader& r, Boxed<T>& out);
template <class T>
void write_value(std::string& out, const Boxed<T>& v);

template <class T>
ReadStatus read_value(JsonReader& r, Boxed<T>& out) {
  return read_value(r, *out);
}
template <class T>
void write_value(std::string& out, const Boxed<T>& v) {
  write_value(out, *v);
}

// ---- records -----------------------------------------------------------------

// Defines the codec of the record `Type`, described in the current namespace,
// in one of the RecordForm forms.
#define IPC_RECORD_CODEC(Type, Form)                                      \
  ZEV_JSON_RECORD(Type, .form = RecordForm::Form)                         \
  ReadStatus read_value(JsonReader& r, Type& out) {                       \
    return zev_common::json::read_record(r, out);                         \
  }                                                                       \
  void write_value(std::string& out, const Type& v) {                     \
    zev_common::json::write_record(out, v);                               \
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


}  // namespace ipc
