#pragma once
// Narrow read-only views of the configuration files as stored on disk.
#include <map>
#include <string>
#include <string_view>

#include "zev_common/result.h"

namespace zev_common::config {

struct PasswordView {
  std::string password;
  std::string salt;
  bool operator==(const PasswordView&) const = default;
};

struct OptionsView {
  std::map<std::string, std::string> options;
  bool operator==(const OptionsView&) const = default;
};

// `password` and `salt` of the main file's text; other keys are skipped.
Result<PasswordView> parse_password_view(std::string_view toml_text);
// `options` of the second file's text.
Result<OptionsView> parse_options_view(std::string_view toml_text);
// The Options view given as a TOML array: its first element is the options table.
Result<std::map<std::string, std::string>> parse_toml_string_map(std::string_view toml_text);

}  // namespace zev_common::config
