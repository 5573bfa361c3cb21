/*
 * Turns the tokens of a JsonReader into C++ values: integers, floats, texts, byte lists, maps and
 * two spellings of variants. It also writes the maps back. The reader's position is the state
 * these functions share: a successful call leaves it just past the value it read, so reads can
 * follow one another without further bookkeeping. A failure is passed up at once and leaves the
 * reader wherever it stopped, so a caller that wants to try again must keep its own copy. Variants
 * are resolved to an index into the caller's name list, and that index then selects the content
 * rule and the callback's alternative.
 */
#include "zev_common/json/json_record.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace zev_common::json {

namespace {

ReadStatus fail(JsonReader& r, ReadErrorKind kind, std::string message, const Token& token) {
  return std::unexpected(r.error_at(kind, std::move(message), token));
}

// A JSON integer within [min, max], as a signed or unsigned 64-bit value.
template <class Int>
ReadStatus read_integer(JsonReader& r, Int& out) {
  // The integer is taken from the token's sign and magnitude, not parsed again from its text.
  // `out` is written only once the value is known to fit.
  auto token = r.next();
  if (!token) return std::unexpected(std::move(token.error()));
  if (token->kind != TokenKind::Number) return std::unexpected(type_error(r, *token, "an integer"));
  // Spelling decides here, not value: 1.0 and 1e2 are refused although both are whole numbers.
  if (!token->integer) {
    return fail(r, ReadErrorKind::InvalidType,
                "invalid type: floating point `" + std::string(token->text) + "`, expected an integer", *token);
  }
  auto out_of_range = [&] {
    return fail(r, ReadErrorKind::InvalidValue,
                "invalid value: integer `" + std::string(token->text) + "` out of range", *token);
  };
  // This must come before any use of the magnitude, which cannot represent such a number.
  if (token->big) return out_of_range();
  using Limits = std::numeric_limits<Int>;
  // A negative zero skips this branch and is read as 0 below, so -0 is accepted for unsigned types
  // too.
  if (token->negative && token->magnitude != 0) {
    if constexpr (!Limits::is_signed) {
      return out_of_range();
    } else {
      // Negating the minimum directly would overflow for 64 bits, so 1 is added first and given
      // back after the cast. For int32_t: -2147483648 + 1 = -2147483647, negated 2147483647, plus
      // 1 gives 2147483648.
      const auto min_magnitude = static_cast<std::uint64_t>(-(static_cast<std::int64_t>(Limits::min()) + 1)) + 1;
      if (token->magnitude > min_magnitude) return out_of_range();
      // The same detour the other way: a magnitude of 2^63 does not fit int64_t, but 2^63 - 1
      // does. Negating that and subtracting 1 reaches the minimum without overflow.
      out = static_cast<Int>(-static_cast<std::int64_t>(token->magnitude - 1) - 1);
      return {};
    }
  }
  if (token->magnitude > static_cast<std::uint64_t>(Limits::max())) return out_of_range();
  out = static_cast<Int>(token->magnitude);
  return {};
}

// Builds the list for error messages: the names A and B give `A`, `B`, in the order of the
// caller's list.
std::string names_list(std::span<const std::string_view> names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) list.append(", ");
    list.push_back('`');
    list.append(names[i]);
    list.push_back('`');
  }
  return list;
}

ReadError unknown_variant(JsonReader& r, const Token& token, std::span<const std::string_view> names) {
  return r.error_at(ReadErrorKind::UnknownVariant,
                    "unknown variant `" + std::string(token.text) + "`, expected one of " + names_list(names), token);
}

}  // namespace

// An exact, case-sensitive search from the front. The result also indexes the arrays that run
// parallel to `names`, so those must keep the same order.
std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// The unchecked form leaves the work to the reader. The checked form walks the tokens itself,
// because it must look at each string, key and number inside the value.
ReadStatus skip_value(JsonReader& r, bool checked) {
  if (!checked) return r.skip_value();
  int depth = 0;
  // A scalar leaves the depth at 0 and ends after one pass. For [1,[2]] the depth runs 1, 1, 2, 2,
  // 1, 0, and the loop stops at the outer bracket.
  do {
    auto t = r.next();
    if (!t) return std::unexpected(std::move(t.error()));
    switch (t->kind) {
      case TokenKind::ObjectBegin:
      case TokenKind::ArrayBegin: ++depth; break;
      case TokenKind::ObjectEnd:
      case TokenKind::ArrayEnd: --depth; break;
      case TokenKind::Key:
      case TokenKind::String:
        if (t->lone_surrogate) return fail(r, ReadErrorKind::InvalidValue, "lone surrogate in a string", *t);
        break;
      case TokenKind::Number:
        // An integer that fits 64 bits is always finite as a double, so only fractions, exponents
        // and big integers need the conversion.
        if (!t->integer || t->big) {
          const std::string copy(t->text);
          // strtod needs a terminated string, hence the copy. 1e400 becomes an infinity and is
          // refused, while 1e-400 rounds towards zero, stays finite and passes.
          if (!std::isfinite(std::strtod(copy.c_str(), nullptr))) {
            return fail(r, ReadErrorKind::InvalidValue, "number overflow parsing '" + copy + "'", *t);
          }
        }
        break;
      default: break;
    }
  } while (depth > 0);
  return {};
}

ReadStatus expect_null(JsonReader& r) {
  auto token = r.next();
  if (!token) return std::unexpected(std::move(token.error()));
  if (token->kind != TokenKind::Null) return std::unexpected(type_error(r, *token, "unit (null)"));
  return {};
}

ReadStatus read_value(JsonReader& r, std::string& out) {
  auto token = r.next();
  if (!token) return std::unexpected(std::move(token.error()));
  if (token->kind != TokenKind::String) return std::unexpected(type_error(r, *token, "a string"));
  // The Syntax kind matters: `tolerable` does not list it, so read_lenient refuses the record here
  // instead of falling back to the default.
  if (token->lone_surrogate) return fail(r, ReadErrorKind::Syntax, "lone surrogate in a string", *token);
  // Must directly follow the read of this token, since the text may be handed over from the
  // reader's own storage.
  r.take_text(*token, out);
  return {};
}

ReadStatus read_value(JsonReader& r, bool& out) {
  auto token = r.next();
  if (!token) return std::unexpected(std::move(token.error()));
  if (token->kind == TokenKind::True) {
    out = true;
  } else if (token->kind == TokenKind::False) {
    out = false;
  } else {
    return std::unexpected(type_error(r, *token, "a boolean"));
  }
  return {};
}

ReadStatus read_value(JsonReader& r, std::int32_t& out) { return read_integer(r, out); }
ReadStatus read_value(JsonReader& r, std::uint32_t& out) { return read_integer(r, out); }
ReadStatus read_value(JsonReader& r, std::int64_t& out) { return read_integer(r, out); }
ReadStatus read_value(JsonReader& r, std::uint64_t& out) { return read_integer(r, out); }
ReadStatus read_value(JsonReader& r, std::uint16_t& out) { return read_integer(r, out); }
ReadStatus read_value(JsonReader& r, std::uint8_t& out) { return read_integer(r, out); }

ReadStatus read_value(JsonReader& r, float& out) {
  auto token = r.next();
  if (!token) return std::unexpected(std::move(token.error()));
  if (token->kind != TokenKind::Number) return std::unexpected(type_error(r, *token, "f32"));
  const char* begin = token->text.data();
  const char* end = begin + token->text.size();
  float value = 0;
  // On a range error from_chars leaves `value` untouched and does not tell overflow from
  // underflow, so the number is converted again below.
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the float range a number becomes an infinity, below it a
    // subnormal or zero: the C library rounds exactly that way.
    const std::string copy(token->text);
    // The token text is a view without a terminator, so strtof works on a copy. 1e39 gives
    // infinity and 1e-50 gives zero; neither is an error.
    value = std::strtof(copy.c_str(), nullptr);
  } else if (ec != std::errc() || ptr != end) {
    return fail(r, ReadErrorKind::InvalidValue, "invalid number", *token);
  }
  out = value;
  return {};
}

ReadStatus read_value(JsonReader& r, std::vector<std::uint8_t>& out) {
  auto open = r.next();
  if (!open) return std::unexpected(std::move(open.error()));
  if (open->kind != TokenKind::ArrayBegin) return std::unexpected(type_error(r, *open, "a sequence of bytes"));
  // Earlier content goes only once an array has been found. A fault further on leaves the bytes
  // read so far in `out`.
  out.clear();
  while (true) {
    // The quick path takes runs of plain bytes. The token read after it sees whatever stopped the
    // scan: the closing bracket, an element in another spelling, or a fault.
    r.scan_byte_elements(out);
    auto token = r.next();
    if (!token) return std::unexpected(std::move(token.error()));
    if (token->kind == TokenKind::ArrayEnd) return {};
    // Applies the byte rule to elements the scan left over. It also lets -0 through as 0.
    if (token->kind == TokenKind::Number && token->integer && !token->big &&
        (token->magnitude <= 255 && (!token->negative || token->magnitude == 0))) {
      out.push_back(static_cast<std::uint8_t>(token->magnitude));
      continue;
    }
    // Sorts the refusals by cause: "a" is a wrong type, 1.5 a floating point number, and 256 or -1
    // an integer out of range.
    if (token->kind != TokenKind::Number) return std::unexpected(type_error(r, *token, "u8"));
    if (!token->integer) {
      return fail(r, ReadErrorKind::InvalidType,
                  "invalid type: floating point `" + std::string(token->text) + "`, expected u8", *token);
    }
    return fail(r, ReadErrorKind::InvalidValue,
                "invalid value: integer `" + std::string(token->text) + "`, expected u8", *token);
  }
}

namespace {

// Shared by the map overloads below; the type of V picks the read_value used for the entries. If
// an entry fails, those before it remain in `out`.
template <class V, class C>
ReadStatus read_map(JsonReader& r, std::map<std::string, V, C>& out) {
  auto open = r.next();
  if (!open) return std::unexpected(std::move(open.error()));
  if (open->kind != TokenKind::ObjectBegin) return std::unexpected(type_error(r, *open, "a map"));
  out.clear();
  while (true) {
    auto key = r.next();
    if (!key) return std::unexpected(std::move(key.error()));
    if (key->kind == TokenKind::ObjectEnd) return {};
    if (key->lone_surrogate) return fail(r, ReadErrorKind::Syntax, "lone surrogate in a string", *key);
    // The key must be copied before its value is read, because the next token read may invalidate
    // the token's text.
    std::string name(key->text);
    // A fresh value for each entry, so a repeated key replaces the earlier value and nothing is
    // merged.
    V value{};
    ZEV_JSON_TRY(read_value(r, value));
    // Maps are written in key order, so keys usually arrive sorted: those
    // are appended at the end in constant time. Any other key (a repeated
    // one keeps its last value) goes through the ordinary insertion.
    if (out.empty() || out.rbegin()->first < name) {
      // The hint is right only because `<` on strings is the order of both map types used here.
      // After keys a and c, a d is appended, while b or a second a takes the other branch.
      out.emplace_hint(out.end(), std::move(name), std::move(value));
    } else {
      out.insert_or_assign(std::move(name), std::move(value));
    }
  }
}

// Entries come out in the map's key order, so equal maps give the same text whatever order they
// were filled in.
template <class V, class C>
void write_map(std::string& out, const std::map<std::string, V, C>& v) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : v) {
    if (!first) out.push_back(',');
    first = false;
    write_text(out, key);
    out.push_back(':');
    write_value(out, value);
  }
  out.push_back('}');
}

}  // namespace

ReadStatus read_value(JsonReader& r, std::map<std::string, std::string>& out) { return read_map(r, out); }
ReadStatus read_value(JsonReader& r, std::map<std::string, bool>& out) { return read_map(r, out); }
void write_value(std::string& out, const std::map<std::string, std::string>& v) { write_map(out, v); }
void write_value(std::string& out, const std::map<std::string, bool>& v) { write_map(out, v); }
ReadStatus read_value(JsonReader& r, std::map<std::string, std::string, std::less<>>& out) { return read_map(r, out); }
void write_value(std::string& out, const std::map<std::string, std::string, std::less<>>& v) { write_map(out, v); }

// Accepts "Name" for a variant without content and {"Name":content} for the others; {"Name":null}
// also works for one without content. `read_content` may be null if no entry of `has_content` is
// true.
ReadResult<std::size_t> read_name_form(JsonReader& r, std::span<const std::string_view> names,
                                       std::span<const bool> has_content, std::string_view what,
                                       ReadStatus (*read_content)(void* ctx, std::size_t index, JsonReader& r),
                                       void* ctx) {
  auto token = r.next();
  if (!token) return std::unexpected(std::move(token.error()));
  if (token->kind == TokenKind::String) {
    auto index = find_name(names, token->text);
    if (!index) return std::unexpected(unknown_variant(r, *token, names));
    // A bare name cannot supply the content this variant needs, so it is refused here and the
    // callback is not run.
    if (has_content[*index]) {
      return std::unexpected(r.error_at(ReadErrorKind::InvalidType,
                                        "invalid type: unit variant, expected newtype variant", *token));
    }
    return *index;
  }
  if (token->kind != TokenKind::ObjectBegin) return std::unexpected(type_error(r, *token, what));
  auto key = r.next();
  if (!key) return std::unexpected(std::move(key.error()));
  if (key->kind != TokenKind::Key) {
    return std::unexpected(r.error_at(ReadErrorKind::InvalidValue,
                                      "invalid value: empty map, expected map with a single key", *key));
  }
  // Resolved before the content is read, while the key's text is still valid; afterwards only the
  // index is used.
  auto index = find_name(names, key->text);
  if (!index) return std::unexpected(unknown_variant(r, *key, names));
  if (has_content[*index]) {
    ZEV_JSON_TRY(read_content(ctx, *index, r));
  } else {
    ZEV_JSON_TRY(expect_null(r));
  }
  // The callback has already run by now, so a second key fails the read after the caller's object
  // may have been changed.
  auto close = r.next();
  if (!close) return std::unexpected(std::move(close.error()));
  if (close->kind != TokenKind::ObjectEnd) {
    return std::unexpected(r.error_at(ReadErrorKind::Syntax, "expected value, found a second key", *close));
  }
  return *index;
}

namespace {

// A tag is the variant name, or {"Name":null}.
ReadResult<std::size_t> read_tag(JsonReader& r, std::span<const std::string_view> names) {
  // All entries are false, so the null callback passed below is never called. `names` may hold at
  // most 256 entries, the size of this table.
  static constexpr std::array<bool, 256> kNoContent{};
  return read_name_form(r, names, std::span(kNoContent).first(names.size()), "variant identifier", nullptr, nullptr);
}

}  // namespace

// Reads {"t":name,"c":content} with its keys in either order, or the array [name,content]. The
// callback gets a null reader when the variant is to be built without content.
ReadResult<std::size_t> read_envelope(JsonReader& r, std::span<const std::string_view> names,
                                      std::span<const ContentMode> modes,
                                      ReadStatus (*read_content)(void* ctx, std::size_t index, JsonReader* r),
                                      void* ctx) {
  // Content that is there is still consumed for a variant that has none: it must be null, and the
  // callback then gets no reader. So {"t":"A"} and {"t":"A","c":null} build the same variant.
  auto present = [&](std::size_t index, JsonReader& from) -> ReadStatus {
    if (modes[index] == ContentMode::None) {
      ZEV_JSON_TRY(expect_null(from));
      return read_content(ctx, index, nullptr);
    }
    return read_content(ctx, index, &from);
  };

  auto open = r.next();
  if (!open) return std::unexpected(std::move(open.error()));
  if (open->kind == TokenKind::ArrayBegin) {
    auto length_error = [&](std::size_t length, const Token& at) {
      return std::unexpected(r.error_at(ReadErrorKind::InvalidLength,
                                        "invalid length " + std::to_string(length) + ", expected tag and content", at));
    };
    // Peeking leaves the token in place for read_tag, and lets an empty array be reported as
    // length 0 instead of as a bad tag.
    auto first = r.peek();
    if (!first) return std::unexpected(std::move(first.error()));
    if ((*first)->kind == TokenKind::ArrayEnd) return length_error(0, **first);
    auto index = read_tag(r, names);
    if (!index) return std::unexpected(std::move(index.error()));
    auto second = r.peek();
    if (!second) return std::unexpected(std::move(second.error()));
    // The array form needs both elements whatever the content mode: a variant without content is
    // written ["A",null], and ["A"] fails with length 1.
    if ((*second)->kind == TokenKind::ArrayEnd) return length_error(1, **second);
    ZEV_JSON_TRY(present(*index, r));
    auto close = r.next();
    if (!close) return std::unexpected(std::move(close.error()));
    if (close->kind != TokenKind::ArrayEnd) {
      return std::unexpected(r.error_at(ReadErrorKind::InvalidLength, "trailing elements after the content", *close));
    }
    return *index;
  }
  if (open->kind != TokenKind::ObjectBegin) return std::unexpected(type_error(r, *open, "adjacently tagged enum"));

  std::optional<std::size_t> tag;
  bool have_content = false;
  // A content before the tag is skipped, and read later from a copy of the
  // reader left at its start: nothing of it is held in the meantime.
  std::optional<JsonReader> content_at;
  while (true) {
    auto key = r.next();
    if (!key) return std::unexpected(std::move(key.error()));
    if (key->kind == TokenKind::ObjectEnd) {
      // Checked first, because whether a content may be absent depends on the variant.
      if (!tag) return std::unexpected(r.error_at(ReadErrorKind::MissingField, "missing field `t`", *key));
      if (!have_content) {
        if (modes[*tag] == ContentMode::Required) {
          return std::unexpected(r.error_at(ReadErrorKind::MissingField, "missing field `c`", *key));
        }
        // Reached for the modes None and Optional: the callback builds the variant with its
        // content absent.
        ZEV_JSON_TRY(read_content(ctx, *tag, nullptr));
      }
      return *tag;
    }
    if (key->text == "t") {
      if (tag) return std::unexpected(r.error_at(ReadErrorKind::DuplicateField, "duplicate field `t`", *key));
      auto index = read_tag(r, names);
      if (!index) return std::unexpected(std::move(index.error()));
      tag = *index;
      // The content came first, as in {"c":5,"t":"A"}. It is now read from the saved copy, while
      // `r` stays behind the tag and goes on with the remaining keys.
      if (content_at) {
        ZEV_JSON_TRY(present(*tag, *content_at));
        content_at.reset();
      }
    } else if (key->text == "c") {
      if (have_content) return std::unexpected(r.error_at(ReadErrorKind::DuplicateField, "duplicate field `c`", *key));
      // Set even when the content is only skipped for now, so that a second `c` is caught and the
      // closing brace does not report it missing.
      have_content = true;
      if (tag) {
        ZEV_JSON_TRY(present(*tag, r));
      } else {
        // The copy must be taken before the skip, while the reader still stands in front of the
        // content.
        content_at.emplace(r);
        ZEV_JSON_TRY(r.skip_value());
      }
    } else {
      // Other keys are ignored together with their values, and repeats of them are not noticed.
      ZEV_JSON_TRY(r.skip_value());
    }
  }
}

}  // namespace zev_common::json
