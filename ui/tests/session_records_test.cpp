// The records of a session: displays as the peer reports them, the hand-over
// record, and the per-peer shared state of a window.

#include "base/shared_state.h"
#include "log_capture.h"
#include "models/peer_info.h"
#include "session_test_support.h"

namespace session_test {
namespace {

// Checks three kinds of session data: a display built from a peer's JSON event, the text form of
// CachedPeerData, and the observables a window holds for a peer. The display and record tests call
// static functions with JSON and need no engine. The SharedStates tests go through a window
// context: init creates or resets a peer's states, find() hands them out by peer id, and removal
// takes them away. Several of them hold a state found before a second init and read it afterwards,
// which shows whether views would still follow the same object.
TEST(Display, ScaleComesFromTheScaledWidthWhenItMakesSense) {
  struct Row {
    const char* name;
    nlohmann::json evt;
    double scale;
    bool logged;
  };
  // The scale is width / scaled_width: 2880 / 1440 = 2.0, for a number and for the same number as
  // text. With 4000 the quotient would be 0.72, and the result is 1.0 without a log line. Zero,
  // unreadable text and a zero width (0 / 1440 = 0) also give 1.0 but are logged. An absent key is
  // normal and stays silent.
  const std::vector<Row> rows = {
      {"half as wide", {{"width", 2880}, {"scaled_width", 1440}}, 2.0, false},
      {"as text", {{"width", 2880}, {"scaled_width", "1440"}}, 2.0, false},
      {"wider than the width", {{"width", 2880}, {"scaled_width", 4000}}, 1.0, false},
      {"zero", {{"width", 2880}, {"scaled_width", 0}}, 1.0, true},
      {"not a number", {{"width", 2880}, {"scaled_width", "wide"}}, 1.0, true},
      {"zero width", {{"width", 0}, {"scaled_width", 1440}}, 1.0, true},
      {"absent", {{"width", 2880}}, 1.0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new capture for each row keeps the line logged by one row from counting against a later
    // row that must stay silent.
    ui_test::LogCapture log;
    const auto d = ui::FfiModel::evtToDisplay(row.evt);
    EXPECT_DOUBLE_EQ(d.scale, row.scale);
    EXPECT_EQ(log.mentions(QStringLiteral("using default scale 1.0")), row.logged);
  }
}

TEST(Display, UnreportedOrImpossibleSizesReadAsTheDefaults) {
  // With no keys at all, originalWidth reads as -1, which marks it as not reported and keeps it
  // distinct from a reported 0.
  const auto plain = ui::FfiModel::evtToDisplay({});
  EXPECT_EQ(plain.width, 1080);
  EXPECT_EQ(plain.height, 720);
  EXPECT_EQ(plain.originalWidth, -1);
  EXPECT_FALSE(plain.cursorEmbedded);

  // 1e12 does not fit a 32-bit integer and -3 is negative, so both sizes fall back to 1080 and
  // 720. The position keeps its sign and fraction, the original width keeps its 0, and the number
  // 1 counts as true for cursor_embedded.
  const auto odd = ui::FfiModel::evtToDisplay(
      {{"x", -1920.5}, {"width", 1e12}, {"height", -3}, {"original_width", 0}, {"original_height", 0}, {"cursor_embedded", 1}});
  EXPECT_EQ(odd.x, -1920.5);
  EXPECT_EQ(odd.width, 1080);
  EXPECT_EQ(odd.height, 720);
  EXPECT_EQ(odd.originalWidth, 0);
  EXPECT_TRUE(odd.cursorEmbedded);

  // A reported zero is a valid size and must not be replaced by the defaults, unlike the negative
  // height above.
  const auto empty = ui::FfiModel::evtToDisplay({{"width", 0}, {"height", 0}});
  EXPECT_EQ(empty.width, 0);
  EXPECT_EQ(empty.height, 0);
}

TEST(CachedPeerDataText, WritesTheKeysInTheirOrderAndReadsItselfBack) {
  ui::CachedPeerData data;
  // The displays are a text that holds JSON, so the output must show them quoted as "[]" and not
  // as a nested array.
  data.peerInfo = {{"platform", "Linux"}, {"displays", "[]"}};
  data.lastCursorId = {{"id", "3"}};
  (*data.permissions)["keyboard"] = true;
  data.secure = true;
  data.streamType = "s";
  const QString text = data.toString();
  // The comparison is on the raw text, so a changed key order or added white space fails here even
  // if the JSON means the same. The direct flag was not set and is still written, as false.
  EXPECT_EQ(text.toStdString(),
            R"({"updatePrivacyMode":{},"peerInfo":{"platform":"Linux","displays":"[]"},"lastCursorId":{"id":"3"},)"
            R"("permissions":{"keyboard":true},"secure":true,"direct":false,"streamType":"s"})");
  const auto back = ui::CachedPeerData::fromString(text);
  ASSERT_TRUE(back);
  // Writing the parsed record again and comparing the texts covers the fields together, without a
  // comparison for each.
  EXPECT_EQ(back->toString(), text);
  EXPECT_EQ(ui::CachedPeerData().toString().toStdString(),
            R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{},"secure":false,"direct":false,"streamType":""})");
}

TEST(CachedPeerDataText, AnyFieldOfTheWrongTypeRefusesTheWholeRecord) {
  const nlohmann::json good = nlohmann::json::parse(
      R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{"a":true},"secure":true,"direct":false,"streamType":""})");
  // Each pair spoils one key. The permissions appear twice, once with a text where a bool belongs
  // inside the map and once with an array in place of the map. The number 0 does not pass as false
  // for the direct flag.
  const std::vector<std::pair<const char*, nlohmann::json>> spoilt = {
      {"updatePrivacyMode", "x"}, {"peerInfo", nlohmann::json::array()}, {"lastCursorId", nullptr},
      {"permissions", {{"a", "true"}}}, {"permissions", nlohmann::json::array()}, {"secure", "true"},
      {"direct", 0}, {"streamType", false},
  };
  // The untouched record has to parse first, otherwise the refusals below would prove nothing
  // about the spoilt field.
  ASSERT_TRUE(ui::CachedPeerData::fromString(QString::fromStdString(good.dump())));
  for (const auto& [key, value] : spoilt) {
    SCOPED_TRACE(std::string(key) + " = " + value.dump());
    // Starting from a copy of the good record keeps the damage to one field per round.
    auto record = good;
    record[key] = value;
    ui_test::LogCapture log;
    EXPECT_FALSE(ui::CachedPeerData::fromString(QString::fromStdString(record.dump())));
    EXPECT_TRUE(log.has_line_starting(QStringLiteral("Failed to parse CachedPeerData: ")));
    // The same key is then left out altogether: a missing field is refused like a wrong one and
    // gets no default.
    record.erase(key);
    EXPECT_FALSE(ui::CachedPeerData::fromString(QString::fromStdString(record.dump())));
  }
  // Empty text, an array, a cut-off object and a JSON null are refused too: the text must hold a
  // complete object.
  for (const char* text : {"", "[]", "{", "null"}) EXPECT_FALSE(ui::CachedPeerData::fromString(QString::fromLatin1(text)));
}

// ---- per-peer shared state ---------------------------------------------------------------------

class SharedStates : public ::testing::Test {
 protected:
  // Each test gets its own fixture and so its own engine and window context, so it does not start
  // with the states of the test before.
  SharedStates() : engine_(0, 0, engine::Engine::Entry{}) {}
  ui::WindowContext& ctx() { return ui::window_context(engine_); }
  engine::Engine engine_;
  const QString peer_ = QStringLiteral("123456789");
};

TEST_F(SharedStates, ASecondPageResetsThePeersValuesButKeepsItsPrivacyMode) {
  ui::initSharedStates(ctx(), peer_);
  auto privacy = ui::PrivacyModeState::find(ctx(), peer_);
  auto display = ui::CurrentDisplayState::find(ctx(), peer_);
  auto unread = ui::UnreadChatCountState::find(ctx(), peer_);
  auto keyboard = ui::KeyboardEnabledState::find(ctx(), peer_);
  ASSERT_TRUE(privacy && display && unread && keyboard);
  EXPECT_EQ(ui::PrivacyModeState::tag(peer_), QStringLiteral("privacy_mode_123456789"));
  EXPECT_TRUE(keyboard->value());
  // Each value is moved away from what a fresh init gives, so the second init has something to
  // reset: display 2 to 0, unread 4 to 0, keyboard false to true. Only the privacy mode has to
  // survive.
  privacy->set(QStringLiteral("privacy_mode_impl_mag"));
  display->set(2);
  unread->set(4);
  keyboard->set(false);

  ui::initSharedStates(ctx(), peer_);
  EXPECT_EQ(ui::PrivacyModeState::find(ctx(), peer_)->value(), QStringLiteral("privacy_mode_impl_mag"));
  // The same observables, reset: views that follow them keep following.
  EXPECT_EQ(ui::CurrentDisplayState::find(ctx(), peer_), display);
  EXPECT_EQ(display->value(), 0);
  EXPECT_EQ(unread->value(), 0);
  EXPECT_TRUE(keyboard->value());
}

TEST_F(SharedStates, RemovedStatesAreNotFoundAndASecondRemovalDoesNothing) {
  ui::initSharedStates(ctx(), peer_);
  // The connection type has an init of its own, and the removal of the shared states below has to
  // leave it in place.
  ui::ConnectionTypeState::init(ctx(), peer_);
  ui::removeSharedStates(ctx(), peer_);
  EXPECT_FALSE(ui::PrivacyModeState::find(ctx(), peer_));
  EXPECT_FALSE(ui::BlockInputState::find(ctx(), peer_));
  EXPECT_FALSE(ui::CurrentDisplayState::find(ctx(), peer_));
  EXPECT_FALSE(ui::KeyboardEnabledState::find(ctx(), peer_));
  EXPECT_FALSE(ui::ShowRemoteCursorState::find(ctx(), peer_));
  EXPECT_FALSE(ui::ShowRemoteCursorLockState::find(ctx(), peer_));
  EXPECT_FALSE(ui::RemoteCursorMovedState::find(ctx(), peer_));
  EXPECT_FALSE(ui::FingerprintState::find(ctx(), peer_));
  EXPECT_FALSE(ui::PeerBoolOption::find(ctx(), peer_, QStringLiteral("zoom-cursor")));
  EXPECT_FALSE(ui::UnreadChatCountState::find(ctx(), peer_));
  // The connection type belongs to the tab, not to the page.
  EXPECT_TRUE(ui::ConnectionTypeState::find(ctx(), peer_));
  // With the states already gone, a second call must pass without effect, so a caller need not
  // track whether it has removed them.
  ui::removeSharedStates(ctx(), peer_);
  EXPECT_FALSE(ui::PrivacyModeState::find(ctx(), peer_));
}

TEST_F(SharedStates, ConnectionTypeIsValidOnceAllThreeAreSet) {
  ui::ConnectionTypeState::init(ctx(), peer_);
  auto type = ui::ConnectionTypeState::find(ctx(), peer_);
  ASSERT_TRUE(type);
  EXPECT_FALSE(type->isValid());
  type->setSecure(true);
  // Setting false still counts as an answer. The record stays invalid here only because the stream
  // type has not been set.
  type->setDirect(false);
  EXPECT_FALSE(type->isValid());
  type->setStreamType(QStringLiteral("tcp"));
  EXPECT_TRUE(type->isValid());
  EXPECT_EQ(type->secure.value(), QStringLiteral("secure"));
  EXPECT_EQ(type->direct.value(), QStringLiteral("_relay"));
  // A direct connection is stored as an empty text, so an empty value does not mean unset, and
  // isValid() has to stay true after this call.
  type->setDirect(true);
  EXPECT_TRUE(type->direct.value().isEmpty());
  EXPECT_TRUE(type->isValid());
  // A further tab for the peer keeps the record.
  ui::ConnectionTypeState::init(ctx(), peer_);
  EXPECT_EQ(ui::ConnectionTypeState::find(ctx(), peer_), type);
}

TEST_F(SharedStates, PeerBoolOptionTakesTheCallbackOnlyWhenNew) {
  const QString option = QStringLiteral("zoom-cursor");
  ui::PeerBoolOption::init(ctx(), peer_, option, [] { return true; });
  auto state = ui::PeerBoolOption::find(ctx(), peer_, option);
  ASSERT_TRUE(state);
  // The tag takes the option before the peer, while init() and find() take the peer first. Both
  // are strings, so swapping them compiles and gives another tag.
  EXPECT_EQ(ui::PeerBoolOption::tag(option, peer_), QStringLiteral("peer_{zoom-cursor}_123456789"));
  EXPECT_TRUE(state->value());
  int calls = 0;
  // The comma expression counts the call and still returns true, so the false read below does not
  // come from the callback's answer. It is read through the state found earlier, so this init
  // changed the existing observable and did not put a new one in its place.
  ui::PeerBoolOption::init(ctx(), peer_, option, [&] { return ++calls, true; });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(state->value());
}

}  // namespace
}  // namespace session_test
