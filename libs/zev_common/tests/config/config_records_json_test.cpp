#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "config/config_json.h"

namespace zev_common::config {
namespace {

std::string json_of(const Config& config) {
  std::string out;
  config_to_json(config, out);
  return out;
}

const char* const kDefaultConfig =
    R"({"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,"keys_confirmed":{}})";

std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {"a", "Z", "0", " ", "\"", "\\", "/", "\n", "\t", std::string(1, '\x01'),
                                                  "\x7f", "é", "中", "😀", "{", "]", ":", ","};
  std::string out;
  for (size_t n = rng() % 12; n > 0; --n) out += pieces[rng() % pieces.size()];
  return out;
}

Config random_config(std::mt19937& rng) {
  Config config;
  config.id = random_text(rng);
  config.enc_id = random_text(rng);
  config.password = random_text(rng);
  config.salt = random_text(rng);
  for (size_t i = rng() % 65; i > 0; --i) config.key_pair.secret_key.push_back(static_cast<uint8_t>(rng()));
  for (size_t i = rng() % 33; i > 0; --i) config.key_pair.public_key.push_back(static_cast<uint8_t>(rng()));
  config.key_confirmed = rng() % 2;
  for (size_t i = rng() % 4; i > 0; --i) config.keys_confirmed[random_text(rng)] = rng() % 2;
  return config;
}

TEST(ConfigJson, DefaultConfigIsWrittenExactlyAndReadsBack) {
  EXPECT_EQ(json_of(Config{}), kDefaultConfig);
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
  const char* error_fragment = "";
};

template <typename Record, typename Read>
void run_cases(const std::vector<RecordCase<Record>>& cases, Read read) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.text);
    auto record = read(c.text);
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
  const std::vector<Case> cases = {
      {"id of the wrong kind", R"({"id":5,"salt":"s"})",
       [](const Config& c) {
         EXPECT_EQ(c.id, "");
         EXPECT_EQ(c.salt, "s");
       }},
      {"id an array of numbers", R"({"id":[1,2,3],"enc_id":"e"})",
       [](const Config& c) {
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
         Config expected;
         expected.id = "abc";
         EXPECT_EQ(c, expected);
       }},
      {"array form of all seven, one mistyped", R"(["i",5,"p","s",[[1],[2]],true,{"k":true}])",
       [](const Config& c) {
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
  run_cases(cases, [](const std::string& text) { return config_from_json(text); });
}

TEST(ConfigJson, NestingCountsAgainstTheDepthLeft) {
  auto nested = [](int levels) {
    return R"({"other":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  EXPECT_TRUE(config_from_json(nested(9), 10).has_value());
  EXPECT_FALSE(config_from_json(nested(10), 10).has_value());
}

}  // namespace
}  // namespace zev_common::config
