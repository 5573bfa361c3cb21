// The dialogs of an open session against the core library in this process:
// the audit notes with their close confirmation, and the trackpad-speed and
// custom-image-quality settings, with what they send and what the core keeps.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QCheckBox>
#include <QLabel>
#include <QSlider>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app_test_support.h"
#include "log_capture.h"
#include "models/input_model.h"
#include "session_dialogs_support.h"
#include "shell/toast_layer.h"
#include "widgets/dialog/audit_note_dialogs.h"
#include "widgets/dialog/connection_dialogs.h"
#include "widgets/dialog/session_setting_dialogs.h"
#include "widgets/setting_widgets.h"

namespace {

using app_test::calls_of;
using std_dialogs_test::action_keys;
using std_dialogs_test::press;

// HOME is the temporary one std_dialogs_test.cpp sets up for this program.

using std_dialogs_test::has_label;

// An account server on loopback that records the audit notes it is given;
// with `hold` set it keeps every request waiting until it is released.
class AuditServer {
 public:
  // With `hold` true, requests are recorded at once but answered only after release(). The port is
  // bound here and not on the thread, so url() is right as soon as the constructor returns.
  explicit AuditServer(bool hold = false) : hold_(hold) {
    server_.Put("/api/audit", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      // Recorded before the wait, so a test can see that a request has arrived while it is still
      // unanswered.
      bodies_.push_back(req.body);
      authorizations_.push_back(req.get_header_value("Authorization"));
      // The wait gives up the mutex, so bodies() and release() can take it while a request is
      // held.
      released_.wait(lock, [this] { return !hold_; });
      res.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // The order matters: a handler still waiting in released_ would keep the listening thread from
  // finishing, and join() would hang. So requests are released first, then the server is stopped,
  // then the thread is joined.
  ~AuditServer() {
    release();
    server_.stop();
    thread_.join();
  }
  void release() {
    {
      // The flag changes under the mutex so that a handler between its check and its wait cannot
      // miss the wake-up. The notification comes after the block, when a woken handler can take
      // the mutex.
      std::lock_guard lock(mutex_);
      hold_ = false;
    }
    released_.notify_all();
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  // Returns a copy made under the lock, because a handler may append from a server thread while
  // the test reads.
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::vector<std::string> authorizations() {
    std::lock_guard lock(mutex_);
    return authorizations_;
  }

 private:
  // Guards hold_, bodies_ and authorizations_, which the test and the server's threads share.
  std::mutex mutex_;
  std::condition_variable released_;
  bool hold_;
  std::vector<std::string> bodies_;
  std::vector<std::string> authorizations_;
  httplib::Server server_;
  // Started in the constructor's body, when the members its handlers use have been constructed.
  std::thread thread_;
  int port_ = 0;
};

// Also serves the session settings tests through the alias SessionSettings, which use its
// toasts().
class AuditNotes : public session_dialogs_test::SessionDialogsFixture {
 protected:
  // The audit feature configured for the session: the account server, the
  // user's wish to be asked and the connection's GUID.
  void configure(ui::FFI& ffi, const QString& apiServer) {
    set_local_option(QStringLiteral("enable-ui-http-on-core"), QStringLiteral("N"));
    // Comes back in the request's Authorization header as "Bearer tok".
    set_local_option(QStringLiteral("access_token"), QStringLiteral("tok"));
    set_option(QStringLiteral("api-server"), apiServer);
    set_local_option(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y"));
    await(bridge().sessionSetAuditGuid(ffi.sessionId(), QStringLiteral("guid-1")));
  }
  // The texts of the toast labels that exist right now. Older ones may still be among them, so
  // callers compare the count before and after an action.
  QStringList toasts() {
    QStringList out;
    for (auto* t : ui::appShell(ctx())->toastLayer()->findChildren<QLabel*>(QStringLiteral("toast"))) out << t->text();
    return out;
  }
};

TEST_F(AuditNotes, EveryConditionMustHoldBeforeANoteIsAsked) {
  auto& ffi = started(QStringLiteral("scripted-audit"));
  // A missing session is answered with false, and so is a session whose audit feature is not
  // configured yet.
  EXPECT_FALSE(ui::allowAskForNoteAtEndOfConnection(nullptr, false));
  EXPECT_FALSE(ui::allowAskForNoteAtEndOfConnection(&ffi, false));
  configure(ffi, QStringLiteral("http://127.0.0.1:9"));
  EXPECT_TRUE(ui::allowAskForNoteAtEndOfConnection(&ffi, true));

  struct Row {
    const char* name;
    std::function<void()> change;
    std::function<void()> undo;
  };
  // Each row takes away one condition and puts it back. The closing check of the loop shows that
  // the undo worked, so a later row fails for its own reason and not for a leftover of the one
  // before.
  const Row rows[] = {
      {"asking switched off", [&] { set_local_option(QStringLiteral("allow-ask-for-note"), QString()); },
       [&] { set_local_option(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y")); }},
      {"no account server", [&] { set_option(QStringLiteral("api-server"), QString()); },
       [&] { set_option(QStringLiteral("api-server"), QStringLiteral("http://127.0.0.1:9")); }},
      {"no connection GUID", [&] { await(bridge().sessionSetAuditGuid(ffi.sessionId(), QString())); },
       [&] { await(bridge().sessionSetAuditGuid(ffi.sessionId(), QStringLiteral("guid-1"))); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.change();
    EXPECT_FALSE(ui::allowAskForNoteAtEndOfConnection(&ffi, false));
    row.undo();
    EXPECT_TRUE(ui::allowAskForNoteAtEndOfConnection(&ffi, false));
  }

  // A second view of the same connection: closing this one leaves it up.
  const QUuid other = started(QStringLiteral("scripted-audit")).sessionId();
  // The second argument decides whether other views of the connection count: with true, a second
  // open view means that closing this one ends nothing, so no note is due; with false the same
  // state still allows one.
  EXPECT_FALSE(ui::allowAskForNoteAtEndOfConnection(&ffi, true));
  EXPECT_TRUE(ui::allowAskForNoteAtEndOfConnection(&ffi, false));
  // Two steps close the second view: this destroys its UI side, and sessionClose ends it in the
  // core. Its id was copied beforehand because the session object is gone by then.
  sessions_.pop_back();
  await(bridge().sessionClose(other));
  EXPECT_TRUE(ui::allowAskForNoteAtEndOfConnection(&ffi, true));

  // Once the session has a note, none is asked for.
  await(ui::showAuditDialog(ffi));
  ASSERT_TRUE(press(newest_of(ffi), QStringLiteral("OK")));  // the empty note, as sent
  // The note is sent asynchronously, so the recorded call has to be waited for.
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_send_note").empty(); }));
  // An empty note was sent but does not count as having one, so a note is still due.
  EXPECT_TRUE(ui::allowAskForNoteAtEndOfConnection(&ffi, true));
  await(ui::showAuditDialog(ffi));
  in_newest_of<ui::NoteTextField>(ffi)->setPlainText(QStringLiteral("  fixed the printer \n"));
  ASSERT_TRUE(press(newest_of(ffi), QStringLiteral("OK")));
  // The recorded calls were not cleared: the empty note is the first and this one the second,
  // hence index 1 below.
  ASSERT_TRUE(crv_test::run_until([&] { return calls_of("wire_session_send_note").size() == 2; }));
  // The spaces and the line break arrive as typed; nothing trims the text on its way to the core.
  EXPECT_EQ(calls_of("wire_session_send_note")[1].args,
            (nlohmann::json::array({sid_of(ffi), "  fixed the printer \n"})));
  EXPECT_EQ(bridge().sessionGetLastAuditNote(ffi.sessionId()).value_or(QString()),
            QStringLiteral("  fixed the printer \n"));
  EXPECT_FALSE(ui::allowAskForNoteAtEndOfConnection(&ffi, true));
  // The next note dialog starts with it.
  await(ui::showAuditDialog(ffi));
  EXPECT_EQ(in_newest_of<ui::NoteTextField>(ffi)->toPlainText(), QStringLiteral("  fixed the printer \n"));
}

TEST_F(AuditNotes, ClosingAPageAsksToConfirmUnlessANoteIsDue) {
  auto& ffi = started(QStringLiteral("scripted-close"));
  // Not configured: the plain confirmation.
  await(ui::clientClose(ffi.sessionId(), ffi));
  EXPECT_TRUE(has_label(newest_of(ffi), QStringLiteral("Are you sure to close the connection?")));
  EXPECT_FALSE(in_newest_of<ui::NoteTextField>(ffi));
  // Takes the confirmation away, so that newest_of() below can only find the note dialog.
  sessionDialogs(ffi).dismissAll();

  // Configured: the note dialog; Cancel keeps the session and sends nothing.
  AuditServer server;
  configure(ffi, server.url());
  bool done = false;
  // Turns `done` true only once clientClose has run to its end. The lambda has to be a named local
  // that outlives its tasks, because a coroutine reaches the captured variables through the lambda
  // object.
  auto close = [&]() -> QCoro::Task<void> {
    co_await ui::clientClose(ffi.sessionId(), ffi);
    done = true;
  };
  // A QCoro task starts running when it is called, up to its first real wait, so the dialog can be
  // looked up right after this line.
  auto closing = close();
  auto* dialog = newest_of(ffi);
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(in_newest_of<ui::NoteTextField>(ffi));
  EXPECT_EQ(action_keys(dialog), (std::vector<std::string>{"Cancel", "OK"}));
  in_newest_of<ui::NoteTextField>(ffi)->setPlainText(QStringLiteral("not sent"));
  // Escape acts as Cancel: the task ends, no tab is asked to close, and the typed text goes
  // nowhere.
  key(dialog, Qt::Key_Escape);
  ASSERT_TRUE(crv_test::run_until([&] { return done; }));
  EXPECT_TRUE(closed_.empty());
  EXPECT_TRUE(server.bodies().empty());
  EXPECT_EQ(local_option(QStringLiteral("allow-ask-for-note")), QStringLiteral("Y"));

  // OK: the note reaches the account server, the wish not to be asked is kept, the tab closes.
  ui_test::LogCapture log;
  // The cancelled round left it true; without the reset the wait below would end at once.
  done = false;
  auto again = close();
  in_newest_of<ui::NoteTextField>(ffi)->setPlainText(QStringLiteral("done"));
  // Unticking alone stores nothing yet; the option is checked after OK, when it has been cleared.
  in_newest_of<QCheckBox>(ffi, QStringLiteral("askForNote"))->setChecked(false);
  ASSERT_TRUE(press(newest_of(ffi), QStringLiteral("OK")));
  ASSERT_TRUE(crv_test::run_until([&] { return done; }));
  // Exactly one request: the cancelled round added none.
  ASSERT_EQ(server.bodies().size(), 1u);
  // Compared as parsed JSON, so the order of the keys in the body does not matter.
  EXPECT_EQ(nlohmann::json::parse(server.bodies()[0]), (nlohmann::json{{"guid", "guid-1"}, {"note", "done"}}));
  EXPECT_EQ(server.authorizations()[0], "Bearer tok");
  EXPECT_TRUE(log.mentions(QStringLiteral("Successfully updated audit note for GUID: guid-1")));
  // Only the confirmed close reached the connection closer, and it named the tab by its peer id.
  EXPECT_EQ(closed_, std::vector<QString>{QStringLiteral("scripted-close")});
  EXPECT_EQ(local_option(QStringLiteral("allow-ask-for-note")), QString());
}

// The six seconds run on the test's clock, which moves only when advanced, while the network
// request runs in real time.
TEST_F(AuditNotes, ASlowAccountServerHoldsTheDialogForSixSecondsAtMost) {
  auto& ffi = started(QStringLiteral("scripted-slow"));
  AuditServer server(true);
  configure(ffi, server.url());
  ui_test::LogCapture log;
  std::optional<bool> cancelled;
  // `cancelled` stays empty as long as the dialog is open, so it tells both whether the dialog has
  // ended and how.
  auto show = [&]() -> QCoro::Task<void> { cancelled = co_await ui::showConnEndAuditDialogCloseCanceled(ffi); };
  auto shown = show();
  auto* dialog = newest_of(ffi);
  in_newest_of<ui::NoteTextField>(ffi)->setPlainText(QStringLiteral("slow"));
  ASSERT_TRUE(press(dialog, QStringLiteral("OK")));
  // The server keeps this request unanswered, so from here on the dialog is known to be saving.
  ASSERT_TRUE(crv_test::run_until([&] { return server.bodies().size() == 1; }));
  // Saving: the progress shows, OK and Cancel are off, Escape does nothing.
  EXPECT_FALSE(std_dialogs_test::action(dialog, QStringLiteral("OK"))->isEnabled());
  EXPECT_FALSE(std_dialogs_test::action(dialog, QStringLiteral("Cancel"))->isEnabled());
  key(dialog, Qt::Key_Escape);
  // 5900 ms is just short of the limit; the further 200 ms below make 6100 and pass it.
  clock_->advance(std::chrono::milliseconds(5900));
  // Gives a timer that fired too early, or the Escape above, the chance to show its effect before
  // the check.
  crv_test::drain_events(std::chrono::milliseconds(20));
  EXPECT_FALSE(cancelled.has_value());
  clock_->advance(std::chrono::milliseconds(200));
  ASSERT_TRUE(crv_test::run_until([&] { return cancelled.has_value(); }));
  // Running out of time is not a cancel: the caller is told to go on closing although the answer
  // is outstanding.
  EXPECT_FALSE(*cancelled);
  EXPECT_TRUE(log.mentions(QStringLiteral("updateAuditNoteByGuid timeout after 6s")));
  // The request still ends well once the server answers; the dialog is long gone.
  server.release();
  ASSERT_TRUE(crv_test::run_until(
      [&] { return log.mentions(QStringLiteral("Successfully updated audit note for GUID: guid-1")); }));
}

TEST_F(AuditNotes, RelayHintOffersRetryAndRelayAndReconnects) {
  auto& ffi = started(QStringLiteral("scripted-relay"));
  AuditServer server;
  configure(ffi, server.url());
  ui::ConnEndAuditOptions options;
  options.type = QStringLiteral("relay-hint2");
  options.title = QStringLiteral("Connection Error");
  options.text = QStringLiteral("Failed to connect via rendezvous server");
  std::optional<bool> cancelled;
  auto show = [&]() -> QCoro::Task<void> {
    cancelled = co_await ui::showConnEndAuditDialogCloseCanceled(ffi, options);
  };
  auto shown = show();
  // This message type adds the two ways to reconnect and has no Cancel.
  EXPECT_EQ(action_keys(newest_of(ffi)), (std::vector<std::string>{"Retry", "Connect via relay", "OK"}));
  in_newest_of<ui::NoteTextField>(ffi)->setPlainText(QStringLiteral("relay"));
  ASSERT_TRUE(press(newest_of(ffi), QStringLiteral("Connect via relay")));
  ASSERT_TRUE(crv_test::run_until([&] { return cancelled.has_value(); }));
  // Choosing to reconnect reports the close as cancelled, since the session goes on. The typed
  // note has still been sent, as the next check shows.
  EXPECT_TRUE(*cancelled);
  EXPECT_EQ(server.bodies().size(), 1u);
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_reconnect").empty(); }));
  // The recorded arguments are the session id and true, the latter for a reconnect by relay.
  EXPECT_EQ(calls_of("wire_session_reconnect")[0].args, (nlohmann::json::array({sid_of(ffi), true})));
  // After the reconnect call, the newest dialog is the one with the loading box.
  EXPECT_TRUE(newest_of(ffi)->findChild<QWidget*>(QStringLiteral("loadingBox")));

  // A plain message: OK only, and no dialog at all once the user asked not to be asked.
  // The reconnect began a new connection, which has an audit record of its own.
  await(bridge().sessionSetAuditGuid(ffi.sessionId(), QStringLiteral("guid-2")));
  // show() holds `options` by reference, so the changed type reaches the next dialog without a new
  // lambda.
  options.type = QStringLiteral("error");
  // Emptied again, or the wait below would be met by the result of the relay round.
  cancelled.reset();
  auto plain = show();
  EXPECT_EQ(action_keys(newest_of(ffi)), std::vector<std::string>{"OK"});
  // Dismissing the dialog from outside also ends the waiting task, with false: nobody chose to
  // keep the session.
  sessionDialogs(ffi).dismissAll();
  ASSERT_TRUE(crv_test::run_until([&] { return cancelled.has_value(); }));
  EXPECT_FALSE(*cancelled);
  set_local_option(QStringLiteral("allow-ask-for-note"), QString());
  // With the wish withdrawn the task ends by itself with false, so it can be awaited directly; no
  // dialog has to be answered.
  EXPECT_FALSE(await(ui::showConnEndAuditDialogCloseCanceled(ffi, options)));
}

// --- session settings ------------------------------------------------------------------------------

using SessionSettings = AuditNotes;

TEST_F(SessionSettings, TrackpadSpeedTakesWholeNumbersFrom10To1000) {
  auto& ffi = started(QStringLiteral("scripted-trackpad"));
  // The speed is read from the core after the start, so the request has to be seen before the
  // starting value of 100 is checked.
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_get_trackpad_speed").empty(); }));
  EXPECT_EQ(ffi.inputModel().trackpadSpeed, 100);
  struct Row {
    const char* typed;
    std::optional<int> stored;  // none: refused with the toast, the dialog stays
  };
  // The limits are tested from both sides: 9 and 10, 1000 and 1001. A fraction and a word are
  // refused like a number out of range.
  const Row rows[] = {{"9", std::nullopt}, {"1001", std::nullopt}, {"12.5", std::nullopt}, {"fast", std::nullopt},
                      {"10", 10},         {"1000", 1000}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    // Cleared per row, so that the counts below cover this row alone.
    corvalis_core::test::clear_recorded_calls();
    ui::trackpadSpeedDialog(ffi.sessionId(), ffi);
    auto* widget = in_newest_of<ui::TrackpadSpeedWidget>(ffi);
    ASSERT_TRUE(widget);
    widget->field().setText(QString::fromLatin1(row.typed));
    // Setting the text from code emits only textChanged, so the signal for typing is emitted by
    // hand.
    emit widget->field().textEdited(widget->field().text());
    // Toasts of earlier refused rows may still be up, because the clock is not advanced in this
    // loop.
    const auto toastsBefore = toasts().size();
    key(&widget->field(), Qt::Key_Return);
    if (!row.stored) {
      EXPECT_EQ(toasts().size(), toastsBefore + 1);
      EXPECT_EQ(toasts().back(), QStringLiteral("Invalid format: 10-1000"));
      EXPECT_EQ(sessionDialogs(ffi).tags().size(), 1u);
      EXPECT_TRUE(calls_of("wire_session_set_trackpad_speed").empty());
      // A refusal leaves the dialog open, so it is closed here; the next row would otherwise start
      // with two.
      key(newest_of(ffi), Qt::Key_Escape);
      EXPECT_TRUE(sessionDialogs(ffi).tags().empty());
      continue;
    }
    ASSERT_TRUE(crv_test::run_until([&] { return sessionDialogs(ffi).tags().empty(); }));
    ASSERT_EQ(calls_of("wire_session_set_trackpad_speed").size(), 1u);
    EXPECT_EQ(calls_of("wire_session_set_trackpad_speed")[0].args, (nlohmann::json::array({sid_of(ffi), *row.stored})));
    EXPECT_EQ(ffi.inputModel().trackpadSpeed, *row.stored);
    // The inner value is the percentage as a factor: 10 gives 0.1 and 1000 gives 10.
    EXPECT_DOUBLE_EQ(ffi.inputModel().trackpadSpeedInner, *row.stored / 100.0);
  }

  // Unchanged: the dialog closes without writing anything.
  corvalis_core::test::clear_recorded_calls();
  // The field starts with the 1000 that the last row stored.
  ui::trackpadSpeedDialog(ffi.sessionId(), ffi);
  EXPECT_EQ(in_newest_of<ui::TrackpadSpeedWidget>(ffi)->field().text(), QStringLiteral("1000"));
  ASSERT_TRUE(press(newest_of(ffi), QStringLiteral("OK")));
  ASSERT_TRUE(crv_test::run_until([&] { return sessionDialogs(ffi).tags().empty(); }));
  EXPECT_TRUE(calls_of("wire_session_set_trackpad_speed").empty());

  // The slider writes the field; the next session with the peer starts from the stored speed.
  ui::trackpadSpeedDialog(ffi.sessionId(), ffi);
  auto* widget = in_newest_of<ui::TrackpadSpeedWidget>(ffi);
  // One slider step is 10 in the field, so 25 becomes 250.
  widget->slider().setValue(25);
  EXPECT_EQ(widget->field().text(), QStringLiteral("250"));
  ASSERT_TRUE(press(newest_of(ffi), QStringLiteral("OK")));
  ASSERT_TRUE(crv_test::run_until([&] { return sessionDialogs(ffi).tags().empty(); }));
  // The same peer id on purpose: the speed is kept for the peer, so a new session reads 250 where
  // a fresh one had 100.
  auto& next = started(QStringLiteral("scripted-trackpad"));
  ASSERT_TRUE(crv_test::run_until([&] { return next.inputModel().trackpadSpeed == 250; }));
}

// Adds to the settings fixture a running dialog and access to the values it reports to the core.
class CustomQuality : public SessionSettings {
 protected:
  // Opens the dialog and returns its widget.
  ui::CustomImageQualityWidget* open(ui::FFI& ffi) {
    // The task is kept in the fixture because it runs on while the test works with the dialog. The
    // widget appears only after a while, hence the wait; if it does not come, the result is null
    // and callers have to check it.
    dialog_ = ui::customImageQualityDialog(ffi.sessionId(), ffi.id(), ffi);
    EXPECT_TRUE(crv_test::run_until([&] { return in_newest_of<ui::CustomImageQualityWidget>(ffi) != nullptr; }));
    return in_newest_of<ui::CustomImageQualityWidget>(ffi);
  }
  // The values sent through one core function, in order of the calls. args[0] is the session id,
  // so the value is args[1].
  std::vector<nlohmann::json> sent(const std::string& symbol) {
    std::vector<nlohmann::json> out;
    for (const auto& call : calls_of(symbol)) out.push_back(call.args[1]);
    return out;
  }
  void SetUp() override {
    SessionSettings::SetUp();
    // A server of one's own: the public server's limits do not apply.
    set_option(QStringLiteral("custom-rendezvous-server"), QStringLiteral("rs.example"));
  }
  // The task of the dialog opened last; another open() replaces it.
  std::optional<QCoro::Task<void>> dialog_;
};

TEST_F(CustomQuality, StartingValuesFollowThePeerAndTheStoredOnes) {
  struct Row {
    const char* name;
    const char* version;
    int storedQuality;
    const char* storedFps;
    int quality;
    std::optional<int> fps;  // none: no frame-rate slider
    bool more;
  };
  // A stored quality of 150 is kept for a peer at 1.3.0 but falls back to 50 at 1.2.1, where more
  // than 100 is not offered; 80 fits either way and stays, and 5 is too low and becomes 50. A
  // stored frame rate of 0 or 200 falls back to 30, while 60 is kept.
  const Row rows[] = {
      {"above 100 offered", "1.3.0", 150, "0", 150, 30, true},
      {"above 100 not offered", "1.2.1", 150, "60", 50, 60, false},
      {"old peer: no frame rate", "1.1.9", 80, "60", 80, std::nullopt, false},
      {"too low", "1.3.0", 5, "200", 50, 30, false},
  };
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A peer id of its own per row, since the options stored below belong to the peer and would
    // otherwise carry over.
    auto& ffi = started(QStringLiteral("scripted-quality-%1").arg(++index), QLatin1String(row.version));
    // What an earlier session of the peer left.
    await(bridge().sessionPeerOption(ffi.sessionId(), QStringLiteral("custom_image_quality"),
                                     QString::number(row.storedQuality)));
    await(bridge().sessionPeerOption(ffi.sessionId(), QStringLiteral("custom-fps"), QLatin1String(row.storedFps)));
    // Whatever was sent while preparing the row is dropped, so the counts below belong to the
    // dialog.
    corvalis_core::test::clear_recorded_calls();
    auto* widget = open(ffi);
    ASSERT_TRUE(widget);
    EXPECT_EQ(widget->quality(), row.quality);
    // Without frame-rate support there is no slider at all, so the pointer is null and fps() is
    // not asked for below.
    EXPECT_EQ(widget->fpsSlider() != nullptr, row.fps.has_value());
    if (row.fps) EXPECT_EQ(widget->fps(), *row.fps);
    // The box itself can be missing, so an expected false covers both no box and an unticked one.
    EXPECT_EQ(widget->moreBox() && widget->moreBox()->isChecked(), row.more);
    // Close without moving anything: the starting values reach the core.
    ASSERT_TRUE(press(newest_of(ffi), QStringLiteral("Close")));
    // Only the quality is waited for here, because a peer without a frame rate gets no second
    // call.
    ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_set_custom_image_quality").empty(); }));
    EXPECT_TRUE(sessionDialogs(ffi).tags().empty());
    EXPECT_EQ(sent("wire_session_set_custom_image_quality"), std::vector<nlohmann::json>{row.quality});
    if (row.fps) {
      ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_set_custom_fps").empty(); }));
      EXPECT_EQ(sent("wire_session_set_custom_fps"), std::vector<nlohmann::json>{*row.fps});
    } else {
      EXPECT_TRUE(calls_of("wire_session_set_custom_fps").empty());
    }
    // Ends this row's session before the next one starts; `ffi` and `widget` must not be used
    // after this.
    sessions_.clear();
  }
}

TEST_F(CustomQuality, TheFirstReportSendsBothAndLaterOnesOnlyTheChange) {
  auto& ffi = started(QStringLiteral("scripted-moves"));
  auto* widget = open(ffi);
  ASSERT_TRUE(widget);
  widget->qualitySlider().setValue(14);  // 70 in steps of 5
  // A report waits for about a second of quiet: nothing is sent after 900 ms, and the next 200 ms
  // bring it to 1100.
  clock_->advance(std::chrono::milliseconds(900));
  EXPECT_TRUE(calls_of("wire_session_set_custom_image_quality").empty());
  clock_->advance(std::chrono::milliseconds(200));
  // The frame rate was not touched, yet the first report carries it too, at its starting value of
  // 30.
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_set_custom_fps").empty(); }));
  EXPECT_EQ(sent("wire_session_set_custom_image_quality"), std::vector<nlohmann::json>{70});
  EXPECT_EQ(sent("wire_session_set_custom_fps"), std::vector<nlohmann::json>{30});

  // The slider counts in steps of 5, so 12 stands for 60.
  widget->fpsSlider()->setValue(12);  // 60
  clock_->advance(std::chrono::milliseconds(1100));
  ASSERT_TRUE(crv_test::run_until([&] { return calls_of("wire_session_set_custom_fps").size() == 2; }));
  // The list still holds the 30 of the first report, while the number of quality calls stays at
  // one: this time only the moved value went out.
  EXPECT_EQ(sent("wire_session_set_custom_fps"), (std::vector<nlohmann::json>{30, 60}));
  EXPECT_EQ(sent("wire_session_set_custom_image_quality").size(), 1u);

  // Escape closes without sending; the core kept the last values for the peer.
  key(newest_of(ffi), Qt::Key_Escape);
  EXPECT_TRUE(sessionDialogs(ffi).tags().empty());
  auto stored = await(bridge().sessionGetCustomImageQuality(ffi.sessionId()));
  // Two levels of optional: the outer one says whether the call gave a result, the inner one
  // whether a quality is stored.
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  // The core hands the quality back as a list, here with the single value 70.
  EXPECT_EQ(**stored, std::vector<int32_t>{70});
  EXPECT_EQ(await(bridge().sessionGetOption(ffi.sessionId(), QStringLiteral("custom-fps"))).value_or(std::nullopt),
            std::optional<QString>(QStringLiteral("60")));
}

}  // namespace
