/*
 * Converts between TOML values and JSON in both directions and pins down the exact text, order and
 * kinds that result. Most tests read JSON into a TomlItem, look at its kind and write it back, so
 * a loss in either direction shows up. The last test covers how a record reader treats malformed
 * text and its caller's nesting limit.
 */
#include "zev_common/config/config_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zev_common::config {
namespace {

std::string json_of(const TomlItem& item) {
  std::string out;
  toml_value_to_json(item, out);
  return out;
}

// A value followed by more text must fail too, so the reader is asked to finish after the value is
// read; either step's error is what the caller gets.
json::ReadResult<TomlItem> toml_of(std::string_view json) {
  json::JsonReader reader(json);
  auto value = read_toml_value(reader);
  if (!value) return value;
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
  return value;
}

TEST(TomlJson, TableEntriesComePlainThenArraysOfTablesThenTables) {
  toml::table table = toml::parse(R"(
b = 1
zz = [1, 2]
aa = "s\"\n"
a = [{ x = 1 }, 2]
c = {}
B = { y = [ { z = 1.5 } ] }
when = 1979-05-27T07:32:00Z
)");
  // Within each group the keys are sorted by byte, so "B" comes before "c". The array `zz` holds
  // no table and counts as plain, while `a` moves to the second group because one of its elements
  // is a table.
  const std::string json = json_of(TomlItem::from_node(table));
  EXPECT_EQ(json,
            R"({"aa":"s\"\n","b":1,"when":{"$__toml_private_datetime":"1979-05-27T07:32:00Z"},"zz":[1,2],)"
            R"("a":[{"x":1},2],"B":{"y":[{"z":1.5}]},"c":{}})");
  auto back = toml_of(json);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  ASSERT_EQ(back->kind, TomlItem::Kind::Table);
  EXPECT_EQ(json_of(*back), json);
}

TEST(TomlJson, NumbersKeepTheirKind) {
  struct Case {
    const char* json;
    std::optional<TomlItem::Kind> kind;  // none: refused
    const char* written;   // the JSON written back
  };
  // Integers must fit a signed 64-bit value. From 9223372036854775808 to 18446744073709551615 they
  // are refused, while larger ones, and those below the signed minimum, turn into floats. "-0"
  // stays an integer and loses its sign.
  const Case cases[] = {
      {"7", TomlItem::Kind::Integer, "7"},
      {"-0", TomlItem::Kind::Integer, "0"},
      {"9223372036854775807", TomlItem::Kind::Integer, "9223372036854775807"},
      {"-9223372036854775808", TomlItem::Kind::Integer, "-9223372036854775808"},
      {"9223372036854775808", std::nullopt, nullptr},
      {"18446744073709551615", std::nullopt, nullptr},
      {"18446744073709551616", TomlItem::Kind::Float, "1.8446744073709552e+19"},
      {"-9223372036854775809", TomlItem::Kind::Float, "-9.223372036854776e+18"},
      {"1.0", TomlItem::Kind::Float, "1.0"},
      {"2e3", TomlItem::Kind::Float, "2000.0"},
      {"1e400", std::nullopt, nullptr},  // no finite double: malformed
  };
  for (const Case& c : cases) {
    auto value = toml_of(c.json);
    if (!c.kind) {
      EXPECT_FALSE(value.has_value()) << c.json;
      continue;
    }
    ASSERT_TRUE(value.has_value()) << c.json;
    EXPECT_EQ(value->kind, *c.kind) << c.json;
    EXPECT_EQ(json_of(*value), c.written) << c.json;
  }
  // JSON has no form for these values, so they are written as null, which the reader refuses; such
  // a value does not survive a round trip.
  EXPECT_EQ(json_of(TomlItem::float_value(std::nan(""))), "null");
  EXPECT_EQ(json_of(TomlItem::float_value(-std::numeric_limits<double>::infinity())), "null");
}

TEST(TomlJson, DateTimesTravelAsTaggedObjects) {
  for (const char* text : {"1979-05-27T07:32:00Z", "1979-05-27T00:32:00.5-07:00", "1979-05-27", "07:32:00",
                           "1979-05-27T07:32:00"}) {
    // The date keeps its own spelling as a Raw item, so offsets and fractions come back exactly as
    // they were given.
    const std::string json = std::string(R"({"$__toml_private_datetime":")") + text + "\"}";
    auto value = toml_of(json);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_EQ(value->kind, TomlItem::Kind::Raw) << text;
    EXPECT_EQ(json_of(*value), json);
  }
  // Not first: an ordinary table entry.
  auto table = toml_of(R"({"a":1,"$__toml_private_datetime":"x"})");
  // The tag has meaning only as the first key, so "x" is accepted here although it is no date.
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->kind, TomlItem::Kind::Table);
}

TEST(TomlJson, RefusesNullsRepeatedKeysAndFaultyDateTimes) {
  // Repeated keys are refused at inner levels too. In the raw string the \n is a JSON escape, so
  // that date is followed by a real line break and more text, and the whole value must be a date.
  // A tagged object may hold nothing besides its tag.
  for (const char* json : {
           "null",
           "[1,null]",
           R"({"a":null})",
           R"({"a":1,"a":2})",
           R"([{"x":{"k":1,"k":1}}])",
           R"({"$__toml_private_datetime":"yesterday"})",
           R"({"$__toml_private_datetime":"1979-05-27\nx = 1"})",
           R"({"$__toml_private_datetime":"1979-13-45"})",
           R"({"$__toml_private_datetime":7})",
           R"({"$__toml_private_datetime":"1979-05-27","more":1})",
       }) {
    EXPECT_FALSE(toml_of(json).has_value()) << json;
  }
}

TEST(RecordJson, RefusesMalformedOrDeepText) {
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1}x", "NaN", "01", "\"\xff\"", "\"\\ud800\"", "[1] [2]"}) {
    EXPECT_FALSE(socks5_server_from_json(bad, 127).has_value()) << bad;
  }
  // Four brackets are four levels: a limit of 4 accepts them and 3 does not. The text is an array
  // and still gives a value, so only the depth decides here.
  const std::string deep = std::string(4, '[') + std::string(4, ']');
  EXPECT_TRUE(socks5_server_from_json(deep, 4).has_value());
  EXPECT_FALSE(socks5_server_from_json(deep, 3).has_value());
  // Far past the limit, the text must end in an ordinary error and not in an exhausted stack.
  const std::string very_deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(socks5_server_from_json(very_deep, 127).has_value());
}

}  // namespace
}  // namespace zev_common::config
