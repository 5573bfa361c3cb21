#pragma once
// Table checks of the message reader: each row is a text and its canonical
// form, or kRefused.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "ipc/data.h"

namespace ipc {

inline constexpr const char* kSame = "<same>";

inline std::optional<std::string> canon(std::string_view input) {
  auto message = decode_data(input);
  if (!message) return std::nullopt;
  return encode_data(*message);
}

inline std::string print(const std::optional<std::string>& text) { return text ? *text : std::string("<refused>"); }

inline void check_rows(const std::vector<std::pair<std::string, const char*>>& rows) {
  static const std::regex t_first(R"re(^\{"t":("[A-Za-z]+"),"c":(.*)\}$)re");
  for (const auto& [input, expected_text] : rows) {
    std::optional<std::string> expected;
    if (expected_text) expected = std::string(expected_text) == kSame ? input : std::string(expected_text);
    const auto got = canon(input);
    EXPECT_EQ(print(got), print(expected)) << "input: " << input;
    if (got) {
      // A canonical text reads back to itself.
      EXPECT_EQ(print(canon(*got)), print(got)) << "canonical: " << *got;
    }
    // The content before the tag reads the same as after it.
    std::smatch m;
    if (std::regex_match(input, m, t_first)) {
      const std::string swapped = "{\"c\":" + m[2].str() + ",\"t\":" + m[1].str() + "}";
      EXPECT_EQ(print(canon(swapped)), print(expected)) << "c before t: " << swapped;
    }
  }
}

inline constexpr const char* kRefused = nullptr;

}  // namespace ipc
