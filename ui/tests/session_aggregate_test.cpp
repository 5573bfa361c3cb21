// The session aggregate against the core: which calls start and take over a
// session, the one-frame handshake, the end of the stream at "close", the
// hand-over of cached data and closing.

#include "log_capture.h"
#include "models/chat_model.h"
#include "models/cursor_model.h"
#include "models/image_model.h"
#include "models/texture_model.h"
#include "session_test_support.h"
#include "widgets/overlay_dialog.h"

namespace session_test {
namespace {

// Starts sessions with scripted peers, feeds them events, frames, cursors and textures through the
// core's test hooks, and checks the outcome in the models and in the recorded bridge calls. Items
// arrive asynchronously, so a test waits for a visible effect or a frame round trip before it
// checks that something did not happen. The TakeOver tests add a second party: an owner window
// that answers the request for cached data with a prepared record, which the taking session
// applies to its own models.
APP_TEST_TEMP_HOME();

using Aggregate = SessionFixture;

TEST_F(Aggregate, NewSessionIsAddedThenStartedWithTheGivenValues) {
  auto& ffi = started(QStringLiteral("scripted-new"),
                      {.password = QStringLiteral("pw"), .forceRelay = true, .loginMethod = QStringLiteral("m")});
  const auto added = calls_of("wire_session_add_sync");
  ASSERT_EQ(added.size(), 1u);
  // The arguments are compared by position: the single true is forceRelay, followed by the
  // password, and loginMethod comes last. Options that were not given go out as false, an empty
  // string or null.
  EXPECT_EQ(added[0].args, nlohmann::json::parse(R"([")" + sid(ffi) +
                                                 R"(","scripted-new",false,false,false,false,false,"",true,"pw",false,null,"m"])"));
  // The core must know the session before it is started, so the order of the two calls matters as
  // much as their values.
  EXPECT_LT(app_test::position_of("wire_session_add_sync"), app_test::position_of("wire_session_start"));
  EXPECT_TRUE(calls_of("wire_session_add_existed_sync").empty());
  EXPECT_EQ(ffi.id(), QStringLiteral("scripted-new"));
  EXPECT_EQ(ffi.connType(), ui::ConnType::defaultConn);
}

TEST_F(Aggregate, KindsFollowTheFirstFlagInOrder) {
  struct Row {
    ui::SessionStartArgs args;
    ui::ConnType kind;
  };
  // The first three rows set two flags each to pin the precedence. With isFileTransfer and
  // isViewCamera both set the kind is fileTransfer; with isViewCamera and isPortForward it is
  // viewCamera. No flag at all gives the default kind.
  const std::vector<Row> rows = {
      {{.isFileTransfer = true, .isViewCamera = true}, ui::ConnType::fileTransfer},
      {{.isViewCamera = true, .isPortForward = true}, ui::ConnType::viewCamera},
      {{.isPortForward = true, .isRdp = true}, ui::ConnType::portForward},
      {{.isTerminal = true}, ui::ConnType::terminal},
      {{}, ui::ConnType::defaultConn},
  };
  for (const auto& row : rows) {
    auto& ffi = started(QStringLiteral("scripted-kind"), row.args);
    EXPECT_EQ(ffi.connType(), row.kind);
  }
}

TEST_F(Aggregate, EveryFrameNoticeIsAnsweredByExactlyOneRelease) {
  auto& ffi = started(QStringLiteral("scripted-frames"));
  // Each round trip waits for its frame to be handled, so the releases can be counted exactly:
  // three here, a fourth for the empty notice and a fifth for the frame after it.
  for (int i = 0; i < 3; ++i) frame_round_trip(ffi, 0);
  EXPECT_EQ(next_rgba_calls(ffi), 3u);

  // A notice without a frame (size 0) is released too, and draws nothing.
  ASSERT_TRUE(corvalis_core::test::inject_session_frame(sid(ffi), 0, {}));
  ASSERT_TRUE(crv_test::run_until([&] { return next_rgba_calls(ffi) == 4u; }));
  // Shows that the empty notice did not stall the handshake: a real frame still gets through
  // afterwards.
  frame_round_trip(ffi, 0);
  EXPECT_EQ(next_rgba_calls(ffi), 5u);
}

TEST_F(Aggregate, NothingIsHandledAfterTheCloseItem) {
  auto& ffi = started(QStringLiteral("scripted-closing"));
  auto& other = started(QStringLiteral("scripted-other"));
  frame_round_trip(ffi, 0);
  ASSERT_TRUE(corvalis_core::test::inject_session_event(sid(ffi), "close"));
  ASSERT_TRUE(corvalis_core::test::inject_session_frame(sid(ffi), 0, std::vector<uint8_t>(16, 1)));
  inject(ffi, peer_info_event(kTwoDisplays));
  // The other session's frame is posted after them to the same window: once it
  // is back, the closed session's items have arrived as well.
  frame_round_trip(other, 0);
  EXPECT_TRUE(ffi.closed());
  // The core still holds this frame because nobody released it. The one release counted below
  // belongs to the frame sent before the close.
  EXPECT_TRUE(corvalis_core::test::session_frame_pending(sid(ffi), 0));
  EXPECT_EQ(next_rgba_calls(ffi), 1u);
  EXPECT_FALSE(ffi.ffiModel().peerInfo().infoReceived.value());
}

// Events go to the handler of their name. A name without one is only logged:
// its fields (a permission, a chat text) reach no model, which the rows after
// it show, since one session's events are handled in order.
TEST_F(Aggregate, EachEventReachesTheHandlerOfItsNameAndAnUnknownNameIsOnlyLogged) {
  auto& ffi = started(QStringLiteral("scripted-routes"));
  ui_test::LogCapture log;
  const auto& chat = ffi.chatModel();
  const auto& permissions = ffi.ffiModel().permissions();
  // Gives an empty string while the conversation is missing or has no messages, so it can be
  // polled before the chat event has arrived.
  const auto message = [&](int id) {
    const auto* body = chat.conversation(ui::MessageKey{QStringLiteral("scripted-routes"), id});
    return !body || body->messages.empty() ? QString() : body->messages.front().text;
  };
  // Carries the fields of a permission and of a chat event on purpose: if it were routed by its
  // fields instead of its name, keyboard would turn up in the permissions or "dropped" in a
  // conversation.
  inject(ffi, QJsonObject{{"name", "no_such_event"}, {"keyboard", "false"}, {"id", "3"}, {"text", "dropped"}});
  struct Row {
    const char* what;
    QJsonObject event;
    std::function<bool()> reached;
  };
  const Row rows[] = {
      {"client chat", {{"name", "chat_client_mode"}, {"text", "hello"}},
       [&] { return message(ui::ChatModel::clientModeID) == QLatin1String("hello"); }},
      // A session has no incoming clients: the chat model drops it for want of a peer.
      {"server chat", {{"name", "chat_server_mode"}, {"id", "3"}, {"text", "to three"}},
       [&] { return log.mentions(QStringLiteral("Failed to receive msg, peerId is null")); }},
      {"permission", {{"name", "permission"}, {"clipboard", "false"}},
       [&] { return permissions.contains(QStringLiteral("clipboard")); }},
  };
  for (const Row& row : rows) {
    inject(ffi, row.event);
    ASSERT_TRUE(crv_test::run_until(row.reached)) << row.what;
  }
  EXPECT_TRUE(log.mentions(QStringLiteral("Event is not handled in the fixed branch: no_such_event")));
  EXPECT_FALSE(permissions.contains(QStringLiteral("keyboard")));
  // Only the client chat got through; neither the unknown event nor the server chat left an entry.
  ASSERT_EQ(chat.messages().size(), 1u);
  EXPECT_EQ(message(ui::ChatModel::clientModeID), QStringLiteral("hello"));
}

TEST_F(Aggregate, FirstFrameDismissesDialogsAndRunsTheFirstImageCallbacksOncePerConnection) {
  auto& ffi = started(QStringLiteral("scripted-first"));
  int firstImages = 0;
  QString seenPeer;
  ffi.imageModel().addCallbackOnFirstImage([&](const QString& peer) {
    ++firstImages;
    seenPeer = peer;
  });
  const QString tag = sessionDialogs(ffi).showLoading(QStringLiteral("Connecting..."));
  frame_round_trip(ffi, 0);
  ASSERT_TRUE(crv_test::run_until([&] { return firstImages == 1; }));
  EXPECT_EQ(seenPeer, QStringLiteral("scripted-first"));
  EXPECT_FALSE(sessionDialogs(ffi).existing(tag));
  // A second frame on the same connection must not run the callback. If it did, the count would
  // end above 2.
  frame_round_trip(ffi, 0);

  // A peer info with displays (as after a reconnect) waits for a first frame again.
  inject(ffi, peer_info_event(kTwoDisplays));
  ASSERT_TRUE(info_received(ffi));
  // The peer info alone sets the wait again; the callback runs only when the next frame comes.
  EXPECT_TRUE(ffi.ffiModel().sessionState().awaitingFirstImage().value());
  frame_round_trip(ffi, 0);
  ASSERT_TRUE(crv_test::run_until([&] { return firstImages == 2; }));
  frame_round_trip(ffi, 0);
  EXPECT_EQ(firstImages, 2);
}

TEST_F(Aggregate, GpuTextureWithoutARendererChangesNothing) {
  auto& ffi = started(QStringLiteral("scripted-texture"));
  ui_test::LogCapture log;
  ASSERT_TRUE(corvalis_core::test::inject_session_texture(sid(ffi), 0, true));
  ASSERT_TRUE(corvalis_core::test::inject_session_texture(sid(ffi), 1, false));
  // The notice for display 1 was sent last, so once its control exists the GPU notice for display
  // 0 has been handled as well and its effect can be checked.
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.textureModel().control(1) != nullptr; }));
  // Display 1's notice also switches the shown display of a peer with one UI
  // session, but the ignored GPU notice left display 0 on its pixel buffer.
  const auto* shown = ffi.textureModel().control(0);
  EXPECT_TRUE(shown == nullptr || !shown->isGpuTexture);
  EXPECT_TRUE(log.mentions(QStringLiteral("the gpuTexture is not supported.")));
  // Texture notices are not part of the frame handshake, so they must not cause a release.
  EXPECT_EQ(next_rgba_calls(ffi), 0u);
}

TEST_F(Aggregate, CursorImageBecomesTheLastCursorOfTheHandOverRecord) {
  auto& ffi = started(QStringLiteral("scripted-cursor"));
  ASSERT_TRUE(corvalis_core::test::inject_session_cursor(sid(ffi), "42", 4, 4));
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.cursorModel().currentId() == QStringLiteral("42"); }));
  // The record keeps only the cursor's id, not its image.
  EXPECT_EQ(ffi.ffiModel().cachedPeerData.lastCursorId, nlohmann::ordered_json({{"id", "42"}}));
}

TEST_F(Aggregate, CloseWithoutClosingTheSessionLeavesItInTheCore) {
  auto& moved = started(QStringLiteral("scripted-moved"));
  // With false the UI side ends as usual, with its id cleared and closed() true, but the core is
  // not told, so that another window can go on with the session.
  ASSERT_TRUE(run_task(moved.close(false)));
  EXPECT_TRUE(calls_of("wire_session_close").empty());
  EXPECT_TRUE(moved.id().isEmpty());
  EXPECT_TRUE(moved.closed());

  auto& ended = started(QStringLiteral("scripted-ended"));
  ASSERT_TRUE(run_task(ended.close()));
  const auto closes = calls_of("wire_session_close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].args[0], sid(ended));
  // The core's own count confirms the difference: one session left for the moved peer, none for
  // the ended one.
  EXPECT_EQ(bridge().peerGetSessionsCount(QStringLiteral("scripted-moved"), 0).value_or(0), 1u);
  EXPECT_EQ(bridge().peerGetSessionsCount(QStringLiteral("scripted-ended"), 0).value_or(0), 0u);
}

// ---- taking over a session held by another window --------------------------------------------

class TakeOver : public SessionFixture {
 protected:
  // The window that holds the session: it records the requests and answers
  // with `answer`.
  qint64 owner_window() {
    const qint64 id = windows_->create_window(QStringLiteral(R"({"type": 1})"));
    // The reply reads answer_ when a request comes in, so a test can set or change it after the
    // window has been created.
    windows_->engine_for(id)->messenger().set_handler(
        engine::ChannelEnd::app, engine::MultiWindowPlugin::kChannel,
        [this](const engine::MethodCall& call, engine::ReplyFn reply) {
          requests_.push_back(call);
          reply(engine::MethodReply::success(answer_));
        });
    return id;
  }
  // The arguments travel as JSON text inside the call, so they are parsed before comparing. An
  // index without a request throws, which fails the test.
  QJsonObject request(std::size_t i) const {
    return QJsonDocument::fromJson(requests_.at(i).arguments.toString().toUtf8()).object();
  }

  QVariant answer_;
  std::vector<engine::MethodCall> requests_;
};

// Builds the text an owner window answers with, from the JSON text of a peer info. The two
// permissions differ from each other, and so do secure and direct, so that a mixed-up field shows
// in the taker's models.
std::string cached_record(const std::string& peerInfo) {
  ui::CachedPeerData data;
  data.peerInfo = nlohmann::ordered_json::parse(peerInfo);
  data.lastCursorId = {{"id", "7"}};
  (*data.permissions)["keyboard"] = true;
  (*data.permissions)["clipboard"] = false;
  data.secure = true;
  data.direct = false;
  data.streamType = "relay-stream";
  return data.toString().toStdString();
}

TEST_F(TakeOver, OneDisplayIsAddedToTheRunningSessionAndTheOwnerKeepsItsTab) {
  const QString peer = QStringLiteral("scripted-dual");
  // The core needs a running session to this peer before a display can be added to it;
  // ARefusedTakeOverStartsNoStream covers the case without one.
  started(peer);
  const qint64 owner = owner_window();
  auto info = peer_info_event(kTwoDisplays, "0");
  answer_ = QString::fromStdString(cached_record(json_text(info)));
  // Drops the calls made by the original session's start, so the counts below belong to the taker
  // alone.
  corvalis_core::test::clear_recorded_calls();

  auto& taker = make_ffi();
  taker.start(peer, {.display = 1, .displays = std::vector<int32_t>{1}, .tabWindowId = owner});
  const auto added = calls_of("wire_session_add_existed_sync");
  ASSERT_EQ(added.size(), 1u);
  // The taker joins under a session id of its own, next to the original's, and names just the
  // display it wants.
  EXPECT_EQ(added[0].args, nlohmann::json::parse(R"(["scripted-dual",")" + sid(taker) + R"(",[1],false])"));
  const auto streams = calls_of("wire_session_start_with_displays");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].args[2], nlohmann::json::parse("[1]"));
  EXPECT_TRUE(calls_of("wire_session_add_sync").empty());
  // Set by start itself, before any item or answer from the owner has arrived.
  EXPECT_EQ(taker.ffiModel().peerInfo().currentDisplay, 1);

  // The first item asks the owner; later items do not ask again.
  inject(taker, QJsonObject{{"name", "unknown_event_for_the_test"}});
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_request_new_display_init_msgs").empty(); }));
  inject(taker, QJsonObject{{"name", "unknown_event_for_the_test"}});
  // The frame is sent after the second event, so once it is back that event has been handled and a
  // single request is the final count.
  frame_round_trip(taker, 1);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].method, QStringLiteral("get_cached_session_data"));
  // Only one display moves, so close is false and the owner keeps its tab.
  EXPECT_EQ(request(0), (QJsonObject{{"id", peer}, {"close", false}}));

  const auto& model = taker.ffiModel();
  EXPECT_EQ(model.permissions(), (std::map<QString, bool>{{"clipboard", false}, {"keyboard", true}}));
  // Compares addresses, not contents: the record and the model share one map, so a permission
  // changed later in the model is also in the record for the next hand-over.
  EXPECT_EQ(model.cachedPeerData.permissions.get(), &model.permissions());
  EXPECT_EQ(model.peerInfo().displaysCount.value(), 2);
  // Two windows hold the session: this one keeps the display it took.
  EXPECT_EQ(model.peerInfo().currentDisplay, 1);
  // The cache never resets the resolutions.
  EXPECT_TRUE(model.peerInfo().resolutions.empty());
  EXPECT_EQ(model.secure, std::optional<bool>(true));
  EXPECT_EQ(model.direct, std::optional<bool>(false));
  // Comes from the lastCursorId of the owner's record; no cursor was injected into this session.
  EXPECT_EQ(taker.cursorModel().currentId(), QStringLiteral("7"));
  EXPECT_EQ(calls_of("wire_session_request_new_display_init_msgs")[0].args[1], 1);
}

TEST_F(TakeOver, AWholeTabReusesTheSessionAndTheOwnerClosesItsTab) {
  const QString peer = QStringLiteral("scripted-tab");
  auto& original = started(peer);
  const qint64 owner = owner_window();
  answer_ = QString::fromStdString(cached_record(json_text(peer_info_event(kTwoDisplays))));
  corvalis_core::test::clear_recorded_calls();

  // Taking the original's session id is what makes this a move of the whole tab: the core already
  // knows the id, so the session is only started again and not added.
  auto& taker = make_ffi(original.sessionId());
  taker.start(peer, {.tabWindowId = owner});
  EXPECT_TRUE(calls_of("wire_session_add_sync").empty());
  EXPECT_TRUE(calls_of("wire_session_add_existed_sync").empty());
  ASSERT_EQ(calls_of("wire_session_start").size(), 1u);
  inject(taker, QJsonObject{{"name", "unknown_event_for_the_test"}});
  ASSERT_TRUE(crv_test::run_until([&] { return taker.ffiModel().peerInfo().infoReceived.value(); }));
  ASSERT_EQ(requests_.size(), 1u);
  // The whole tab moves, so the owner is asked to close its own.
  EXPECT_EQ(request(0), (QJsonObject{{"id", peer}, {"close", true}}));
}

TEST_F(TakeOver, ADisplayWithoutTheDisplayListStartsNoStream) {
  ui_test::LogCapture log;
  auto& taker = make_ffi();
  // A display is named but the list of displays is missing. start gives up before it calls the
  // core, so no request for cached data follows and the test needs no owner window.
  taker.start(QStringLiteral("scripted-none"), {.display = 0, .tabWindowId = 3});
  EXPECT_TRUE(calls_of("wire_session_add_existed_sync").empty());
  EXPECT_TRUE(calls_of("wire_session_start").empty());
  EXPECT_TRUE(calls_of("wire_session_start_with_displays").empty());
  EXPECT_TRUE(log.mentions(QStringLiteral(
      "Unreachable, failed to add existed session to scripted-none, the displays is null while display is 0")));
}

TEST_F(TakeOver, ARefusedTakeOverStartsNoStream) {
  ui_test::LogCapture log;
  auto& taker = make_ffi();
  // The core holds no connection to this peer.
  taker.start(QStringLiteral("scripted-unknown"), {.display = 0, .displays = std::vector<int32_t>{0}, .tabWindowId = 3});
  // Unlike the case above, the core is asked once and refuses; the stream must then not be
  // started.
  EXPECT_EQ(calls_of("wire_session_add_existed_sync").size(), 1u);
  EXPECT_TRUE(calls_of("wire_session_start_with_displays").empty());
  // The expected text stops at the comma, which leaves the reason after it open.
  EXPECT_TRUE(log.mentions(QStringLiteral("Unreachable, failed to add existed session to scripted-unknown, ")));
}

TEST_F(TakeOver, AnEmptyOrUndecodableAnswerAppliesNothing) {
  struct Row {
    const char* name;
    QVariant answer;
    const char* logged;
  };
  // The second row is valid JSON whose peerInfo has the wrong shape, the third does not parse at
  // all; both end in the same message, while an empty answer has its own.
  const std::vector<Row> rows = {
      {"no answer", QVariant(), "Unreachable, the cached data is empty."},
      {"not a record", QStringLiteral(R"({"peerInfo": []})"), "Unreachable, the cached data cannot be decoded."},
      {"not JSON", QStringLiteral("{"), "Unreachable, the cached data cannot be decoded."},
  };
  const qint64 owner = owner_window();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QString peer = QStringLiteral("scripted-bad-") + QString::fromLatin1(row.name).replace(' ', '-');
    auto& original = started(peer);
    answer_ = row.answer;
    // A fresh capture for each row matters: the last two rows wait for the same text, and a line
    // left from the earlier one would end the wait too soon.
    ui_test::LogCapture log;
    // One owner window serves all rows and its list keeps growing, so each row checks for one more
    // request than before.
    const std::size_t before = requests_.size();
    auto& taker = make_ffi(original.sessionId());
    taker.start(peer, {.tabWindowId = owner});
    inject(taker, QJsonObject{{"name", "unknown_event_for_the_test"}});
    ASSERT_TRUE(crv_test::run_until([&] { return log.mentions(QString::fromLatin1(row.logged)); }));
    EXPECT_EQ(requests_.size(), before + 1);
    EXPECT_FALSE(taker.ffiModel().peerInfo().infoReceived.value());
  }
}

}  // namespace
}  // namespace session_test
