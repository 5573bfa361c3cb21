/*
 * Turns JSON text into a JsonNode tree with nlohmann's SAX parser, which calls a builder for each
 * value, key and bracket. parse_json_tree owns that builder for one parse and either moves the
 * finished root out or picks the error text. A callback that returns false stops the parser. The
 * finished tree is then read through a range check for integers and a kind name for error texts.
 */
#include "zev_common/json_tree.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace zev_common {

namespace {

// Builds the tree from the parser's events. Containers are kept on an explicit
// stack, so nesting costs no native stack.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TreeBuilder(int max_depth) : max_depth_(max_depth) {}

  bool null() override { return add(JsonNode{}); }
  bool boolean(bool value) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Bool;
    n.boolean = value;
    return add(std::move(n));
  }
  // The parser sends whole numbers with a minus sign here, so "-7" becomes Negative while "-0"
  // arrives as 0 and becomes Unsigned.
  bool number_integer(number_integer_t value) override {
    JsonNode n;
    if (value < 0) {
      n.kind = JsonNode::Kind::Negative;
      n.signed_value = value;
    } else {
      n.kind = JsonNode::Kind::Unsigned;
      n.unsigned_value = static_cast<uint64_t>(value);
    }
    return add(std::move(n));
  }
  bool number_unsigned(number_unsigned_t value) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Unsigned;
    n.unsigned_value = value;
    return add(std::move(n));
  }
  // Whole numbers beyond 64 bits arrive here too, such as 18446744073709551617, and are rounded to
  // the nearest double.
  bool number_float(number_float_t value, const string_t&) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Float;
    n.float_value = value;
    return add(std::move(n));
  }
  bool string(string_t& value) override {
    JsonNode n;
    n.kind = JsonNode::Kind::String;
    n.text = std::move(value);
    return add(std::move(n));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(JsonNode::Kind::Object); }
  // The key goes in with a Null placeholder, which slot() hands out for the value that follows.
  // Appending without a lookup keeps repeated keys apart and in order.
  bool key(string_t& value) override {
    stack_.back()->members.emplace_back(std::move(value), JsonNode{});
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonNode::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = fmt::format("malformed JSON at byte {}: {}", position, e.what());
    return false;
  }

  JsonNode take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // The slot where the next value goes: the root, a new array element, or the
  // value of the member whose key came last.
  JsonNode* slot() {
    if (stack_.empty()) return &root_;
    JsonNode* top = stack_.back();
    // Growing a vector moves its nodes, yet the pointers on the stack stay valid: a container
    // gains a child just while it is on top, when none of its earlier children is still open.
    if (top->kind == JsonNode::Kind::Array) return &top->elements.emplace_back();
    return &top->members.back().second;
  }
  bool add(JsonNode node) {
    *slot() = std::move(node);
    return true;
  }
  bool open(JsonNode::Kind kind) {
    // max_depth is the number of containers that may be open at once. With 2, "[[1]]" passes,
    // while the third bracket of "[[[" finds two on the stack and stops the parse.
    if (static_cast<int>(stack_.size()) >= max_depth_) {
      error_ = fmt::format("arrays and objects nest deeper than {}", max_depth_);
      return false;
    }
    JsonNode* node = slot();
    node->kind = kind;
    stack_.push_back(node);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  int max_depth_;
  JsonNode root_;
  std::vector<JsonNode*> stack_;
  std::string error_;
};

}  // namespace

// The upper bound is compared as unsigned before the cast, so a value above the int64_t range is
// refused instead of turning negative; testing high >= 0 first keeps a negative bound from
// becoming a huge unsigned one. With low -5 and high 10, Unsigned 7 fits and Unsigned 11 does not.
// On false, out is left untouched.
bool JsonNode::fits(int64_t low, int64_t high, int64_t& out) const {
  if (kind == Kind::Unsigned && high >= 0 && unsigned_value <= static_cast<uint64_t>(high) &&
      static_cast<int64_t>(unsigned_value) >= low) {
    out = static_cast<int64_t>(unsigned_value);
    return true;
  }
  if (kind == Kind::Negative && signed_value >= low && signed_value <= high) {
    out = signed_value;
    return true;
  }
  return false;
}

std::string_view describe(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::Null: return "null";
    case JsonNode::Kind::Bool: return "a boolean";
    case JsonNode::Kind::Unsigned:
    case JsonNode::Kind::Negative: return "an integer";
    case JsonNode::Kind::Float: return "a floating-point number";
    case JsonNode::Kind::String: return "a string";
    case JsonNode::Kind::Array: return "a sequence";
    case JsonNode::Kind::Object: return "a map";
  }
  return "a value";
}

Result<JsonNode> parse_json_tree(std::string_view text, int max_depth) {
  TreeBuilder builder(max_depth);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return fail(ErrorKind::InvalidData, e.what());
  }
  // The error text is empty when a callback refused without setting one, as binary() does.
  if (!ok) return fail(ErrorKind::InvalidData, builder.error().empty() ? "malformed JSON" : builder.error());
  return builder.take();
}

}  // namespace zev_common
