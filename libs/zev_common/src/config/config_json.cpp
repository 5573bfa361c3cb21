/*
 * Converts values between toml++ nodes and JSON in both directions, by recursion over the value.
 * Writing appends to one output string and sorts table entries on the way; reading builds a new
 * node tree from an already parsed JsonNode and gives up at the first error. The two directions
 * meet in the single-member object that stands for a TOML date-time: the writer emits it, and the
 * reader runs its text through the TOML parser to get the node back.
 */
#include "config/config_json.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zev_common::config {

namespace {

// The numeric order is the output order: toml_value_to_json compares these values directly, so
// renumbering them reorders the JSON.
enum class EntryGroup { Plain = 0, ArrayOfTables = 1, Table = 2 };

// One table among the elements is enough: [1, {a = 1}] counts as ArrayOfTables, while [1, 2] and
// an empty array are Plain.
EntryGroup group_of(const toml::node& value) {
  if (value.is_table()) return EntryGroup::Table;
  if (const toml::array* array = value.as_array()) {
    for (const toml::node& element : *array) {
      if (element.is_table()) return EntryGroup::ArrayOfTables;
    }
  }
  return EntryGroup::Plain;
}

template <typename T>
std::string toml_text(const T& value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// A date-time text is one TOML date, time or date-time and nothing else.
Result<std::unique_ptr<toml::node>> datetime_from_text(std::string_view text) {
  // The character check comes before the text is pasted into a TOML line. Without line breaks,
  // "#", quotes or "=", the text can add neither a second key nor a comment.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '.' || c == '+' || c == ' ' || c == 'T' ||
           c == 't' || c == 'Z' || c == 'z';
  });
  if (!plain) return fail(ErrorKind::InvalidData, fmt::format("invalid TOML date-time \"{}\"", text));
  try {
    toml::table parsed = toml::parse(fmt::format("v = {}", text));
    // Digits alone pass the character check as well: "42" parses as an integer, fails the type
    // test here and ends in the error below.
    if (parsed.size() == 1) {
      toml::node* node = parsed.get("v");
      if (node && (node->is_date() || node->is_time() || node->is_date_time())) {
        std::unique_ptr<toml::node> out;
        // visit gives the concrete value type, so the copy keeps it. A copy is needed because the
        // node belongs to `parsed`, which is gone after the return.
        node->visit([&](auto& v) { out = std::make_unique<std::remove_cvref_t<decltype(v)>>(v); });
        return out;
      }
    }
  } catch (const std::exception&) {
  }
  return fail(ErrorKind::InvalidData, fmt::format("invalid TOML date-time \"{}\"", text));
}

}  // namespace

void append_json_string(std::string_view text, std::string& out) {
  // The library's default handler throws on ill-formed UTF-8; with `replace` such text does not
  // make the dump fail.
  out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void toml_value_to_json(const toml::node& value, std::string& out) {
  switch (value.type()) {
    case toml::node_type::string: append_json_string(value.as_string()->get(), out); return;
    case toml::node_type::integer: out += std::to_string(value.as_integer()->get()); return;
    case toml::node_type::floating_point: {
      const double f = value.as_floating_point()->get();
      // A non-finite number does not survive a round trip: it is written as null, which
      // toml_value_from_json refuses.
      out += std::isfinite(f) ? nlohmann::json(f).dump() : "null";
      return;
    }
    case toml::node_type::boolean: out += value.as_boolean()->get() ? "true" : "false"; return;
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: {
      std::string text;
      if (value.is_date()) text = toml_text(value.as_date()->get());
      if (value.is_time()) text = toml_text(value.as_time()->get());
      if (value.is_date_time()) text = toml_text(value.as_date_time()->get());
      out += "{";
      append_json_string(kTomlDatetimeKey, out);
      out += ":";
      append_json_string(text, out);
      out += "}";
      return;
    }
    case toml::node_type::array: {
      out += "[";
      bool first = true;
      for (const toml::node& element : *value.as_array()) {
        if (!first) out += ",";
        first = false;
        toml_value_to_json(element, out);
      }
      out += "]";
      return;
    }
    case toml::node_type::table: {
      std::vector<std::pair<std::string_view, const toml::node*>> entries;
      for (const auto& [key, node] : *value.as_table()) entries.emplace_back(key.str(), &node);
      // Only views and pointers are sorted; the table itself stays as it is. For b = 1, a = {x =
      // 1}, c = [{}] the output order is b, c, a.
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto ga = group_of(*a.second), gb = group_of(*b.second);
        return ga != gb ? ga < gb : a.first < b.first;
      });
      out += "{";
      bool first = true;
      for (const auto& [key, node] : entries) {
        if (!first) out += ",";
        first = false;
        append_json_string(key, out);
        out += ":";
        toml_value_to_json(*node, out);
      }
      out += "}";
      return;
    }
    case toml::node_type::none: out += "null"; return;
  }
}

Result<std::unique_ptr<toml::node>> toml_value_from_json(const JsonNode& value) {
  switch (value.kind) {
    case JsonNode::Kind::Null: return fail(ErrorKind::InvalidData, "null is no TOML value");
    case JsonNode::Kind::Bool: return std::make_unique<toml::value<bool>>(value.boolean);
    case JsonNode::Kind::Unsigned:
      // 9223372036854775807 still passes; one more is refused, since the cast below would turn it
      // into a negative number.
      if (value.unsigned_value > static_cast<uint64_t>(INT64_MAX)) {
        return fail(ErrorKind::InvalidData, fmt::format("integer {} is out of range", value.unsigned_value));
      }
      return std::make_unique<toml::value<int64_t>>(static_cast<int64_t>(value.unsigned_value));
    case JsonNode::Kind::Negative: return std::make_unique<toml::value<int64_t>>(value.signed_value);
    case JsonNode::Kind::Float: return std::make_unique<toml::value<double>>(value.float_value);
    case JsonNode::Kind::String: return std::make_unique<toml::value<std::string>>(value.text);
    case JsonNode::Kind::Array: {
      auto array = std::make_unique<toml::array>();
      for (const JsonNode& element : value.elements) {
        auto converted = toml_value_from_json(element);
        if (!converted) return std::unexpected(converted.error());
        array->push_back(std::move(**converted));
      }
      return array;
    }
    case JsonNode::Kind::Object: {
      // Only the first member's name decides. An object that starts with this key must be a
      // date-time, with one member that is a string; the same key further back is stored like any
      // other.
      if (!value.members.empty() && value.members.front().first == kTomlDatetimeKey) {
        const JsonNode& text = value.members.front().second;
        if (value.members.size() != 1 || text.kind != JsonNode::Kind::String) {
          return fail(ErrorKind::InvalidData, "expected a TOML date-time");
        }
        return datetime_from_text(text.text);
      }
      auto table = std::make_unique<toml::table>();
      for (const auto& [key, member] : value.members) {
        // insert leaves an existing key untouched, so without this test a repeated member would
        // silently lose its second value.
        if (table->contains(key)) return fail(ErrorKind::InvalidData, fmt::format("duplicate key `{}`", key));
        auto converted = toml_value_from_json(member);
        if (!converted) return std::unexpected(converted.error());
        table->insert(key, std::move(**converted));
      }
      return table;
    }
  }
  return fail(ErrorKind::InvalidData, "not a TOML value");
}

}  // namespace zev_common::config
