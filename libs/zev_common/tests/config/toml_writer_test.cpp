/*
 * Checks the exact text the TOML writer produces for the config record and for single strings,
 * then checks that a parsed document survives being written and parsed again. The first tests
 * compare whole texts, so spacing, indentation and field order are part of what they fix.
 */
#include "zev_common/config/toml_writer.h"

#include <gtest/gtest.h>

#include "zev_common/config/config.h"
#include "zev_common/config/config_file.h"

namespace zev_common::config {
namespace {

// Empty values are still written: the two inner arrays shrink to [] and the empty map keeps its
// table header.
TEST(TomlWriter, DefaultConfigRecordLayout) {
  EXPECT_EQ(config_to_toml(Config{}),
            "enc_id = ''\n"
            "password = ''\n"
            "salt = ''\n"
            "key_pair = [\n"
            "    [],\n"
            "    [],\n"
            "]\n"
            "key_confirmed = false\n"
            "\n"
            "[keys_confirmed]\n");
}

TEST(TomlWriter, NestedArraysAndTablesKeepTheirOrder) {
  Config config;
  config.enc_id = "00abc";
  config.key_pair = {{1, 2}, {255}};
  config.key_confirmed = true;
  // Written last because in TOML a plain key after a table header would belong to that table. The
  // key "a.example" needs quotes, or its dot would split it into nested keys.
  config.keys_confirmed = {{"a.example", true}, {"b", false}};
  EXPECT_EQ(config_to_toml(config),
            "enc_id = '00abc'\n"
            "password = ''\n"
            "salt = ''\n"
            "key_pair = [\n"
            "    [\n"
            "        1,\n"
            "        2,\n"
            "    ],\n"
            "    [\n"
            "        255,\n"
            "    ],\n"
            "]\n"
            "key_confirmed = true\n"
            "\n"
            "[keys_confirmed]\n"
            "\"a.example\" = true\n"
            "b = false\n");
}

TEST(TomlWriter, StringsAreLiteralWhereTheyCanBe) {
  struct Case {
    std::string value;
    std::string text;
  };
  // Single quotes take text without escapes, so a backslash or tab stays raw. An apostrophe, a
  // newline or a control character forces double quotes.
  const std::vector<Case> cases = {
      {"plain \\ text", "'plain \\ text'"}, {"it's", "\"it's\""},
      {"line\nbreak", "\"line\\nbreak\""},  {"tab\there", "'tab\there'"},
      {"bell\x07", "\"bell\\u0007\""},      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_string(c.value), c.text);
}

TEST(TomlWriter, ParsedValuesSurviveARoundTrip) {
  const char* text = R"(a = "x'y"
b = [1, [2, 3], { c = "d" }]
when = 1979-05-27T07:32:00Z
f = 1.5
g = -inf
[t]
z = 1
[t.u]
v = true
[[arr]]
k = 1
)";
  auto parsed = parse_config_toml(text);
  ASSERT_TRUE(parsed);
  const std::string written = write_toml_document(TomlItem::from_node(*parsed));
  auto reparsed = parse_config_toml(written);
  ASSERT_TRUE(reparsed) << written;
  // Compares parsed tables and not texts, since the writer may lay the same values out
  // differently.
  EXPECT_EQ(*parsed, *reparsed) << written;
}

}  // namespace
}  // namespace zev_common::config
