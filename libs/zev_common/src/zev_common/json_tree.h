#pragma once
// A parsed JSON value that keeps what a plain DOM loses: every object member
// in its order, repeated keys included, and how each number was written.
// Records with their own reading rules (repeated keys, integer ranges) are
// read from it.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zev_common/result.h"

namespace zev_common {

struct JsonNode {
  enum class Kind : uint8_t {
    Null,
    Bool,
    Unsigned,  // a whole number without sign that fits 64 bits
    Negative,  // a whole number with sign that fits 64 bits
    Float,     // a fraction, an exponent, or a whole number outside 64 bits
    String,
    Array,
    Object,
  };

  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t unsigned_value = 0;
  int64_t signed_value = 0;
  double float_value = 0;
  std::string text;  // String: the value
  std::vector<JsonNode> elements;
  std::vector<std::pair<std::string, JsonNode>> members;

  bool is_integer() const { return kind == Kind::Unsigned || kind == Kind::Negative; }
  // Integers that fit the range, else false. Floats never fit.
  bool fits(int64_t low, int64_t high, int64_t& out) const;
};

// Names the kind as an error text does ("a string", "an object", ...).
std::string_view describe(const JsonNode& node);

// Parses one complete JSON value (only whitespace around it). Strings must be
// well-formed UTF-8. Fails on malformed text and when arrays and objects nest
// deeper than `max_depth`.
Result<JsonNode> parse_json_tree(std::string_view text, int max_depth);

}  // namespace zev_common
