#include "zev_common/config/config_views.h"

#include <fmt/format.h>

#include "zev_common/config/config_file.h"

namespace zev_common::config {
namespace {

// The views are strict: a key given twice fails with serde-style wording.
Result<toml::table> parse_view(std::string_view text,
                               std::initializer_list<std::string_view> keys) {
  auto table = parse_config_toml(text);
  if (!table) {
    // toml++ refuses a redefined key as a parse error; name the view's key when it is one of them.
    for (auto key : keys) {
      const std::string line_start = std::string(key) + " ";
      std::size_t count = 0;
      for (std::size_t pos = 0; (pos = text.find(line_start, pos)) != std::string_view::npos;
           pos += line_start.size()) {
        if (pos == 0 || text[pos - 1] == '\n') ++count;
      }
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
    if (array->empty()) return std::map<std::string, std::string>{};
    return string_map(*array->get(0));
  }
  return string_map(*options);
}

}  // namespace zev_common::config
