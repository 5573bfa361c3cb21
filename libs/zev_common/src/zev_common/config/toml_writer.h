#pragma once
// A small TOML emitter that keeps the order in which keys were added (the
// configuration files have a fixed key order) and writes the pretty form:
// arrays one item per line, indented by four spaces, with a trailing comma;
// strings in literal (single-quoted) form where their characters allow it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

namespace zev_common::config {

struct TomlItem {
  enum class Kind { String, Integer, Float, Boolean, Raw, Array, Table };

  Kind kind = Kind::Table;
  std::string text;  // String; Raw holds an already formatted value (dates and times)
  int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::vector<std::string> keys;  // Table
  std::vector<TomlItem> items;    // Array items, or Table values in key order

  static TomlItem string(std::string value);
  static TomlItem integer_value(int64_t value);
  static TomlItem float_value(double value);
  static TomlItem boolean_value(bool value);
  static TomlItem array(std::vector<TomlItem> items = {});
  static TomlItem table();
  // A copy of a parsed value; tables keep the parser's key order.
  static TomlItem from_node(const toml::node& node);

  // Adds a key to a table (keys are expected to be unique).
  TomlItem& set(std::string key, TomlItem value);

  bool operator==(const TomlItem&) const = default;
};

// The document for a root table: its plain keys first, in order, then its
// tables as [sections] (nested ones with dotted headers).
std::string write_toml_document(const TomlItem& root);

// A string value as TOML text: literal form when possible, else a basic string.
std::string toml_string(std::string_view value);
// A basic (double-quoted) string with escapes; also how paths are quoted in messages.
std::string toml_basic_string(std::string_view value);

}  // namespace zev_common::config
