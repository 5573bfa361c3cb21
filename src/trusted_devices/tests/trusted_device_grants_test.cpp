/*
 * Pins down the stored JSON of trusted-device grants and of the older device list, and the
 * operations on a set of grants: identity, validity, pruning, expiry limits and reset. The JSON
 * tests compare exact text, read it back and feed in lenient and broken forms. The record tests
 * build small sets with make_record() and pass the current time as an argument, so their results
 * do not depend on the clock. No state is shared between tests.
 */
#include "trusted_devices/trusted_device_grants.h"

#include "trusted_device_test_support.h"

namespace trusted_devices::testing {
namespace {

// Builds the JSON array of one byte value repeated: byte_list(1, 3) gives [1,1,1]. The default of
// 32 is the length that a digest must have in the stored text.
std::string byte_list(uint8_t value, int count = 32) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(value);
  return out + "]";
}

// The text is compared byte for byte, so key order and the absence of spaces are part of the
// format. An expiry of 0 and a missing one stay distinct: the first is written as 0, the second as
// null.
TEST(GrantsJson, WritesTheFixedCompactForm) {
  Grants grants;
  grants.scope = filled(1);
  grants.generation = filled(2);
  Record plain = make_record(3, 1000, 0);
  plain.info.name = "Desk \"A\"";
  Record migrated = make_record(4, 2000, std::nullopt, true);
  migrated.origin = filled(5);
  grants.records = {plain, migrated};
  EXPECT_EQ(
      grants_to_json(grants),
      R"({"scope":)" + byte_list(1) + R"(,"generation":)" + byte_list(2) +
          R"(,"records":[{"verifier":)" + byte_list(3) +
          R"(,"info":{"time":1000,"expires_at":0,"id":"id3","name":"Desk \"A\"","platform":"Mac OS"},"legacy":false},)" +
          R"({"verifier":)" + byte_list(4) +
          R"(,"info":{"time":2000,"expires_at":null,"id":"id4","name":"name4","platform":"Mac OS"},"legacy":true,"origin":)" +
          byte_list(5) + "}]}");
  auto back = grants_from_json(grants_to_json(grants));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, grants);

  // An absent scope is still written, as null, whereas a record without an origin has no such key
  // at all.
  Grants empty;
  EXPECT_EQ(grants_to_json(empty),
            R"({"scope":null,"generation":)" + byte_list(0) + R"(,"records":[]})");
}

TEST(GrantsJson, ReadsTheLenientForms) {
  const std::string info = R"({"platform":"p","name":"n","id":"i","time":5,"extra":[1,{"x":2}]})";
  const std::string text = " { \"records\" : [ {\"info\":" + info +
                           ",\"verifier\":" + byte_list(9) + "} ], \"generation\":" + byte_list(8) +
                           ",\"unknown\":null } ";
  // Keys come in another order, with spaces and unknown keys, one of them holding nested values.
  // The missing scope, legacy, origin and expires_at take their defaults.
  auto grants = grants_from_json(text);
  ASSERT_TRUE(grants);
  EXPECT_FALSE(grants->scope);
  EXPECT_EQ(grants->generation, filled(8));
  ASSERT_EQ(grants->records.size(), 1u);
  EXPECT_FALSE(grants->records[0].legacy);
  EXPECT_FALSE(grants->records[0].origin);
  EXPECT_FALSE(grants->records[0].info.expires_at);
  EXPECT_EQ(grants->records[0].info.time, 5);

  // Every record type also as an array of its fields in order.
  const std::string arrays = "[" + byte_list(1) + "," + byte_list(2) + ",[[" + byte_list(3) +
                             R"(,[7,0,"i","n","p"],true]]])";
  // The outer array is scope, generation, records. A record is verifier, info, legacy, and the
  // origin at its end may be left off; info is time, expires_at, id, name, platform, so the 0
  // after 7 is the expiry.
  auto from_arrays = grants_from_json(arrays);
  ASSERT_TRUE(from_arrays);
  EXPECT_EQ(from_arrays->scope, filled(1));
  ASSERT_EQ(from_arrays->records.size(), 1u);
  EXPECT_TRUE(from_arrays->records[0].legacy);
  EXPECT_EQ(from_arrays->records[0].info.expires_at, 0);
}

TEST(GrantsJson, RefusesBrokenSets) {
  const std::string generation = R"("generation":)" + byte_list(0);
  const std::string cases[] = {
      "{" + generation + "}",                                        // records missing
      R"({"records":[]})",                                           // generation missing
      "{" + generation + ",\"records\":[]," + generation + "}",      // repeated key
      R"({"generation":)" + byte_list(0, 31) + R"(,"records":[]})",  // 31 bytes
      R"({"generation":)" + byte_list(0, 33) + R"(,"records":[]})",  // 33 bytes
      R"({"generation":[256)" + byte_list(0, 31).substr(1) + R"(,"records":[]})",  // 256
      "{" + generation + ",\"records\":[]} x",                                     // trailing text
      "{" + generation + ",\"records\":[{\"verifier\":" + byte_list(1) + "}]}",    // info missing
      "{" + generation + ",\"records\":[]",                                        // cut short
      std::string("{\"generation\":\xff}"),                                        // not UTF-8
  };
  for (const auto& text : cases) {
    auto grants = grants_from_json(text);
    ASSERT_FALSE(grants) << text;
    // Whatever is wrong with the text, the message is the same, so it tells a caller nothing about
    // the cause.
    EXPECT_EQ(grants.error().message, "Invalid trusted-device grants");
  }
}

// A hwid may be of any length here, even empty; it is legacy_device_verifier() that refuses an
// empty one. As in the grants, unknown keys are passed over and a missing expires_at stays unset.
TEST(GrantsJson, ReadsTheOlderDeviceList) {
  auto devices = legacy_devices_from_json(
      R"([{"hwid":[1,2],"time":10,"id":"1","name":"a","platform":"b"},)"
      R"({"hwid":[],"time":11,"expires_at":0,"id":"2","name":"c","platform":"d","x":1}])");
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_EQ((*devices)[0].hwid, (std::vector<uint8_t>{1, 2}));
  EXPECT_FALSE((*devices)[0].info.expires_at);
  EXPECT_EQ((*devices)[1].info.expires_at, 0);
  // In turn: an object where the list should be, an entry without id, name and platform, a list
  // cut short, and an element that is no device.
  for (const char* bad : {R"({"hwid":[1]})", R"([{"hwid":[1],"time":1}])", "[", "[1]"}) {
    auto refused = legacy_devices_from_json(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message, "Invalid legacy trusted devices");
  }
}

// The identity is the SHA-256 of the 32 raw bytes, not of their JSON or hex form. Once an origin
// is set, the verifier no longer plays a part in it.
TEST(GrantRecords, IdentityComesFromOriginWhenPresent) {
  Record record = make_record(1, 0, 0);
  EXPECT_EQ(record_id(record), sha256_of(std::string(32, '\x01')));
  record.origin = filled(2);
  EXPECT_EQ(record_id(record), sha256_of(std::string(32, '\x02')));
}

TEST(GrantRecords, Validity) {
  struct Case {
    int64_t time;
    std::optional<int64_t> expires_at;
    bool valid;
  };
  // A record may start at the present moment but not after it. Its expiry must be set, and be
  // either 0, which never expires, or strictly later than now: kNow + 1 passes and kNow does not.
  const Case cases[] = {
      {kNow - 1, std::nullopt, false}, {kNow - 1, 0, true},  {kNow, kNow + 1, true},
      {kNow - 1, kNow, false},         {kNow + 1, 0, false}, {kNow - kDay, kNow - 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_is_valid(make_record(1, c.time, c.expires_at), kNow), c.valid)
        << c.time << " " << c.expires_at.value_or(-1);
  }
}

TEST(GrantRecords, PruneDropsInvalidSortsAndKeepsTheNewest128Ordinary) {
  Grants grants;
  // 130 ordinary records, newest first, and 5 migrated ones older than all of them.
  for (int i = 0; i < 130; ++i) {
    // Times fall as i rises: record 0 gets kNow - 871 and record 129 gets kNow - 1000, so the
    // input is in the reverse of the order expected afterwards.
    grants.records.push_back(make_record(static_cast<uint8_t>(i), kNow - 1000 + (129 - i), 0));
  }
  for (int i = 0; i < 5; ++i) {
    grants.records.push_back(make_record(static_cast<uint8_t>(200 + i), kNow - 5000 + i, 0, true));
  }
  EXPECT_TRUE(prune_trusted_device_grants(grants, kNow));
  // 130 ordinary records are cut to 128 and the 5 migrated ones stay, although they are the
  // oldest: they neither count towards the limit nor fall to it.
  ASSERT_EQ(grants.records.size(), 133u);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(grants.records[static_cast<size_t>(i)].legacy);
  // The two oldest ordinary records (verifiers 129 and 128) are gone.
  for (const auto& record : grants.records) {
    EXPECT_NE(record.verifier, filled(129));
    EXPECT_NE(record.verifier, filled(128));
  }
  EXPECT_TRUE(
      std::is_sorted(grants.records.begin(), grants.records.end(),
                     [](const Record& a, const Record& b) { return a.info.time < b.info.time; }));
  // The result tells whether anything changed, so a second pass over a pruned set gives false.
  EXPECT_FALSE(prune_trusted_device_grants(grants, kNow));

  Grants mixed;
  mixed.records = {make_record(1, kNow - 5, std::nullopt), make_record(2, kNow - 3, 0),
                   make_record(3, kNow + 5, 0), make_record(4, kNow - 9, 0),
                   make_record(5, kNow - 3, kNow + 1)};
  // Record 1 has no expiry and record 3 starts in the future, so both go. The rest are sorted by
  // time: 4 at kNow - 9, then 2 and 5, both at kNow - 3.
  EXPECT_TRUE(prune_trusted_device_grants(mixed, kNow));
  ASSERT_EQ(mixed.records.size(), 3u);
  EXPECT_EQ(mixed.records[0].verifier, filled(4));
  EXPECT_EQ(mixed.records[1].verifier, filled(2));  // equal times keep their order
  EXPECT_EQ(mixed.records[2].verifier, filled(5));
}

TEST(GrantRecords, ClampLimitsExpiriesToThePeriod) {
  Grants grants;
  grants.records = {make_record(1, kNow - 1, 0), make_record(2, kNow - 1, kNow + 30 * kDay),
                    make_record(3, kNow - 1, kNow + kDay)};
  // Seven days are 604,800,000 ms. A record that never expires and one with 30 days left are both
  // brought down to that limit, while one with a single day left keeps its own expiry.
  EXPECT_TRUE(clamp_trusted_device_expiry(grants, 7, kNow));
  EXPECT_EQ(grants.records[0].info.expires_at, kNow + 604'800'000);
  EXPECT_EQ(grants.records[1].info.expires_at, kNow + 604'800'000);
  EXPECT_EQ(grants.records[2].info.expires_at, kNow + kDay);
  EXPECT_FALSE(clamp_trusted_device_expiry(grants, 7, kNow));

  // A period of 0 means no limit, and it also lifts expiries that were set before: each becomes 0.
  EXPECT_TRUE(clamp_trusted_device_expiry(grants, 0, kNow));
  for (const auto& record : grants.records) EXPECT_EQ(record.info.expires_at, 0);

  // The limit saturates instead of wrapping.
  Grants far;
  far.records = {make_record(1, 0, 0)};
  // Ninety days added to a time one below the largest int64_t would overflow, so the expiry stops
  // at the largest value.
  limit_trusted_device_expiry(far, 90, std::numeric_limits<int64_t>::max() - 1);
  EXPECT_EQ(far.records[0].info.expires_at, std::numeric_limits<int64_t>::max());
}

TEST(GrantRecords, ResetDrawsANewGenerationAndSetsTheScope) {
  Grants grants;
  grants.records = {make_record(1, 0, 0)};
  ASSERT_TRUE(reset_trusted_device_grants(grants, filled(7)));
  EXPECT_TRUE(grants.records.empty());
  EXPECT_EQ(grants.scope, filled(7));
  // Taken as a copy, because the next reset overwrites the generation in place.
  const Digest first = grants.generation;
  EXPECT_NE(first, Digest{});
  // Resetting without a scope clears the one set before, and the generation changes again even
  // though the set was already empty.
  ASSERT_TRUE(reset_trusted_device_grants(grants, std::nullopt));
  EXPECT_FALSE(grants.scope);
  EXPECT_NE(grants.generation, first);
}

TEST(GrantRecords, LegacyVerifierIsTheDigestOfTheCompactEntry) {
  LegacyDevice device{{1, 2}, DeviceInfo{0, std::nullopt, "1", "a", "b"}};
  auto verifier = legacy_device_verifier(device);
  ASSERT_TRUE(verifier);
  // The fixed digest holds the hashed text still: another key order, spacing or way of writing the
  // missing expiry would give a different verifier for the same device.
  EXPECT_EQ(hex(*verifier), "017cbd9a3d099d0e66e336d8e7bb4f3943ae7d3141bcbc415d29e700b5dc8e05");
  device.hwid.clear();
  EXPECT_FALSE(legacy_device_verifier(device));
}

}  // namespace
}  // namespace trusted_devices::testing
