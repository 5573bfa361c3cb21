#pragma once
// The strict pull reader of the service's JSON (IPC messages, configuration
// records). It hands out one token at a time so that every value can be read
// straight from the text with its own rules (duplicate keys, exact lengths,
// integer ranges), and it can hold a value's tokens for later when the rule
// that reads it is not known yet.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zev_common::json {

enum class ReadErrorKind : std::uint8_t {
  Syntax,              // not UTF-8, not well-formed JSON, nested too deep, or cut short
  TrailingCharacters,  // something other than whitespace after the message
  InvalidType,
  InvalidValue,
  InvalidLength,
  UnknownVariant,
  MissingField,
  DuplicateField,
};

struct ReadError {
  ReadErrorKind kind = ReadErrorKind::Syntax;
  std::string message;
  std::size_t line = 0;  // 1-based position in the message text
  std::size_t column = 0;
};

using ReadStatus = std::expected<void, ReadError>;
template <class T>
using ReadResult = std::expected<T, ReadError>;

enum class TokenKind : std::uint8_t {
  ObjectBegin,
  ObjectEnd,
  ArrayBegin,
  ArrayEnd,
  Key,
  String,
  Number,
  True,
  False,
  Null,
};

struct Token {
  TokenKind kind = TokenKind::Null;
  bool lone_surrogate = false;  // Key/String: an escape names half a surrogate pair, so it is no text
  bool integer = false;         // Number: no fraction and no exponent
  bool negative = false;        // Number: starts with a minus sign
  bool big = false;             // Number: integer whose magnitude does not fit 64 bits
  std::uint64_t magnitude = 0;  // Number: absolute value of an integer
  std::string_view text;        // Key/String: the unescaped text; Number: its source text
  std::uint32_t offset = 0;     // byte offset in the message text
};

// The tokens of one complete JSON value, kept apart from the text they came from.
class HeldValue {
 public:
  std::size_t size() const { return tokens_.size(); }
  // The bytes of `text` (the message it was read from) that spell a held
  // array or object, escapes as sent.
  std::string_view source(std::string_view text) const;

 private:
  friend class JsonReader;
  struct Entry {
    Token token;  // text left empty; it lives in arena_
    std::uint32_t text_pos = 0;
    std::uint32_t text_len = 0;
  };
  std::vector<Entry> tokens_;
  std::string arena_;
};

inline constexpr int kMaxJsonDepth = 127;

// Strings, keys, arrays and objects that one message may hold. Each of them
// may become a heap object of its own in what is read from it (a map entry
// costs a hundred bytes for seven of text), so their number, not the length
// of the message, bounds that memory. Numbers and literals are not counted:
// no reader keeps one in more than eight bytes.
inline constexpr std::size_t kMaxMessageItems = 16384;

// Reads tokens from a message text, or replays the tokens of a held value.
// Token texts stay valid until the next call that reads a token.
class JsonReader {
 public:
  // `text` must outlive the reader. Strings are checked as UTF-8 as they are
  // read (a fault is the syntax error "invalid UTF-8"), and any other byte
  // outside ASCII is a syntax error anyway, so a text that reads to the end
  // is valid UTF-8. Arrays
  // and objects may nest `max_depth` deep, at most kMaxJsonDepth. Past
  // `max_items` strings, keys, arrays and objects the text is refused (a
  // syntax error "too many items").
  explicit JsonReader(std::string_view text, int max_depth = kMaxJsonDepth, std::size_t max_items = SIZE_MAX);
  // Replays `held`, which must outlive the reader; `text` is the message it
  // came from, used for error positions only.
  JsonReader(const HeldValue& held, std::string_view text);

  ReadResult<Token> next();
  ReadResult<const Token*> peek();
  // Puts the text of the string `token`, the last one read, into `out`. A
  // text that had escapes was unescaped into the reader's own storage: that
  // storage is handed over when it is not much larger than the text, so a
  // long message text is not copied (and allocated) a second time.
  void take_text(const Token& token, std::string& out);
  // Inside an array read straight from the text: consumes the elements that
  // are plain integers from 0 to 255, appending them to `out`, and stops
  // before anything else (which the caller reads token by token).
  void scan_byte_elements(std::vector<std::uint8_t>& out);
  // Reads one whole value and drops it.
  ReadStatus skip_value();
  // Reads one whole value and keeps its tokens.
  ReadResult<HeldValue> hold_value();
  // Succeeds when the top-level value is complete and only whitespace follows.
  ReadStatus finish();
  // The message text that positions refer to.
  std::string_view text() const { return text_; }

  ReadError error_at(ReadErrorKind kind, std::string message, std::uint32_t offset) const;
  ReadError error_at(ReadErrorKind kind, std::string message, const Token& token) const {
    return error_at(kind, std::move(message), token.offset);
  }

 private:
  enum class State : std::uint8_t { Value, ArrayFirst, ArrayNext, ObjectFirst, ObjectNext, AfterKey, Done };

  ReadResult<Token> lex();
  ReadResult<Token> lex_token();
  ReadResult<Token> lex_value();
  ReadResult<Token> lex_string(TokenKind kind);
  ReadResult<Token> lex_number();
  ReadResult<Token> lex_literal(std::string_view word, TokenKind kind);
  ReadResult<Token> open(TokenKind kind, bool object);
  Token close(TokenKind kind);
  void after_value();
  void skip_ws();
  ReadError syntax(std::string message) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  State state_ = State::Value;
  int depth_ = 0;
  int max_depth_ = kMaxJsonDepth;
  std::size_t items_ = 0;
  std::size_t max_items_ = SIZE_MAX;
  bool object_[kMaxJsonDepth + 1] = {};
  std::string scratch_;
  std::optional<Token> peeked_;
  const HeldValue* held_ = nullptr;
  std::size_t held_index_ = 0;
};

const char* describe(TokenKind kind);

// "invalid type: <what `token` is>, expected <expected>" at the token.
ReadError type_error(const JsonReader& r, const Token& token, std::string_view expected);

}  // namespace zev_common::json
