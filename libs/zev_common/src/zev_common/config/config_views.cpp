/*
 * Turns the text of a configuration file into small maps and records of strings. The two view
 * functions go through parse_view, which rewords a parse failure caused by a repeated key of the
 * view; parse_toml_string_map takes the parser's error as it is. Option tables then pass through
 * string_map, where a single entry that is no string fails the whole result. An absent key is no
 * error and gives empty values.
 */
#include "zev_common/config/config_views.h"

#include <algorithm>

#include <fmt/format.h>

#include "zev_common/config/config_file.h"

namespace zev_common::config {
namespace {

// The key that a line defines: the name of a table header, or what stands
// before "=", without the blanks around it and the quotes of a quoted key.
std::string_view defined_key(std::string_view line) {
  // The carriage return counts as a blank because parse_view splits at the newline alone and
  // leaves it at the end of CRLF lines.
  constexpr std::string_view kBlanks = " \t\r";
  const auto first = line.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  line.remove_prefix(first);
  std::size_t end;
  if (line.starts_with('[')) {
    line.remove_prefix(1);
    end = line.find(']');
  } else {
    end = line.find('=');
  }
  if (end == std::string_view::npos) return {};
  line = line.substr(0, end);
  line = line.substr(0, line.find_last_not_of(kBlanks) + 1);
  // For a line such as "= 1" nothing stands before the sign, and the min keeps npos from reaching
  // remove_prefix.
  line.remove_prefix(std::min(line.size(), line.find_first_not_of(kBlanks)));
  if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front()) {
    line = line.substr(1, line.size() - 2);
  }
  return line;
}

// The views are strict: a key given twice fails with serde-style wording.
Result<toml::table> parse_view(std::string_view text,
                               std::initializer_list<std::string_view> keys) {
  auto table = parse_config_toml(text);
  if (!table) {
    // toml++ refuses a redefined key as a parse error; name the view's key when it is one of them.
    for (auto key : keys) {
      std::size_t count = 0;
      // A last line without a newline ends at the text size; start then lands one past it and the
      // loop stops.
      for (std::size_t start = 0; start < text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        count += defined_key(text.substr(start, end - start)) == key;
        start = end + 1;
      }
      // The parser has already failed here, so the count only selects the wording; without a
      // repeat, its own error is returned below.
      if (count > 1) return fail(ErrorKind::InvalidData, fmt::format("duplicate field `{}`", key));
    }
    return std::unexpected(table.error());
  }
  return table;
}

Result<std::map<std::string, std::string>> string_map(const toml::node& node) {
  const auto* table = node.as_table();
  if (!table) return fail(ErrorKind::InvalidData, "invalid type: expected a table of strings");
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : *table) {
    if (!value.is_string()) {
      return fail(ErrorKind::InvalidData,
                  fmt::format("invalid type for `{}`: expected a string", key.str()));
    }
    out.emplace(std::string(key.str()), value.as_string()->get());
  }
  return out;
}

}  // namespace

Result<PasswordView> parse_password_view(std::string_view toml_text) {
  auto table = parse_view(toml_text, {"password", "salt"});
  if (!table) return std::unexpected(table.error());
  PasswordView view;
  for (auto [key, field] : {std::pair{"password", &view.password}, std::pair{"salt", &view.salt}}) {
    const auto* node = table->get(key);
    // An absent key keeps the empty string of the view, whereas a present key of another type is
    // an error.
    if (!node) continue;
    if (!node->is_string()) {
      return fail(ErrorKind::InvalidData,
                  fmt::format("invalid type for `{}`: expected a string in struct Password", key));
    }
    *field = node->as_string()->get();
  }
  return view;
}

Result<OptionsView> parse_options_view(std::string_view toml_text) {
  auto table = parse_view(toml_text, {"options"});
  if (!table) return std::unexpected(table.error());
  OptionsView view;
  if (const auto* node = table->get("options")) {
    auto options = string_map(*node);
    if (!options) {
      return fail(ErrorKind::InvalidData, options.error().message + " in struct Options");
    }
    view.options = std::move(*options);
  }
  return view;
}

Result<std::map<std::string, std::string>> parse_toml_string_map(std::string_view toml_text) {
  auto table = parse_config_toml(toml_text);
  if (!table) return std::unexpected(table.error());
  const auto* options = table->get("options");
  if (!options) return std::map<std::string, std::string>{};
  if (const auto* array = options->as_array()) {
    // An empty array means no options. Elements after the first are not looked at, and a first
    // element that is no table fails in string_map.
    if (array->empty()) return std::map<std::string, std::string>{};
    return string_map(*array->get(0));
  }
  return string_map(*options);
}

}  // namespace zev_common::config
