#pragma once
// Reading and writing of the service's JSON records with the strict reader
// and the compact writer. A record lists its fields once, with
// BOOST_DESCRIBE_STRUCT beside its declaration (the wire name of a field is
// its member name, the wire order its place in the list), and states with
// ZEV_JSON_RECORD how it is spelled and how strictly each field is read.
// Every reader consumes exactly one JSON value, so a value reads the same
// straight from the text or from a held value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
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

#include "zev_common/json/json_reader.h"
#include "zev_common/json/json_writer.h"

namespace zev_common::json {

#define ZEV_JSON_TRY(expr)                                        \
  do {                                                            \
    if (auto zev_json_status_ = (expr); !zev_json_status_) {      \
      return std::unexpected(std::move(zev_json_status_.error())); \
    }                                                             \
  } while (false)

// ---- scalar kinds -----------------------------------------------------------

ReadStatus expect_null(JsonReader& r);
ReadStatus read_value(JsonReader& r, std::string& out);
ReadStatus read_value(JsonReader& r, bool& out);
ReadStatus read_value(JsonReader& r, std::uint8_t& out);
ReadStatus read_value(JsonReader& r, std::uint16_t& out);
ReadStatus read_value(JsonReader& r, std::int32_t& out);
ReadStatus read_value(JsonReader& r, std::uint32_t& out);
ReadStatus read_value(JsonReader& r, std::int64_t& out);
ReadStatus read_value(JsonReader& r, std::uint64_t& out);
ReadStatus read_value(JsonReader& r, float& out);
// A list of integers from 0 to 255.
ReadStatus read_value(JsonReader& r, std::vector<std::uint8_t>& out);
// A map of texts; a key given twice keeps its last value.
ReadStatus read_value(JsonReader& r, std::map<std::string, std::string>& out);
ReadStatus read_value(JsonReader& r, std::map<std::string, bool>& out);
ReadStatus read_value(JsonReader& r, std::map<std::string, std::string, std::less<>>& out);

inline void write_value(std::string& out, const std::string& v) { write_text(out, v); }
inline void write_value(std::string& out, bool v) { write_bool(out, v); }
inline void write_value(std::string& out, std::uint8_t v) { write_uint(out, v); }
inline void write_value(std::string& out, std::uint16_t v) { write_uint(out, v); }
inline void write_value(std::string& out, std::int32_t v) { write_int(out, v); }
inline void write_value(std::string& out, std::uint32_t v) { write_uint(out, v); }
inline void write_value(std::string& out, std::int64_t v) { write_int(out, v); }
inline void write_value(std::string& out, std::uint64_t v) { write_uint(out, v); }
inline void write_value(std::string& out, float v) { write_f32(out, v); }
inline void write_value(std::string& out, const std::vector<std::uint8_t>& v) { write_byte_array(out, v); }
void write_value(std::string& out, const std::map<std::string, std::string>& v);
void write_value(std::string& out, const std::map<std::string, bool>& v);
void write_value(std::string& out, const std::map<std::string, std::string, std::less<>>& v);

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
    ZEV_JSON_TRY(element(i));
  }
  auto close = r.next();
  if (!close) return std::unexpected(std::move(close.error()));
  if (close->kind != TokenKind::ArrayEnd) {
    return std::unexpected(
        r.error_at(ReadErrorKind::InvalidLength, "trailing elements, expected " + std::string(what), *close));
  }
  return {};
}

// Exactly N bytes, as a list of integers.
template <std::size_t N>
ReadStatus read_value(JsonReader& r, std::array<std::uint8_t, N>& out) {
  static const std::string what = "an array of length " + std::to_string(N);
  return read_fixed_array(r, N, what, [&](std::size_t i) { return read_value(r, out[i]); });
}
template <std::size_t N>
void write_value(std::string& out, const std::array<std::uint8_t, N>& v) {
  write_byte_array(out, v);
}

// ---- records: how they are spelled and read ------------------------------------

enum class RecordForm : std::uint8_t {
  Object,         // a JSON object only
  ObjectOrArray,  // an object, or an array of the field values in order
  Array,          // an array of the field values in order (a tuple with named members)
};

enum class FieldRule : std::uint8_t {
  Strict,    // must be there, and of its type
  Optional,  // may be left out (it keeps its default), else of its type
  Lenient,   // may be left out; a value of another type is read to its end and
             // leaves the default. Only a fault of the text refuses the record.
};

// What a record states beside its description. Field names are lists of
// member names separated by spaces; a field named nowhere follows `rule`.
// In the array form a shorter array leaves out trailing fields, which must
// then all be other than Strict.
struct RecordRules {
  std::string_view name;  // how errors call the record: "struct Login"
  RecordForm form = RecordForm::Object;
  FieldRule rule = FieldRule::Strict;
  std::string_view optional;
  std::string_view lenient;
  std::string_view strict;
  // Written only when they hold something (an optional with a value, a
  // non-empty text or list).
  std::string_view omit_empty;
  // Every token of the record, in skipped and mistyped values too, must be
  // text (no lone surrogate) and a number within the double range: a record
  // that is stored whole must never hold what its own writer cannot give.
  bool checked = false;
};

// Declares the rules of the record `Type`, described in the current
// namespace: ZEV_JSON_RECORD(Cursor, .form = RecordForm::ObjectOrArray).
// The rules leave out what they do not change.
#define ZEV_JSON_RECORD(Type, ...)                                                            \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmissing-field-initializers\"") \
  [[maybe_unused]] constexpr ::zev_common::json::RecordRules json_rules(const Type*) {         \
    return ::zev_common::json::RecordRules{.name = "struct " #Type __VA_OPT__(, ) __VA_ARGS__};   \
  }                                                                                           \
  _Pragma("GCC diagnostic pop")

template <class T>
concept Record = boost::describe::has_describe_members<T>::value && requires(const T* t) {
  { json_rules(t) } -> std::same_as<RecordRules>;
};

template <class T>
using RecordFields = boost::describe::describe_members<T, boost::describe::mod_public>;

constexpr bool names_contain(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const std::size_t space = list.find(' ');
    if (list.substr(0, space) == name) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

// Whether every name in `list` is one of `names`.
template <std::size_t N>
constexpr bool names_known(std::string_view list, const std::array<std::string_view, N>& names) {
  while (!list.empty()) {
    const std::size_t space = list.find(' ');
    const std::string_view name = list.substr(0, space);
    bool found = name.empty();
    for (std::string_view known : names) found = found || known == name;
    if (!found) return false;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return true;
}

template <template <class...> class L, class... D>
constexpr std::array<std::string_view, sizeof...(D)> field_names(L<D...>) {
  return {D::name...};
}

template <Record T>
struct RecordLayout {
  static constexpr RecordRules rules = json_rules(static_cast<const T*>(nullptr));
  static constexpr auto names = field_names(RecordFields<T>{});
  static constexpr std::size_t count = names.size();
  static_assert(count <= 64, "a record has at most 64 fields");
  static_assert(names_known(rules.optional, names) && names_known(rules.lenient, names) &&
                    names_known(rules.strict, names) && names_known(rules.omit_empty, names),
                "the rules name a field that the record does not describe");
  static constexpr std::array<FieldRule, count> field_rules = [] {
    std::array<FieldRule, count> out{};
    for (std::size_t i = 0; i < count; ++i) {
      out[i] = names_contain(rules.strict, names[i])     ? FieldRule::Strict
               : names_contain(rules.optional, names[i]) ? FieldRule::Optional
               : names_contain(rules.lenient, names[i])  ? FieldRule::Lenient
                                                         : rules.rule;
    }
    return out;
  }();
  static constexpr std::array<bool, count> omit_empty = [] {
    std::array<bool, count> out{};
    for (std::size_t i = 0; i < count; ++i) out[i] = names_contain(rules.omit_empty, names[i]);
    return out;
  }();
};

template <Record T>
ReadStatus read_record(JsonReader& r, T& out);
template <Record T>
void write_record(std::string& out, const T& v);

template <Record T>
ReadStatus read_value(JsonReader& r, T& out) {
  return read_record(r, out);
}
template <Record T>
void write_value(std::string& out, const T& v) {
  write_record(out, v);
}

// ---- optional, tuples, lists, outcomes -------------------------------------------------

// Declared first so that each finds the others whatever the nesting.
template <class T>
ReadStatus read_value(JsonReader& r, std::optional<T>& out);
template <class T>
void write_value(std::string& out, const std::optional<T>& v);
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
ReadStatus read_value(JsonReader& r, std::expected<T, std::string>& out);
template <class T>
void write_value(std::string& out, const std::expected<T, std::string>& v);
// A variant whose alternatives all have a kName: an adjacently tagged union.
template <class... A>
concept TaggedAlternatives = (requires { A::kName; } && ...);
template <class... A>
  requires TaggedAlternatives<A...>
ReadStatus read_value(JsonReader& r, std::variant<A...>& out);
template <class... A>
  requires TaggedAlternatives<A...>
void write_value(std::string& out, const std::variant<A...>& v);

// null reads as none.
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
  ZEV_JSON_TRY(read_value(r, value));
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
    ZEV_JSON_TRY(read_value(r, out.emplace_back()));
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

// Index of `name` in `names`, if any.
std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view name);

// ---- name form: "Name" for a variant without content, {"Name":content} -------

// Reads a variant in the name form. `has_content[i]` tells whether variant i
// carries a content; `read_content(i)` reads it from `r` when it does.
ReadResult<std::size_t> read_name_form(JsonReader& r, std::span<const std::string_view> names,
                                       std::span<const bool> has_content, std::string_view what,
                                       ReadStatus (*read_content)(void* ctx, std::size_t index, JsonReader& r),
                                       void* ctx);

// Success with a value {"Ok":value}, or failure with an error text {"Err":text}.
template <class T>
ReadStatus read_value(JsonReader& r, std::expected<T, std::string>& out) {
  static constexpr std::array<std::string_view, 2> kNames{"Ok", "Err"};
  static constexpr std::array<bool, 2> kContent{true, true};
  auto index = read_name_form(
      r, kNames, kContent, "enum Result",
      [](void* ctx, std::size_t i, JsonReader& reader) -> ReadStatus {
        auto& result = *static_cast<std::expected<T, std::string>*>(ctx);
        if (i == 0) {
          T value{};
          ZEV_JSON_TRY(read_value(reader, value));
          result = std::move(value);
          return {};
        }
        std::string error;
        ZEV_JSON_TRY(read_value(reader, error));
        result = std::unexpected(std::move(error));
        return {};
      },
      &out);
  if (!index) return std::unexpected(std::move(index.error()));
  return {};
}
template <class T>
void write_value(std::string& out, const std::expected<T, std::string>& v) {
  if (v) {
    out.append("{\"Ok\":");
    write_value(out, *v);
  } else {
    out.append("{\"Err\":");
    write_text(out, v.error());
  }
  out.push_back('}');
}

// ---- records -------------------------------------------------------------------

// Whether a failed lenient read only met a value of another type or range,
// which the field then ignores; faults of the text refuse the record.
constexpr bool tolerable(ReadErrorKind kind) {
  return kind == ReadErrorKind::InvalidType || kind == ReadErrorKind::InvalidValue ||
         kind == ReadErrorKind::InvalidLength || kind == ReadErrorKind::UnknownVariant ||
         kind == ReadErrorKind::MissingField;
}

// Reads one whole value and drops it; with `checked`, refuses (kind
// InvalidValue) a lone surrogate or a number beyond the double range in it.
ReadStatus skip_value(JsonReader& r, bool checked);

// Reads one value into `out` or, when it has another type, leaves `out` as it
// was: the value is tried on a copy of the reader and skipped on the original.
template <class T>
ReadStatus read_lenient(JsonReader& r, T& out, bool checked = false) {
  JsonReader attempt = r;
  T value{};
  auto read = read_value(attempt, value);
  if (read) {
    r = std::move(attempt);
    out = std::move(value);
    return {};
  }
  if (!tolerable(read.error().kind)) return read;
  return skip_value(r, checked);
}

template <class T, template <class...> class L, class... D>
ReadStatus read_record_field(JsonReader& r, T& out, std::size_t index, FieldRule rule, bool checked, L<D...>) {
  ReadStatus status;
  std::size_t k = 0;
  ((k++ == index ? (void)(status = rule == FieldRule::Lenient ? read_lenient(r, out.*D::pointer, checked)
                                                               : read_value(r, out.*D::pointer))
                 : void()),
   ...);
  return status;
}

template <Record T>
ReadStatus read_record(JsonReader& r, T& out) {
  using Layout = RecordLayout<T>;
  static constexpr auto& names = Layout::names;
  static constexpr std::size_t count = Layout::count;
  static constexpr RecordForm form = Layout::rules.form;
  static const std::string name = form == RecordForm::Array ? "a tuple of size " + std::to_string(count)
                                                            : std::string(Layout::rules.name);
  auto read_field = [&](std::size_t index) {
    return read_record_field(r, out, index, Layout::field_rules[index], Layout::rules.checked, RecordFields<T>{});
  };

  auto first = r.peek();
  if (!first) return std::unexpected(std::move(first.error()));
  if ((*first)->kind == TokenKind::ArrayBegin && form != RecordForm::Object) {
    static const std::string what = name + " with " + std::to_string(count) + " elements";
    (void)r.next();
    for (std::size_t i = 0; i < count; ++i) {
      auto next = r.peek();
      if (!next) return std::unexpected(std::move(next.error()));
      if ((*next)->kind == TokenKind::ArrayEnd) {
        for (std::size_t rest = i; rest < count; ++rest) {
          if (Layout::field_rules[rest] == FieldRule::Strict) {
            return std::unexpected(r.error_at(ReadErrorKind::InvalidLength,
                                              "invalid length " + std::to_string(i) + ", expected " + what, **next));
          }
        }
        break;
      }
      ZEV_JSON_TRY(read_field(i));
    }
    auto close = r.next();
    if (!close) return std::unexpected(std::move(close.error()));
    if (close->kind != TokenKind::ArrayEnd) {
      return std::unexpected(r.error_at(ReadErrorKind::InvalidLength, "trailing elements, expected " + what, *close));
    }
    return {};
  }
  if ((*first)->kind != TokenKind::ObjectBegin || form == RecordForm::Array) {
    return std::unexpected(type_error(r, **first, name));
  }
  (void)r.next();
  std::uint64_t seen = 0;
  while (true) {
    auto key = r.next();
    if (!key) return std::unexpected(std::move(key.error()));
    if (key->kind == TokenKind::ObjectEnd) {
      for (std::size_t i = 0; i < count; ++i) {
        if (!(seen & (std::uint64_t{1} << i)) && Layout::field_rules[i] == FieldRule::Strict) {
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
    if (index == count) {  // not ours: skipped
      if (Layout::rules.checked && key->lone_surrogate) {
        return std::unexpected(r.error_at(ReadErrorKind::InvalidValue, "lone surrogate in a string", *key));
      }
      ZEV_JSON_TRY(skip_value(r, Layout::rules.checked));
      continue;
    }
    if (seen & (std::uint64_t{1} << index)) {
      return std::unexpected(r.error_at(ReadErrorKind::DuplicateField,
                                        "duplicate field `" + std::string(names[index]) + "`", *key));
    }
    seen |= std::uint64_t{1} << index;
    ZEV_JSON_TRY(read_field(index));
  }
}

template <class T>
constexpr bool holds_nothing(const T& v) {
  if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

template <Record T>
void write_record(std::string& out, const T& v) {
  using Layout = RecordLayout<T>;
  constexpr bool array = Layout::rules.form == RecordForm::Array;
  out.push_back(array ? '[' : '{');
  std::size_t i = 0;
  bool first = true;
  boost::mp11::mp_for_each<RecordFields<T>>([&](auto field) {
    const std::size_t index = i++;
    const auto& member = v.*field.pointer;
    if (!array && Layout::omit_empty[index] && holds_nothing(member)) return;
    if (!first) out.push_back(',');
    first = false;
    if constexpr (!array) {
      write_text(out, Layout::names[index]);
      out.push_back(':');
    }
    write_value(out, member);
  });
  out.push_back(array ? ']' : '}');
}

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
    if (r) ZEV_JSON_TRY(read_alternative_content(*r, alternative));
  }
  static_cast<V*>(ctx)->template emplace<A>(std::move(alternative));
  return {};
}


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


// A variant of named alternatives is an adjacently tagged union.
template <class... A>
  requires TaggedAlternatives<A...>
ReadStatus read_value(JsonReader& r, std::variant<A...>& out) {
  return read_tagged_union(r, out);
}
template <class... A>
  requires TaggedAlternatives<A...>
void write_value(std::string& out, const std::variant<A...>& v) {
  write_tagged_union(out, v);
}

// The JSON text of a record (or any value with a writer).
template <class T>
std::string to_json(const T& v) {
  std::string out;
  write_value(out, v);
  return out;
}

// Reads `text` as exactly one value of T and nothing after it.
template <class T>
ReadResult<T> from_json(std::string_view text, int max_depth = kMaxJsonDepth) {
  JsonReader r(text, max_depth);
  T out{};
  ZEV_JSON_TRY(read_value(r, out));
  ZEV_JSON_TRY(r.finish());
  return out;
}

}  // namespace zev_common::json
