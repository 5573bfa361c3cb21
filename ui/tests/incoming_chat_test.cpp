// Chat on both sides (the connection manager's conversations with its clients, a session's with
// its peer) and the sound-input choice, against the core library's echoing peers.
#include <QJsonDocument>
#include <QSignalSpy>

#include "base/shared_state.h"
#include "desktop/widgets/tabbar_widget.h"
#include "incoming_test_support.h"
#include "models/model.h"
#include "widgets/audio_input.h"

using app_test::calls_of;
using incoming_test::client_record;
using incoming_test::CmFixture;
using incoming_test::run_task;
using nlohmann::json;

namespace {

// The author is chat.me(), so a test can tell its own messages from the peer's by the author, as
// the session echo test does.
ui::ChatMessage from_me(ui::ChatModel& chat, const QString& text) {
  return ui::ChatMessage{chat.me(), text, QDateTime::currentDateTime()};
}

// Accepts null, which conversation() can give for a key without messages, and answers with an
// empty list. That lets a run_until condition poll the size before the first message arrives. The
// order is the stored one, newest first.
std::vector<QString> texts_of(const ui::MessageBody* body) {
  std::vector<QString> texts;
  if (body) {
    for (const auto& m : body->messages) texts.push_back(m.text);
  }
  return texts;
}

using CmChat = CmFixture;

// Takes one peer through sending, an echo, a disconnect and a return under a new connection ID.
// The conversation is matched by the peer ID, so connections 1 and 9 must share one history: two
// texts after the first exchange, four after the second.
TEST_F(CmChat, AReconnectingPeerKeepsItsConversationAndTheEchoComesBack) {
  connect_client(client_record(1, "123123123", true, {{"name", "Ann"}}));
  // send() takes no key, so the current one decides where a message is stored and which connection
  // it goes to. It has to be set before the first send.
  chat().changeCurrentKey(ui::MessageKey{"123123123", 1});
  ASSERT_TRUE(chat().currentUser());
  EXPECT_EQ(chat().currentUser()->firstName, QStringLiteral("Ann"));

  // Blank text is neither stored nor sent.
  chat().send(from_me(chat(), QStringLiteral(" \n\t ")));
  // The ends are trimmed before the text is stored and sent: "  hello\n" becomes "hello" both in
  // the conversation and in the recorded call.
  chat().send(from_me(chat(), QStringLiteral("  hello\n")));
  // Two texts are the user's own message and the peer's echo. Had the blank message been stored,
  // the list compared next would hold more than the two hellos.
  ASSERT_TRUE(crv_test::run_until([&] { return texts_of(chat().conversation({"123123123", 1})).size() == 2; }));
  EXPECT_EQ(texts_of(chat().conversation({"123123123", 1})), (std::vector<QString>{"hello", "hello"}));
  const auto sent = calls_of("wire_cm_send_chat");
  // A single call shows that the blank message did not reach the core. Its arguments are the
  // connection ID and the trimmed text.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].args, json::array({1, "hello"}));
  const auto& newest = chat().conversation({"123123123", 1})->messages.front();
  EXPECT_EQ(newest.author.id, QStringLiteral("123123123")) << "the newest is the peer's answer";

  // With false the client's entry stays in the list and is marked disconnected; with true it would
  // be taken out, and there would be no entry to wait on in the next line.
  ASSERT_TRUE(corvalis_core::test::remove_incoming_connection(1, false));
  ASSERT_TRUE(crv_test::run_until([&] { return server().clients()[0].disconnected; }));
  connect_client(client_record(9, "123123123", true, {{"name", "Ann"}}));
  // One conversation, not two, shows that the history was moved to the new key and not copied
  // under it.
  ASSERT_EQ(chat().messages().size(), 1u);
  EXPECT_EQ(chat().messages()[0].first.connId, 9) << "the conversation moved to the new connection";
  // The current key moves along with the conversation, which is why the next send reaches
  // connection 9 without another changeCurrentKey().
  EXPECT_EQ(chat().currentKey().connId, 9);
  chat().send(from_me(chat(), QStringLiteral("again")));
  // The two earlier texts, "again" and its echo make four, so the old history and the new exchange
  // sit in the same conversation.
  ASSERT_TRUE(crv_test::run_until([&] { return texts_of(chat().conversation({"123123123", 9})).size() == 4; }));
  EXPECT_EQ(calls_of("wire_cm_send_chat").back().args, json::array({9, "again"}));
}

// The same kind of event is sent twice, first without and then with the input focus. Without it
// the message selects the sender's tab and opens the side page; with it the message is stored and
// counted, and both tab and conversation stay as they are.
TEST_F(CmChat, AMessageSwitchesTabsUnlessTheUserIsTypingThenCountsAsUnread) {
  connect_client(client_record(1, "111", true, {{"name", "One"}}));
  connect_client(client_record(2, "222", true, {{"name", "Two"}}));
  // The client that connected last is selected. The first message therefore comes from the client
  // in the background, and there is a tab switch to see.
  ASSERT_EQ(server().tabs().selectedKey(), QStringLiteral("2"));

  // The event carries the connection ID as text, while the key the conversation is found under
  // holds the number 1.
  ASSERT_TRUE(corvalis_core::test::inject_global_event("cm", R"({"name":"chat_server_mode","id":"1","text":"hi"})"));
  ASSERT_TRUE(crv_test::run_until([&] { return texts_of(chat().conversation({"111", 1})).size() == 1; }));
  EXPECT_EQ(server().tabs().selectedKey(), QStringLiteral("1"));
  EXPECT_TRUE(chat().isShowCMSidePage());
  // An open side page makes the window 700 wide; the toggle test below sees it go back to 300 at
  // the same height of 490.
  EXPECT_EQ(ctx().engine.window()->size(), QSize(700, 490));

  // This flag is what sets the second message apart from the first: it holds back the tab switch
  // and lets the unread count rise.
  chat().setInputFocus(true);
  ASSERT_TRUE(corvalis_core::test::inject_global_event("cm", R"({"name":"chat_server_mode","id":"2","text":"yo"})"));
  ASSERT_TRUE(crv_test::run_until([&] { return texts_of(chat().conversation({"222", 2})).size() == 1; }));
  EXPECT_EQ(server().tabs().selectedKey(), QStringLiteral("1")) << "the user is typing to client 1";
  // The list is in order of connection, so index 1 is client 2, the sender, and index 0 is client
  // 1, whose conversation is shown.
  EXPECT_EQ(server().clients()[1].unreadChatCount->value(), 1);
  EXPECT_EQ(server().clients()[0].unreadChatCount->value(), 0);
  EXPECT_EQ(chat().currentKey().peerId, QStringLiteral("111")) << "the shown conversation stays";

  // A message for a connection that is not listed is dropped.
  ASSERT_TRUE(corvalis_core::test::inject_global_event("cm", R"({"name":"chat_server_mode","id":"5","text":"lost"})"));
  // This message doubles as a marker. Once it has arrived, the one injected before it for
  // connection 5 has been handled too, so two conversations prove that no third was made for it.
  ASSERT_TRUE(corvalis_core::test::inject_global_event("cm", R"({"name":"chat_server_mode","id":"2","text":"more"})"));
  ASSERT_TRUE(crv_test::run_until([&] { return texts_of(chat().conversation({"222", 2})).size() == 2; }));
  EXPECT_EQ(chat().messages().size(), 2u);
}

// Client 2 connected last and is therefore selected. Opening the page must take its count from 4
// to 0 and leave client 1 at 3.
TEST_F(CmChat, OpeningTheSidePageClearsOnlyTheSelectedClientsCount) {
  connect_client(client_record(1, "111", true));
  connect_client(client_record(2, "222", true));
  server().clients()[0].unreadChatCount->set(3);
  server().clients()[1].unreadChatCount->set(4);
  bool opened = false;
  // The coroutine uses the captures of a temporary lambda, which lives until the end of this full
  // expression. The task therefore has to finish inside run_task and must not be kept for later.
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { opened = co_await chat().toggleCMSidePage(); }()));
  EXPECT_TRUE(opened);
  EXPECT_TRUE(chat().isShowCMSidePage());
  EXPECT_EQ(server().clients()[0].unreadChatCount->value(), 3);
  EXPECT_EQ(server().clients()[1].unreadChatCount->value(), 0);
  EXPECT_EQ(ctx().engine.window()->size(), QSize(700, 490));

  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { opened = co_await chat().toggleCMSidePage(); }()));
  EXPECT_FALSE(chat().isShowCMSidePage());
  // Closing the page gives back the added width: 700 - 400 = 300.
  EXPECT_EQ(ctx().engine.window()->size(), QSize(300, 490));
}

// handleInputKey() returns true when it has consumed the key and false when the input should
// handle it. Sending then waits for the click guard, so the return value says nothing yet about
// whether a message went out.
TEST_F(CmChat, EnterSendsThroughTheClickGuardAndShiftEnterBreaksTheLine) {
  connect_client(client_record(1, "111", true));
  chat().changeCurrentKey(ui::MessageKey{"111", 1});
  struct Row {
    const char* what;
    const char* input;
    bool enter;
    bool leftShift;
    bool consumed;
  };
  // Enter on an empty input is consumed although there is nothing to send. With left shift, or for
  // another key, the result is false and the key is left to the input.
  const Row rows[] = {
      {"enter with an empty input", "", true, false, true},
      {"left shift and enter", "two\nlines", true, true, false},
      {"another key", "typing", false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    chat().setInputText(QString::fromUtf8(row.input));
    EXPECT_EQ(chat().handleInputKey(row.enter, row.leftShift), row.consumed);
    // The handler leaves the text alone in each row; for shift and Enter it does not insert the
    // line break itself.
    EXPECT_EQ(chat().inputText(), QString::fromUtf8(row.input));
  }
  chat().setInputText(QStringLiteral("sent"));
  EXPECT_TRUE(chat().handleInputKey(true, false));
  // The input is emptied after the guard has let the message through, not when the key is handled,
  // hence the wait.
  ASSERT_TRUE(crv_test::run_until([&] { return chat().inputText().isEmpty(); }));
  // One check for all the keys so far: Enter on the empty input did not even get as far as the
  // guard.
  EXPECT_EQ(calls_of("wire_cm_check_click_time").size(), 1u);
  ASSERT_EQ(calls_of("wire_cm_send_chat").size(), 1u) << "none of the keys before sent anything";
  EXPECT_EQ(calls_of("wire_cm_send_chat")[0].args, json::array({1, "sent"}));

  // The client left while the guard waited: nothing goes out.
  chat().setInputText(QStringLiteral("late"));
  // The key is consumed at once, and the connection is removed while the guard's question to the
  // core is still open.
  EXPECT_TRUE(chat().handleInputKey(true, false));
  ASSERT_TRUE(corvalis_core::test::remove_incoming_connection(1, false));
  // The message "sent" accounted for the first of these calls, so the second belongs to "late".
  ASSERT_TRUE(crv_test::run_until([&] { return calls_of("wire_cm_get_click_time").size() == 2; }));
  // Another pass through the guard, with an empty action, serves as a fence: when it is done, the
  // pass started before it for "late" has had its answer as well. Without it the checks below
  // could run too early and pass for no reason.
  ASSERT_TRUE(run_task(server().checkClickTime(1, [] {})));
  EXPECT_EQ(calls_of("wire_cm_send_chat").size(), 1u);
  // The unsent text stays in the input, so the user does not lose it.
  EXPECT_EQ(chat().inputText(), QStringLiteral("late"));
}

// A session's chat and the connection manager's live in the same window. The notice leaves the
// session's status untouched, while the manager's goes from notStarted to incoming and back.
TEST_F(CmChat, AnIncomingCallShowsOnlyInTheConnectionManager) {
  ui::FFI session(ctx());
  session.chatModel().onVoiceCallIncoming();
  EXPECT_EQ(session.chatModel().voiceCallStatus.value(), ui::VoiceCallStatus::notStarted);
  ASSERT_TRUE(corvalis_core::test::inject_global_event("cm", R"({"name":"on_voice_call_incoming"})"));
  ASSERT_TRUE(crv_test::run_until([&] { return chat().voiceCallStatus.value() == ui::VoiceCallStatus::incoming; }));
  ASSERT_TRUE(corvalis_core::test::inject_global_event("cm", R"({"name":"on_voice_call_closed","reason":""})"));
  ASSERT_TRUE(crv_test::run_until([&] { return chat().voiceCallStatus.value() == ui::VoiceCallStatus::notStarted; }));
}

// A session window with two scripted sessions in tabs of its own.
class SessionChat : public ::testing::Test {
 protected:
  // The engine comes first, since ctx() is taken from it. Recording is cleared after init and
  // bind, which keeps the calls they make out of the counts.
  void SetUp() override {
    engine_ = std::make_unique<engine::Engine>(0, 0, engine::Engine::Entry{});
    ctx().currentDesktopType = ui::DesktopType::remote;
    ASSERT_TRUE(run_task(ui::platformFFI(ctx()).init(QStringLiteral("remote"))));
    ASSERT_TRUE(ui::bind(ctx()));
    corvalis_core::test::set_call_recording(true);
    corvalis_core::test::clear_recorded_calls();
    tabs_ = std::make_shared<ui::DesktopTabController>(ctx(), ui::DesktopTabType::remoteScreen);
    ui::registerDesktopTabController(ctx(), tabs_);
    for (const char* peer : {"scripted-front", "scripted-behind"}) {
      // unread() dereferences the state it finds for a peer, so the shared states have to exist
      // before a test asks for a count.
      ui::initSharedStates(ctx(), QString::fromLatin1(peer));
      tabs_->add(ui::TabInfo{.key = QString::fromLatin1(peer), .label = QString::fromLatin1(peer)});
      // Sessions are added in the order of their tabs, so the same index names the same peer in
      // both: 0 is the front one, 1 the one behind.
      sessions_.push_back(std::make_unique<ui::FFI>(ctx()));
      sessions_.back()->start(QString::fromLatin1(peer));
    }
    // Puts scripted-front in the foreground whatever tab the adding left selected.
    tabs_->jumpTo(0);
  }
  // Sessions and tabs were built on the engine's window context, so they are taken down before the
  // engine goes. The drain at the end runs what is still queued, so that it does not spill into
  // the next test.
  void TearDown() override {
    sessions_.clear();
    tabs_->disposePages();
    corvalis_core::test::close_all_sessions();
    engine_.reset();
    crv_test::drain_events(std::chrono::milliseconds(20));
  }
  ui::WindowContext& ctx() { return ui::window_context(*engine_); }
  // The core finds the session by its UUID written without braces. A failed ASSERT leaves this
  // helper but not the test that called it.
  void inject(const ui::FFI& ffi, const QJsonObject& event) {
    const auto sid = ffi.sessionId().toString(QUuid::WithoutBraces).toStdString();
    ASSERT_TRUE(corvalis_core::test::inject_session_event(sid, QJsonDocument(event).toJson().toStdString()));
  }
  int unread(const char* peer) { return ui::UnreadChatCountState::find(ctx(), QString::fromLatin1(peer))->value(); }

  std::unique_ptr<engine::Engine> engine_;
  std::shared_ptr<ui::DesktopTabController> tabs_;
  std::vector<std::unique_ptr<ui::FFI>> sessions_;
};

TEST_F(SessionChat, AMessageCountsAsUnreadOnlyForATabInTheBackground) {
  ui::FFI& front = *sessions_[0];
  ui::FFI& behind = *sessions_[1];
  inject(front, QJsonObject{{"name", "chat_client_mode"}, {"text", "to the front"}});
  inject(behind, QJsonObject{{"name", "chat_client_mode"}, {"text", "to the back"}});
  // Both messages are waited for before a count is read; otherwise the 0 of the front tab could
  // merely mean that its message had not come yet.
  ASSERT_TRUE(crv_test::run_until([&] { return behind.chatModel().conversation({"scripted-behind", -1}); }));
  ASSERT_TRUE(crv_test::run_until([&] { return front.chatModel().conversation({"scripted-front", -1}); }));
  EXPECT_EQ(unread("scripted-front"), 0);
  EXPECT_EQ(unread("scripted-behind"), 1);
  EXPECT_EQ(tabs_->selectedKey(), QStringLiteral("scripted-front")) << "no tab switch in a window in view";
  EXPECT_EQ(behind.chatModel().currentKey(), (ui::MessageKey{"scripted-behind", -1}));
}

// Unlike in the connection manager, no click guard stands before the send: the input is already
// empty when handleInputKey() returns. The peer's echo still comes later and has to be waited for.
TEST_F(SessionChat, TheSessionsPeerEchoesWhatIsSent) {
  ui::FFI& front = *sessions_[0];
  ui::ChatModel& chat = front.chatModel();
  chat.changeCurrentKey(ui::MessageKey{"scripted-front", ui::ChatModel::clientModeID});
  chat.setInputText(QStringLiteral("first\nsecond"));
  EXPECT_FALSE(chat.handleInputKey(true, true)) << "Shift+Enter stays in the input";
  EXPECT_TRUE(chat.handleInputKey(true, false));
  EXPECT_TRUE(chat.inputText().isEmpty());
  ASSERT_TRUE(crv_test::run_until([&] { return texts_of(chat.conversation({"scripted-front", -1})).size() == 2; }));
  // Newest first: index 0 is the echo and index 1 the user's own message. The line break inside
  // the text survives, as trimming touches the ends alone.
  const auto& messages = chat.conversation({"scripted-front", -1})->messages;
  EXPECT_EQ(messages[0].author.id, QStringLiteral("scripted-front"));
  EXPECT_EQ(messages[1].author, chat.me());
  EXPECT_EQ(messages[1].text, QStringLiteral("first\nsecond"));
  ASSERT_EQ(calls_of("wire_session_send_chat").size(), 1u);

  // A new remote-desktop start of the window empties the client side.
  chat.resetClientMode();
  // The conversation itself remains and has lost its messages, so the pointer can still be
  // followed. Elements reached through the reference above are gone by now.
  EXPECT_TRUE(chat.conversation({"scripted-front", -1})->messages.empty());
}

using SoundInput = CmFixture;

TEST_F(SoundInput, TheDevicesTheCurrentOneAndWhatIsStored) {
  struct Row {
    const char* what;
    std::vector<std::string> inputs;
    bool loopback;
    const char* stored;
    QStringList devices;
    const char* current;
  };
  // Loopback puts "System Sound" ahead of the inputs. With nothing stored it is also the current
  // device; without loopback the current one is empty. A stored name is reported even if the
  // device has vanished: "Old Mic" is current though the list holds just "System Sound" and "Mic
  // A".
  const Row rows[] = {
      {"loopback, nothing stored", {"Mic A", "Mic B"}, true, "", {"System Sound", "Mic A", "Mic B"}, "System Sound"},
      {"no loopback, nothing stored", {"Mic A"}, false, "", {"Mic A"}, ""},
      {"a vanished device", {"Mic A"}, true, "Old Mic", {"System Sound", "Mic A"}, "Old Mic"},
  };
  for (const auto& row : rows) {
    for (const bool voiceCall : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (voiceCall ? ", voice call" : ", incoming sessions"));
      corvalis_core::test::simulated_sound() = {row.inputs, row.loopback};
      // Each pass stores its own value first, so nothing is carried over from the row before.
      ASSERT_TRUE(run_task(ui::AudioInput::setDevice(ctx(), QString::fromLatin1(row.stored), true, voiceCall)));
      ui::AudioInput::DevicesInfo info;
      ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
        info = co_await ui::AudioInput::getDevicesInfo(ctx(), true, voiceCall);
      }()));
      EXPECT_EQ(info.devices, row.devices);
      EXPECT_EQ(info.current, QString::fromLatin1(row.current));
    }
  }
  // Choosing the system sound stores the default, the empty text.
  corvalis_core::test::simulated_sound() = {{"Mic A"}, true};
  ASSERT_TRUE(run_task(ui::AudioInput::setDevice(ctx(), QStringLiteral("Mic A"), false, false)));
  EXPECT_EQ(bridge().mainGetOptionSync(QStringLiteral("audio-input")).value_or(QString()), QStringLiteral("Mic A"));
  ASSERT_TRUE(run_task(ui::AudioInput::setDevice(ctx(), QStringLiteral("System Sound"), false, false)));
  // value_or gives the same empty text for an option that is absent and one stored empty; both
  // stand for the default.
  EXPECT_EQ(bridge().mainGetOptionSync(QStringLiteral("audio-input")).value_or(QString()), QString());
  // The voice call's sides keep their own device.
  ASSERT_TRUE(run_task(ui::AudioInput::setDevice(ctx(), QStringLiteral("Mic A"), false, true)));
  // Loopback is still on from above, so "System Sound" is a known choice here and is stored as the
  // empty text for the connection manager's side.
  ASSERT_TRUE(run_task(ui::AudioInput::setDevice(ctx(), QStringLiteral("System Sound"), true, true)));
  // The start values differ from the expected results, "unset" against empty and empty against
  // "Mic A", so a read that wrote nothing would show up.
  QString cmSide = QStringLiteral("unset");
  QString callerSide;
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
    cmSide = co_await ui::AudioInput::getAudioInput(ctx(), true, true);
    callerSide = co_await ui::AudioInput::getAudioInput(ctx(), false, true);
  }()));
  EXPECT_EQ(cmSide, QString());
  EXPECT_EQ(callerSide, QStringLiteral("Mic A"));
}

// The system sound alone counts as a device and gets its widget; with an empty list the builder is
// not called and content() stays null.
TEST_F(SoundInput, TheSelectorShowsNothingWithoutAnyInput) {
  struct Row {
    const char* what;
    std::vector<std::string> inputs;
    bool loopback;
    int built;
  };
  const Row rows[] = {{"no devices at all", {}, false, 0}, {"only the system sound", {}, true, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    corvalis_core::test::simulated_sound() = {row.inputs, row.loopback};
    int built = 0;
    QStringList offered;
    // The builder writes to built and offered, which are declared before the selector and so
    // outlive it.
    ui::AudioInput selector(
        ctx(),
        [&](const QStringList& devices, const QString&, ui::AudioInput::Setter) -> QWidget* {
          ++built;
          offered = devices;
          return new QWidget;
        },
        false, false);
    QSignalSpy done(&selector, &ui::AudioInput::built);
    // The signal also comes when there is nothing to build, so a count of 0 below is a final
    // result and not one read too early.
    ASSERT_TRUE(crv_test::run_until([&] { return done.count() == 1; }));
    EXPECT_EQ(built, row.built);
    EXPECT_EQ(selector.content() != nullptr, row.built == 1);
  }
}

}  // namespace
