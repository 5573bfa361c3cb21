// The account server's records, the peer record in its JSON forms, the peer
// lists fed by the core's events, ID formatting, the autocomplete's online
// queries and the core's answers behind them.

#include <optional>

#include "base/formatter/id_formatter.h"
#include "base/zevs/zevs.h"
#include "fake_ui_clock.h"
#include "log_capture.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/model.h"
#include "models/peer_model.h"
#include "models_test_support.h"
#include "widgets/autocomplete.h"

using app_test::calls_of;
using models_test::ModelsFixture;
using models_test::run_task;
using nlohmann::json;
using ui::Peer;
using ui::PlatformFFI;
using namespace std::chrono_literals;

namespace {

// Builds bare records in the order given: each Peer gets an ID and keeps its defaults for the
// rest, which is enough for the online queries that look at IDs.
std::vector<Peer> peers_with_ids(std::initializer_list<const char*> ids) {
  std::vector<Peer> peers;
  for (const char* id : ids) peers.push_back(Peer{.id = QString::fromLatin1(id)});
  return peers;
}

// --- API records ---------------------------------------------------------

struct UserRow {
  const char* label;
  json object;
  // The value fromJson must read. It is kept apart from writtenStatus because the two need not
  // match the input: a status of 2 reads as kNormal and is written back as 1.
  ui::UserStatus status;
  int writtenStatus;
  bool admin;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in failure messages
// instead of the raw bytes of the row. As it is local to this file and called from templates, a
// compiler may think it unused, hence the attribute.
[[maybe_unused]] void PrintTo(const UserRow& r, std::ostream* os) { *os << r.label; }

class UserRecord : public ::testing::TestWithParam<UserRow> {};

// Pins exact matching by type as well as by value. The text "0" is not the number 0, so it reads
// as normal rather than disabled, and the text "true" does not make an admin.
TEST_P(UserRecord, StatusAndAdminAreComparedNeverConverted) {
  const auto& row = GetParam();
  auto user = ui::UserPayload::fromJson(row.object);
  ASSERT_TRUE(user) << user.error().toStdString();
  EXPECT_EQ(user->status, row.status);
  EXPECT_EQ(user->isAdmin, row.admin);
  const auto written = user->toJson();
  // Comparing the dumped texts checks the order of the keys too. is_admin is absent from the
  // expected text, so the admin flag is read but not written back.
  EXPECT_EQ(written.dump(), nlohmann::ordered_json({{"name", "ann"},
                                                    {"display_name", ""},
                                                    {"avatar", ""},
                                                    {"status", row.writtenStatus}})
                                .dump());
}

// The last argument turns each label into a test name, so labels must be unique within the suite
// and hold just letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Users, UserRecord,
    ::testing::Values(UserRow{"unverified", {{"name", "ann"}, {"status", -1}}, ui::UserStatus::kUnverified, -1, false},
                      UserRow{"disabled", {{"name", "ann"}, {"status", 0}}, ui::UserStatus::kDisabled, 0, false},
                      UserRow{"two_is_normal", {{"name", "ann"}, {"status", 2}}, ui::UserStatus::kNormal, 1, false},
                      UserRow{"zero_as_text_is_normal", {{"name", "ann"}, {"status", "0"}}, ui::UserStatus::kNormal, 1,
                              false},
                      UserRow{"missing_is_normal", {{"name", "ann"}}, ui::UserStatus::kNormal, 1, false},
                      UserRow{"admin_true", {{"name", "ann"}, {"is_admin", true}}, ui::UserStatus::kNormal, 1, true},
                      UserRow{"admin_as_text_is_not", {{"name", "ann"}, {"is_admin", "true"}}, ui::UserStatus::kNormal,
                              1, false}),
    [](const auto& info) { return std::string(info.param.label); });

// An absent rule reads as 0 and an absent info as null, but a value of the wrong type fails the
// whole record: the text "2" is not taken for the number 2, and a numeric name is refused as well.
TEST(AccountRecords, AProfileRuleMustBeAnIntegerWhenPresent) {
  auto missing = ui::AbProfile::fromJson({{"guid", "g"}, {"name", "Team"}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->rule, 0);
  EXPECT_TRUE(missing->info.is_null());
  auto shared = ui::AbProfile::fromJson({{"guid", "g"}, {"rule", 2}, {"info", {{"password", "p"}}}});
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->rule, 2);
  EXPECT_EQ(shared->info["password"], "p");
  EXPECT_FALSE(ui::AbProfile::fromJson({{"rule", "2"}}));
  EXPECT_FALSE(ui::AbProfile::fromJson({{"name", 5}}));
}

struct DeviceRow {
  const char* label;
  // A null value here means that the device is built without any "info" key; other values, even a
  // plain text, are sent as they are.
  json info;
  const char* platform;
  const char* hostname;
  const char* username;
};

[[maybe_unused]] void PrintTo(const DeviceRow& r, std::ostream* os) { *os << r.label; }

class DeviceRecord : public ::testing::TestWithParam<DeviceRow> {};

// Goes through both steps a device takes: PeerPayload::fromJson reads the server's record, then
// Peer::fromPayload maps its names, such as user_name to loginName, and derives the platform from
// the os text.
TEST_P(DeviceRecord, BecomesAPeerWithThePlatformOfItsOs) {
  const auto& row = GetParam();
  json device{{"id", "555"}, {"user_name", "ann"}, {"device_group_name", "Lab"}, {"note", "n"}, {"status", 1}};
  // The no_info row holds a default json, which is null, so the key is left out for it. The text
  // "x" of info_not_an_object passes this test and must be tolerated by both steps.
  if (!row.info.is_null()) device["info"] = row.info;
  auto payload = ui::PeerPayload::fromJson(device);
  ASSERT_TRUE(payload) << payload.error().toStdString();
  auto peer = Peer::fromPayload(*payload);
  ASSERT_TRUE(peer) << peer.error().toStdString();
  EXPECT_EQ(peer->id, QStringLiteral("555"));
  EXPECT_EQ(peer->loginName, QStringLiteral("ann"));
  EXPECT_EQ(peer->deviceGroupName, QStringLiteral("Lab"));
  EXPECT_EQ(peer->note, QStringLiteral("n"));
  EXPECT_EQ(peer->platform.toStdString(), row.platform);
  EXPECT_EQ(peer->hostname.toStdString(), row.hostname);
  EXPECT_EQ(peer->username.toStdString(), row.username);
}

// The platform comes from a known word found in os without regard to case. "Ubuntu / 22.04" holds
// none and gives an empty platform, while "Ubuntu Linux / 22.04" gives Linux and "ANDROID / 14"
// gives Android. The version after the slash does not show up in the result.
INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceRecord,
    ::testing::Values(
        DeviceRow{"windows_with_version", {{"os", "Windows / 10"}, {"device_name", "desk"}}, "Windows", "desk", ""},
        DeviceRow{"ubuntu_is_unknown", {{"os", "Ubuntu / 22.04"}}, "", "", ""},
        DeviceRow{"linux_anywhere", {{"os", "Ubuntu Linux / 22.04"}}, "Linux", "", ""},
        DeviceRow{"macos_alone", {{"os", "macOS"}, {"username", "ann"}}, "Mac OS", "", "ann"},
        DeviceRow{"android_any_case", {{"os", "ANDROID / 14"}}, "Android", "", ""},
        DeviceRow{"info_not_an_object", "x", "", "", ""}, DeviceRow{"no_info", json(), "", "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(AccountRecords, ADeviceWithAWronglyTypedFieldFails) {
  // Text where status should be a number is caught in the first step, unlike the nested field
  // below.
  EXPECT_FALSE(ui::PeerPayload::fromJson({{"id", "1"}, {"status", "1"}}));
  // The first step passes info on without checking its fields, so the number 7 as device_name gets
  // through here and is refused when the payload becomes a Peer.
  auto payload = ui::PeerPayload::fromJson({{"id", "1"}, {"info", {{"device_name", 7}}}});
  ASSERT_TRUE(payload);
  EXPECT_FALSE(Peer::fromPayload(*payload)) << "a host name that is not text fails the conversion";
}

// Fields left unset must be missing from the object rather than sent empty. The account server of
// these tests shows why it matters: the mere presence of verificationCode selects the second login
// step.
TEST(AccountRecords, ALoginRequestLeavesOutWhatItDoesNotCarry) {
  ui::LoginRequest code_only{.id = "1", .uuid = "u", .type = "email_code", .verificationCode = "123456",
                             .secret = "s"};
  const auto object = code_only.toJson(QStringLiteral(R"({"os":"macos"})"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  // Username and password were not set and do not appear, while autoLogin does, although the
  // request above did not name it: its default of true is written. The comparison is ordered, so
  // it fixes the sequence of keys as well.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "uuid", "autoLogin", "type", "verificationCode", "secret",
                                            "deviceInfo"}));
  EXPECT_EQ(object["autoLogin"], true);
  EXPECT_EQ(object["deviceInfo"], json({{"os", "macos"}}));

  ui::LoginRequest password{.username = "ann", .password = "pw", .id = "1", .uuid = "u", .type = "account"};
  // The capture has to exist before toJson runs, since the line it looks for is logged during that
  // call.
  ui_test::LogCapture log;
  // "[1]" is valid JSON but not an object. The request is still built, with an empty object as
  // deviceInfo and a log line, so bad device information does not stop a login.
  const auto bad_info = password.toJson(QStringLiteral("[1]"));
  EXPECT_EQ(bad_info.begin().key(), "username");
  EXPECT_EQ(bad_info["deviceInfo"], json::object());
  EXPECT_TRUE(log.has_line_starting(QStringLiteral("Failed to decode get device info: ")));
}

TEST(AccountRecords, ALoginReplyReadsItsUserOnlyWhenPresent) {
  // A missing user and an explicit null must read the same: no user, and no failure.
  for (const json& reply : {json{{"type", "email_check"}}, json{{"type", "email_check"}, {"user", nullptr}}}) {
    auto read = ui::LoginResponse::fromJson(reply);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->user);
    EXPECT_EQ(read->type, QStringLiteral("email_check"));
    EXPECT_FALSE(read->access_token);
  }
  auto full = ui::LoginResponse::fromJson({{"access_token", "t"}, {"type", "access_token"}, {"user", {{"name", "a"}}}});
  ASSERT_TRUE(full && full->user);
  EXPECT_EQ(full->user->name, QStringLiteral("a"));
  // Leniency ends at absent or null. A user given as text, or a token given as a number, fails the
  // whole reply.
  EXPECT_FALSE(ui::LoginResponse::fromJson({{"user", "ann"}}));
  EXPECT_FALSE(ui::LoginResponse::fromJson({{"access_token", 5}}));
  EXPECT_EQ((ui::RequestException{401, QStringLiteral("Invalid token")}.toString()),
            QStringLiteral("RequestException, statusCode: 401, error: Invalid token"));
}

// --- the peer record --------------------------------------------------------

TEST(PeerRecord, ReadsItsFullFormLeniently) {
  auto bool_relay = Peer::fromJson({{"id", "1"}, {"forceAlwaysRelay", true}, {"note", 5}, {"alias", nullptr}});
  ASSERT_TRUE(bool_relay);
  EXPECT_TRUE(bool_relay->forceAlwaysRelay) << "JSON true means true";
  EXPECT_EQ(bool_relay->note, QString());
  EXPECT_EQ(bool_relay->alias, QString());
  EXPECT_TRUE(bool_relay->tags.is_array() && bool_relay->tags.empty());
  // sameServer has a state for "not told" besides true and false. Here the key is absent and
  // nothing is set; further down an explicit false has to come back as a set value.
  EXPECT_FALSE(bool_relay->sameServer);

  auto text_relay = Peer::fromJson({{"id", "1"}, {"forceAlwaysRelay", "true"}, {"same_server", false}});
  ASSERT_TRUE(text_relay);
  EXPECT_TRUE(text_relay->forceAlwaysRelay);
  EXPECT_EQ(text_relay->sameServer, false);
  // An unknown word such as "yes" is no error, it counts as false; the result is dereferenced here
  // without a separate check.
  EXPECT_FALSE(Peer::fromJson({{"id", "1"}, {"forceAlwaysRelay", "yes"}})->forceAlwaysRelay);

  EXPECT_FALSE(Peer::fromJson({{"id", 1}}));
  EXPECT_FALSE(Peer::fromJson({{"tags", "a"}}));
  EXPECT_FALSE(Peer::fromJson({{"same_server", "true"}}));
}

// Four written forms share one record, and each must carry its own keys in a fixed order.
// rdpUsername and same_server are not set on the peer, yet the full form still lists them.
TEST(PeerRecord, WritesEachFormWithItsKeysInOrder) {
  Peer peer{.id = "1", .hash = "h", .password = "p", .username = "u", .hostname = "host", .platform = "Linux",
            .alias = "a", .tags = {"work"}, .forceAlwaysRelay = true, .rdpPort = "3389", .online = true,
            .loginName = "ann", .deviceGroupName = "Lab", .note = "n"};
  auto keys = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
  };
  const auto full = peer.toJson();
  EXPECT_EQ(keys(full), (std::vector<std::string>{"id", "hash", "password", "username", "hostname", "platform",
                                                  "alias", "tags", "forceAlwaysRelay", "rdpPort", "rdpUsername",
                                                  "loginName", "device_group_name", "note", "same_server"}));
  // The relay flag is written as text, not as a JSON boolean, which is why reading has to accept
  // the text "true" besides the boolean.
  EXPECT_EQ(full["forceAlwaysRelay"], "true");
  EXPECT_TRUE(full["same_server"].is_null());
  // Plain json sorts its keys when parsing, so the order in the second writing comes from toJson
  // itself and not from the text read.
  auto back = Peer::fromJson(json::parse(full.dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->toJson(), full) << "the full form reads back to itself";
  // The peer was online when written, so a false flag here shows that the state is left out and
  // starts afresh on reading.
  EXPECT_FALSE(back->online) << "online is never written";

  EXPECT_EQ(keys(peer.toCustomJson(false)),
            (std::vector<std::string>{"id", "username", "hostname", "platform", "alias", "tags"}));
  // The argument decides about the hash alone: true appends it after the tags. The password is in
  // neither variant.
  EXPECT_EQ(keys(peer.toCustomJson(true)),
            (std::vector<std::string>{"id", "username", "hostname", "platform", "alias", "tags", "hash"}));
  const auto group = peer.toGroupCacheJson();
  EXPECT_EQ(keys(group), (std::vector<std::string>{"id", "username", "hostname", "platform", "login_name",
                                                   "device_group_name"}));
  // The group cache spells the key login_name where the full form uses loginName, so a record must
  // be read by the reader that belongs to its form.
  EXPECT_EQ(Peer::fromGroupCacheJson(json::parse(group.dump()))->loginName, QStringLiteral("ann"));
  // getId prefers the alias, here "a", and falls back to the ID when there is none, as with "9".
  EXPECT_EQ(peer.getId(), QStringLiteral("a"));
  EXPECT_EQ(Peer{.id = "9"}.getId(), QStringLiteral("9"));
}

// --- peer lists and the core's online answers -------------------------------

using PeerLists = ModelsFixture;

// Flags must follow the ID and not the position. ID 1 goes online in first place, the reload puts
// it second behind the new ID 3, and the flag has to be found there.
TEST_F(PeerLists, OnlineFlagsSurviveAReloadForIdsStillListed) {
  ui::Peers& recent = ffi().recentPeersModel();
  int notified = 0;
  QObject listening;  // ends the connection with the locals it writes: a late notice reaches no one
  QObject::connect(&recent, &ui::Peers::changed, &listening, [&] { ++notified; });
  const json two = json::array({{{"id", "1"}}, {{"id", "2"}}});
  // The list arrives as text inside the event, so it is dumped once for "peers" and parsed again
  // by onLoad. "ids" is a comma-separated text.
  recent.onLoad(json({{"name", "load_recent_peers"}, {"peers", two.dump()}, {"ids", "1,2"}}));
  EXPECT_EQ(recent.ids(), (QStringList{"1", "2"}));
  recent.onOnlines(json({{"onlines", "1"}, {"offlines", ""}}));
  EXPECT_EQ(recent.event(), ui::UpdateEvent::online);
  // One notice for the load and one for the flag that changed.
  EXPECT_EQ(notified, 2);

  // Already online: nothing changes, nobody hears of it.
  recent.onOnlines(json({{"onlines", "1"}, {"offlines", ""}}));
  EXPECT_EQ(notified, 2);

  // ID 2 is gone, ID 3 is new and ID 1 has moved, so one reload covers removal, addition and
  // reordering.
  const json reloaded = json::array({{{"id", "3"}}, {{"id", "1"}}});
  recent.onLoad(json({{"peers", reloaded.dump()}}));
  ASSERT_EQ(recent.peers().size(), 2u);
  EXPECT_FALSE(recent.peers()[0].online) << "a new ID starts offline";
  EXPECT_TRUE(recent.peers()[1].online);
  // The second event had no "ids" key, so the IDs of the first load must not linger.
  EXPECT_TRUE(recent.ids().isEmpty());
  EXPECT_EQ(recent.event(), ui::UpdateEvent::load);

  // Named in both lists of one answer: offline wins.
  recent.onOnlines(json({{"onlines", "3,1"}, {"offlines", "1"}}));
  EXPECT_TRUE(recent.peers()[0].online);
  EXPECT_FALSE(recent.peers()[1].online);
}

// Both texts empty the list, but only the malformed one is worth a log line: an empty text counts
// as no peers.
TEST_F(PeerLists, ABadPeersTextEmptiesTheListAndOnlyAMalformedOneLogs) {
  ui::Peers& lan = ffi().lanPeersModel();
  lan.onLoad(json({{"peers", json::array({{{"id", "1"}}}).dump()}}));
  ASSERT_EQ(lan.peers().size(), 1u);
  ui_test::LogCapture log;
  lan.onLoad(json({{"peers", ""}}));
  EXPECT_TRUE(lan.peers().empty());
  EXPECT_FALSE(log.has_line_starting(QStringLiteral("peers(): ")));
  // Fills the list again, so that the emptiness checked next is the work of the malformed text and
  // not left over from the empty one.
  lan.onLoad(json({{"peers", json::array({{{"id", "1"}}}).dump()}}));
  // This is well-formed JSON, but an object where an array is needed, and it must be treated like
  // a broken text.
  lan.onLoad(json({{"peers", R"({"id":"1"})"}}));
  EXPECT_TRUE(lan.peers().empty());
  EXPECT_TRUE(log.has_line_starting(QStringLiteral("peers(): ")));
}

TEST_F(PeerLists, TheCoresOnlineAnswerReachesTheListsThroughTheEventStream) {
  // These settings outlive the test, so they are reset at its end; otherwise a later test would
  // find 222 offline as well.
  corvalis_core::test::account_access_settings().offline_peers = {"222"};
  ui::Peers& recent = ffi().recentPeersModel();
  recent.onLoad(json({{"peers", json::array({{{"id", "111"}}, {{"id", "222"}}}).dump()}}));
  const QStringList ids{"111", "222"};
  // The lambda is a temporary that lives until the end of this statement's expression, and the
  // coroutine uses its captures. The task therefore has to finish inside run_task and must not be
  // stored and run later.
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { EXPECT_TRUE(co_await bridge().queryOnlines(ids)); }()));
  // A successful query says nothing about the flags yet. They come back separately as an event, so
  // the test waits for the flag of 111.
  ASSERT_TRUE(crv_test::run_until([&] { return recent.peers()[0].online; }, 5s));
  // 222 also starts offline, so this check has meaning only once the answer has arrived, which the
  // wait above ensures.
  EXPECT_FALSE(recent.peers()[1].online);
  corvalis_core::test::reset_account_access();
}

// The list object and the model must look at the same peers. A load event with other peers changes
// nothing, and a flag set through the list has to be visible in the model.
TEST_F(PeerLists, TheGroupListIsTheModelsOwnAndIgnoresThePeersText) {
  ui::GroupModel& groups = ffi().groupModel();
  save_group_cache(R"({"access_token":"t1","peers":[{"id":"7","login_name":"ann"},{"id":"8"}]})");
  // The option and the saved cache carry the same token "t1", and both are in place before
  // loadCache runs.
  set_local_option("access_token", "t1");
  ui::GroupModel fresh(ctx());
  ASSERT_TRUE(run_task(fresh.loadCache()));
  ASSERT_EQ(fresh.peers().size(), 2u);
  ui::Peers& list = fresh.peersModel();
  // The text names ID 99, which must not appear: the cached IDs 7 and 8 stay.
  list.onLoad(json({{"peers", json::array({{{"id", "99"}}}).dump()}}));
  ASSERT_EQ(list.peers().size(), 2u) << "the model's list, not the event's";
  EXPECT_EQ(list.peers()[0].loginName, QStringLiteral("ann"));
  list.onOnlines(json({{"onlines", "8"}, {"offlines", ""}}));
  EXPECT_TRUE(fresh.peers()[1].online) << "the flag is seen by the model";
  // Each group model owns its list, so the one held by ffi() is not touched by what happened to
  // the second model.
  EXPECT_NE(&groups.peersModel(), &list);
}

// --- IDs -------------------------------------------------------------------

struct IdRow {
  const char* label;
  QString in;
  QString out;
};

[[maybe_unused]] void PrintTo(const IdRow& r, std::ostream* os) { *os << r.label; }

class FormatId : public ::testing::TestWithParam<IdRow> {};

// Grouping counts characters from the right, so the first group may be short: "1234567890" becomes
// "1 234 567 890".
TEST_P(FormatId, GroupsNumbersInThreesAndLeavesTheRest) {
  EXPECT_EQ(ui::formatID(GetParam().in), GetParam().out);
}

// Blanks go first, then the rest must read as a 64-bit signed number, decimal or hexadecimal.
// 9223372036854775807 is grouped, one more no longer fits and stays as typed. A sign or "0x"
// counts as characters of the first group, as in "-1 234" and "0x1 a2b". A relay mark, "/r" or
// "\r", is set aside and put back at the end.
INSTANTIATE_TEST_SUITE_P(
    Ids, FormatId,
    ::testing::Values(IdRow{"nine_digits", "123456789", "123 456 789"},
                      IdRow{"ten_digits", "1234567890", "1 234 567 890"}, IdRow{"three_digits", "123", "123"},
                      IdRow{"four_digits", "1234", "1 234"}, IdRow{"blanks_removed", "12 34 56", "123 456"},
                      IdRow{"relay_mark", "123456789/r", "123 456 789/r"},
                      IdRow{"backslash_relay_mark", "12345\\r", "12 345\\r"},
                      IdRow{"name", "my-host", "my-host"}, IdRow{"name_with_blank", "abc 123", "abc 123"},
                      IdRow{"sign_in_first_group", "-1234", "-1 234"},
                      IdRow{"largest_integer", "9223372036854775807", "9 223 372 036 854 775 807"},
                      IdRow{"past_the_largest", "9223372036854775808", "9223372036854775808"},
                      IdRow{"smallest_integer", "-9223372036854775808", "-9 223 372 036 854 775 808"},
                      IdRow{"hex", "0x1a2b", "0x1 a2b"}, IdRow{"not_hex", "0x1g", "0x1g"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(IdController, ShowsTheIdGroupedAndGivesItBackWithoutBlanks) {
  ui::IDTextEditingController controller;
  controller.setId(QStringLiteral("123456789"));
  EXPECT_EQ(controller.text(), QStringLiteral("123 456 789"));
  // The text holds the blanks for display, while id() removes them, so callers get back what they
  // set.
  EXPECT_EQ(controller.id(), QStringLiteral("123456789"));
  // trimID drops blanks from names too, unlike formatID, which leaves "abc 123" as it is.
  EXPECT_EQ(ui::trimID(QStringLiteral("abc 123")), QStringLiteral("abc123"));
}

// --- the autocomplete's online queries --------------------------------------

class OnlineQueries : public ModelsFixture {
 protected:
  // The base goes first because ctx() belongs to it. The fake clock is put in place before the
  // loader is built, so that the waits run on clock_ and the tests can step them to the
  // millisecond.
  void SetUp() override {
    ModelsFixture::SetUp();
    clock_ = std::make_shared<dialogs_test::FakeUiClock>();
    ui::setUiClock(ctx(), clock_);
    // This function takes the place of the core's query: it notes the IDs and reports success. No
    // online answer follows, so these tests see the timing and the choice of IDs alone.
    loader_ = std::make_unique<ui::AllPeersLoader>(ctx(), [this](QStringList ids) -> QCoro::Task<std::expected<void, QString>> {
      asked_.push_back(ids);
      co_return std::expected<void, QString>{};
    });
  }
  void TearDown() override {
    // The loader was built on the fixture's context and its function captures this, so it goes
    // before the base takes the fixture down.
    loader_.reset();
    ModelsFixture::TearDown();
  }

  std::shared_ptr<dialogs_test::FakeUiClock> clock_;
  std::unique_ptr<ui::AllPeersLoader> loader_;
  // One entry for each query that was really sent, so its size counts the queries and its elements
  // show the IDs of each.
  std::vector<QStringList> asked_;
};

TEST_F(OnlineQueries, AskTheFirstTwentyIdsOnceTypingPauses) {
  std::vector<Peer> offered;
  // The empty ID must be skipped and not take one of the twenty places.
  offered.push_back(Peer{.id = ""});
  for (int i = 0; i < 30; ++i) offered.push_back(Peer{.id = QString::number(1000 + i)});
  // Repeats ID 1000 right after its first appearance, making 32 peers in all. With the blank and
  // the repeat left out, the first twenty run from 1000 to 1019.
  offered.insert(offered.begin() + 2, Peer{.id = "1000"});
  EXPECT_EQ(ui::autocompleteOnlineQueryIds(offered).size(), 20);
  EXPECT_EQ(ui::autocompleteOnlineQueryIds(offered).front(), QStringLiteral("1000"));
  EXPECT_EQ(ui::autocompleteOnlineQueryIds(offered).back(), QStringLiteral("1019"));

  loader_->queryOnlines(peers_with_ids({"1"}));
  clock_->advance(200ms);
  loader_->queryOnlines(offered);  // typing goes on: the first wait is cancelled
  // The second call came at 200 ms, so its 300 ms end at 500. The first call would have fired at
  // 300, and at 499 nothing may have been asked yet.
  clock_->advance(299ms);
  EXPECT_TRUE(asked_.empty());
  clock_->advance(1ms);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].size(), 20);
  // The limit of twenty concerns the query alone: all 32 offered peers are shown, the blank and
  // the repeated one included.
  EXPECT_EQ(loader_->shownPeers().size(), offered.size());
}

// On the fake clock the first query goes out at 300 ms, so the five seconds end at 5300. The calls
// before that, at 300 and 5299, must not lead to a query, while the call made at 5300 does.
TEST_F(OnlineQueries, TheSameIdsAreAskedAgainOnlyAfterFiveSeconds) {
  loader_->queryOnlines(peers_with_ids({"1", "2"}));
  clock_->advance(300ms);
  ASSERT_EQ(asked_.size(), 1u);
  // The order of the IDs must not matter: 2 and 1 count as the set already asked, and no query
  // follows when the 300 ms of typing pause have passed.
  loader_->queryOnlines(peers_with_ids({"2", "1"}));  // the same set
  clock_->advance(4999ms);
  loader_->queryOnlines(peers_with_ids({"1", "2"}));  // 4999 ms after the query
  clock_->advance(1ms);
  loader_->queryOnlines(peers_with_ids({"1", "2"}));  // 5000 ms after it
  // Stops at 5599, when the wait of the call made at 5299 would have ended. Nothing has been
  // asked, and the call made at 5300 becomes due one millisecond later.
  clock_->advance(299ms);
  EXPECT_EQ(asked_.size(), 1u);
  clock_->advance(1ms);
  EXPECT_EQ(asked_.size(), 2u) << "five seconds on";
  // A different set does not have to sit out the five seconds, but the 300 ms pause for typing
  // still applies.
  loader_->queryOnlines(peers_with_ids({"1", "3"}));
  clock_->advance(300ms);
  EXPECT_EQ(asked_.size(), 3u) << "a changed set is asked at once";
}

TEST_F(OnlineQueries, NothingIsAskedAfterClearing) {
  loader_->queryOnlines(peers_with_ids({"1"}));
  // Clears during the 300 ms wait, so the pending query has to be dropped.
  loader_->clear();
  clock_->advance(1s);
  // Asking once more after the clear has no effect either: no query is sent and the shown list
  // stays empty.
  loader_->queryOnlines(peers_with_ids({"1"}));
  clock_->advance(1s);
  EXPECT_TRUE(asked_.empty());
  EXPECT_TRUE(loader_->shownPeers().empty());
}

TEST_F(OnlineQueries, TheCoresAnswerMarksTheShownAndMergedPeers) {
  corvalis_core::test::account_access_settings().offline_peers = {"2"};
  // Built without a function of its own, this loader sends its queries to the core, in contrast to
  // loader_ of the fixture.
  ui::AllPeersLoader loader(ctx());
  // Connects the loader to the models. This comes before the recent peers are loaded, and the load
  // then has to reach the merged list.
  loader.init(ffi());
  ffi().recentPeersModel().onLoad(json({{"peers", json::array({{{"id", "1"}}, {{"id", "2"}}}).dump()}}));
  ASSERT_EQ(loader.peers().size(), 2u);
  loader.queryOnlines(loader.peers());
  clock_->advance(300ms);
  ASSERT_TRUE(crv_test::run_until([&] { return loader.shownPeers()[0].online; }, 5s));
  // The loader keeps a merged list and a shown list, and the answer must set the flag in both.
  EXPECT_TRUE(loader.peers()[0].online);
  EXPECT_FALSE(loader.shownPeers()[1].online);
  // Both IDs travel in a single call, as one array.
  ASSERT_EQ(calls_of("wire_query_onlines").size(), 1u);
  EXPECT_EQ(calls_of("wire_query_onlines")[0].args[0], json({"1", "2"}));
  corvalis_core::test::reset_account_access();
}

// --- the core's account answers ---------------------------------------------

struct ResolveRow {
  const char* label;
  const char* api;
  const char* custom;
  const char* url;
};

[[maybe_unused]] void PrintTo(const ResolveRow& r, std::ostream* os) { *os << r.label; }

// ModelsFixture is already a test class, so just the parameter interface is added; TestWithParam
// would bring in a second ::testing::Test base.
class ResolveApiServer : public ModelsFixture, public ::testing::WithParamInterface<ResolveRow> {};

TEST_P(ResolveApiServer, TheCoreNamesTheServerTheSettingsLeadTo) {
  const auto& row = GetParam();
  auto answer = bridge().mainGetCommonSync(QStringLiteral("resolve-api-server:") +
                                           QString::fromStdString(json::array({row.api, row.custom}).dump()));
  ASSERT_TRUE(answer);
  auto decoded = json::parse(answer->toStdString());
  if (row.url == nullptr) {
    EXPECT_TRUE(decoded.contains("error")) << decoded;
  } else {
    EXPECT_EQ(decoded.value("url", ""), row.url) << decoded;
  }
}

// A given API server wins and loses its trailing slash. Without one, the address is derived from
// the ID server: port 31116 gives 31114, two lower, and a host without a port gets 21114. Derived
// addresses use http.
INSTANTIATE_TEST_SUITE_P(
    Pairs, ResolveApiServer,
    ::testing::Values(ResolveRow{"api_given", "https://api.example.net/", "id.example.net", "https://api.example.net"},
                      ResolveRow{"beside_the_id_server_port", "", "10.0.0.5:31116", "http://10.0.0.5:31114"},
                      ResolveRow{"beside_the_id_server_default", "", "id.example.net", "http://id.example.net:21114"}),
    [](const auto& info) { return std::string(info.param.label); });

// An array with one element is a malformed request, yet the call itself succeeds: the failure is
// reported inside the JSON it returns.
TEST_F(PeerLists, AResolveKeyWithoutAPairIsAnError) {
  auto answer = bridge().mainGetCommonSync(QStringLiteral("resolve-api-server:[\"only\"]"));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(json::parse(answer->toStdString()).contains("error"));
}

// An object is required because LoginRequest::toJson replaces device information of another kind
// by an empty object.
TEST_F(PeerLists, TheLoginDeviceInformationIsAnObject) {
  auto info = bridge().mainGetLoginDeviceInfo();
  ASSERT_TRUE(info);
  auto decoded = json::parse(info->toStdString());
  EXPECT_TRUE(decoded.is_object());
  EXPECT_EQ(decoded.value("type", ""), "client");
}

}  // namespace
