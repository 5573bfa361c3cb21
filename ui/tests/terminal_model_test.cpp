// The terminal model and the per-window connections against the core's simulated peers: a
// real shell on a pseudo-terminal, and scripted peers where the test decides every event.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "base/shared_state.h"
#include "desktop/terminal/terminal_connection_manager.h"
#include "log_capture.h"
#include "models/terminal_model.h"
#include "session_test_support.h"

namespace {

using session_test::calls_of;
using session_test::sid;

using nlohmann::json;

// `fields` is taken by value, so the three keys set here replace entries of the same name without
// touching the caller's object. With no fields given, the event is an object holding just these
// three.
json response(int terminalId, const char* type, json fields = json::object()) {
  fields["name"] = "terminal_response";
  fields["terminal_id"] = terminalId;
  fields["type"] = type;
  return fields;
}

std::string base64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

// Each test works on models kept in models_ and on one entry in held_ per connection taken, so
// that TearDown can undo both. A test that builds a model on the stack disposes it itself.
class TerminalModelTest : public session_test::SessionFixture {
 protected:
  using SessionFixture::inject;
  // Declaring this overload would hide the base class's inject, hence the using line above.
  // ASSERT_TRUE returns from this helper only: after a refused event the test is marked failed but
  // runs on.
  void inject(const ui::FFI& ffi, const json& event) {
    ASSERT_TRUE(corvalis_core::test::inject_session_event(sid(ffi), event.dump()));
  }
  void TearDown() override {
    // The models are built on a reference to their connection, so they are disposed before it is
    // released. The drain lets events already queued run out before the base fixture goes away.
    for (auto& model : models_) model->dispose();
    models_.clear();
    for (const auto& peer : held_) ui::TerminalConnectionManager::releaseConnection(ctx(), peer);
    crv_test::drain_events(std::chrono::milliseconds(20));
    SessionFixture::TearDown();
  }

  // A terminal page's part: the peer's connection, a model registered with it and a view size.
  std::shared_ptr<ui::TerminalModel> terminal(const QString& peer, int id, bool sized = true) {
    // Every getConnection raises the peer's count by one, so the peer's name is noted each time. A
    // peer with two terminals stands in held_ twice and is released twice.
    auto ffi = ui::TerminalConnectionManager::getConnection(ctx(), {.peerId = peer});
    held_.push_back(peer);
    auto model = std::make_shared<ui::TerminalModel>(*ffi, id);
    ffi->registerTerminalModel(id, model);
    // The arguments are columns, rows and the cell's pixel width and height. Without a size the
    // view never becomes ready and output stays held in the model.
    if (sized) model->terminal().resize(100, 30, 8, 16);
    models_.push_back(model);
    return model;
  }
  // The line the shell printed `text` on (never the echoed command line that asked for it), or -1
  // when none came within 10 s.
  int output_line(const ui::TerminalModel& model, const QString& text) {
    // Keeps -1 when the wait runs out, which is why the result of run_until is not looked at. The
    // scan stops at the first match, so a smaller result means a line printed earlier.
    int found = -1;
    crv_test::run_until(
        [&] {
          const QStringList lines = model.terminal().bufferText();
          for (int i = 0; i < lines.size() && found < 0; ++i) {
            // The terminal also shows the command as typed. For "hello" the line with "echo hello"
            // contains the text too and is passed over, leaving the line the shell printed.
            if (lines[i].contains(text) && !lines[i].contains("echo") && !lines[i].contains("$((")) found = i;
          }
          return found >= 0;
        },
        std::chrono::seconds(10));
    return found;
  }
  bool screen_has_line(const ui::TerminalModel& model, const QString& text) { return output_line(model, text) >= 0; }
  std::vector<std::string> inputs_sent(const ui::FFI& ffi, int terminalId) {
    std::vector<std::string> out;
    // Filters the recorded calls by session and terminal, since several terminals may share one
    // session. The texts stay in the order they were sent.
    for (const auto& call : calls_of("wire_session_send_terminal_input")) {
      if (call.args[0] == sid(ffi) && call.args[1] == terminalId) out.push_back(call.args[2].get<std::string>());
    }
    return out;
  }

  std::vector<std::shared_ptr<ui::TerminalModel>> models_;
  std::vector<QString> held_;
};

// The sums make the answer differ from the typed text: 5+6 prints 11 and 10+12 prints 22, and
// neither number stands in its command.
TEST_F(TerminalModelTest, ARealShellRunsWhatIsTypedAndEarlyInputKeepsItsOrder) {
  auto model = terminal("shell-peer", 1);
  // Typed before the core said "opened": held, then sent in order.
  model->terminal().textInput("echo $((5+6))\r");
  model->terminal().textInput("echo $((10+12))\r");
  // No events have run since the model was made, so the "opened" response cannot have arrived and
  // both inputs above were typed too early.
  EXPECT_FALSE(model->isOpen());
  const int second = output_line(*model, "22");
  ASSERT_GE(second, 0);
  const int first = output_line(*model, "11");
  ASSERT_GE(first, 0);
  EXPECT_LT(first, second);
  model->terminal().textInput("echo hello\r");
  EXPECT_TRUE(screen_has_line(*model, "hello"));
  // The shell runs in the peer's sandbox folder, sized as the view.
  model->terminal().textInput("basename \"$PWD\"; stty size\r");
  EXPECT_TRUE(screen_has_line(*model, "shell-peer"));
  // stty prints rows before columns, so the view of 100 columns by 30 rows reads "30 100", and
  // after the resize to 90 by 20 it reads "20 90".
  EXPECT_TRUE(screen_has_line(*model, "30 100"));
  model->terminal().resize(90, 20, 8, 16);
  model->terminal().textInput("stty size\r");
  EXPECT_TRUE(screen_has_line(*model, "20 90"));
}

TEST_F(TerminalModelTest, AnExitingShellClosesTheTerminalWithItsCodeAndLaterInputWaits) {
  auto model = terminal("exit-peer", 1);
  bool closedHook = false;
  model->onClosedHook = [&] { closedHook = true; };
  // The shell must be running before it is told to exit, else "exit 3" would be held as early
  // input.
  ASSERT_TRUE(crv_test::run_until([&] { return model->isOpen(); }));
  model->terminal().textInput("exit 3\r");
  ASSERT_TRUE(crv_test::run_until([&] { return closedHook; }));
  EXPECT_FALSE(model->isOpen());
  // contains on a QStringList compares whole entries, so the message must fill a line by itself.
  EXPECT_TRUE(model->terminal().bufferText().contains("Terminal closed with exit code: 3"));
  EXPECT_TRUE(corvalis_core::test::peer_terminals("exit-peer").empty());
  // The capture has to exist before the input whose log line it is to see.
  ui_test::LogCapture log;
  model->terminal().textInput("echo later\r");
  EXPECT_TRUE(log.mentions("Terminal not opened yet, buffering input"));
  // The next open starts a new shell and sends the held input to it.
  ASSERT_TRUE(session_test::run_task(model->openTerminal()));
  EXPECT_TRUE(screen_has_line(*model, "later"));
}

TEST_F(TerminalModelTest, APersistentPeerKeepsItsShellsAndReplaysTheirOutput) {
  const QString peer = "keeper-peer";
  {
    auto first = terminal(peer, 1);
    auto second = terminal(peer, 2);
    ASSERT_TRUE(crv_test::run_until([&] { return first->isOpen() && second->isOpen(); }));
    // Looks the connection up without raising its count, so it is not noted in held_. The two
    // releases below are enough to let the peer go.
    auto ffi = ui::TerminalConnectionManager::getExistingConnection(ctx(), peer);
    ASSERT_TRUE(crv_test::await_task(bridge().sessionToggleOption(ffi->sessionId(), "terminal-persistent")));
    // Output made while no session is attached waits in the peer.
    first->terminal().textInput("sleep 0.3; echo while-away\r");
    // The command must have left for the peer before the session is dropped. Its sleep then puts
    // the echo after the detaching.
    ASSERT_TRUE(crv_test::run_until([&] { return !inputs_sent(*ffi, 1).empty(); }));
  }
  // Same order as in TearDown. std::exchange leaves held_ empty, so TearDown does not release
  // these two a second time. The block above has ended, so its own pointers to the models and the
  // connection are gone as well.
  for (auto& model : models_) model->dispose();
  models_.clear();
  for (const auto& p : std::exchange(held_, {})) ui::TerminalConnectionManager::releaseConnection(ctx(), p);
  ASSERT_TRUE(crv_test::run_until([&] { return !ui::TerminalConnectionManager::hasConnection(ctx(), peer); }));
  // Two terminals shared the session, so letting both go closes it once, while the peer still
  // lists shells 1 and 2.
  EXPECT_TRUE(crv_test::run_until([&] { return calls_of("wire_session_close").size() == 1; }));
  EXPECT_EQ(corvalis_core::test::peer_terminals(peer.toStdString()), (std::vector<int32_t>{1, 2}));
  // 600 ms outlasts the shell's sleep of 0.3 s, so the text is printed while nobody is attached.
  crv_test::drain_events(std::chrono::milliseconds(600));

  // The window asks itself to restore the other kept terminal.
  ctx().currentWindowId = 0;
  // The list is shared because the handler outlives this scope's locals in the messenger. It is
  // installed before the terminal opens, so that the request cannot come too soon.
  auto restores = std::make_shared<QStringList>();
  engine_->messenger().set_handler(engine::ChannelEnd::app, engine::MultiWindowPlugin::kChannel,
                                   [restores](const engine::MethodCall& call, engine::ReplyFn reply) {
                                     if (call.method == "restore_terminal_sessions") *restores << call.arguments.toString();
                                     reply(engine::MethodReply::success());
                                   });
  auto again = terminal(peer, 1);
  EXPECT_TRUE(screen_has_line(*again, "while-away"));
  ASSERT_TRUE(crv_test::run_until([&] { return !restores->isEmpty(); }));
  // The peer kept 1 and 2, and 1 has just been given a model, so only 2 is left to restore.
  EXPECT_EQ(restores->front(), R"({"peer_id":"keeper-peer","persistent_sessions":[2]})");
}

TEST_F(TerminalModelTest, OpenResponsesReadSuccessStrictly) {
  struct Row {
    const char* name;
    // nullopt leaves the field out of the response altogether, which is a different case from
    // false.
    std::optional<json> success;
    bool opens;
  };
  // Only the boolean true and the text "TRUE" open the terminal. The number 1 is refused although
  // many languages take it as true.
  const std::vector<Row> rows = {{"bool", true, true},
                                 {"TRUE as text", "TRUE", true},
                                 {"missing", std::nullopt, false},
                                 {"the number 1", 1, false},
                                 {"false", false, false}};
  auto& ffi = started("scripted-open");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // This model is not registered with the connection. The responses are handed to it directly,
    // so no event loop stands between the response and the checks.
    ui::TerminalModel model(ffi, 7);
    model.terminal().resize(80, 24, 8, 16);
    // The failure text is read from the buffer right after the response, so the view has to be
    // ready by then.
    ASSERT_TRUE(crv_test::run_until([&] { return model.viewReady(); }));
    json fields{{"message", "no shell"}};
    if (row.success) fields["success"] = *row.success;
    model.handleTerminalResponse(response(7, "opened", fields));
    EXPECT_EQ(model.isOpen(), row.opens);
    const bool failed = model.terminal().bufferText().contains("Failed to open terminal: no shell");
    EXPECT_EQ(failed, !row.opens);
    model.dispose();
  }
  // Another terminal's event is not this one's.
  ui::TerminalModel model(ffi, 2);
  model.handleTerminalResponse(response(4, "opened", {{"success", true}}));
  EXPECT_FALSE(model.isOpen());
}

TEST_F(TerminalModelTest, ReplayedOutputAnswersNoQueryButLaterOutputDoes) {
  auto& ffi = started("scripted-replay");
  auto model = std::make_shared<ui::TerminalModel>(ffi, 1);
  ffi.registerTerminalModel(1, model);
  models_.push_back(model);
  model->terminal().resize(80, 24, 8, 16);
  // The message is the only sign in this event that old output will follow. The success field is
  // the same as for a fresh terminal.
  inject(ffi, response(1, "opened",
                       {{"success", true}, {"message", "Reconnected to existing terminal with pending output"}}));
  ASSERT_TRUE(crv_test::run_until([&] { return model->isOpen() && model->viewReady(); }));
  // A cursor-position query: once in the replay, once in new output.
  inject(ffi, response(1, "data", {{"data", base64("old\x1b[6n")}}));
  // After "old" the cursor is at row 1, column 4. The line break and "new" take it to row 2,
  // column 4, so the one expected answer is ESC[2;4R. An answer to the replayed query would have
  // been ESC[1;4R and come first.
  inject(ffi, response(1, "data", {{"data", base64("\r\nnew\x1b[6n")}}));
  ASSERT_TRUE(crv_test::run_until([&] { return !inputs_sent(ffi, 1).empty(); }));
  EXPECT_EQ(inputs_sent(ffi, 1), (std::vector<std::string>{"\x1b[2;4R"}));
  EXPECT_EQ(model->terminal().lineText(0), "old");
}

TEST_F(TerminalModelTest, OutputWaitsForTheViewKeepingItsLast8192Characters) {
  auto& ffi = started("scripted-buffer");
  struct Row {
    const char* name;
    std::vector<int> chunks;
    int kept;
    int keptChunks;
  };
  // Past 8192 characters whole chunks go, oldest first: 5000 + 5000 is over, so only the newest
  // 5000 stay, and 4096 + 4097 = 8193 leaves 4097. A single chunk that is too long is cut instead,
  // 20000 to its last 8192. Exactly 8192 is still within the limit.
  const std::vector<Row> rows = {{"three of 5000", {5000, 5000, 5000}, 5000, 1},
                                 {"one of 20000", {20000}, 8192, 1},
                                 {"exactly the limit", {4096, 4096}, 8192, 2},
                                 {"one past the limit", {4096, 4097}, 4097, 1},
                                 {"one of exactly 8192", {8192}, 8192, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ui::TerminalModel model(ffi, 1);
    QString last;
    char mark = 'a';
    for (int length : row.chunks) {
      // Each chunk ends in its own letter, so that the kept text shows which chunks stayed.
      last = QString(length - 1, u'x') + QChar(mark++);
      model.handleTerminalResponse(response(1, "data", {{"data", base64(last.toUtf8())}}));
    }
    EXPECT_EQ(model.bufferedCharacters(), row.kept);
    EXPECT_EQ(model.bufferedChunks(), row.keptChunks);
    EXPECT_FALSE(model.viewReady());
    // The view's first size lets the held text through.
    model.terminal().resize(100, 100, 8, 16);
    ASSERT_TRUE(crv_test::run_until([&] { return model.viewReady(); }));
    EXPECT_EQ(model.bufferedCharacters(), 0);
    QString shown = model.terminal().bufferText().join(QString());
    EXPECT_EQ(shown.size(), row.kept);
    // The last chunk's letter must close the text, which shows that the end was kept and not the
    // beginning.
    EXPECT_TRUE(shown.endsWith(last.right(1)));
    model.dispose();
  }
}

TEST_F(TerminalModelTest, DataThatIsNotBase64IsWrittenAsItCame) {
  auto& ffi = started("scripted-plain");
  ui::TerminalModel model(ffi, 1);
  model.terminal().resize(80, 24, 8, 16);
  ASSERT_TRUE(crv_test::run_until([&] { return model.viewReady(); }));
  // Spaces and '-' are outside the standard base64 alphabet, so this text cannot be decoded and is
  // shown unchanged.
  model.handleTerminalResponse(response(1, "data", {{"data", "ls -la /tmp"}}));
  // Data may also come as an array of byte values: 13 and 10 break the line, 0xC3 0xA9 is é in
  // UTF-8, and 0xFF is never valid there and turns into U+FFFD.
  model.handleTerminalResponse(response(1, "data", {{"data", json::array({13, 10, 0xC3, 0xA9, 0xFF})}}));
  model.handleTerminalResponse(response(1, "error", {{"message", "peer lost"}}));
  const QStringList lines = model.terminal().bufferText();
  EXPECT_EQ(lines[0], "ls -la /tmp");
  EXPECT_EQ(lines[1], QStringLiteral("\u00e9\ufffd"));
  EXPECT_EQ(lines[2], "Terminal error: peer lost");
  model.dispose();
}

TEST_F(TerminalModelTest, ResizesWithoutASizeOrBeforeTheOpenAreNotSent) {
  auto& ffi = started("scripted-resize");
  auto model = std::make_shared<ui::TerminalModel>(ffi, 3);
  ffi.registerTerminalModel(3, model);
  models_.push_back(model);
  std::vector<std::vector<int>> hooks;
  model->onResizeHook = [&](int c, int r, int w, int h) { hooks.push_back({c, r, w, h}); };
  model->terminal().resize(70, 20, 8, 16);  // before "opened"
  inject(ffi, response(3, "opened", {{"success", true}}));
  ASSERT_TRUE(crv_test::run_until([&] { return model->isOpen(); }));
  // Zero columns is no size: neither the hook nor the peer hears of it.
  model->terminal().resize(0, 20, 8, 16);
  model->terminal().resize(90, 25, 9, 17);
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_resize_terminal").empty(); }));
  const auto calls = calls_of("wire_session_resize_terminal");
  // One call for three resizes: the first came before the open, the second had no columns. The
  // call carries rows before columns, the reverse of resize. The hook ran for the first as well,
  // since it does not depend on the open.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args[2], 25);
  EXPECT_EQ(calls[0].args[3], 90);
  EXPECT_EQ(hooks, (std::vector<std::vector<int>>{{70, 20, 8, 16}, {90, 25, 9, 17}}));
}

TEST_F(TerminalModelTest, OnlyTerminalsWithoutAModelAreRestored) {
  ctx().currentWindowId = 0;
  auto restores = std::make_shared<QStringList>();
  engine_->messenger().set_handler(engine::ChannelEnd::app, engine::MultiWindowPlugin::kChannel,
                                   [restores](const engine::MethodCall& call, engine::ReplyFn reply) {
                                     *restores << call.method + " " + call.arguments.toString();
                                     reply(engine::MethodReply::success());
                                   });
  auto& ffi = started("scripted-restore");
  auto model = std::make_shared<ui::TerminalModel>(ffi, 1);
  ffi.registerTerminalModel(1, model);
  models_.push_back(model);
  // From 3, 1, "x", 2.5 and 2, the 1 already has a model and "x" and 2.5 are not integers, which
  // leaves [3,2] in the order given.
  inject(ffi, response(1, "opened", {{"success", true}, {"persistent_sessions", json::array({3, 1, "x", 2.5, 2})}}));
  inject(ffi, response(1, "opened", {{"success", true}, {"persistent_sessions", json::array({1})}}));
  // The second response leaves nothing to restore and must stay silent. This third one proves it:
  // a request with an empty list would take the second place in `restores`.
  inject(ffi, response(1, "opened", {{"success", true}, {"persistent_sessions", json::array({4})}}));
  ASSERT_TRUE(crv_test::run_until([&] { return restores->size() == 2; }));
  EXPECT_EQ(*restores, (QStringList{R"(restore_terminal_sessions {"peer_id":"scripted-restore","persistent_sessions":[3,2]})",
                                    R"(restore_terminal_sessions {"peer_id":"scripted-restore","persistent_sessions":[4]})"}));
}

TEST_F(TerminalModelTest, PagesOfOnePeerShareOneSessionUntilTheLastLetsGo) {
  using M = ui::TerminalConnectionManager;
  auto first = M::getConnection(ctx(), {.peerId = "shared-peer"});
  auto second = M::getConnection(ctx(), {.peerId = "shared-peer"});
  auto other = M::getConnection(ctx(), {.peerId = "other-peer"});
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  EXPECT_EQ(M::getTerminalCount(ctx(), "shared-peer"), 2);
  EXPECT_EQ(ui::sharedStates(ctx()).find<ui::FFI>("terminal_shared-peer"), first);
  // Three connections were asked for but two sessions added, one for each peer.
  EXPECT_EQ(calls_of("wire_session_add_sync").size(), 2u);
  EXPECT_EQ(calls_of("wire_session_add_sync")[0].args[6], true) << "a terminal session";

  M::releaseConnection(ctx(), "shared-peer");
  EXPECT_TRUE(M::hasConnection(ctx(), "shared-peer"));
  EXPECT_EQ(M::getTerminalCount(ctx(), "shared-peer"), 1);
  M::releaseConnection(ctx(), "shared-peer");
  EXPECT_FALSE(M::hasConnection(ctx(), "shared-peer"));
  EXPECT_EQ(M::getExistingConnection(ctx(), "shared-peer"), nullptr);
  EXPECT_FALSE(ui::sharedStates(ctx()).isRegistered("terminal_shared-peer"));
  // `first` still points to the connection, so it can be asked after the manager has dropped it.
  EXPECT_TRUE(first->closed());
  ASSERT_TRUE(crv_test::run_until([&] { return calls_of("wire_session_close").size() == 1; }));
  EXPECT_TRUE(M::hasConnection(ctx(), "other-peer"));

  auto later = M::getConnection(ctx(), {.peerId = "shared-peer"});
  // `first` keeps the old object alive, so the new one cannot have got the same address and the
  // comparison is sound.
  EXPECT_NE(later, first);
  EXPECT_EQ(M::getTerminalCount(ctx(), "shared-peer"), 1);
  // These connections were not taken through terminal(), so TearDown does not know of them.
  M::releaseConnection(ctx(), "shared-peer");
  M::releaseConnection(ctx(), "other-peer");
}

}  // namespace
