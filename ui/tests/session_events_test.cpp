// The session event dispatcher and the peer info, quality and recording
// models, driven by events a scripted peer sends through the core.

#include <QClipboard>
#include <QJsonArray>
#include <QGuiApplication>

#include "base/shared_state.h"
#include "log_capture.h"
#include "models/chat_model.h"
#include "models/quality_monitor_model.h"
#include "models/state_model.h"
#include "session_test_support.h"

namespace session_test {
namespace {

// Each test starts a session with a scripted peer, injects JSON events through the core and polls
// until a model shows their effect, because delivery is asynchronous. Where an event should change
// nothing, a later event with a visible effect marks the point at which the earlier one has been
// dealt with, so the order of the injections matters. States such as the current display and the
// fingerprint are shared and looked up by peer ID, while the other models are reached through the
// session object of a window. The test of the quality figures calls its model directly after the
// peer info, so its updates need no waiting.
APP_TEST_TEMP_HOME();

using Events = SessionFixture;

TEST_F(Events, PeerInfoFillsThePeerInfoAndTheHandOverRecord) {
  const QString peer = QStringLiteral("scripted-info");
  // The states shared by peer ID are created before the session starts; the check of
  // CurrentDisplayState further down looks one up and reads it at once.
  ui::initSharedStates(ctx(), peer);
  auto& ffi = started(peer);
  auto info = peer_info_event(kTwoDisplays, "1");
  // The sizes go in smallest first with one of zero width at the end. The model gives them back
  // largest first, 1920x1200 before 1920x1080 before 1280x720, and drops the entry without a
  // width.
  info["resolutions"] = R"({"resolutions":[{"width":1280,"height":720},{"width":1920,"height":1080},)"
                        R"({"width":1920,"height":1200},{"width":0,"height":600}]})";
  info["platform_additions"] = R"({"is_wayland":true,"corvalis_virtual_displays":[1,2]})";
  inject(ffi, info);
  ASSERT_TRUE(info_received(ffi));

  const auto& pi = ffi.ffiModel().peerInfo();
  EXPECT_EQ(pi.hostname, QStringLiteral("host"));
  // The event carries the display as the text "1"; it arrives as a number in the current display,
  // the initial display and the state shared by peer ID.
  EXPECT_EQ(pi.currentDisplay, 1);
  EXPECT_EQ(pi.initialDisplay, 1);
  EXPECT_EQ(ui::CurrentDisplayState::find(ctx(), peer)->value(), 1);
  ASSERT_EQ(pi.displaysCount.value(), 2);
  EXPECT_DOUBLE_EQ(pi.displays.value()[1].scale, 2.0);
  EXPECT_TRUE(pi.cursorEmbedded());
  EXPECT_EQ(pi.resolutions, (std::vector<ui::Resolution>{{1920, 1200}, {1920, 1080}, {1280, 720}}));
  EXPECT_TRUE(pi.isWayland());
  EXPECT_EQ(pi.CorvalisVirtualDisplays(), (std::vector<int>{1, 2}));
  // The cached copy of the event is stripped of its resolutions but keeps other fields such as the
  // host name.
  EXPECT_FALSE(ffi.ffiModel().cachedPeerData.peerInfo.contains("resolutions"));
  EXPECT_EQ(ffi.ffiModel().cachedPeerData.peerInfo["hostname"], "host");
}

// What the peer sends is outside input: a malformed peer info stops where it
// goes wrong and never takes the window down.
TEST_F(Events, MalformedPeerInfoStopsWhereItGoesWrong) {
  // One way to damage a good event: spoil edits it in place, received tells whether the info still
  // counts as taken, and displays is the number of displays the model holds afterwards.
  struct Row {
    const char* name;
    std::function<void(QJsonObject&)> spoil;
    bool received;
    int displays;
  };
  // The counts show how far the handling got. A bad current display or display list leaves 0
  // displays, while bad features are met after the list was stored, so 2 displays remain although
  // the info is not marked as received. Missing or wrongly typed details further on fall back to
  // defaults and the info is taken.
  const std::vector<Row> rows = {
      {"no current display", [](QJsonObject& e) { e.remove("current_display"); }, false, 0},
      {"current display not a number", [](QJsonObject& e) { e["current_display"] = "one"; }, false, 0},
      {"displays not JSON", [](QJsonObject& e) { e["displays"] = "[{"; }, false, 0},
      {"displays an object", [](QJsonObject& e) { e["displays"] = R"({"width":1})"; }, false, 0},
      {"displays a number", [](QJsonObject& e) { e["displays"] = 5; }, false, 0},
      {"features not JSON", [](QJsonObject& e) { e["features"] = "x"; }, false, 2},
      {"everything else missing",
       [](QJsonObject& e) {
         // Replaces the whole event with the least that is accepted; the empty object in the list
         // still counts as one display.
         e = QJsonObject{{"name", "peer_info"}, {"current_display", "0"}, {"displays", "[{}]"}, {"features", "{}"}};
       },
       true, 1},
      {"wrongly typed fields",
       [](QJsonObject& e) {
         e["version"] = 3;
         e["platform"] = QJsonArray{1};
         e["resolutions"] = "[{\"width\":\"1920\",\"height\":1080}]";
         e["platform_additions"] = "[1]";
         // The first display has text for x, a negative width, a height beyond the range of an int
         // and an array for the scaled width. The second is no object at all, yet it still counts,
         // which gives 2 displays.
         e["displays"] = R"([{"x":"a","width":-5,"height":1e12,"scaled_width":[1]}, 7])";
       },
       true, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& ffi = started(QStringLiteral("scripted-malformed"));
    auto event = peer_info_event(kTwoDisplays);
    row.spoil(event);
    inject(ffi, event);
    // A well-formed info of another session, sent after it, marks its arrival.
    auto& marker = started(QStringLiteral("scripted-marker"));
    inject(marker, peer_info_event(kTwoDisplays));
    ASSERT_TRUE(info_received(marker));
    const auto& pi = ffi.ffiModel().peerInfo();
    // Only the rows that should succeed can be waited for. For the others the marker session has
    // to be enough, since an event that was given up leaves no flag to poll.
    if (row.received) {
      ASSERT_TRUE(info_received(ffi));
    }
    EXPECT_EQ(pi.infoReceived.value(), row.received);
    EXPECT_EQ(pi.displaysCount.value(), row.displays);
    // Both accepted rows end without resolutions or additions: one event lacks them, the other has
    // a width given as text and an array where an object belongs.
    if (row.received) {
      EXPECT_TRUE(pi.resolutions.empty());
      EXPECT_TRUE(pi.platformAdditions.empty());
    }
    if (std::string(row.name) == "wrongly typed fields") {
      // Each unusable field gets its own default, so one bad value does not spoil the display: x
      // becomes 0, the size 1080 by 720 and the scale 1.0.
      const auto& d = pi.displays.value()[0];
      EXPECT_EQ(d.x, 0);
      EXPECT_EQ(d.width, 1080);
      EXPECT_EQ(d.height, 720);
      EXPECT_DOUBLE_EQ(d.scale, 1.0);
    }
  }
}

TEST_F(Events, ASecondWindowOfTheSessionKeepsItsOwnDisplay) {
  const QString peer = QStringLiteral("scripted-shared");
  // The first window opens the connection that the second one then joins; without it the second
  // start would be an ordinary first connection.
  started(peer);
  auto& second = make_ffi();
  // The core holds the connection already: this window adds itself with display 1.
  second.start(peer, {.display = 1, .displays = std::vector<int32_t>{1}, .tabWindowId = 77});
  // The display comes from the start options, so it is set before any peer info has arrived.
  ASSERT_EQ(second.ffiModel().peerInfo().currentDisplay, 1);
  inject(second, peer_info_event(kTwoDisplays, "0"));
  ASSERT_TRUE(info_received(second));
  // The peer reports display 0. That goes into initialDisplay, while the display this window was
  // opened for stays 1.
  EXPECT_EQ(second.ffiModel().peerInfo().currentDisplay, 1);
  EXPECT_EQ(second.ffiModel().peerInfo().initialDisplay, 0);
}

TEST_F(Events, AnUnknownEventOnlyLogsAndTheNextOneIsHandled) {
  auto& ffi = started(QStringLiteral("scripted-unknown-event"));
  // The capture has to exist before the event is injected, or the message could be logged before
  // anyone listens.
  ui_test::LogCapture log;
  inject(ffi, QJsonObject{{"name", "no_such_event"}});
  inject(ffi, QJsonObject{{"name", "update_quality_status"}, {"speed", "1 Mb/s"}});
  // The speed comes from the second event, so once it is there the unknown one has been passed
  // without stopping the dispatcher.
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.qualityMonitorModel().data().speed.has_value(); }));
  EXPECT_TRUE(log.mentions(QStringLiteral("Event is not handled in the fixed branch: no_such_event")));
}

// The record's own object is one level: 127 arrays inside it reach the bound of 128, one more
// passes it, and that record is dropped whole.
TEST_F(Events, ARecordNestedPastTheBoundIsDroppedAndTheNextOneIsHandled) {
  auto& ffi = started(QStringLiteral("scripted-deep-event"));
  ui_test::LogCapture log;
  // Builds the record as raw text with a chosen number of nested arrays. The delay tells
  // afterwards which record was taken, and the password is there to be searched for in the log.
  const auto record = [](const char* delay, int arrays) {
    return R"({"name":"update_quality_status","delay":")" + std::string(delay) +
           R"(","password":"s3cret-deep","pad":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  ASSERT_TRUE(corvalis_core::test::inject_session_event(sid(ffi), record("128 deep", 127)));
  ASSERT_TRUE(corvalis_core::test::inject_session_event(sid(ffi), record("129 deep", 128)));
  // Sets the speed and no delay, so the delay read below is still the one from the last record
  // that was accepted. Had the deeper record been handled, it would read "129 deep".
  inject(ffi, QJsonObject{{"name", "update_quality_status"}, {"speed", "later"}});
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.qualityMonitorModel().data().speed.has_value(); }));
  EXPECT_EQ(ffi.qualityMonitorModel().data().delay, QStringLiteral("128 deep"));
  EXPECT_TRUE(log.mentions(QStringLiteral("nested deeper than 128 levels")));
  EXPECT_FALSE(log.mentions(QStringLiteral("s3cret-deep"))) << "a record that was dropped is not written to the log";
}

TEST_F(Events, ConnectionReadySetsTheFlagsAndThePeersConnectionType) {
  const QString peer = QStringLiteral("scripted-ready");
  // The update looks for this state by peer ID and is skipped without it, so it is created before
  // the event is sent.
  ui::ConnectionTypeState::init(ctx(), peer);
  auto& ffi = started(peer);
  inject(ffi, QJsonObject{{"name", "connection_ready"}, {"secure", "true"}, {"direct", "false"}, {"stream_type", "tcp"}});
  auto type = ui::ConnectionTypeState::find(ctx(), peer);
  ASSERT_TRUE(crv_test::run_until([&] { return type->isValid(); }));
  // The flags travel as the texts "true" and "false" and become labels: secure "true" turns into
  // "secure", direct "false" into "_relay".
  EXPECT_EQ(type->secure.value(), QStringLiteral("secure"));
  EXPECT_EQ(type->direct.value(), QStringLiteral("_relay"));
  EXPECT_EQ(type->streamType.value(), QStringLiteral("tcp"));
  EXPECT_TRUE(ffi.ffiModel().cachedPeerData.secure);
  EXPECT_EQ(ffi.ffiModel().cachedPeerData.streamType, QStringLiteral("tcp"));

  // Without a tab for the peer the update is skipped.
  ui::ConnectionTypeState::remove(ctx(), peer);
  inject(ffi, QJsonObject{{"name", "connection_ready"}, {"secure", "false"}, {"direct", "true"}});
  // The model's own flag still follows the event, which shows that just the shared state was
  // skipped and not the whole event.
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.ffiModel().direct == std::optional<bool>(true); }));
}

TEST_F(Events, SmallStateEventsReachTheirModels) {
  const QString peer = QStringLiteral("scripted-small");
  ui::initSharedStates(ctx(), peer);
  auto& ffi = started(peer);
  inject(ffi, QJsonObject{{"name", "fingerprint"}, {"fingerprint", "ab:cd"}});
  inject(ffi, QJsonObject{{"name", "chat_client_mode"}, {"text", "hi"}});
  inject(ffi, QJsonObject{{"name", "chat_server_mode"}, {"id", "5"}, {"text", "there"}});
  // An ID that is not a number drops this message and must not disturb the events after it.
  inject(ffi, QJsonObject{{"name", "chat_server_mode"}, {"id", "five"}, {"text", "dropped"}});
  inject(ffi, QJsonObject{{"name", "on_voice_call_waiting"}});
  inject(ffi, QJsonObject{{"name", "permission"}, {"keyboard", "true"}, {"audio", "false"}});
  inject(ffi, QJsonObject{{"name", "clipboard"}, {"content", "from the peer"}});
  // The event's own "name" field is not taken as a permission, so keyboard and audio make exactly
  // 2.
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.ffiModel().permissions().size() == 2; }));
  EXPECT_EQ(ui::FingerprintState::find(ctx(), peer)->value(), QStringLiteral("ab:cd"));
  // The session has no incoming client 5: only the peer's own message is kept.
  const auto& messages = ffi.chatModel().messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, (ui::MessageKey{peer, ui::ChatModel::clientModeID}));
  ASSERT_EQ(messages[0].second.messages.size(), 1u);
  EXPECT_EQ(messages[0].second.messages[0].text, QStringLiteral("hi"));
  EXPECT_EQ(ffi.chatModel().voiceCallStatus.value(), ui::VoiceCallStatus::waitingForResponse);
  EXPECT_EQ(ffi.ffiModel().permissions(), (std::map<QString, bool>{{"audio", false}, {"keyboard", true}}));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("from the peer"));

  // Content that is not text leaves the clipboard alone.
  inject(ffi, QJsonObject{{"name", "clipboard"}, {"content", QJsonObject{{"x", 1}}}});
  // A fingerprint event without its field empties the state. That change is visible, so it also
  // marks that the clipboard event before it has been handled.
  inject(ffi, QJsonObject{{"name", "fingerprint"}});
  ASSERT_TRUE(crv_test::run_until([&] { return ui::FingerprintState::find(ctx(), peer)->value().isEmpty(); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("from the peer"));
}

TEST_F(Events, RecordStatusCountsOnlyInRemoteAndCameraWindows) {
  struct Row {
    ui::DesktopType window;
    bool follows;
  };
  for (const auto& row : {Row{ui::DesktopType::remote, true}, Row{ui::DesktopType::viewCamera, true},
                          Row{ui::DesktopType::fileTransfer, false}, Row{ui::DesktopType::terminal, false}}) {
    // The window type is set before the session starts and decides whether record_status is
    // followed.
    ctx().currentDesktopType = row.window;
    auto& ffi = started(QStringLiteral("scripted-record"));
    inject(ffi, QJsonObject{{"name", "record_status"}, {"start", "true"}});
    // In the file transfer and terminal windows record_status changes nothing that could be waited
    // for; the delay of this later event shows that it has been passed.
    inject(ffi, QJsonObject{{"name", "update_quality_status"}, {"delay", "5"}});
    ASSERT_TRUE(crv_test::run_until([&] { return ffi.qualityMonitorModel().data().delay.has_value(); }));
    EXPECT_EQ(ffi.recordingModel().start(), row.follows);
  }
}

TEST_F(Events, RecordingFollowsTheCoreAndTwoQuickTogglesBothAskToStart) {
  auto& ffi = started(QStringLiteral("scripted-recording"));
  {
    // Neither task is awaited, so the second toggle runs before the core has confirmed the first.
    // Both read the flag as off and both ask the core to start, instead of one starting and one
    // stopping.
    [[maybe_unused]] auto first = ffi.recordingModel().toggle();
    [[maybe_unused]] auto second = ffi.recordingModel().toggle();
  }
  ASSERT_TRUE(crv_test::run_until([&] { return calls_of("wire_session_record_screen").size() == 2u; }));
  auto records = calls_of("wire_session_record_screen");
  EXPECT_EQ(records[0].args[1], true);
  EXPECT_EQ(records[1].args[1], true);
  // The core confirms with "record_status"; only then does the flag follow.
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.recordingModel().start(); }));
  EXPECT_TRUE(bridge().sessionGetIsRecording(ffi.sessionId()).value_or(false));
  // The flag has been confirmed as on by now, so this toggle asks for a stop and the last recorded
  // call carries false.
  ASSERT_TRUE(run_task(ffi.recordingModel().toggle()));
  ASSERT_TRUE(crv_test::run_until([&] { return !ffi.recordingModel().start(); }));
  EXPECT_EQ(calls_of("wire_session_record_screen").back().args[1], false);
}

TEST_F(Events, QualityMonitorShowsTheToggleAndNotifiesOnlyOnChange) {
  auto& ffi = started(QStringLiteral("scripted-quality"));
  auto& quality = ffi.qualityMonitorModel();
  auto setToggle = [&](const char* value) {
    // A coroutine made from a lambda reaches its captures through the lambda object, which must
    // therefore outlive it. Here run_task finishes within the same expression, while the temporary
    // still exists.
    ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
      co_await bridge().sessionPeerOption(ffi.sessionId(), QStringLiteral("show-quality-monitor"),
                                          QString::fromLatin1(value));
    }()));
  };
  // The peer's options outlive the test in this process's HOME.
  setToggle("N");
  int notices = 0;
  QObject listening;  // ends the connection with the locals it writes: a late notice reaches no one
  QObject::connect(&quality, &ui::QualityMonitorModel::changed, &listening, [&] { ++notices; });
  ASSERT_TRUE(run_task(quality.checkShowQualityMonitor(ffi.sessionId())));
  EXPECT_FALSE(quality.show());
  // The option was "N" and the monitor was already hidden, so the check finds no change and sends
  // no notice.
  EXPECT_EQ(notices, 0);
  setToggle("Y");
  ASSERT_TRUE(run_task(quality.checkShowQualityMonitor(ffi.sessionId())));
  EXPECT_TRUE(quality.show());
  // The second check with "Y" finds the monitor shown already, so the count stays at the 1 notice
  // of the first.
  ASSERT_TRUE(run_task(quality.checkShowQualityMonitor(ffi.sessionId())));
  EXPECT_EQ(notices, 1);
}

TEST_F(Events, QualityFiguresKeepWhatANewEventLeavesOut) {
  auto& ffi = started(QStringLiteral("scripted-dual-fps"));
  inject(ffi, peer_info_event(kTwoDisplays, "1"));
  ASSERT_TRUE(info_received(ffi));
  auto& quality = ffi.qualityMonitorModel();
  auto update = [&](const nlohmann::json& evt) { quality.updateQualityStatus(evt); };

  // The frame rates are a JSON text that maps a display to its rate. The window is on display 1,
  // so it shows 25 and not 30.
  update({{"speed", "1 Mb/s"}, {"fps", R"({"0":30,"1":25})"}, {"delay", "20"}, {"codec_format", "VP9"}});
  EXPECT_EQ(quality.data().fps, QStringLiteral("25"));
  // An empty speed and a rate map without display 1 both count as left out, so the earlier 1 Mb/s
  // and 25 remain.
  update({{"speed", ""}, {"fps", R"({"0":30})"}});
  EXPECT_EQ(quality.data().speed, QStringLiteral("1 Mb/s"));
  EXPECT_EQ(quality.data().fps, QStringLiteral("25"));

  // All displays in one view: one rate per display, "0" where missing.
  ffi.ffiModel().peerInfo().currentDisplay = -1;
  ffi.ffiModel().peerInfo().displaysCount.set(3);
  update({{"fps", R"({"0":30,"1":25})"}});
  EXPECT_EQ(quality.data().fps, QStringLiteral("30 25 0"));

  // A malformed value stops the handling there, without a notice.
  int notices = 0;
  QObject listening;  // ends the connection with the locals it writes: a late notice reaches no one
  QObject::connect(&quality, &ui::QualityMonitorModel::changed, &listening, [&] { ++notices; });
  // The speed is stored before the rates fail to parse, and the delay comes after them. So the
  // speed becomes 2 Mb/s, the delay stays 20 instead of 99, and no notice is sent.
  update({{"speed", "2 Mb/s"}, {"fps", "not json"}, {"delay", "99"}});
  EXPECT_EQ(quality.data().speed, QStringLiteral("2 Mb/s"));
  EXPECT_EQ(quality.data().delay, QStringLiteral("20"));
  // A number where text is expected stops the handling at the speed already, so the delay is again
  // not reached.
  update({{"speed", 3}, {"delay", "99"}});
  EXPECT_EQ(quality.data().delay, QStringLiteral("20"));
  EXPECT_EQ(notices, 0);
  // A good event after the two bad ones gives the first notice, and the codec from the first
  // update is still there.
  update({{"chroma", "444"}});
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(quality.data().codecFormat, QStringLiteral("VP9"));
}

}  // namespace
}  // namespace session_test
