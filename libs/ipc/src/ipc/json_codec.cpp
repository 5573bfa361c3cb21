/*
 * Reads shared bytes from one JSON value: a string gives its own bytes, "ab" as 97 and 98, and
 * another kind goes to the reader of out.bytes.
 */
#include "ipc/json_codec.h"

namespace ipc {

namespace {

ReadStatus fail(JsonReader& r, ReadErrorKind kind, std::string message, const Token& token) {
  return std::unexpected(r.error_at(kind, std::move(message), token));
}

}  // namespace

ReadStatus read_value(JsonReader& r, SharedBytes& out) {
  // Peeking leaves the token in place, so the fallback below still finds the whole value.
  auto next = r.peek();
  if (!next) return std::unexpected(std::move(next.error()));
  if ((*next)->kind == TokenKind::String) {
    auto token = r.next();
    if (token->lone_surrogate) return fail(r, ReadErrorKind::Syntax, "lone surrogate in a string", *token);
    out.bytes.assign(token->text.begin(), token->text.end());
    return {};
  }
  return read_value(r, out.bytes);
}

}  // namespace ipc
