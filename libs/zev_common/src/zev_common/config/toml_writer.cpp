/*
 * Turns a tree of TomlItem values into TOML text. Trees are built with the factory functions and
 * set, or copied from a parsed document by from_node. write_toml_document hands the root to
 * write_table, which prints plain values through value_text and calls itself for nested tables.
 * Tables inside arrays do not become sections; value_text prints them inline.
 */
#include "zev_common/config/toml_writer.h"

#include <cmath>
#include <sstream>

#include <fmt/format.h>

namespace zev_common::config {
namespace {

// A literal string has no escapes, so a quote or a control character other than tab rules it out.
// A backslash is fine and stays single.
bool literal_allowed(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\'' || c == 0x7F || (c < 0x20 && c != '\t')) return false;
  }
  return true;
}

}  // namespace

std::string toml_basic_string(std::string_view value) {
  std::string out = "\"";
  // Read as unsigned so that UTF-8 bytes from 0x80 up are not negative, which would pass the test
  // for control characters below.
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

namespace {

std::string key_text(std::string_view key) {
  // TOML allows a bare key only from letters, digits, underscore and dash, and not empty; other
  // keys are quoted, so "a.b" stays one key instead of a dotted path.
  bool bare = !key.empty();
  for (unsigned char c : key) {
    if (!std::isalnum(c) && c != '_' && c != '-') bare = false;
  }
  return bare ? std::string(key) : toml_basic_string(key);
}

std::string float_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", v);
  // Without a dot or exponent the text would read back as an integer: "3" becomes "3.0", while
  // "1e+30" stays.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

bool is_section(const TomlItem& item) {
  return item.kind == TomlItem::Kind::Table;
}

// `multiline` is false inside inline tables, where arrays stay on one line.
std::string value_text(const TomlItem& item, int level, bool multiline) {
  switch (item.kind) {
    case TomlItem::Kind::String:
      return toml_string(item.text);
    case TomlItem::Kind::Integer:
      return std::to_string(item.integer);
    case TomlItem::Kind::Float:
      return float_text(item.number);
    case TomlItem::Kind::Boolean:
      return item.boolean ? "true" : "false";
    case TomlItem::Kind::Raw:
      return item.text;
    case TomlItem::Kind::Array: {
      if (item.items.empty()) return "[]";
      std::string out = "[";
      if (!multiline) {
        for (std::size_t i = 0; i < item.items.size(); ++i) {
          out += (i ? ", " : "") + value_text(item.items[i], level, false);
        }
        return out + "]";
      }
      out += "\n";
      // level counts the enclosing arrays. At level 0 the items get 4 spaces and the closing
      // bracket none; an array nested in it puts its items at 8 and its bracket at 4.
      const std::string inner(static_cast<std::size_t>(level + 1) * 4, ' ');
      for (const auto& element : item.items) {
        out += inner + value_text(element, level + 1, true) + ",\n";
      }
      return out + std::string(static_cast<std::size_t>(level) * 4, ' ') + "]";
    }
    // Reached for a table inside an array or inside another inline table; write_table gives the
    // others their own section.
    case TomlItem::Kind::Table: {
      if (item.keys.empty()) return "{}";
      std::string out = "{ ";
      for (std::size_t i = 0; i < item.keys.size(); ++i) {
        out += (i ? ", " : "") + key_text(item.keys[i]) + " = " +
               value_text(item.items[i], level, false);
      }
      return out + " }";
    }
  }
  return {};
}

void write_table(const TomlItem& table, const std::string& header, std::string& out) {
  // Plain values need a pass of their own before the sections: a key written after a [header]
  // would belong to that section.
  for (std::size_t i = 0; i < table.keys.size(); ++i) {
    if (is_section(table.items[i])) continue;
    out += key_text(table.keys[i]) + " = " + value_text(table.items[i], 0, true) + "\n";
  }
  for (std::size_t i = 0; i < table.keys.size(); ++i) {
    if (!is_section(table.items[i])) continue;
    // Each key is quoted separately, so "b c" under the header a gives [a."b c"].
    const std::string path =
        header.empty() ? key_text(table.keys[i]) : header + "." + key_text(table.keys[i]);
    // Separates sections with an empty line, but puts none at the top of a document that starts
    // with a section.
    if (!out.empty()) out += "\n";
    out += "[" + path + "]\n";
    write_table(table.items[i], path, out);
  }
}

}  // namespace

TomlItem TomlItem::string(std::string value) {
  TomlItem item;
  item.kind = Kind::String;
  item.text = std::move(value);
  return item;
}

TomlItem TomlItem::integer_value(int64_t value) {
  TomlItem item;
  item.kind = Kind::Integer;
  item.integer = value;
  return item;
}

TomlItem TomlItem::float_value(double value) {
  TomlItem item;
  item.kind = Kind::Float;
  item.number = value;
  return item;
}

TomlItem TomlItem::boolean_value(bool value) {
  TomlItem item;
  item.kind = Kind::Boolean;
  item.boolean = value;
  return item;
}

TomlItem TomlItem::array(std::vector<TomlItem> items) {
  TomlItem item;
  item.kind = Kind::Array;
  item.items = std::move(items);
  return item;
}

TomlItem TomlItem::table() {
  // A new item is already an empty table by its default kind.
  return TomlItem{};
}

// keys and items run in parallel, so both must grow together. A repeated key is appended, not
// replaced, and would be written twice.
TomlItem& TomlItem::set(std::string key, TomlItem value) {
  keys.push_back(std::move(key));
  items.push_back(std::move(value));
  return *this;
}

TomlItem TomlItem::from_node(const toml::node& node) {
  if (auto v = node.as_string()) return string(v->get());
  if (auto v = node.as_integer()) return integer_value(v->get());
  if (auto v = node.as_floating_point()) return float_value(v->get());
  if (auto v = node.as_boolean()) return boolean_value(v->get());
  if (auto v = node.as_array()) {
    TomlItem out = array();
    for (const auto& element : *v) out.items.push_back(from_node(element));
    return out;
  }
  if (auto v = node.as_table()) {
    TomlItem out = table();
    for (const auto& [key, value] : *v) out.set(std::string(key.str()), from_node(value));
    return out;
  }
  // Dates and times: toml++ prints them in TOML form.
  std::ostringstream text;
  node.visit([&](const auto& value) { text << value; });
  TomlItem out;
  out.kind = Kind::Raw;
  out.text = text.str();
  return out;
}

std::string toml_string(std::string_view value) {
  // The text it's contains a quote and comes out as "it's"; plain text such as abc comes out as
  // 'abc'.
  return literal_allowed(value) ? "'" + std::string(value) + "'" : toml_basic_string(value);
}

std::string write_toml_document(const TomlItem& root) {
  std::string out;
  // The empty header marks the root, whose tables get undotted section names.
  write_table(root, "", out);
  return out;
}

}  // namespace zev_common::config
