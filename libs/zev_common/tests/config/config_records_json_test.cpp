/*
 * Checks the JSON form in which Config and Config2 records, alone or as a pair, are written and
 * read back. Fixed texts pin the exact output, seeded random records go through a write and a
 * read, and tables of hand-written inputs show which faults are tolerated. A member of the wrong
 * kind usually falls back to its default, while malformed JSON, a repeated known member or a
 * record of the wrong shape refuses the whole text. The writers append to a string supplied by the
 * caller, so each use starts from a cleared or deliberately prefilled one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>

#include "zev_common/config/config_json.h"

namespace zev_common::config {
namespace {

std::string json_of(const Config& config) {
  std::string out;
  config_to_json(config, out);
  return out;
}

// A default record has no id member at all, while enc_id and the other fields are written even
// when they hold nothing.
const char* const kDefaultConfig =
    R"({"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,"keys_confirmed":{}})";

// Joins 0 to 11 pieces chosen to strain the writer's escaping: quotes, backslashes, control
// characters, JSON punctuation and multi-byte characters. Each multi-byte character is a single
// piece, so it is never cut and the result stays valid UTF-8.
std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {"a", "Z", "0", " ", "\"", "\\", "/", "\n", "\t", std::string(1, '\x01'),
                                                  "\x7f", "é", "中", "😀", "{", "]", ":", ","};
  std::string out;
  for (size_t n = rng() % 12; n > 0; --n) out += pieces[rng() % pieces.size()];
  return out;
}

// Draws 0 to 64 secret bytes, 0 to 32 public bytes and up to three map entries, so empty and
// full-size keys are both possible. The order of the draws is part of the test data: adding or
// moving one changes every record generated after it from the same seed.
Config random_config(std::mt19937& rng) {
  Config config;
  config.id = random_text(rng);
  config.enc_id = random_text(rng);
  config.password = random_text(rng);
  config.salt = random_text(rng);
  for (size_t i = rng() % 65; i > 0; --i) config.key_pair.secret_key.push_back(static_cast<uint8_t>(rng()));
  for (size_t i = rng() % 33; i > 0; --i) config.key_pair.public_key.push_back(static_cast<uint8_t>(rng()));
  config.key_confirmed = rng() % 2;
  // Two equal random names collapse into one entry, so the map can end up smaller than the number
  // drawn.
  for (size_t i = rng() % 4; i > 0; --i) config.keys_confirmed[random_text(rng)] = rng() % 2;
  return config;
}

TEST(ConfigJson, DefaultConfigIsWrittenExactlyAndReadsBack) {
  EXPECT_EQ(json_of(Config{}), kDefaultConfig);
  // Members that are absent take their defaults, in the object form as well as in the array form,
  // where an empty array leaves out all of them.
  for (const char* text : {kDefaultConfig, "{}", " [ ] "}) {
    auto config = config_from_json(text);
    ASSERT_TRUE(config.has_value()) << text << ": " << config.error().message;
    EXPECT_EQ(*config, Config{}) << text;
  }

  Config config;
  config.id = "123456789";
  config.key_pair = {{0, 255}, {7}};
  config.key_confirmed = true;
  config.keys_confirmed = {{"rs-ny", true}};
  EXPECT_EQ(json_of(config),
            R"({"id":"123456789","enc_id":"","password":"","salt":"","key_pair":[[0,255],[7]],)"
            R"("key_confirmed":true,"keys_confirmed":{"rs-ny":true}})");
}

TEST(ConfigJson, GeneratedConfigsSurviveTheRoundTrip) {
  // A fixed seed makes a failure repeatable, since std::mt19937 gives the same sequence on every
  // platform. The text is printed on failure so that the record can be studied on its own.
  std::mt19937 rng(20240501);
  for (int round = 0; round < 300; ++round) {
    const Config config = random_config(rng);
    const std::string text = json_of(config);
    auto back = config_from_json(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message;
    EXPECT_EQ(*back, config) << text;
  }
}

// One record text and what reading it gives: refused (with a fragment of the
// error text), or a record that `check` accepts.
template <typename Record>
struct RecordCase {
  const char* what;
  std::string text;
  std::function<void(const Record&)> check;  // empty: refused
  // Searched for as part of the message, so a case can name the decisive words without fixing the
  // full wording.
  const char* error_fragment = "";
};

// Reads each text and either expects a refusal or hands the record to the case's check. The reader
// is a parameter so that both record types share the loop. A failed ASSERT leaves this function,
// so the cases after it do not run, while a failed EXPECT inside a check lets the loop go on.
template <typename Record, typename Read>
void run_cases(const std::vector<RecordCase<Record>>& cases, Read read) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.text);
    auto record = read(c.text);
    // A case given nullptr has an empty std::function, which must not be called; it marks an
    // expected refusal.
    if (!c.check) {
      ASSERT_FALSE(record.has_value());
      EXPECT_NE(record.error().message.find(c.error_fragment), std::string::npos) << record.error().message;
      continue;
    }
    ASSERT_TRUE(record.has_value()) << record.error().message;
    c.check(*record);
  }
}

TEST(ConfigJson, ConfigMembersAreLenientButNeverRepeated) {
  using Case = RecordCase<Config>;
  // Two kinds of fault are kept apart. A well-formed value of the wrong kind costs its own member,
  // but a value that is not valid JSON refuses the record even inside a member that would be
  // skipped or defaulted. Repetition is judged by name, so a first value that was mistyped still
  // counts as an occurrence.
  const std::vector<Case> cases = {
      {"id of the wrong kind", R"({"id":5,"salt":"s"})",
       [](const Config& c) {
         EXPECT_EQ(c.id, "");
         EXPECT_EQ(c.salt, "s");
       }},
      {"id an array of numbers", R"({"id":[1,2,3],"enc_id":"e"})",
       [](const Config& c) {
         // The array has to be consumed completely before reading goes on, or enc_id after it
         // would be lost.
         EXPECT_EQ(c.id, "");
         EXPECT_EQ(c.enc_id, "e");
       }},
      {"text true is no truth value", R"({"key_confirmed":"true"})",
       [](const Config& c) { EXPECT_FALSE(c.key_confirmed); }},
      {"null takes the default", R"({"password":null,"key_confirmed":null})",
       [](const Config& c) { EXPECT_EQ(c, Config{}); }},
      {"key pair with one list", R"({"key_pair":[[1,2]],"salt":"s"})",
       [](const Config& c) {
         EXPECT_EQ(c.key_pair, KeyPair{});
         EXPECT_EQ(c.salt, "s");
       }},
      {"key pair byte above 255", R"({"key_pair":[[1,256],[3]]})",
       [](const Config& c) { EXPECT_EQ(c.key_pair, KeyPair{}); }},
      {"key pair byte negative", R"({"key_pair":[[-1],[3]]})",
       [](const Config& c) { EXPECT_EQ(c.key_pair, KeyPair{}); }},
      {"key pair byte as a real number", R"({"key_pair":[[1.0],[3]]})",
       [](const Config& c) { EXPECT_EQ(c.key_pair, KeyPair{}); }},
      {"key pair of three lists", R"({"key_pair":[[1],[2],[3]]})",
       [](const Config& c) { EXPECT_EQ(c.key_pair, KeyPair{}); }},
      {"key pair read", R"({"key_pair":[[1,255],[]]})",
       [](const Config& c) { EXPECT_EQ(c.key_pair, (KeyPair{{1, 255}, {}})); }},
      {"a mistyped map value empties the map, and its members are not the record's",
       R"({"keys_confirmed":{"a":true,"b":1,"salt":"inner"}})",
       [](const Config& c) {
         // One value that is not a boolean empties the map, "a" included. This is stricter than
         // the decoding of the TOML file, where the good entries stay. The "salt" inside the map
         // must not reach the record's own salt.
         EXPECT_TRUE(c.keys_confirmed.empty());
         EXPECT_EQ(c.salt, "");
       }},
      {"a key repeated in the map keeps its last value", R"({"keys_confirmed":{"a":true,"a":false}})",
       [](const Config& c) { EXPECT_EQ(c.keys_confirmed, (std::map<std::string, bool>{{"a", false}})); }},
      {"unknown members are skipped, names match exactly", R"({"other":{"x":[1,{"salt":"no"}]},"salt":"yes","SALT":"no"})",
       [](const Config& c) { EXPECT_EQ(c.salt, "yes"); }},
      {"an unknown member may repeat", R"({"other":1,"other":2})", [](const Config& c) { EXPECT_EQ(c, Config{}); }},
      {"array form with one text", R"(["abc"])",
       [](const Config& c) {
         // Array elements are assigned by position, with id first, and the members beyond the end
         // of the array keep their defaults.
         Config expected;
         expected.id = "abc";
         EXPECT_EQ(c, expected);
       }},
      {"array form of all seven, one mistyped", R"(["i",5,"p","s",[[1],[2]],true,{"k":true}])",
       [](const Config& c) {
         // The mistyped 5 still uses up the second position, so the texts after it land in
         // password and salt and nothing shifts.
         EXPECT_EQ(c.enc_id, "");
         EXPECT_EQ(c.salt, "s");
         EXPECT_EQ(c.key_pair, (KeyPair{{1}, {2}}));
         EXPECT_TRUE(c.key_confirmed);
         EXPECT_EQ(c.keys_confirmed.size(), 1u);
       }},
      {"array form of eight", R"(["i","e","p","s",[[1],[2]],true,{},1])", nullptr, "struct Config"},
      {"repeated member", R"({"salt":"a","salt":"b"})", nullptr, "duplicate field `salt`"},
      {"repeated member whose first value was mistyped", R"({"salt":1,"salt":"b"})", nullptr,
       "duplicate field `salt`"},
      {"record that is a text", R"("config")", nullptr, "struct Config"},
      {"record that is null", "null", nullptr, "struct Config"},
      {"record that is a number", "7", nullptr, "struct Config"},
      {"malformed text inside a skipped member", R"({"other":[1,,2]})", nullptr},
      {"malformed text inside a mistyped member", R"({"id":{"a":tru}})", nullptr},
      {"text after the record", R"({} {})", nullptr},
  };
  // The wrapper fixes the one-argument call, because config_from_json can also be given a depth.
  run_cases(cases, [](const std::string& text) { return config_from_json(text); });
}

TEST(ConfigJson, NestingCountsAgainstTheDepthLeft) {
  // The object itself is one level and each bracket adds another: nested(9) has 10 levels and fits
  // a limit of 10, nested(10) has 11 and is refused. The brackets sit in an unknown member, so
  // skipped content counts as well.
  auto nested = [](int levels) {
    return R"({"other":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  EXPECT_TRUE(config_from_json(nested(9), 10).has_value());
  EXPECT_FALSE(config_from_json(nested(10), 10).has_value());
}

std::string pair_json(const Config& config, const Config2& config2) {
  std::string out;
  sync_config_pair_to_json(SyncConfigPair{config, config2}, out);
  return out;
}

// Config2 leaves out both trusted_devices members when they are not set, but writes a missing
// proxy as an explicit null.
const char* const kDefaultPair =
    R"([{"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,"keys_confirmed":{}},)"
    R"({"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"","socks":null,"options":{}}])";

TEST(SyncConfigJson, DefaultPairIsWrittenExactlyAndReadsBack) {
  EXPECT_EQ(pair_json(Config{}, Config2{}), kDefaultPair);
  for (const char* text : {kDefaultPair, "[{},{}]", " [ [ ] , [ ] ] "}) {
    auto pair = sync_config_from_json(text);
    ASSERT_TRUE(pair.has_value()) << text << ": " << pair.error().message;
    // The result has two layers: the outer one tells whether the text could be read, the inner one
    // whether it held a pair. Both must be checked before the pair is used.
    ASSERT_TRUE(pair->has_value());
    EXPECT_EQ((*pair)->first, Config{}) << text;
    EXPECT_EQ((*pair)->second, Config2{}) << text;
  }

  // The message object is already open and has a member, so the content is appended behind a
  // comma. The closing brace is left to the caller.
  std::string message = R"({"t":"SyncConfig")";
  serialize_sync_config_json(message, std::nullopt);
  EXPECT_EQ(message, R"({"t":"SyncConfig","c":null)");
  std::string first = "{";
  // The last argument says that no member comes before this one, which suppresses the leading
  // comma.
  serialize_sync_config_json(first, SyncConfigPair{}, true);
  EXPECT_EQ(first, std::string("{\"c\":") + kDefaultPair);

  // A null is a successful read of "no pair", not an error. The proxy functions below follow the
  // same convention.
  auto none = sync_config_from_json("null");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  std::string socks;
  socks5_server_to_json(std::nullopt, socks);
  EXPECT_EQ(socks, "null");
  auto no_socks = socks5_server_from_json(" null ");
  ASSERT_TRUE(no_socks.has_value());
  EXPECT_FALSE(no_socks->has_value());
}

TEST(SyncConfigJson, OptionalConfig2MembersAppearWhenSet) {
  Config2 config2;
  // The values are chosen for the edges: a negative number, the largest 32-bit integer, and a
  // quote and a backslash in the proxy credentials that must come out escaped.
  config2.nat_type = -1;
  config2.serial = 2147483647;
  config2.trusted_devices = "legacy";
  config2.trusted_devices_v2 = TomlItem::string("sealed");
  config2.socks = Socks5Server{"socks5://h:1080", "u\"ser", "p\\w"};
  config2.options = {{"a", "b"}};
  std::string out;
  config2_to_json(config2, out);
  EXPECT_EQ(out,
            R"({"rendezvous_server":"","nat_type":-1,"serial":2147483647,"unlock_pin":"","trusted_devices":"legacy",)"
            R"("trusted_devices_v2":"sealed","socks":{"proxy":"socks5://h:1080","username":"u\"ser","password":"p\\w"},)"
            R"("options":{"a":"b"}})");
  auto back = config2_from_json(out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, config2);
}

TEST(SyncConfigJson, GeneratedPairsSurviveTheRoundTrip) {
  std::mt19937 rng(20240502);
  for (int round = 0; round < 300; ++round) {
    const Config config = random_config(rng);
    Config2 config2;
    config2.rendezvous_server = random_text(rng);
    // The generator yields 32-bit values, so the cast covers negative and positive numbers over
    // the full range of the field.
    config2.nat_type = static_cast<int32_t>(rng());
    config2.serial = static_cast<int32_t>(rng());
    config2.unlock_pin = random_text(rng);
    config2.trusted_devices = random_text(rng);
    // Only text is drawn here, because the reader refuses grants of another kind and such a pair
    // could not make the round trip.
    if (rng() % 2) config2.trusted_devices_v2 = TomlItem::string(random_text(rng));
    if (rng() % 2) config2.socks = Socks5Server{random_text(rng), random_text(rng), random_text(rng)};
    for (size_t i = rng() % 4; i > 0; --i) config2.options[random_text(rng)] = random_text(rng);

    const std::string text = pair_json(config, config2);
    auto back = sync_config_from_json(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message;
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ((*back)->first, config) << text;
    EXPECT_EQ((*back)->second, config2) << text;
  }
}

TEST(SyncConfigJson, Config2ReadsIntegersGrantsAndProxyByItsRules) {
  using Case = RecordCase<Config2>;
  // {"options":{ is three items, each entry two; numbers are none.
  auto options = [](size_t count, std::string_view more) {
    std::string text = R"({"options":{)";
    // Every key is distinct, so the number of options read back equals count. The comma is put
    // before each entry but the first.
    for (size_t i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(100000 + i) + "\":\"v\"";
    return text + "}" + std::string(more) + "}";
  };
  // The fourth item set aside is the name "nat_type" that follows the options. With a bound of 10,
  // for example, (10 - 4) / 2 = 3 entries give 3 + 6 + 1 = 10 items. The number 3 adds none and
  // passes; the text "3" is one more item, 11, and is refused.
  static constexpr size_t kEntriesAtEdge = (json::kMaxMessageItems - 4) / 2;
  // Scalar members and options fall back to defaults, but trusted_devices_v2 and socks are
  // stricter. Grants must be text or null and a proxy must be an object, an array or null; another
  // kind refuses the whole record. Inside a valid proxy object, a mistyped member is again just
  // defaulted.
  const std::vector<Case> cases = {
      {"options at the bound of items", options(kEntriesAtEdge, R"(,"nat_type":3)"),
       [](const Config2& c) {
         EXPECT_EQ(c.options.size(), kEntriesAtEdge);
         EXPECT_EQ(c.nat_type, 3);
       }},
      {"options one item past the bound", options(kEntriesAtEdge, R"(,"nat_type":"3")"), nullptr, "too many items"},
      {"nat type -1", R"({"nat_type":-1,"serial":2147483647})",
       [](const Config2& c) {
         EXPECT_EQ(c.nat_type, -1);
         EXPECT_EQ(c.serial, 2147483647);
       }},
      {"one beyond the 32-bit range", R"({"nat_type":2147483648,"serial":-2147483649})",
       [](const Config2& c) {
         // Both values lie one step outside the range, 2147483647 and -2147483648 being the last
         // that fit. They are neither wrapped nor clamped but replaced by the default.
         EXPECT_EQ(c.nat_type, 0);
         EXPECT_EQ(c.serial, 0);
       }},
      {"real numbers and exponents", R"({"nat_type":1.0,"serial":1e1,"unlock_pin":"p"})",
       [](const Config2& c) {
         // 1.0 and 1e1 have whole values but are not written as integers, so they are treated as
         // the wrong kind. The member after them is still read.
         EXPECT_EQ(c.nat_type, 0);
         EXPECT_EQ(c.serial, 0);
         EXPECT_EQ(c.unlock_pin, "p");
       }},
      {"number as text", R"({"nat_type":"1"})", [](const Config2& c) { EXPECT_EQ(c.nat_type, 0); }},
      {"grants null", R"({"trusted_devices_v2":null})",
       [](const Config2& c) { EXPECT_FALSE(c.trusted_devices_v2.has_value()); }},
      {"grants text", R"({"trusted_devices_v2":"se\"aled"})",
       [](const Config2& c) { EXPECT_EQ(c.trusted_devices_v2, TomlItem::string("se\"aled")); }},
      // Only the text the grants are stored as crosses the channel.
      {"grants table", R"({"trusted_devices_v2":{"b":[1,2],"a":{"x":"y"}}})", nullptr, "the text of the grants"},
      {"grants array", R"({"trusted_devices_v2":[0,0,0]})", nullptr, "the text of the grants"},
      {"grants number", R"({"trusted_devices_v2":7})", nullptr, "the text of the grants"},
      {"grants boolean", R"({"trusted_devices_v2":true})", nullptr, "the text of the grants"},
      {"grants date-time", R"({"trusted_devices_v2":{"$__toml_private_datetime":"07:32:00"}})", nullptr,
       "the text of the grants"},
      {"grants with a lone surrogate", R"({"trusted_devices_v2":"\udc00"})", nullptr, "lone surrogate"},
      {"socks null", R"({"socks":null})", [](const Config2& c) { EXPECT_FALSE(c.socks.has_value()); }},
      {"socks with a mistyped proxy", R"({"socks":{"proxy":5,"username":"u"}})",
       [](const Config2& c) { EXPECT_EQ(c.socks, (Socks5Server{"", "u", ""})); }},
      {"socks as an array", R"({"socks":["p","u","w"]})",
       [](const Config2& c) { EXPECT_EQ(c.socks, (Socks5Server{"p", "u", "w"})); }},
      {"socks a number", R"({"socks":5})", nullptr, "struct Socks5Server"},
      {"socks a text", R"({"socks":"socks5://h"})", nullptr, "struct Socks5Server"},
      {"socks of four elements", R"({"socks":["p","u","w","x"]})", nullptr, "struct Socks5Server"},
      {"socks with a repeated member", R"({"socks":{"proxy":"a","proxy":"b"}})", nullptr,
       "duplicate field `proxy`"},
      {"options with a repeated key keep the second", R"({"options":{"k":"1","k":"2"}})",
       [](const Config2& c) { EXPECT_EQ(c.options, (StoredOptions{{"k", "2"}})); }},
      {"options with a number", R"({"options":{"k":"1","n":2}})",
       [](const Config2& c) { EXPECT_TRUE(c.options.empty()); }},
      {"array form of eight", R"(["r",1,2,"pin","old",null,null,{"k":"v"}])",
       [](const Config2& c) {
         // The positions follow the written order, with trusted_devices and trusted_devices_v2
         // included even though the object form may omit them. That is why 2 is the serial and the
         // map in eighth place is options.
         EXPECT_EQ(c.rendezvous_server, "r");
         EXPECT_EQ(c.serial, 2);
         EXPECT_EQ(c.options.at("k"), "v");
       }},
      {"array form of nine", R"(["",0,0,"","",null,null,{},1])", nullptr, "struct Config2"},
      {"repeated options", R"({"options":{},"options":{}})", nullptr, "duplicate field `options`"},
  };
  run_cases(cases, [](const std::string& text) { return config2_from_json(text); });
}

TEST(SyncConfigJson, NanGrantsAreWrittenAsNull) {
  Config2 whole;
  // JSON has no notation for NaN, so null takes its place. At the top level the reader takes that
  // null for absent grants, which means the value does not survive the trip.
  whole.trusted_devices_v2 = TomlItem::float_value(std::nan(""));
  std::string text;
  config2_to_json(whole, text);
  EXPECT_NE(text.find(R"("trusted_devices_v2":null,)"), std::string::npos) << text;
  auto back = config2_from_json(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->trusted_devices_v2.has_value());

  // Inside an array the null is written as it is, and the receiver refuses it.
  Config2 inside;
  inside.trusted_devices_v2 = TomlItem::array({TomlItem::float_value(std::nan("")), TomlItem::integer_value(1)});
  // The writer appends, so the first record's text would otherwise stay in front of the second.
  text.clear();
  config2_to_json(inside, text);
  EXPECT_NE(text.find(R"("trusted_devices_v2":[null,1],)"), std::string::npos) << text;
  EXPECT_FALSE(config2_from_json(text).has_value());
}

TEST(SyncConfigJson, PairMustHoldExactlyTwoRecords) {
  // The list covers a wrong number of elements, null in place of a record, values that are not
  // arrays, trailing or cut-off text, and a fault inside either half. An error in one record
  // refuses the pair; a half-read pair is never returned.
  for (const char* text : {"[]", "[{}]", "[{},{},{}]", "[{},null]", "[null,{}]", "{}", "\"pair\"", "[{},{}] x",
                           "[{},{}", R"([{"salt":1,"salt":"s"},{}])", R"([{},{"socks":1}])"}) {
    auto pair = sync_config_from_json(text);
    EXPECT_FALSE(pair.has_value()) << text;
  }
  // The wrong length is tested again for its message, so that it is reported as a size error and
  // not as a fault in one of the records.
  auto short_pair = sync_config_from_json("[{}]");
  ASSERT_FALSE(short_pair.has_value());
  EXPECT_NE(short_pair.error().message.find("a tuple of size 2"), std::string::npos);
}

TEST(SyncConfigJson, NestingCountsAgainstTheMessageLimit) {
  // The pair is the content of the message object, so its text may nest 126
  // levels, its own array and the Config2 object included.
  auto nested = [](int levels) {
    return R"([{},{"other":)" + std::string(levels, '[') + "1" + std::string(levels, ']') + "}]";
  };
  // With the two outer levels, 124 brackets make 126 and just fit; 125 make 127 and are refused.
  // The number in the middle adds no level.
  EXPECT_TRUE(sync_config_from_json(nested(124), kMaxMessageDepth - 1).has_value());
  EXPECT_FALSE(sync_config_from_json(nested(125), kMaxMessageDepth - 1).has_value());
}

}  // namespace
}  // namespace zev_common::config
