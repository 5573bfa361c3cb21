/*
 * Turns JSON text into a stream of tokens, one per call of next(), without building a tree. A
 * small state machine records what may come next, and a stack of flags remembers whether each open
 * container is an object or an array. Strings are handed out as views, into the message when they
 * have no escapes and otherwise into a shared scratch buffer that the next escaped string
 * overwrites. hold_value() copies a value's tokens aside, and a second reader can replay them
 * through the same interface. After the last value, finish() checks that nothing is left over.
 */
#include "zev_common/json/json_reader.h"

#include "zev_common/json/json_scan.h"
#include "zev_common/utf8_text.h"

#include <array>
#include <cstring>

namespace zev_common::json {

namespace {

// The length of the well-formed UTF-8 sequence at `i` (a byte from 0x80
// up), 0 when none begins there. The two- and three-byte forms of accented
// letters and signs are checked here; the rest by the general reader.
std::size_t checked_sequence_length(std::string_view text, std::size_t i) {
  const auto* u = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char c = u[i];
  // Lead bytes C0 and C1 are left out because they could only begin overlong forms. An e with
  // acute accent, C3 A9, passes here.
  if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (u[i + 1] & 0xC0) == 0x80) return 2;
  // After E1 to EC any two continuation bytes are valid. E0 and ED restrict the second byte, to
  // bar overlong forms and surrogates, so they go to the general reader.
  if (c >= 0xE1 && c <= 0xEC && i + 2 < n && (u[i + 1] & 0xC0) == 0x80 && (u[i + 2] & 0xC0) == 0x80) return 3;
  return utf8_sequence_length(text, i);
}

// The end of the plain run from `from`: the first quotation mark, backslash
// or control byte, or the end of the text. Bytes from 0x80 up inside the run
// are checked as UTF-8 on the way (no sequence can span an ASCII byte);
// `bad` is where one begins no well-formed sequence, and the search stops there.
std::size_t find_run_end(std::string_view text, std::size_t from, bool& bad) {
  const auto* u = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = from;
  bad = false;
  while (true) {
    i = find_string_special(text, i, true);
    // A byte below 0x80 is one that ends the run; a higher one begins a sequence that is checked
    // and stepped over before the search resumes.
    if (i >= n || u[i] < 0x80) return i;
    const std::size_t len = checked_sequence_length(text, i);
    if (len == 0) {
      bad = true;
      return i;
    }
    i += len;
  }
}

// As find_run_end, copying the run to `w` on the way; `w` has room for all
// of the text from `from`.
std::size_t copy_run(std::string_view text, std::size_t from, char*& w, bool& bad) {
  // The write pointer is shared with the caller and ends just past the last byte copied, so the
  // caller can go on writing an unescaped character there.
  const auto* u = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = from;
  bad = false;
  while (true) {
    i = copy_string_run(text, i, w, true);
    if (i >= n || u[i] < 0x80) return i;
    const std::size_t len = checked_sequence_length(text, i);
    if (len == 0) {
      bad = true;
      return i;
    }
    for (std::size_t k = 0; k < len; ++k) *w++ = text[i + k];
    i += len;
  }
}

// The byte a two-byte escape stands for, by its letter; 0 for the rest.
constexpr std::array<char, 256> kUnescaped = [] {
  // Zero can mean "no such escape" because no two-byte escape yields a NUL. The letter u must stay
  // zero, since lex_string handles it separately.
  std::array<char, 256> table{};
  for (const ShortEscape& escape : kShortEscapes) table[static_cast<unsigned char>(escape.letter)] = escape.byte;
  table['/'] = '/';
  return table;
}();

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// +1 for an opening bracket or brace, -1 for a closing one.
int nesting_step(TokenKind kind) {
  // Summed over tokens, this returns to zero exactly when the value that was begun is complete; a
  // scalar leaves it at zero from the start.
  switch (kind) {
    case TokenKind::ObjectBegin:
    case TokenKind::ArrayBegin: return 1;
    case TokenKind::ObjectEnd:
    case TokenKind::ArrayEnd: return -1;
    default: return 0;
  }
}

}  // namespace

const char* describe(TokenKind kind) {
  switch (kind) {
    case TokenKind::ObjectBegin: return "map";
    case TokenKind::ObjectEnd: return "end of map";
    case TokenKind::ArrayBegin: return "sequence";
    case TokenKind::ArrayEnd: return "end of sequence";
    case TokenKind::Key: return "map key";
    case TokenKind::String: return "string";
    case TokenKind::Number: return "number";
    case TokenKind::True:
    case TokenKind::False: return "boolean";
    case TokenKind::Null: return "null";
  }
  return "value";
}

// The text must be the one the value was read from, as the tokens carry offsets into it. For [1,2]
// starting at offset 3, the closing bracket is at 7, so the result is the five bytes from 3 up to
// 8. The bounds checks give an empty view for offsets that do not fit.
std::string_view HeldValue::source(std::string_view text) const {
  if (tokens_.empty()) return {};
  const std::size_t begin = tokens_.front().token.offset;
  const std::size_t end = tokens_.back().token.offset + 1;  // the closing bracket is one byte
  if (begin >= text.size() || end > text.size() || end <= begin) return {};
  return text.substr(begin, end - begin);
}

// The depth limit is clamped here because open() uses the depth as an index into object_ after
// checking only this limit.
JsonReader::JsonReader(std::string_view text, int max_depth, std::size_t max_items)
    : text_(text), max_depth_(max_depth < kMaxJsonDepth ? max_depth : kMaxJsonDepth), max_items_(max_items) {}

// Replays held tokens; the text serves only to work out line and column in errors. The held value
// is kept by pointer and must outlive the reader.
JsonReader::JsonReader(const HeldValue& held, std::string_view text) : text_(text), held_(&held) {}

ReadError JsonReader::error_at(ReadErrorKind kind, std::string message, std::uint32_t offset) const {
  ReadError error{kind, std::move(message), 1, 1};
  const std::size_t end = std::min<std::size_t>(offset, text_.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++error.line;
      error.column = 1;
    } else {
      ++error.column;
    }
  }
  return error;
}

ReadError JsonReader::syntax(std::string message) const {
  return error_at(ReadErrorKind::Syntax, std::move(message), static_cast<std::uint32_t>(pos_));
}

// A peeked token comes first, then held tokens, then the text. The text of an escaped string is
// valid only until another escaped string is read, which a peek may already do; take_text or a
// copy keeps it.
ReadResult<Token> JsonReader::next() {
  if (peeked_) {
    Token token = *peeked_;
    peeked_.reset();
    return token;
  }
  if (held_) {
    if (held_index_ >= held_->tokens_.size()) {
      return std::unexpected(error_at(ReadErrorKind::Syntax, "EOF while parsing a value",
                                      static_cast<std::uint32_t>(text_.size())));
    }
    const HeldValue::Entry& entry = held_->tokens_[held_index_++];
    Token token = entry.token;
    // Entries hold positions, not views, because the arena may move while it grows or when the
    // held value is moved.
    token.text = std::string_view(held_->arena_).substr(entry.text_pos, entry.text_len);
    return token;
  }
  return lex();
}

// A short cut for arrays of small numbers, for use once the opening bracket has been read. It
// takes elements from 0 to 255 for as long as they are plain integers and stops before the first
// other thing, with position and state as next() would have left them. From [7, 300] it takes 7
// and stops at the comma, and next() then delivers 300. Numbers do not count towards the item
// limit, so passing by lex() misses no count.
void JsonReader::scan_byte_elements(std::vector<std::uint8_t>& out) {
  // With a peeked token, position and state are already one token ahead, and a held value has no
  // text to scan.
  if (held_ || peeked_) return;
  const std::size_t n = text_.size();
  while (state_ == State::ArrayFirst || state_ == State::ArrayNext) {
    std::size_t p = pos_;
    while (p < n && is_ws(text_[p])) ++p;
    if (state_ == State::ArrayNext) {
      if (p >= n || text_[p] != ',') return;
      ++p;
      while (p < n && is_ws(text_[p])) ++p;
    }
    if (p >= n || !is_digit(text_[p])) return;
    unsigned value = static_cast<unsigned>(text_[p] - '0');
    std::size_t digits = 1;
    ++p;
    // A leading zero takes no further digits, so 07 is refused by the check below and left to the
    // ordinary path to report.
    if (value != 0) {
      while (p < n && is_digit(text_[p]) && digits < 3) {
        value = value * 10 + static_cast<unsigned>(text_[p] - '0');
        ++p;
        ++digits;
      }
    }
    // Also refuses 1000, of which only three digits were read, and 1e2 or 1.5, whose beginnings
    // alone would look like valid bytes.
    if (value > 255 || (p < n && (is_digit(text_[p]) || text_[p] == '.' || text_[p] == 'e' || text_[p] == 'E'))) {
      return;
    }
    out.push_back(static_cast<std::uint8_t>(value));
    // Moved only after a whole element is accepted, comma included, so an early return never
    // leaves half an element consumed.
    pos_ = p;
    state_ = State::ArrayNext;
  }
}

// The pointer refers to the stored token and is valid until next() hands that token out.
ReadResult<const Token*> JsonReader::peek() {
  if (!peeked_) {
    auto token = next();
    if (!token) return std::unexpected(std::move(token.error()));
    peeked_ = *token;
  }
  return &*peeked_;
}

// Must be called where a value begins. For {"a":[1]} the level runs 1, 1, 2, 2, 1, 0 and the loop
// ends with the closing brace.
ReadStatus JsonReader::skip_value() {
  int level = 0;
  do {
    auto token = next();
    if (!token) return std::unexpected(std::move(token.error()));
    level += nesting_step(token->kind);
  } while (level > 0);
  return {};
}

ReadResult<HeldValue> JsonReader::hold_value() {
  HeldValue held;
  int level = 0;
  do {
    auto token = next();
    if (!token) return std::unexpected(std::move(token.error()));
    HeldValue::Entry entry{*token, 0, 0};
    // Texts are copied at once, since a view into the scratch buffer would not survive the next
    // escaped string.
    if (!token->text.empty()) {
      entry.text_pos = static_cast<std::uint32_t>(held.arena_.size());
      entry.text_len = static_cast<std::uint32_t>(token->text.size());
      held.arena_.append(token->text);
    }
    // The old view is cleared so that no stale pointer is kept; next() makes a new one from the
    // position and length.
    entry.token.text = {};
    held.tokens_.push_back(entry);
    level += nesting_step(token->kind);
  } while (level > 0);
  return held;
}

ReadStatus JsonReader::finish() {
  if (held_) {
    if (peeked_ || held_index_ != held_->tokens_.size()) {
      return std::unexpected(error_at(ReadErrorKind::TrailingCharacters, "trailing characters", 0));
    }
    return {};
  }
  // A token that was peeked but not taken counts as unread, even if the text itself has been
  // consumed.
  if (peeked_ || state_ != State::Done) return std::unexpected(syntax("EOF while parsing a value"));
  skip_ws();
  if (pos_ != text_.size()) {
    return std::unexpected(error_at(ReadErrorKind::TrailingCharacters, "trailing characters",
                                    static_cast<std::uint32_t>(pos_)));
  }
  return {};
}

void JsonReader::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Decides what may follow a finished value from the container around it, so depth_ must already be
// that of the container.
void JsonReader::after_value() {
  if (depth_ == 0) {
    state_ = State::Done;
  } else {
    state_ = object_[depth_] ? State::ObjectNext : State::ArrayNext;
  }
}

// Checked before the depth grows, so a limit of 2 admits [[1]] and refuses a third bracket. Entry
// 0 of object_ is not used, because depth 0 is the top level.
ReadResult<Token> JsonReader::open(TokenKind kind, bool object) {
  if (depth_ >= max_depth_) return std::unexpected(syntax("recursion limit exceeded"));
  Token token;
  token.kind = kind;
  token.offset = static_cast<std::uint32_t>(pos_);
  ++pos_;
  object_[++depth_] = object;
  state_ = object ? State::ObjectFirst : State::ArrayFirst;
  return token;
}

Token JsonReader::close(TokenKind kind) {
  Token token;
  token.kind = kind;
  token.offset = static_cast<std::uint32_t>(pos_);
  ++pos_;
  // Lowered before after_value(), because the closed container is itself a finished value of the
  // one around it.
  --depth_;
  after_value();
  return token;
}

// Containers, keys and strings count towards the item limit; numbers, literals and closing
// brackets do not. {"a":["b",1]} counts 4.
ReadResult<Token> JsonReader::lex() {
  auto token = lex_token();
  if (!token) return token;
  switch (token->kind) {
    case TokenKind::ObjectBegin:
    case TokenKind::ArrayBegin:
    case TokenKind::Key:
    case TokenKind::String:
      if (++items_ > max_items_) {
        return std::unexpected(error_at(ReadErrorKind::Syntax, "too many items", token->offset));
      }
      break;
    default: break;
  }
  return token;
}

ReadResult<Token> JsonReader::lex_token() {
  skip_ws();
  const bool at_end = pos_ >= text_.size();
  const char c = at_end ? '\0' : text_[pos_];
  switch (state_) {
    case State::Done:
      return std::unexpected(syntax("no value left to read"));
    case State::Value:
      return lex_value();
    case State::ArrayFirst:
      if (c == ']') return close(TokenKind::ArrayEnd);
      return lex_value();
    // A closing bracket is accepted here or right after the opening one, but not after a comma:
    // [1,] goes on to lex_value(), which rejects the bracket.
    case State::ArrayNext:
      if (c == ']') return close(TokenKind::ArrayEnd);
      if (c != ',') return std::unexpected(syntax(at_end ? "EOF while parsing a list" : "expected `,` or `]`"));
      ++pos_;
      skip_ws();
      return lex_value();
    case State::ObjectFirst:
      if (c == '}') return close(TokenKind::ObjectEnd);
      if (c != '"') return std::unexpected(syntax(at_end ? "EOF while parsing an object" : "key must be a string"));
      return lex_string(TokenKind::Key);
    case State::ObjectNext:
      if (c == '}') return close(TokenKind::ObjectEnd);
      if (c != ',') return std::unexpected(syntax(at_end ? "EOF while parsing an object" : "expected `,` or `}`"));
      ++pos_;
      // The skip at the top came before the comma, so the blanks after it need their own.
      skip_ws();
      if (pos_ >= text_.size() || text_[pos_] != '"') return std::unexpected(syntax("key must be a string"));
      return lex_string(TokenKind::Key);
    case State::AfterKey:
      if (c != ':') return std::unexpected(syntax(at_end ? "EOF while parsing an object" : "expected `:`"));
      ++pos_;
      skip_ws();
      return lex_value();
  }
  return std::unexpected(syntax("unreachable reader state"));
}

ReadResult<Token> JsonReader::lex_value() {
  if (pos_ >= text_.size()) return std::unexpected(syntax("EOF while parsing a value"));
  switch (text_[pos_]) {
    case '{': return open(TokenKind::ObjectBegin, true);
    case '[': return open(TokenKind::ArrayBegin, false);
    case '"': return lex_string(TokenKind::String);
    case 't': return lex_literal("true", TokenKind::True);
    case 'f': return lex_literal("false", TokenKind::False);
    case 'n': return lex_literal("null", TokenKind::Null);
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return lex_number();
      return std::unexpected(syntax("expected value"));
  }
}

ReadResult<Token> JsonReader::lex_literal(std::string_view word, TokenKind kind) {
  // Only the word itself is compared. In truex the literal is accepted and the x fails at the next
  // token, or in finish() at top level.
  if (text_.substr(pos_, word.size()) != word) return std::unexpected(syntax("expected value"));
  Token token;
  token.kind = kind;
  token.offset = static_cast<std::uint32_t>(pos_);
  pos_ += word.size();
  after_value();
  return token;
}

ReadResult<Token> JsonReader::lex_number() {
  Token token;
  token.kind = TokenKind::Number;
  token.offset = static_cast<std::uint32_t>(pos_);
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  if (text_[pos_] == '-') {
    token.negative = true;
    ++pos_;
  }
  if (pos_ >= n || !is_digit(text_[pos_])) return std::unexpected(syntax("invalid number"));
  // A zero stands alone as the whole part: for 012 the token is 0, and the 1 is then refused where
  // a comma or the end was expected.
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    std::uint64_t value = 0;
    while (pos_ < n && is_digit(text_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tested before multiplying. 18446744073709551615 still fits, while a last digit of 6 sets
      // big. The value may wrap afterwards, but big stays set and the magnitude is then reported
      // as 0.
      if (value > (UINT64_MAX - digit) / 10) token.big = true;
      value = value * 10 + digit;
      ++pos_;
    }
    token.magnitude = token.big ? 0 : value;
  }
  // Any fraction or exponent clears this, even in 1e3. The magnitude then covers just the whole
  // part, and the full number has to be taken from the text.
  token.integer = true;
  if (pos_ < n && text_[pos_] == '.') {
    token.integer = false;
    ++pos_;
    if (pos_ >= n || !is_digit(text_[pos_])) return std::unexpected(syntax("invalid number"));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    token.integer = false;
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n || !is_digit(text_[pos_])) return std::unexpected(syntax("invalid number"));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  token.text = text_.substr(start, pos_ - start);
  after_value();
  return token;
}

// Expects the position on the opening quotation mark. The bulk search ends at the first special
// byte; a quotation mark there completes the string in place, and anything else goes to the slower
// path that writes into the scratch buffer.
ReadResult<Token> JsonReader::lex_string(TokenKind kind) {
  Token token;
  token.kind = kind;
  token.offset = static_cast<std::uint32_t>(pos_);
  const std::size_t n = text_.size();
  ++pos_;  // opening quotation mark
  const std::size_t start = pos_;
  // Fast path: a string without escapes is handed out in place. Runs up to
  // a quotation mark, backslash or control byte are found in bulk, and
  // checked as UTF-8 here, so that a message needs no separate pass for that.
  {
    bool bad = false;
    pos_ = find_run_end(text_, pos_, bad);
    if (bad) return std::unexpected(syntax("invalid UTF-8"));
  }
  if (pos_ >= n) return std::unexpected(syntax("EOF while parsing a string"));
  if (text_[pos_] == '"') {
    token.text = text_.substr(start, pos_ - start);
    ++pos_;
  } else {
    // The unescaped text is never longer than the rest of the message: room
    // for that up front, not filled (only the part written is ever
    // touched), spares the copies and the fresh allocations of growing by
    // doubling, and the text is written through a pointer, not appended run
    // by run and escape by escape.
    const char* failure = nullptr;
    const char* const in = text_.data();
    // The length that the callback returns becomes the size of the buffer, so each way out goes
    // through done(), which measures what was written.
    scratch_.resize_and_overwrite(n - start, [&](char* out, std::size_t) {
      char* w = out;
      auto copy = [&](std::size_t from, std::size_t count) {
        if (count > 0) std::memcpy(w, in + from, count);
        w += count;
      };
      auto put_utf8 = [&](std::uint32_t cp) {
        // For example U+00E9 falls into the two-byte range and is written as C3 A9.
        if (cp < 0x80) {
          *w++ = static_cast<char>(cp);
        } else if (cp < 0x800) {
          *w++ = static_cast<char>(0xC0 | (cp >> 6));
          *w++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
          *w++ = static_cast<char>(0xE0 | (cp >> 12));
          *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          *w++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          *w++ = static_cast<char>(0xF0 | (cp >> 18));
          *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          *w++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
      };
      auto done = [&](const char* why) {
        failure = why;
        return static_cast<std::size_t>(w - out);
      };
      // The part before the first special byte has already been checked as UTF-8, so it is copied
      // without another look.
      copy(start, pos_ - start);
      while (true) {
        bool bad = false;
        pos_ = copy_run(text_, pos_, w, bad);
        if (bad) return done("invalid UTF-8");
        if (pos_ >= n) return done("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
          ++pos_;
          return done(nullptr);
        }
        if (c < 0x20) return done("control character in a string");
        // Quotation marks and control bytes are dealt with above, so this byte is a backslash and
        // needs a letter after it.
        if (pos_ + 1 >= n) return done("EOF while parsing a string");
        const char e = text_[pos_ + 1];
        pos_ += 2;
        // A table rather than a switch: the escapes of prose come in no
        // order a branch could learn.
        if (const char plain = kUnescaped[static_cast<unsigned char>(e)]; plain != 0) {
          *w++ = plain;
          continue;
        }
        switch (e) {
          case 'u': {
            auto read_hex4 = [&](std::uint32_t& value) {
              // Reads four hex digits and moves past them only if all four are valid: 00e9 gives
              // 0xE9.
              if (pos_ + 4 > n) return false;
              value = 0;
              for (int k = 0; k < 4; ++k) {
                const int h = hex_value(text_[pos_ + k]);
                if (h < 0) return false;
                value = (value << 4) | static_cast<std::uint32_t>(h);
              }
              pos_ += 4;
              return true;
            };
            // Never longer than its escape: six bytes give at most three,
            // a pair of twelve gives four.
            std::uint32_t cp = 0;
            if (!read_hex4(cp)) return done("invalid escape");
            // A high surrogate needs a low one right behind it to form a character. If the
            // following escape is something else, the position goes back, so that it can still
            // begin a pair of its own.
            if (cp >= 0xD800 && cp <= 0xDBFF && pos_ + 1 < n && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
              const std::size_t save = pos_;
              pos_ += 2;
              std::uint32_t low = 0;
              if (!read_hex4(low)) return done("invalid escape");
              if (low >= 0xDC00 && low <= 0xDFFF) {
                // For d83d followed by de00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              } else {
                pos_ = save;  // the second escape is read on its own
              }
            }
            // A surrogate without its partner has no valid UTF-8 form. The replacement character
            // is written instead, and the flag lets the caller tell this from a U+FFFD that was
            // really in the text.
            if (cp >= 0xD800 && cp <= 0xDFFF) {
              token.lone_surrogate = true;
              cp = 0xFFFD;
            }
            put_utf8(cp);
            break;
          }
          default:
            return done("invalid escape");
        }
      }
    });
    // The error is made after the callback, with the position where reading stopped.
    if (failure) return std::unexpected(syntax(failure));
    token.text = scratch_;
  }
  // A key is not a finished value: a colon and its value must follow before the object can go on.
  if (kind == TokenKind::Key) {
    state_ = State::AfterKey;
  } else {
    after_value();
  }
  return token;
}

// Must be called before another string is read, while the token's text is still intact. A text of
// 100 bytes is moved out if the buffer's capacity is at most 264; from a larger buffer it is
// copied, so that a short string does not hold on to a long message's storage.
void JsonReader::take_text(const Token& token, std::string& out) {
  // The storage was sized for the rest of the message when the string began:
  // kept only where that is close to the text itself.
  const bool own_storage = !token.text.empty() && token.text.data() == scratch_.data() &&
                           token.text.size() == scratch_.size() && scratch_.capacity() <= 2 * scratch_.size() + 64;
  if (own_storage) {
    out = std::move(scratch_);
    scratch_ = std::string();
  } else {
    out.assign(token.text);
  }
}

// Strings and numbers are quoted in the message, other kinds only named: invalid type: number `7`,
// expected string.
ReadError type_error(const JsonReader& r, const Token& token, std::string_view expected) {
  std::string found = describe(token.kind);
  if (token.kind == TokenKind::String) found = "string \"" + std::string(token.text) + "\"";
  if (token.kind == TokenKind::Number) found = "number `" + std::string(token.text) + "`";
  return r.error_at(ReadErrorKind::InvalidType, "invalid type: " + found + ", expected " + std::string(expected),
                    token);
}

}  // namespace zev_common::json
