/*
 * Reads byte contents and the envelope of adjacently tagged unions from JSON text. read_envelope
 * finds the variant name, chooses the index from it and hands the content to the read_content
 * callback, which builds that alternative in the caller's variant. It accepts an object with "t"
 * and "c" in either order, or an array of tag and content. The content mode of the variant decides
 * whether the content may be absent or must be null.
 */
#include "ipc/json_codec.h"

#include <charconv>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <system_error>

namespace ipc {

namespace {

ReadStatus fail(JsonReader& r, ReadErrorKind kind, std::string message, const Token& token) {
  return std::unexpected(r.error_at(kind, std::move(message), token));
}

}  // namespace

ReadStatus read_value(JsonReader& r, SharedBytes& out) {
  auto next = r.peek();
  if (!next) return std::unexpected(std::move(next.error()));
  // Bytes may come as a string, whose text is taken byte for byte, or else in the form the common
  // byte reader accepts. Peeking leaves the token in place for that reader.
  if ((*next)->kind == TokenKind::String) {
    auto token = r.next();
    if (token->lone_surrogate) return fail(r, ReadErrorKind::Syntax, "lone surrogate in a string", *token);
    out.bytes.assign(token->text.begin(), token->text.end());
    return {};
  }
  return read_value(r, out.bytes);
}

namespace {

// A tag is the variant name, or {"Name":null}.
ReadResult<std::size_t> read_tag(JsonReader& r, std::span<const std::string_view> names) {
  // The table is cut to the number of names, so a union can have at most 256 alternatives.
  static constexpr std::array<bool, 256> kNoContent{};
  return read_name_form(r, names, std::span(kNoContent).first(names.size()), "variant identifier", nullptr, nullptr);
}

}  // namespace

ReadResult<std::size_t> read_envelope(JsonReader& r, std::span<const std::string_view> names,
                                      std::span<const ContentMode> modes,
                                      ReadStatus (*read_content)(void* ctx, std::size_t index, JsonReader* r),
                                      void* ctx) {
  // A variant without content still accepts an explicit null, which is consumed here; the callback
  // then gets a null reader, as if the content were absent.
  auto present = [&](std::size_t index, JsonReader& from) -> ReadStatus {
    if (modes[index] == ContentMode::None) {
      IPC_TRY(expect_null(from));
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
    auto first = r.peek();
    if (!first) return std::unexpected(std::move(first.error()));
    if ((*first)->kind == TokenKind::ArrayEnd) return length_error(0, **first);
    auto index = read_tag(r, names);
    if (!index) return std::unexpected(std::move(index.error()));
    auto second = r.peek();
    if (!second) return std::unexpected(std::move(second.error()));
    // The array form needs both elements, even for a variant without content: ["Name",null] is
    // read, ["Name"] fails with length 1.
    if ((*second)->kind == TokenKind::ArrayEnd) return length_error(1, **second);
    IPC_TRY(present(*index, r));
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
      if (!tag) return std::unexpected(r.error_at(ReadErrorKind::MissingField, "missing field `t`", *key));
      if (!have_content) {
        // The check waits for the closing brace because "c" may follow "t". An Optional or None
        // variant is built without content instead, so {"t":"Name"} is enough for it.
        if (modes[*tag] == ContentMode::Required) {
          return std::unexpected(r.error_at(ReadErrorKind::MissingField, "missing field `c`", *key));
        }
        IPC_TRY(read_content(ctx, *tag, nullptr));
      }
      return *tag;
    }
    if (key->text == "t") {
      if (tag) return std::unexpected(r.error_at(ReadErrorKind::DuplicateField, "duplicate field `t`", *key));
      auto index = read_tag(r, names);
      if (!index) return std::unexpected(std::move(index.error()));
      tag = *index;
      // The held copy is read now that the tag is known. The main reader already stands behind
      // that content and does not move.
      if (content_at) {
        IPC_TRY(present(*tag, *content_at));
        content_at.reset();
      }
    } else if (key->text == "c") {
      if (have_content) return std::unexpected(r.error_at(ReadErrorKind::DuplicateField, "duplicate field `c`", *key));
      // Stays set after the held content is read, so a second "c" is refused wherever the tag
      // stands.
      have_content = true;
      if (tag) {
        IPC_TRY(present(*tag, r));
      } else {
        // The copy must be taken before the skip, which moves the main reader past the content. In
        // {"c":5,"t":"Name"} the copy still stands at 5 when "t" has been read.
        content_at.emplace(r);
        IPC_TRY(r.skip_value());
      }
    } else {
      // Unknown keys are passed over with their whole value.
      IPC_TRY(r.skip_value());
    }
  }
}

}  // namespace ipc
