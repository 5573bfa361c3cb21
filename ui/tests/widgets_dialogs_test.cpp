// The overlay dialog manager, the standard alert's keys, the session message
// box and the toasts, in a shown offscreen window on a manual clock.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QUrl>

#include <string>
#include <vector>

#include "app_test_support.h"
#include "models/global_ffi.h"
#include "shell/toast_layer.h"
#include "std_dialogs_support.h"
#include "widgets/msg_box.h"
#include "widgets/password_strength.h"
#include "widgets_dialogs_support.h"

namespace {

using dialogs_test::DialogsFixture;

// Drives dialogs the way the app and its user would: a test shows one through the fixture's
// manager or ui::msgBox, finds it again by its tag, then sends keys or clicks and checks the
// remaining tags, the callbacks and the awaited results. Countdowns and toast lifetimes follow the
// manual clock, so their limits are checked to the millisecond. Deletions and focus changes need
// turns of the real event loop instead, which gone() and run_until supply. The suites are aliases
// of one fixture, so they differ in name and subject but not in setup.
APP_TEST_TEMP_HOME();

// Takes the URLs the launcher hands to the system.
class UrlSink : public QObject {
  Q_OBJECT
 public:
  // Qt keeps one handler per scheme, so both have to be registered. The slot is given by name and
  // looked up at run time, which is why the class needs Q_OBJECT and the moc include at the end of
  // the file.
  UrlSink() {
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
  }
  // The handler table belongs to the whole process, so both schemes are given back here and a
  // later test does not start with this receiver in place.
  ~UrlSink() override {
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  }
  // Kept in order of arrival, so a test can compare the whole list at once.
  QStringList opened;
 public slots:
  // The name and the QUrl parameter must stay as they are: renaming the slot still compiles but
  // breaks the lookup by name.
  void open(const QUrl& url) { opened << url.toString(); }
};

// What a dismissed dialog's awaited result is: finished, with nothing.
const std::optional<std::optional<int>> kDismissed{std::optional<int>()};

// Whether `w` is deleted once the deletions it asked for have run.
template <class W>
bool gone(const QPointer<W>& w) {
  return crv_test::run_until([&] {
    // Qt holds deferred deletions back from an ordinary pass over the events when they were asked
    // for at the same loop level, so they are flushed by hand on each poll.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return w.isNull();
  });
}

// An alert without buttons or key callbacks, for tests where the manager's bookkeeping is all that
// matters.
QWidget* plain_dialog() { return ui::CustomAlertDialog::make(new QLabel(QStringLiteral("body"))); }

using std_dialogs_test::action_keys;

// Looks a button up by its key and not by its text, because a countdown changes the text: the key
// "OK" still finds a button that reads "OK (5s)". A null dialog gives null, so the result of
// only_alert() can be passed straight in.
ui::DialogButton* action(ui::CustomAlertDialog* dialog, const QString& key) {
  if (!dialog) return nullptr;
  for (QWidget* w : dialog->actions()) {
    auto* b = qobject_cast<ui::DialogButton*>(w);
    if (b && b->key() == key) return b;
  }
  return nullptr;
}

using Manager = DialogsFixture;

// Shows that the first completion wins, whichever way the later ones arrive.
TEST_F(Manager, CloseCompletesTheResultOnceAndRemovesTheDialog) {
  ui::OverlayDialogManager::Close<int> close;
  auto task = manager_->show<int>([&](auto, auto c, QWidget*) {
    // The close function is copied out of the builder so that the test can finish the dialog from
    // outside, as a button's handler would.
    close = c;
    return plain_dialog();
  });
  // Untagged dialogs are numbered from "0". The registration is there as soon as show returns,
  // before the task is awaited.
  ASSERT_TRUE(manager_->existing(QStringLiteral("0")));
  QPointer<ui::DialogBarrier> barrier = manager_->entry(QStringLiteral("0"));
  ASSERT_TRUE(barrier);
  // With no overlay set on the manager, the barrier is a child of the window's shell.
  EXPECT_EQ(barrier->parentWidget(), ui::appShell(ctx()));
  close(7);
  // The result is already 7 here. Neither the 8 nor the dismissal below, which would otherwise
  // complete it with nothing, may replace it.
  close(8);
  manager_->dismissByTag(QStringLiteral("0"));
  const auto result = crv_test::await_task(std::move(task));
  // The outer optional tells whether the task finished at all, the inner one holds what the dialog
  // returned.
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::optional<int>(7));
  EXPECT_FALSE(manager_->existing(QStringLiteral("0")));
  EXPECT_TRUE(gone(barrier));
}

TEST_F(Manager, DismissCompletesWithNothingAndTagsAreNeverReused) {
  auto first = manager_->show<int>([](auto, auto, QWidget*) { return plain_dialog(); });
  auto second = manager_->show<int>([](auto, auto, QWidget*) { return plain_dialog(); });
  EXPECT_EQ(manager_->tags(), (std::vector<QString>{QStringLiteral("0"), QStringLiteral("1")}));
  // Dismissing a tag nobody registered is a no-op and leaves both dialogs up.
  manager_->dismissByTag(QStringLiteral("unknown"));
  EXPECT_EQ(manager_->tags().size(), 2u);
  manager_->dismissAll();
  EXPECT_TRUE(manager_->tags().empty());
  EXPECT_EQ(crv_test::await_task(std::move(first)), kDismissed);
  EXPECT_EQ(crv_test::await_task(std::move(second)), kDismissed);
  auto third = manager_->show<int>([](auto, auto, QWidget*) { return plain_dialog(); });
  // The counter goes on after "0" and "1" are gone, so a stale tag held by earlier code cannot hit
  // a newer dialog.
  EXPECT_TRUE(manager_->existing(QStringLiteral("2")));
}

// Two dialogs share the tag "t" in turn. The close function of the first outlives its registration
// and must not touch that of the second.
TEST_F(Manager, ATagShownAgainReplacesTheRegistrationAndTheOldCloseLeavesIt) {
  ui::OverlayDialogManager::Close<int> old_close;
  auto old = manager_->show<int>(
      [&](auto, auto c, QWidget*) {
        old_close = c;
        return plain_dialog();
      },
      ui::DialogShowOptions::tagged(QStringLiteral("t")));
  auto fresh = manager_->show<int>([](auto, auto, QWidget*) { return plain_dialog(); },
                                   ui::DialogShowOptions::tagged(QStringLiteral("t")));
  EXPECT_TRUE(manager_->existing(QStringLiteral("t")));
  // Were closing to remove whatever is registered under "t", the fresh dialog would lose its entry
  // here.
  old_close(1);
  EXPECT_TRUE(manager_->existing(QStringLiteral("t")));
  manager_->dismissByTag(QStringLiteral("t"));
  EXPECT_FALSE(manager_->existing(QStringLiteral("t")));
  EXPECT_EQ(crv_test::await_task(std::move(fresh)), kDismissed);
}

// Dismissing by tag takes one box away, while cancelling a box clears the whole manager.
TEST_F(Manager, TwoLoadingBoxesHaveTheirOwnTagsAndCancelDismissesAll) {
  int cancelled = 0;
  const QString a = manager_->showLoading(QStringLiteral("Connecting..."), [&] { ++cancelled; });
  const QString b = manager_->showLoading(QStringLiteral("Waiting"));
  EXPECT_NE(a, b);
  manager_->dismissByTag(a);
  EXPECT_FALSE(manager_->existing(a));
  ASSERT_TRUE(manager_->existing(b));
  const QString c = manager_->showLoading(QStringLiteral("Again"), [&] { ++cancelled; });
  // Escape goes to the third box, yet the second one, still open, disappears with it.
  DialogsFixture::key(alert(c), Qt::Key_Escape);
  EXPECT_TRUE(manager_->tags().empty());
  // The one call comes from the third box. Had dismissing the first by its tag run its cancel
  // callback as well, the count would be 2.
  EXPECT_EQ(cancelled, 1);
}

TEST_F(Manager, WithoutAnOverlayTheResultFailsAndNothingIsShown) {
  // An engine on which no app was run, so its window context has no shell for a dialog to fall
  // back on.
  engine::Engine bare(9, 0, {});
  ui::OverlayDialogManager lonely(ui::window_context(bare));
  QString error;
  // The failure surfaces at the co_await, so it has to be caught inside a coroutine. A coroutine
  // lambda reads its captures through the closure, which therefore has to stay alive until the
  // task is done.
  auto probe = [&]() -> QCoro::Task<bool> {
    try {
      co_await lonely.show<int>([](auto, auto, QWidget*) { return plain_dialog(); });
    } catch (const ui::DialogError& e) {
      error = QString::fromUtf8(e.what());
    }
    co_return true;
  };
  // True comes back whether or not show threw; the error text below is what proves the failure.
  EXPECT_TRUE(crv_test::await_task(probe()));
  EXPECT_EQ(error, QStringLiteral(
                       "[OverlayDialogManager] Failed to show dialog, _overlayState is null, call [setOverlayState] first"));
  EXPECT_TRUE(lonely.tags().empty());
}

// Once an overlay state is set, its attached widget replaces the shell as the parent of new
// barriers.
TEST_F(Manager, AnAttachedOverlayTakesTheDialogs) {
  auto* page = new QWidget(ui::appShell(ctx()));
  ui::OverlayKeyState state(ctx());
  state.attach(page);
  manager_->setOverlayState(state);
  auto shown = manager_->show<int>([](auto, auto, QWidget* overlay) {
    // The builder's third argument is the overlay, already known while the dialog is being built.
    EXPECT_TRUE(overlay);
    return plain_dialog();
  });
  EXPECT_EQ(manager_->entry(QStringLiteral("0"))->parentWidget(), page);
}

TEST_F(Manager, TheWindowsGlobalAggregateOwnsAManager) {
  // The aggregate is set up asynchronously, so this is awaited before globalFFI is asked for it.
  await(ui::initGlobalFFI(ctx()));
  auto ffi = ui::globalFFI(ctx());
  ASSERT_TRUE(ffi);
  const QString tag = sessionDialogs(*ffi).showLoading(QStringLiteral("Loading"));
  EXPECT_TRUE(sessionDialogs(*ffi).existing(tag));
  // This box belongs to the aggregate's own manager, which resetting manager_ in TearDown does not
  // clear, so it is dismissed here.
  sessionDialogs(*ffi).dismissAll();
}

using Alert = DialogsFixture;

// Tab means the user is walking the buttons, so Enter must no longer submit the dialog as a whole;
// a rebuild lifts that again.
TEST_F(Alert, TabTurnsOffEnterUntilTheNextBuild) {
  int submitted = 0;
  int cancelled = 0;
  ui::OverlayDialogManager::SetState set_state;
  auto shown = manager_->show<int>([&](auto s, auto, QWidget*) -> QWidget* {
    // Kept so that the test can force a rebuild later, from outside the builder.
    set_state = s;
    return ui::CustomAlertDialog::make(new QLabel(QStringLiteral("x")),
                                       {dialogButton(ctx(), QStringLiteral("A"), [] {}),
                                        dialogButton(ctx(), QStringLiteral("B"), [] {})},
                                       [&] { ++submitted; }, [&] { ++cancelled; });
  });
  auto* dialog = alert(QStringLiteral("0"));
  ASSERT_TRUE(dialog);
  key(dialog, Qt::Key_Return);
  key(dialog, Qt::Key_Enter);
  // Return and the keypad's Enter are different Qt keys, and both submit.
  EXPECT_EQ(submitted, 2);
  key(dialog, Qt::Key_Tab);
  EXPECT_TRUE(dialog->tabMarked());
  key(dialog, Qt::Key_Return);
  EXPECT_EQ(submitted, 2);
  // The Tab mark holds back Enter but not Escape. The callback merely counts, so the dialog stays
  // open for the steps below.
  key(dialog, Qt::Key_Escape);
  EXPECT_EQ(cancelled, 1);
  // An empty change is enough to trigger the rebuild. The test goes on with the same dialog
  // pointer, so the rebuild has to keep that alert object.
  set_state({});
  EXPECT_FALSE(dialog->tabMarked());
  key(dialog, Qt::Key_Return);
  EXPECT_EQ(submitted, 3);
}

// The window's focus around a loading box: one dismissed before its first
// turn leaves the focus where it was, one that took it gives it back.
TEST_F(Alert, TheFocusComesBackWhenTheAlertGoesAndStaysWhenItGoesAtOnce) {
  auto* field = new QLineEdit(ui::appShell(ctx()));
  field->show();
  field->setFocus(Qt::OtherFocusReason);
  QWidget* window = field->window();
  // The later checks mean nothing unless the field really holds the focus first.
  ASSERT_EQ(window->focusWidget(), field);
  // The alert takes the focus a turn after it is built; a marker set after it
  // tells when that turn is over.
  auto turn_over = [] {
    bool passed = false;
    QTimer::singleShot(0, [&passed] { passed = true; });
    return crv_test::run_until([&] { return passed; });
  };

  // Shown and dismissed while the event that did it runs on, as a session
  // whose connection comes up at once may do: a dismissed box is deleted only
  // once that event is over, while the turns of a nested loop come before.
  QPointer<ui::CustomAlertDialog> first;
  QWidget* focused_in_the_event = nullptr;
  QTimer::singleShot(0, [&] {
    const QString at_once = manager_->showLoading(QStringLiteral("Connecting..."));
    first = alert(at_once);
    manager_->dismissByTag(at_once);
    QEventLoop nested;
    // Queued after the box's own zero timer, so by the time this runs the box has had its chance
    // to take the focus.
    QTimer::singleShot(0, &nested, [&] {
      focused_in_the_event = window->focusWidget();
      nested.quit();
    });
    nested.exec();
    // The deletion was asked for in the outer event, and Qt does not carry it out in a loop nested
    // inside that event.
    EXPECT_TRUE(first) << "the box is deleted after the event";
  });
  ASSERT_TRUE(turn_over());
  // The dismissed box was still alive during its turn and yet left the focus alone.
  EXPECT_EQ(focused_in_the_event, field);
  EXPECT_TRUE(gone(first));
  EXPECT_EQ(window->focusWidget(), field);

  const QString later = manager_->showLoading(QStringLiteral("Connecting..."));
  QPointer<ui::CustomAlertDialog> second = alert(later);
  // Next after the box in the tab order: where the toolkit alone would move
  // the focus of a box that goes.
  auto* after = new QLineEdit(ui::appShell(ctx()));
  after->show();
  ASSERT_TRUE(turn_over());
  ASSERT_TRUE(second);
  // This box was not dismissed before its turn, so it did take the focus.
  EXPECT_EQ(window->focusWidget(), second.data());
  manager_->dismissByTag(later);
  // Checked before and after the deletion: the dismissal itself has to hand the focus back, and
  // the deletion must not then move it on to the next field.
  EXPECT_EQ(window->focusWidget(), field);
  EXPECT_TRUE(gone(second));
  EXPECT_EQ(window->focusWidget(), field);
}

using MsgBox = DialogsFixture;

// One msgBox call and the button keys expected from it, in the order shown. `reconnect` stands for
// both the callback and a timeout of 2.
struct RowCase {
  const char* type;
  const char* title;
  bool link;
  bool reconnect;
  std::vector<std::string> row;
};

TEST_F(MsgBox, ButtonRowPerType) {
  // Parts of the type switch buttons: "nook" drops OK, "nocancel" drops Cancel, "hasclose" adds
  // Close. Reconnect also depends on the title: with the same type and callback, "Connection
  // Error" has it and "Other Error" does not.
  const std::vector<RowCase> cases = {
      {"input-password", "Password Required", false, false, {"Cancel", "OK"}},
      {"connecting", "Connecting...", false, false, {"Cancel"}},
      {"success", "Successful", false, false, {"Cancel"}},
      {"restarting", "Restarting remote device", false, false, {"OK"}},
      {"error", "Error", false, false, {"OK"}},
      {"nocancel-error", "Error", false, false, {"OK"}},
      {"custom-nook-nocancel-hasclose", "Info", false, false, {"Close"}},
      {"custom-nocancel-info", "Info", false, false, {"OK"}},
      {"wait-remote-accept-nook", "Prompt", false, false, {"Cancel"}},
      {"error", "Connection Error", false, true, {"Reconnect", "OK"}},
      {"error", "Other Error", false, true, {"OK"}},
      {"custom-hasclose", "Connection Error", true, true, {"JumpLink", "Reconnect", "Close", "Cancel", "OK"}},
  };
  const QUuid session = QUuid::createUuid();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " / " + c.title);
    ui::ReconnectFn reconnect;
    // The body is empty because the row depends on the callback being there, not on what it does.
    if (c.reconnect) reconnect = [](ui::OverlayDialogManager&, const QUuid&, bool) {};
    ui::msgBox(ctx(), session, QString::fromLatin1(c.type), QString::fromLatin1(c.title), QStringLiteral("text"),
               c.link ? QStringLiteral("https://example.com") : QString(), *manager_, {}, reconnect,
               c.reconnect ? std::optional<int>(2) : std::nullopt);
    // only_alert() also fails when an earlier box is still registered beside the new one.
    EXPECT_EQ(action_keys(only_alert()), c.row);
  }
  // Each box replaced the one before it.
  EXPECT_EQ(manager_->tags().size(), 1u);
}

TEST_F(MsgBox, TagJoinsSessionTypeTitleTextAndLink) {
  const QUuid session = QUuid::createUuid();
  ui::msgBox(ctx(), session, QStringLiteral("info"), QStringLiteral("T"), QStringLiteral("x"), QStringLiteral("l"),
             *manager_);
  // The parts are joined by dashes, with the session id written without braces, so the same
  // message for the same session yields the same tag.
  EXPECT_TRUE(manager_->existing(session.toString(QUuid::WithoutBraces) + QStringLiteral("-info-T-x-l")));
}

TEST_F(MsgBox, KeysFollowTheButtonsThatAreThere) {
  int closed = 0;
  // Counts requests to close the session's tab. The count runs through the whole test: it reaches
  // 1 at the plain "error" box and must stay there.
  ui::setConnectionCloser(ctx(), [&](std::optional<QString>) { ++closed; });
  const QUuid session = QUuid::createUuid();

  // "connecting": no OK, so Enter does nothing; Escape cancels.
  ui::msgBox(ctx(), session, QStringLiteral("connecting"), QStringLiteral("Connecting..."), QString(), QString(),
             *manager_);
  key(only_alert(), Qt::Key_Return);
  EXPECT_EQ(manager_->tags().size(), 1u);
  key(only_alert(), Qt::Key_Escape);
  EXPECT_TRUE(manager_->tags().empty());

  // Only Close: neither Enter nor Escape acts.
  ui::msgBox(ctx(), session, QStringLiteral("custom-nook-nocancel-hasclose"), QStringLiteral("Info"), QString(),
             QString(), *manager_);
  key(only_alert(), Qt::Key_Return);
  key(only_alert(), Qt::Key_Escape);
  ASSERT_EQ(manager_->tags().size(), 1u);
  action(only_alert(), QStringLiteral("Close"))->click();
  EXPECT_TRUE(manager_->tags().empty());
  EXPECT_EQ(closed, 0);

  // OK without onSubmit closes the session tab; a "custom" type does not.
  ui::msgBox(ctx(), session, QStringLiteral("error"), QStringLiteral("Error"), QString(), QString(), *manager_);
  key(only_alert(), Qt::Key_Return);
  EXPECT_EQ(closed, 1);
  ui::msgBox(ctx(), session, QStringLiteral("custom-error"), QStringLiteral("Error"), QString(), QString(), *manager_);
  key(only_alert(), Qt::Key_Return);
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(manager_->tags().empty());

  // Nor does OK in a port-forward window; onSubmit runs instead when given.
  ctx().currentDesktopType = ui::DesktopType::portForward;
  ui::msgBox(ctx(), session, QStringLiteral("error"), QStringLiteral("Error"), QString(), QString(), *manager_);
  key(only_alert(), Qt::Key_Return);
  EXPECT_EQ(closed, 1);
  int submitted = 0;
  ui::msgBox(ctx(), session, QStringLiteral("error"), QStringLiteral("Error"), QString(), QString(), *manager_,
             [&] { ++submitted; });
  key(only_alert(), Qt::Key_Return);
  EXPECT_EQ(submitted, 1);
  EXPECT_EQ(closed, 1);
}

// The submit timeout is 5. The text reaches zero after 5000 ms, but the submit waits for the next
// tick, at 6000 ms.
TEST_F(MsgBox, SubmitCountdownFiresOneSecondAfterReachingZero) {
  int submitted = 0;
  ui::msgBox(ctx(), QUuid::createUuid(), QStringLiteral("custom-nocancel"), QStringLiteral("T"), QString(), QString(),
             *manager_, [&] { ++submitted; }, {}, std::nullopt, 5);
  auto* ok = qobject_cast<ui::CountDownButton*>(action(only_alert(), QStringLiteral("OK")));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text(), QStringLiteral("OK (5s)"));
  clock_->advance(std::chrono::milliseconds(5000));
  EXPECT_EQ(ok->text(), QStringLiteral("OK (0s)"));
  // Now at 5999 ms, the last moment before the submit.
  clock_->advance(std::chrono::milliseconds(999));
  EXPECT_EQ(submitted, 0);
  clock_->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(submitted, 1);
  EXPECT_TRUE(manager_->tags().empty());
  // The box is gone, so its countdown must not fire a second time.
  clock_->advance(std::chrono::seconds(10));
  EXPECT_EQ(submitted, 1);
}

TEST_F(MsgBox, ReconnectCountsDownWithoutReconnectingAndPressesOnce) {
  int reconnects = 0;
  const QUuid session = QUuid::createUuid();
  ui::msgBox(ctx(), session, QStringLiteral("error"), QStringLiteral("Connection Error"), QString(), QString(),
             *manager_, {},
             [&](ui::OverlayDialogManager& dm, const QUuid& id, bool relay) {
               EXPECT_EQ(&dm, manager_.get());
               EXPECT_EQ(id, session);
               // The Reconnect button asks for a plain reconnect, without the relay.
               EXPECT_FALSE(relay);
               ++reconnects;
             },
             2);
  auto* button = qobject_cast<ui::CountDownButton*>(action(only_alert(), QStringLiteral("Reconnect")));
  ASSERT_TRUE(button);
  EXPECT_TRUE(button->isEnabled());
  button->click();
  EXPECT_EQ(reconnects, 1);
  EXPECT_FALSE(button->isEnabled());
  // The first click disabled the button, so this one has no effect.
  button->click();
  EXPECT_EQ(reconnects, 1);
  // Pressing the button does not stop its countdown.
  EXPECT_TRUE(button->counting());
  // Well past the count of 2 and the extra second after which a submit countdown would fire: the
  // text stops at zero, the callback is not run again and the box stays up.
  clock_->advance(std::chrono::seconds(5));
  EXPECT_EQ(button->text(), QStringLiteral("Reconnect (0s)"));
  EXPECT_FALSE(button->counting());
  EXPECT_EQ(reconnects, 1);
  EXPECT_EQ(manager_->tags().size(), 1u);
}

TEST_F(MsgBox, InsecureConnectionAsksTheCoreAndEscapeDisconnects) {
  int closed = 0;
  ui::setConnectionCloser(ctx(), [&](std::optional<QString> id) {
    // The closer gets no id here.
    EXPECT_FALSE(id);
    ++closed;
  });
  const QUuid session = QUuid::createUuid();
  ui::msgBox(ctx(), session, QStringLiteral("insecure-connection-error"), QStringLiteral("Warning"),
             QStringLiteral("text"), QString(), *manager_);
  EXPECT_EQ(action_keys(only_alert()), (std::vector<std::string>{"Continue", "Disconnect"}));
  // Continue sends the core a "Y" and leaves the connection open.
  action(only_alert(), QStringLiteral("Continue"))->click();
  EXPECT_TRUE(manager_->tags().empty());
  EXPECT_EQ(closed, 0);

  ui::msgBox(ctx(), session, QStringLiteral("insecure-connection-error"), QStringLiteral("Warning"),
             QStringLiteral("text"), QString(), *manager_);
  key(only_alert(), Qt::Key_Escape);
  // The closer runs some turns after the key, so it is polled for and not checked at once.
  EXPECT_TRUE(crv_test::run_until([&] { return closed == 1; }));
  EXPECT_TRUE(manager_->tags().empty());
  // The calls are read back after the replies are in, so that both are on record.
  corvalis_core::test::wait_for_replies();
  const auto calls = app_test::calls_of("wire_session_set_common");
  ASSERT_EQ(calls.size(), 2u);
  // The arguments are the session id, the option's name and the answer: "Y" from Continue first,
  // then "N" from Escape, which acts as Disconnect.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].args[0], session.toString(QUuid::WithoutBraces).toStdString());
    EXPECT_EQ(calls[i].args[1], "continue-insecure-connection");
    EXPECT_EQ(calls[i].args[2], i == 0 ? "Y" : "N");
  }
}

TEST_F(MsgBox, LinksOpenOnlyHttpAddressesThroughTheLauncher) {
  UrlSink sink;
  // The launcher is a plugin of the engine, so it is added before a link is followed.
  engine_->registrar_for(QStringLiteral("UrlLauncherPlugin"))
      .add_plugin(std::make_unique<engine::UrlLauncherPlugin>());

  ui::msgBox(ctx(), QUuid::createUuid(), QStringLiteral("info"), QStringLiteral("T"),
             QStringLiteral("See https://example.com/help. Or http://a.test/x?!"), QStringLiteral("ftp://x.test/"),
             *manager_);
  action(only_alert(), QStringLiteral("JumpLink"))->click();
  // The button is there for an ftp link too, but pressing it hands nothing to the sink.
  EXPECT_TRUE(sink.opened.isEmpty());
  auto labels = only_alert()->findChildren<QLabel*>();
  QLabel* body = nullptr;
  for (auto* l : labels) {
    // The message body is the label in rich text, which tells it from the alert's other labels.
    if (l->textFormat() == Qt::RichText) body = l;
  }
  ASSERT_TRUE(body);
  // The link keeps the sentence's full stop in its href; the trimming happens when it is
  // activated.
  EXPECT_TRUE(body->text().contains(QStringLiteral("href=\"https://example.com/help.\"")));
  // Emitted by hand, which avoids finding the link's position in the laid-out text. Trailing
  // punctuation goes, however many marks there are: "help." opens as "help" and "x?!" as "x". The
  // javascript link is dropped.
  emit body->linkActivated(QStringLiteral("https://example.com/help."));
  emit body->linkActivated(QStringLiteral("http://a.test/x?!"));
  emit body->linkActivated(QStringLiteral("javascript:alert(1)"));
  EXPECT_EQ(sink.opened, (QStringList{QStringLiteral("https://example.com/help"), QStringLiteral("http://a.test/x")}));

  ui::msgBox(ctx(), QUuid::createUuid(), QStringLiteral("info"), QStringLiteral("T"), QStringLiteral("t"),
             QStringLiteral("https://example.com/jump"), *manager_);
  action(only_alert(), QStringLiteral("JumpLink"))->click();
  // Two from the body and one from the button.
  EXPECT_EQ(sink.opened.size(), 3);
  EXPECT_EQ(sink.opened.last(), QStringLiteral("https://example.com/jump"));
}

TEST_F(MsgBox, IconAndColourByType) {
  using ui::IconKind;
  struct Case {
    const char* type;
    std::optional<IconKind> icon;
    QRgb colour;
  };
  // Icon and colour are chosen separately: "error-info" has the info icon in the error colour,
  // "custom-nocancel-info" the same icon in the default one. "re-input-password" counts as an
  // error although it contains "input-password", which has no icon and a colour of its own.
  const Case cases[] = {
      {"error", IconKind::cancel, 0xE04F5F},          {"re-input-password", IconKind::cancel, 0xE04F5F},
      {"success", IconKind::checkCircle, 0x32BEA6},   {"wait-uac", IconKind::hourglass, 0xEA4928},
      {"on-uac", IconKind::adminShield, 0xEA4928},     {"custom-nocancel-info", IconKind::info, 0xEA4928},
      {"error-info", IconKind::info, 0xE04F5F},        {"input-password", std::nullopt, 0xAD448E},
      {"custom-os-password", std::nullopt, 0xAD448E}, {"connecting", std::nullopt, 0xEA4928},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(ui::msgBoxIcon(QString::fromLatin1(c.type)), c.icon);
    // QColor::rgb() fills the top byte with the alpha, so it is masked off before comparing with
    // the six-digit value.
    EXPECT_EQ(ui::msgBoxColor(QString::fromLatin1(c.type)).rgb() & 0xFFFFFF, c.colour);
  }
}

using Toast = DialogsFixture;

TEST_F(Toast, ShownInTheToastLayerForThreeSeconds) {
  auto* layer = ui::appShell(ctx())->toastLayer();
  ui::showToast(ctx(), QStringLiteral("Copied"));
  auto toasts = layer->findChildren<QLabel*>(QStringLiteral("toast"));
  ASSERT_EQ(toasts.size(), 1);
  // Turns null when the label is deleted, which is how its end is seen below.
  QPointer<QLabel> toast = toasts.front();
  EXPECT_EQ(toast->text(), QStringLiteral("Copied"));
  // The toast sits in the lower half of the layer.
  EXPECT_GT(toast->geometry().center().y(), layer->height() / 2);
  // One millisecond short of the three seconds, so the toast must still be there; the next step
  // reaches the limit exactly.
  clock_->advance(std::chrono::milliseconds(2999));
  crv_test::drain_events(std::chrono::milliseconds(5));
  EXPECT_TRUE(toast);
  clock_->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(gone(toast));

  engine::Engine bare(9, 0, {});
  // Without a shell there is no toast layer. The call has to return quietly, and getting past it
  // is the whole check.
  ui::showToast(ui::window_context(bare), QStringLiteral("nowhere"));
}

}  // namespace

// The estimator's library is loaded on the first estimate, not with App.
TEST(PasswordStrength, LongerAndMoreVariedPasswordsRateHigher) {
  // The scale runs from 0 to 1, and an empty password sits at its bottom. The others are compared
  // with one another and not with exact scores, so the test does not depend on the estimator's
  // precise numbers.
  EXPECT_EQ(ui::passwordStrength(QString()), 0);
  const double weak = ui::passwordStrength(QStringLiteral("abc"));
  const double strong = ui::passwordStrength(QStringLiteral("Tr0ub4dor&3-staple-horse-battery"));
  EXPECT_GT(weak, 0);
  EXPECT_GT(strong, weak);
  EXPECT_LE(strong, 1);
}

#include "widgets_dialogs_test.moc"
