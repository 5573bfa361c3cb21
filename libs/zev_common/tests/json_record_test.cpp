/*
 * Checks how described structs are written as JSON and read back, and the scanner and token reader
 * below that. The records near the top differ in their form and field rules, and the tests go from
 * whole records down to string runs and single tokens. Most tests are tables of texts with the
 * expected value or error, so a new case is usually a new row. Several tests use defaults that are
 * not empty, because a lenient field that can't be read keeps its default and a zero would not
 * show that. Positions are compared exactly: offsets count from 0, lines and columns from 1.
 */
#include "zev_common/json/json_record.h"
#include "zev_common/json/json_scan.h"
#include "zev_common/json/json_reader.h"

#include <gtest/gtest.h>

#include <boost/describe/class.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace record_test {

using zev_common::json::FieldRule;
using zev_common::json::RecordForm;

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};
// The order of this list matters: it is the order in which members are written and the place each
// has in the array form, so [5,6] reads as x 5 and y 6.
BOOST_DESCRIBE_STRUCT(Point, (), (x, y))
ZEV_JSON_RECORD(Point, .form = RecordForm::ObjectOrArray)

// One field of each rule; `note` is written only when it holds a text.
struct Device {
  std::string id;
  std::optional<std::int64_t> expires_at;
  std::uint8_t level = 0;
  // The default is not zero, so a test can tell a field that kept its default from one that was
  // cleared or read as 0.
  std::int32_t volume = 7;
  // This default is not empty either. A text with "options":{} has to replace it with an empty
  // map, while a missing or mistyped field has to leave it alone.
  std::map<std::string, std::string> options{{"kept", "yes"}};
  Point origin;
  std::optional<std::string> note;
  bool operator==(const Device&) const = default;
};
// Fields not named in the rules below are strict, here id, level and origin. Since expires_at is
// optional but not marked omit_empty, it is written as null when empty, while an empty note is
// left out.
BOOST_DESCRIBE_STRUCT(Device, (), (id, expires_at, level, volume, options, origin, note))
ZEV_JSON_RECORD(Device, .form = RecordForm::ObjectOrArray, .optional = "expires_at note",
                .lenient = "volume options", .omit_empty = "note")

struct Fleet {
  std::vector<Device> devices;
  std::optional<Point> home;
  bool operator==(const Fleet&) const = default;
};
BOOST_DESCRIBE_STRUCT(Fleet, (), (devices, home))
ZEV_JSON_RECORD(Fleet)

// Stored whole: nothing it skips may hold what no writer gives.
struct Stored {
  std::string name;
  // Both fields are lenient, so a missing or unusable count reads as 0 without an error. A test
  // that only checks for success would not notice a lost value and has to compare the record.
  std::int32_t count = 0;
  bool operator==(const Stored&) const = default;
};
BOOST_DESCRIBE_STRUCT(Stored, (), (name, count))
ZEV_JSON_RECORD(Stored, .rule = FieldRule::Lenient, .checked = true)

// A tuple with named members.
struct Span {
  // Only the array form is accepted and written for this record, for example [65535,-9]. The
  // member names never appear in the JSON.
  std::uint16_t first = 0;
  std::int64_t last = 0;
  bool operator==(const Span&) const = default;
};
BOOST_DESCRIBE_STRUCT(Span, (), (first, last))
ZEV_JSON_RECORD(Span, .form = RecordForm::Array)

}  // namespace record_test

namespace zev_common::json {
namespace {

using record_test::Device;
using record_test::Fleet;
using record_test::Point;
using record_test::Span;
using record_test::Stored;

// The exact text for the device in the next test: no blanks, members in described order and no
// note. Adding or moving a member of Device changes it.
constexpr const char* kDevice =
    R"({"id":"d1","expires_at":1700000000123,"level":9,"volume":-3,"options":{"a":"1","b":"2"},)"
    R"("origin":{"x":-40,"y":25}})";

TEST(JsonRecordTest, RoundTripKeepsTheFieldOrderAndOmitsOnlyEmptyMarkedFields) {
  Device device{.id = "d1", .expires_at = 1700000000123, .level = 9, .volume = -3,
                .options = {{"a", "1"}, {"b", "2"}}, .origin = {-40, 25}, .note = std::nullopt};
  EXPECT_EQ(to_json(device), kDevice);
  auto back = from_json<Device>(kDevice);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, device);

  // Now the other way round, with the omitted field filled and the optional one emptied. The text
  // must gain the note and show null for expires_at.
  device.note = "spare";
  device.expires_at.reset();
  const std::string text = to_json(device);
  EXPECT_EQ(text,
            R"({"id":"d1","expires_at":null,"level":9,"volume":-3,"options":{"a":"1","b":"2"},)"
            R"("origin":{"x":-40,"y":25},"note":"spare"})");
  EXPECT_EQ(from_json<Device>(text).value(), device);
}

TEST(JsonRecordTest, FieldRulesDecideWhatAMissingOrMistypedFieldDoes) {
  struct Row {
    const char* name;
    std::string text;
    std::optional<ReadErrorKind> error;  // none: read, then checked below
    std::string message;
  };
  // The origin in array form keeps the rows short and at the same time tests that a nested record
  // may use it inside an object.
  const std::string origin = R"("origin":[5,6])";
  const std::vector<Row> rows = {
      {"strict field missing", R"({"level":1,)" + origin + "}", ReadErrorKind::MissingField, "missing field `id`"},
      {"strict nested field missing", R"({"id":"a","level":1,"origin":{"x":1}})", ReadErrorKind::MissingField,
       "missing field `y`"},
      {"strict field of another type", R"({"id":5,"level":1,)" + origin + "}", ReadErrorKind::InvalidType,
       "invalid type: number `5`, expected a string"},
      {"optional field of another type", R"({"id":"a","expires_at":"soon","level":1,)" + origin + "}",
       ReadErrorKind::InvalidType, "invalid type: string \"soon\", expected an integer"},
      {"strict field given twice", R"({"id":"a","id":"b","level":1,)" + origin + "}", ReadErrorKind::DuplicateField,
       "duplicate field `id`"},
      {"lenient field given twice", R"({"id":"a","volume":1,"volume":2,"level":1,)" + origin + "}",
       ReadErrorKind::DuplicateField, "duplicate field `volume`"},
      {"lenient field cut short", R"({"id":"a","level":1,"volume":[1,)", ReadErrorKind::Syntax, ""},
      {"record of another type", R"("d1")", ReadErrorKind::InvalidType,
       "invalid type: string \"d1\", expected struct Device"},
      {"optional and lenient fields left out", R"({"id":"a","level":1,)" + origin + "}", std::nullopt, ""},
      {"lenient fields of another type", R"({"id":"a","level":1,"volume":"loud","options":{"x":1},)" + origin + "}",
       std::nullopt, ""},
      {"unknown fields, nested, skipped", R"({"extra":{"deep":[1,{"v":null}]},"id":"a","level":1,)" + origin + "}",
       std::nullopt, ""},
  };
  // Rows without an expected error share one set of checks, so their texts must all give id "a",
  // level 1, origin [5,6] and nothing usable for the other fields. Lenience covers a missing value
  // or a wrong type, but not a repeated field or broken syntax: those refuse the record.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = from_json<Device>(row.text);
    if (row.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, *row.error);
      // An empty message in a row means that only the kind is compared.
      if (!row.message.empty()) {
        EXPECT_EQ(got.error().message, row.message);
      }
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->id, "a");
    EXPECT_EQ(got->level, 1);
    EXPECT_EQ(got->origin, (Point{5, 6}));
    EXPECT_EQ(got->expires_at, std::nullopt);
    // The lenient fields keep their defaults.
    EXPECT_EQ(got->volume, 7);
    EXPECT_EQ(got->options, (std::map<std::string, std::string>{{"kept", "yes"}}));
  }
}

// Compares the two rules at the same kind of edge. A strict level of 256 refuses the whole record,
// while a lenient volume of 2147483648, one past the top of its type, leaves the record readable
// and the volume at its default.
TEST(JsonRecordTest, LimitsAtTheirExactEdge) {
  struct Row {
    const char* name;
    std::string fields;  // inside {"id":"a","origin":[1,2], ... }
    bool read;
    // Equal to the default of Device::volume, so rows that expect the default need not name it.
    // The two must be changed together.
    std::int32_t volume = 7;
  };
  const std::vector<Row> rows = {
      {"byte at 255", R"("level":255)", true},
      {"byte at 256", R"("level":256)", false},
      {"byte below 0", R"("level":-1)", false},
      {"lenient int32 at its top", R"("level":0,"volume":2147483647)", true, std::numeric_limits<std::int32_t>::max()},
      {"lenient int32 past its top", R"("level":0,"volume":2147483648)", true, 7},
      {"lenient int32 at its bottom", R"("level":0,"volume":-2147483648)", true,
       std::numeric_limits<std::int32_t>::min()},
      {"lenient int32 past its bottom", R"("level":0,"volume":-2147483649)", true, 7},
      {"lenient int32 with a fraction", R"("level":0,"volume":2.5)", true, 7},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = from_json<Device>(R"({"id":"a","origin":[1,2],)" + row.fields + "}");
    ASSERT_EQ(got.has_value(), row.read) << (got ? "" : got.error().message);
    if (got) {
      EXPECT_EQ(got->volume, row.volume);
    }
  }
}

// Elements have no names, so a field can be left out only from the end. The last strict field of
// Device is origin, in sixth place: six elements are enough and five are not. An optional field
// before it still needs its place, filled with null.
TEST(JsonRecordTest, ArrayFormLeavesOutOnlyTrailingFieldsThatAreNotStrict) {
  struct Row {
    const char* name;
    const char* text;
    std::optional<ReadErrorKind> error;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"every field", R"(["a",12,3,4,{},[1,2],"n"])", std::nullopt, ""},
      {"up to the last strict field", R"(["a",null,3,4,{},[1,2]])", std::nullopt, ""},
      {"a strict field left out", R"(["a",null,3,4,{}])", ReadErrorKind::InvalidLength,
       "invalid length 5, expected struct Device with 7 elements"},
      {"one element too many", R"(["a",12,3,4,{},[1,2],"n",0])", ReadErrorKind::InvalidLength,
       "trailing elements, expected struct Device with 7 elements"},
      {"tuple record as an object", R"({"first":1,"last":2})", ReadErrorKind::InvalidType,
       "invalid type: map, expected a tuple of size 2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The start of the row's name picks the record type. A row whose name begins with "tuple" is
    // read as Span, all others as Device.
    if (std::string_view(row.name).starts_with("tuple")) {
      auto got = from_json<Span>(row.text);
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, *row.error);
      EXPECT_EQ(got.error().message, row.message);
      continue;
    }
    auto got = from_json<Device>(row.text);
    if (row.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, *row.error);
      EXPECT_EQ(got.error().message, row.message);
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->origin, (Point{1, 2}));
    }
  }
  const Span span{65535, -9};
  EXPECT_EQ(to_json(span), "[65535,-9]");
  EXPECT_EQ(from_json<Span>("[65535,-9]").value(), span);
  // 65536 is one more than the first member can hold, and a strict element out of range refuses
  // the whole tuple.
  EXPECT_FALSE(from_json<Span>("[65536,-9]"));
}

TEST(JsonRecordTest, NestedRecordsReadAndWriteThroughListsAndOptionals) {
  // The second device has its options emptied on purpose. They must be written as {} and read back
  // empty, not replaced by the default entry.
  const Fleet fleet{.devices = {Device{.id = "x", .level = 1, .origin = {3, -4}},
                                Device{.id = "y", .level = 2, .volume = 11, .options = {}, .note = "n"}},
                    .home = Point{-1, 1}};
  const std::string text = to_json(fleet);
  EXPECT_EQ(text,
            R"({"devices":[{"id":"x","expires_at":null,"level":1,"volume":7,"options":{"kept":"yes"},)"
            R"("origin":{"x":3,"y":-4}},{"id":"y","expires_at":null,"level":2,"volume":11,"options":{},)"
            R"("origin":{"x":0,"y":0},"note":"n"}],"home":{"x":-1,"y":1}})");
  EXPECT_EQ(from_json<Fleet>(text).value(), fleet);

  // A fault deep inside refuses the whole record, at its place.
  auto bad = from_json<Fleet>(R"({"devices":[{"id":"x","level":1,"origin":[1,"2"]}],"home":null})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ReadErrorKind::InvalidType);
  // Columns count from 1. The text up to the inner [ takes 42 characters, then come 1 and a comma,
  // so the string that is not a number begins at column 45.
  EXPECT_EQ(bad.error().column, 45u);

  // Nesting is held to the reader's depth: three levels fit in three, not in two.
  const char* three = R"({"devices":[],"home":{"x":1,"y":[2]}})";
  // The outer object, home and the array at y make three levels. With a depth of three the reader
  // reaches the array and finds the wrong type. With two it stops at the bracket, which is a
  // syntax error.
  EXPECT_EQ(from_json<Fleet>(three, 3).error().kind, ReadErrorKind::InvalidType);
  EXPECT_EQ(from_json<Fleet>(three, 2).error().kind, ReadErrorKind::Syntax);
  const char* four = R"({"devices":[{"id":"a","level":0,"origin":[0,0]}],"home":null})";
  // Here the levels are the outer object, the devices list, one device and its origin, so four is
  // the smallest depth that reads it.
  EXPECT_TRUE(from_json<Fleet>(four, 4));
  EXPECT_EQ(from_json<Fleet>(four, 3).error().kind,
            ReadErrorKind::Syntax);
}

TEST(JsonRecordTest, CheckedRecordsRefuseFaultyTokensEvenWhereTheyAreSkipped) {
  struct Row {
    const char* name;
    const char* text;
    bool read;
  };
  // The faults stand in members or keys that the record doesn't keep, so only the checked option
  // makes them count. The number 2^64 is no fault, since a double can hold it. It just doesn't fit
  // count, which stays 0.
  const std::vector<Row> rows = {
      {"largest double in a skipped member", R"({"other":1.7976931348623157e308,"name":"n"})", true},
      {"past the largest double in a skipped member", R"({"other":1.8e308,"name":"n"})", false},
      {"past the largest double in a mistyped member", R"({"count":[-1.8e308],"name":"n"})", false},
      {"integer past 64 bits, still a double", R"({"count":18446744073709551616,"name":"n"})", true},
      {"lone surrogate in a skipped member", R"({"other":["\ud800"],"name":"n"})", false},
      {"lone surrogate in a skipped key", R"({"\udc00":1,"name":"n"})", false},
      {"surrogate pair in a skipped member", R"({"other":"\ud83d\ude00","name":"n"})", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = from_json<Stored>(row.text);
    ASSERT_EQ(got.has_value(), row.read) << (got ? "" : got.error().message);
    if (got) {
      // One expected value serves all readable rows, because count is either missing or out of
      // range in them and so keeps its default.
      EXPECT_EQ(*got, (Stored{"n", 0}));
    } else {
      EXPECT_EQ(got.error().kind, ReadErrorKind::InvalidValue);
    }
  }
  // Unchecked records skip the same texts.
  EXPECT_TRUE(from_json<Point>(R"({"other":["\ud800",1.8e308],"x":1,"y":2})"));
}

// The byte that ends a plain run, found one byte at a time.
std::size_t first_special_by_bytes(std::string_view text, std::size_t from, bool stop_at_non_ascii) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The cast to unsigned matters: with a signed char, bytes from 0x80 on would be negative and
    // count as control bytes.
    if (c < 0x20 || c == '"' || c == '\\' || (stop_at_non_ascii && c >= 0x80)) return i;
  }
  return text.size();
}

TEST(JsonScanTest, FindsTheFirstEndingByteAtEveryPlaceOfBothStepWidths) {
  // The edges of what ends a run and what does not: control bytes up to
  // 0x1F (0x20 and 0x7F are plain), and the non-ASCII bytes that end a run
  // only for the reader.
  const unsigned char probes[] = {0x00, 0x1F, '"', '\\', 0x80, 0xFF, 0x20, 0x7F, 'a'};
  for (const bool stop_at_non_ascii : {false, true}) {
    for (const unsigned char probe : probes) {
      // The lengths lie on both sides of 8, 16 and 32, so the scan ends in a full step, in a short
      // tail, and in a text shorter than one step.
      for (std::size_t length : {1, 7, 8, 15, 16, 17, 31, 32, 33, 47}) {
        for (std::size_t at = 0; at < length; ++at) {
          // A second ending byte later on must not hide the first.
          std::string text(length, 'q');
          text[at] = static_cast<char>(probe);
          // For a probe that doesn't end a run, this quotation mark becomes the answer. With
          // length 8 and the probe 'a' at 2 the result is 5. With the probe at 6 no mark fits and
          // the result is 8.
          if (at + 3 < length) text[at + 3] = '"';
          // Starts before, at and after the probe are tried. A start behind it must not report it,
          // and a start equal to the length is allowed and gives the length.
          for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{3}, at}) {
            if (from > length) continue;
            SCOPED_TRACE(testing::Message() << "byte " << int(probe) << " at " << at << " of " << length << " from "
                                            << from << (stop_at_non_ascii ? " stopping at non-ASCII" : ""));
            const std::size_t want = first_special_by_bytes(text, from, stop_at_non_ascii);
            EXPECT_EQ(find_string_special(text, from, stop_at_non_ascii), want);
            // Called directly as well, so this form is tested whichever way the call above takes
            // on the machine at hand.
            EXPECT_EQ(detail::find_string_special_words(text.data(), text.size(), from, stop_at_non_ascii), want);
            // The copying form stores whole blocks ahead: into room of exactly
            // the rest of the text, which the sanitizer guards.
            const std::size_t rest = text.size() - from;
            // When the start is the end of the text the rest is 0, and one byte is reserved so
            // that the pointer still refers to real storage.
            auto room = std::make_unique<char[]>(std::max<std::size_t>(rest, 1));
            char* out = room.get();
            EXPECT_EQ(copy_string_run(text, from, out, stop_at_non_ascii), want);
            // The call moves out forward by the bytes that belong to the run, so its distance from
            // the start must be want - from, whatever was stored beyond it.
            EXPECT_EQ(std::string_view(room.get(), static_cast<std::size_t>(out - room.get())),
                      std::string_view(text).substr(from, want - from));
          }
        }
      }
    }
  }
}

TEST(JsonScanTest, TextsWithEscapesAtTheScanEdgesComeBackWhole) {
  // The places lie around multiples of 8, 16, 32 and 64, where a scan in blocks goes from one step
  // to the next. The 70 plain characters leave some text after the special one even at place 64.
  for (std::size_t at : {0, 7, 8, 15, 16, 17, 31, 32, 63, 64}) {
    for (const char* special : {"\"", "\\", "\n", "\x01", "\xc3\xa9", "\xe2\x82\xac"}) {
      std::string name(70, 'n');
      name.insert(at, special);
      SCOPED_TRACE(testing::Message() << "special " << testing::PrintToString(std::string(special)) << " at " << at);
      // The name is lenient in this record, so a fault in reading it could show up as an empty
      // name. Comparing the whole record catches that.
      const Stored sent{name, 3};
      auto got = from_json<Stored>(to_json(sent));
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, sent);
    }
  }
}

// Texts written and read through a pointer into room made up front: the
// room must grow for a text of escapes only, and a text unescaped into the
// reader's own storage must not take that storage when it was sized for the
// rest of a long message.
TEST(JsonTextTest, TextsOfEveryEscapeDensityComeBackWhole) {
  // 60 rounds of 32 values give 1920 bytes, the zero byte among them. The text must therefore be
  // handled by its length, and never as a zero-terminated string.
  std::string controls;
  for (int round = 0; round < 60; ++round)
    for (char c = 0; c < 0x20; ++c) controls.push_back(c);
  std::string prose;
  while (prose.size() < 70000) prose += "caf\xC3\xA9 at \xE2\x82\xAC" "4, \"quoted\" C:\\path\tend\n";
  const struct {
    const char* what;
    std::string id;
    std::string note;
  } cases[] = {
      {"empty texts", "", ""},
      {"only control bytes, six bytes each when written", controls, controls.substr(0, 7)},
      {"only quotation marks and backslashes", std::string(5000, '"'), std::string(4999, '\\')},
      {"a long text with an escape every few dozen bytes", "plain", prose},
      {"a short escaped text before a long one", "a\nb", prose},
      {"a long escaped text before a short one", prose, "x\"y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device sent;
    sent.id = c.id;
    sent.note = c.note;
    const std::string text = to_json(sent);
    auto got = from_json<Device>(text);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, sent);
    // A short text keeps no storage sized for the message behind it.
    if (c.id.size() < 100) EXPECT_LT(got->id.capacity(), 1000u);
  }
}

TEST(JsonTextTest, EveryEscapeFormReadsToItsText) {
  using namespace std::string_literals;
  const struct {
    const char* json;
    std::string want;
  } cases[] = {
      {R"({"name":"\u0041\u00e9\u20ac\ud83d\ude00","count":1})", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {R"({"name":"\/\b\f\n\r\t\"\\","count":1})", "/\b\f\n\r\t\"\\"},
      {R"({"name":"x\u0000y","count":1})", "x\0y"s},
      {R"({"name":"\uD83D\uDE00 upper-case hex","count":1})", "\xF0\x9F\x98\x80 upper-case hex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = from_json<Stored>(c.json);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->name, c.want);
  }
  // Faults inside a string are refused although the name is lenient: a lone surrogate, an unknown
  // escape, too few hex digits, a text that ends after a backslash, and a raw line break.
  for (const char* faulty : {R"({"name":"\ud800","count":1})", R"({"name":"ab\q","count":1})",
                             R"({"name":"ab\u12","count":1})", R"({"name":"ab\)", "{\"name\":\"a\nb\",\"count\":1}"}) {
    SCOPED_TRACE(faulty);
    EXPECT_FALSE(from_json<Stored>(faulty));
  }
}

// The reader checks the common two- and three-byte forms itself and leaves
// the rest to the general check: both sides of each form's edges, in a
// string without escapes and in one with.
TEST(JsonTextTest, Utf8IsCheckedAtTheEdgesOfEveryForm) {
  // The pairs lie next to each other in code point order. C2 80 is U+0080, the first that needs
  // two bytes, while C1 BF would encode U+007F in two. ED 9F BF is U+D7FF, the last before the
  // surrogates, and EE 80 80 is U+E000, the first after them. F4 90 80 80 would be U+110000, just
  // past the end of Unicode.
  const struct {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"\xC2\x80", true},          {"\xDF\xBF", true},          {"\xC1\xBF", false},  // overlong
      {"\xC3(", false},            {"\xE1\x80\x80", true},      {"\xEC\xBF\xBF", true},
      {"\xE2\x82(", false},        {"\xE2(\xAC", false},        {"\xE0\x80\x80", false},  // overlong
      {"\xE0\xA0\x80", true},      {"\xED\x9F\xBF", true},      {"\xED\xA0\x80", false},  // surrogate
      {"\xEE\x80\x80", true},      {"\xF0\x9F\x98\x80", true},  {"\xF4\x90\x80\x80", false},
      {"\x80", false},             {"\xFF", false},
  };
  for (const auto& c : cases) {
    // After an escape the text is copied as it is checked, in blocks of
    // sixteen: the sequence at and across a block's edge, and in the short
    // tail after the last block.
    const std::string escaped = "x\\n";
    // The padding sets where the sequence starts after the escape. With 13 letters a three-byte
    // form ends exactly at a sixteen-byte edge, with 15 its first byte is the last of the block,
    // and with 16 it opens the next one.
    for (const std::string& before : {std::string(), escaped, escaped + std::string(13, 'p'),
                                      escaped + std::string(15, 'p'), escaped + std::string(16, 'p')}) {
      // What follows decides how the run ends: by the closing quotation mark, after one more
      // letter, by another escape, or after enough text for a further block.
      for (const std::string& after : {std::string(), std::string("y"), std::string("\\t"), std::string(20, 'y')}) {
        const std::string json = R"({"name":")" + before + c.bytes + after + R"(","count":1})";
        SCOPED_TRACE(testing::PrintToString(json));
        auto got = from_json<Stored>(json);
        EXPECT_EQ(got.has_value(), c.valid);
        if (got) {
          std::string want = before + c.bytes + after;
          for (const auto& [escape, plain] : {std::pair{"\\n", "\n"}, std::pair{"\\t", "\t"}}) {
            // The expected text starts in its escaped form, and each two-character escape is
            // replaced by the character it stands for. The loop ends because the replacement holds
            // no backslash that could match again.
            for (std::size_t at; (at = want.find(escape)) != std::string::npos;) want.replace(at, 2, plain);
          }
          EXPECT_EQ(got->name, want);
        }
        // The message is checked as well, since a bad sequence could also upset the string's end
        // and be refused for the wrong reason.
        if (!got) EXPECT_NE(got.error().message.find("invalid UTF-8"), std::string::npos) << got.error().message;
      }
    }
  }
  // A sequence cut short by the end of the text.
  EXPECT_FALSE(from_json<Stored>("{\"name\":\"ab\xE2\x82"));
}

// The pull reader's own guards, reached directly rather than through records.
TEST(JsonReaderGuards, AHeldValueReplaysWholeAndNothingAfterIt) {
  const std::string text = "[1]";
  JsonReader reader(text);
  // Holding takes the whole value out of the reader, so finish succeeds right after it. The three
  // tokens kept are the opening bracket, the number and the closing bracket.
  auto held = reader.hold_value();
  ASSERT_TRUE(held);
  ASSERT_TRUE(reader.finish());
  ASSERT_EQ(held->size(), 3u);

  // The second reader takes its tokens from the held list and is given the same text, which stays
  // alive in the local string for both readers.
  JsonReader replay(*held, text);
  auto open = replay.next();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->kind, TokenKind::ArrayBegin);
  // A refused finish must not use up a token: the number is still the next one read below.
  EXPECT_FALSE(replay.finish()) << "two tokens are left";
  auto one = replay.next();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->kind, TokenKind::Number);
  EXPECT_EQ(one->text, "1");
  EXPECT_EQ(one->magnitude, 1u);
  auto close = replay.next();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->kind, TokenKind::ArrayEnd);
  EXPECT_TRUE(replay.finish());
  auto past = replay.next();
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message, "EOF while parsing a value");
}

TEST(JsonReaderGuards, FinishAndNextRefuseToReadBeyondTheValue) {
  struct Row {
    const char* text;
    int tokens;  // read before finish()
    bool finished;
  };
  // The count is how many tokens are read before finish. It succeeds only when the value is
  // complete and nothing but its end is left: "[1 " is still open after two tokens, and "1 x" has
  // text after a complete value.
  const Row rows[] = {
      {"[1]", 0, false}, {"[1]", 1, false}, {"[1]", 2, false}, {"[1]", 3, true},
      {"[1", 2, false},  {"[1 ", 2, false}, {"1 x", 1, false}, {"{}", 2, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + " after " + std::to_string(row.tokens));
    JsonReader reader(row.text);
    for (int i = 0; i < row.tokens; ++i) ASSERT_TRUE(reader.next());
    EXPECT_EQ(reader.finish().has_value(), row.finished);
  }
  JsonReader reader("1");
  ASSERT_TRUE(reader.next());
  auto past = reader.next();
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind, ReadErrorKind::Syntax);
  // Asking too far leaves the reader as it was. Peek refuses in the same way, and finish still
  // confirms the complete value.
  EXPECT_FALSE(reader.peek());
  EXPECT_TRUE(reader.finish());
}

// Every token of a text, or the first error with where it stands, in one line each.
std::string read_all(std::string_view text, int depth = kMaxJsonDepth, std::size_t items = SIZE_MAX) {
  JsonReader reader(text, depth, items);
  std::string out;
  for (;;) {
    auto token = reader.next();
    if (!token) {
      return out + "error " + token.error().message + " at " + std::to_string(token.error().line) + ":" +
             std::to_string(token.error().column);
    }
    out += describe(token->kind);
    if (token->kind == TokenKind::Number) {
      out += std::string("(") + std::string(token->text) + (token->integer ? " int" : "") +
             (token->negative ? " neg" : "") + (token->big ? " big" : "") +
             (token->integer && !token->big ? " " + std::to_string(token->magnitude) : "") + ")";
    }
    if (token->kind == TokenKind::String || token->kind == TokenKind::Key) {
      out += "(" + std::string(token->text) + (token->lone_surrogate ? " lone" : "") + ")";
    }
    out += " @" + std::to_string(token->offset) + " ";
    // Finish is tried after each token, and its refusal just means reading on. Leftover text is
    // then reported by the following call to next, with its place.
    if (reader.finish()) return out + "end";
  }
}

TEST(JsonReaderRows, TokensAndErrorsWithTheirPlaces) {
  struct Row {
    const char* text;
    const char* read;
  };
  // A few rows show finer rules. In "01" the zero is a complete number and the 1 is the leftover.
  // A lone surrogate becomes U+FFFD and sets the flag, while the escape after it is still read as
  // a character of its own. The offset of " null " is 1, since blanks before a token are not part
  // of it.
  const Row rows[] = {
      {R"({"a" : [1, -0, 2.50e+3]})",
       "map @0 map key(a) @1 sequence @7 number(1 int 1) @8 number(-0 int neg 0) @11 number(2.50e+3) @15 "
       "end of sequence @22 end of map @23 end"},
      {"18446744073709551615", "number(18446744073709551615 int 18446744073709551615) @0 end"},
      {"18446744073709551616", "number(18446744073709551616 int big) @0 end"},
      {"-9", "number(-9 int neg 9) @0 end"},
      {"01", "number(0 int 0) @0 error no value left to read at 1:2"},
      {"1.", "error invalid number at 1:3"},
      {"1e", "error invalid number at 1:3"},
      {"-", "error invalid number at 1:2"},
      {"1E-7", "number(1E-7) @0 end"},
      {"\"\\u00e9\\ud83d\\ude00\"", "string(\xc3\xa9\xf0\x9f\x98\x80) @0 end"},
      {"\"\\ud83d\\u0041\"", "string(\xef\xbf\xbd" "A lone) @0 end"},
      {"\"\\ud83d\\ue000\"", "string(\xef\xbf\xbd\xee\x80\x80 lone) @0 end"},
      {"\"\\b\\f\\n\\r\\t\\/\\\\\\\"\"", "string(\b\f\n\r\t/\\\") @0 end"},
      {"\"\\x\"", "error invalid escape at 1:4"},
      {"\"\\u12G4\"", "error invalid escape at 1:4"},
      {"\"a\nb\"", "error control character in a string at 1:3"},
      {"\"abc", "error EOF while parsing a string at 1:5"},
      {"\"\xc3\"", "error invalid UTF-8 at 1:2"},
      {"[1 2]", "sequence @0 number(1 int 1) @1 error expected `,` or `]` at 1:4"},
      {"[1,\n  ]", "sequence @0 number(1 int 1) @1 error expected value at 2:3"},
      {"{\"a\" 1}", "map @0 map key(a) @1 error expected `:` at 1:6"},
      {"{\"a\":1,}", "map @0 map key(a) @1 number(1 int 1) @5 error key must be a string at 1:8"},
      {"{1:2}", "map @0 error key must be a string at 1:2"},
      {"{\"a\":1", "map @0 map key(a) @1 number(1 int 1) @5 error EOF while parsing an object at 1:7"},
      {"[\n\n  tru]", "sequence @0 error expected value at 3:3"},
      {" null ", "null @1 end"},
      {"", "error EOF while parsing a value at 1:1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(read_all(row.text), row.read);
  }
}

TEST(JsonReaderRows, DepthAndItemLimitsHoldAtTheirEdge) {
  const std::string three = "[[[]]]";
  EXPECT_EQ(read_all(three, 3).substr(read_all(three, 3).size() - 3), "end");
  // The third bracket is the one refused, at column 3, and the two levels within the limit are
  // delivered first.
  EXPECT_EQ(read_all(three, 2), "sequence @0 sequence @1 error recursion limit exceeded at 1:3");
  // A depth of 500 is asked for in both calls, so the difference between 127 and 128 brackets
  // comes from the reader's own upper bound.
  EXPECT_TRUE(read_all(std::string(127, '[') + std::string(127, ']'), 500).ends_with("end")) << "127 deep";
  EXPECT_TRUE(read_all(std::string(128, '[') + std::string(128, ']'), 500).ends_with("recursion limit exceeded at 1:128"))
      << "the depth asked for is at most 127";
  // Strings, keys, arrays and objects count; numbers and literals do not.
  const std::string five = R"({"k":["a",1,true,{}]})";
  EXPECT_TRUE(read_all(five, kMaxJsonDepth, 5).ends_with("end"));
  EXPECT_TRUE(read_all(five, kMaxJsonDepth, 4).ends_with("error too many items at 1:18"));
}

}  // namespace
}  // namespace zev_common::json
