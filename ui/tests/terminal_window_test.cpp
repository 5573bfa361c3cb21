// The terminal window against the core's simulated peers with real shells: terminal ids, closing
// tabs and the window with and without kept terminals, restoring kept terminals, the window
// messages, the keys, the clipboard notice and the administrator terminal.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QPushButton>
#include <QTest>

#include "base/ui_clock.h"
#include "fake_ui_clock.h"
#include "log_capture.h"
#include "terminal_window_support.h"
#include "widgets/terminal_mouse_interaction.h"
#include "widgets/terminal_view.h"

using namespace std::chrono_literals;
using terminal_test::calls_of;
using terminal_test::json_text;
using terminal_test::kPatience;

namespace {

// Reads the terminals from the simulated peer's side, independently of the window's tabs, so a
// test can tell a closed tab from an ended terminal. The expected lists are in ascending id order,
// whatever order the tabs were added in.
std::vector<int32_t> core_terminals(const char* peer) { return corvalis_core::test::peer_terminals(peer); }

// Matches by substring and returns the first visible hit, or null when there is none. Hidden
// buttons are skipped because a widget inside a hidden parent is still found by findChildren.
QPushButton* visibleButton(QWidget* root, const QString& text) {
  for (auto* button : root->findChildren<QPushButton*>()) {
    if (button->isVisible() && button->text().contains(text)) return button;
  }
  return nullptr;
}

// ---- tab keys and the coordinator, without a window -------------------------------------------

TEST(TerminalTabKey, SplitsAtTheLastUnderscore) {
  // An empty `expected` means that the key must be refused, as opposed to being split into a peer
  // and a terminal number.
  struct Row {
    const char* key;
    std::optional<std::pair<QString, int>> expected;
  };
  // A peer id may itself contain underscores, so "my_peer_12" has to give "my_peer" and 12. Zero
  // is a valid number, while an empty peer ("_3"), a missing number ("peer_") and a number that is
  // not one ("peer_x") are refused.
  const Row rows[] = {
      {"123456789_2", std::pair{QStringLiteral("123456789"), 2}},
      {"my_peer_12", std::pair{QStringLiteral("my_peer"), 12}},
      {"a_0", std::pair{QStringLiteral("a"), 0}},
      {"_3", std::nullopt},
      {"nounderscore", std::nullopt},
      {"peer_x", std::nullopt},
      {"peer_", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(ui::TerminalTabsState::parseTabKey(QString::fromLatin1(row.key)), row.expected);
  }
}

// Walks one coordinator through its states: nothing shown, notice shown, action running, closing,
// cleared. The steps build on each other, so their order matters. recordBlocked returns a value
// only when a new notice has to be shown; an empty result covers refused, merged and dropped
// writes alike.
TEST(TerminalClipboardNotice, BlockedWritesShareOneNoticeAndAnActionRunsOnce) {
  ui::TerminalClipboardNoticeCoordinator c;
  // Both sources belong to the same peer and differ only in tab key and terminal id, so the
  // currentForSource checks below show that the peer alone does not identify a source.
  const ui::TerminalClipboardSource a{"p", "p_1", 1};
  const ui::TerminalClipboardSource b{"p", "p_2", 2};
  auto yes = [](const ui::TerminalClipboardSource&) { return true; };
  auto no = [](const ui::TerminalClipboardSource&) { return false; };

  EXPECT_FALSE(c.recordBlocked(no, "", a, "x")) << "a source that may not write";
  EXPECT_FALSE(c.recordBlocked(yes, "N", a, "x")) << "declined";
  const auto first = c.recordBlocked(yes, "", a, "first");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->needsPermission);
  EXPECT_FALSE(c.recordBlocked(yes, "Y", b, "second")) << "the shown notice takes the newer write";
  ASSERT_TRUE(c.current());
  EXPECT_EQ(c.current()->text, "second");
  EXPECT_TRUE(c.current()->needsPermission) << "the shown notice keeps its question";
  // Merging moves the notice to the newer writer: after "second" it belongs to `b`, and the tab of
  // `a` has no claim on it any more.
  EXPECT_FALSE(c.currentForSource(a));
  EXPECT_TRUE(c.currentForSource(b));

  // Claiming hands out the pending write and locks the notice until releaseAction. In between, a
  // second claim gets nothing and a new blocked write does not replace the text, so what is copied
  // is what the user agreed to.
  const auto claimed = c.claimCurrentAction();
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->text, "second");
  EXPECT_FALSE(c.claimCurrentAction()) << "the second press while the first runs";
  EXPECT_FALSE(c.recordBlocked(yes, "", a, "dropped")) << "busy: dropped";
  EXPECT_EQ(c.current()->text, "second");
  c.releaseAction();
  EXPECT_TRUE(c.actionsEnabled());
  // beginClose reports whether there was a notice to close, and turns the actions off while it
  // goes away. Only clear() ends that state and lets the next blocked write show a new notice.
  EXPECT_TRUE(c.beginClose());
  EXPECT_FALSE(c.actionsEnabled());
  c.clear();
  EXPECT_FALSE(c.beginClose()) << "nothing shown";
  const auto after = c.recordBlocked(yes, "Y", a, "copy");
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->needsPermission) << "a decided option asks nothing";
}

// ---- the window ---------------------------------------------------------------------------------

using TerminalWindow = terminal_test::TerminalWindowFixture;

// The next id is one past the highest id used so far. Traced here: the first tab takes 1 (next 2),
// 5 is given (next 6), 3 is given (next stays 6), and a request without an id takes 6 (next 7).
TEST_F(TerminalWindow, NewTerminalTakesTheGivenIdOrTheNextOne) {
  ui_test::LogCapture log;
  auto& e = open_window(QStringLiteral("ids-peer"));
  ASSERT_TRUE(all_open(e));
  EXPECT_EQ(keys(e), QStringList{"ids-peer_1"});
  EXPECT_EQ(tabs(e)->nextTerminalId(), 2);
  EXPECT_TRUE(e.window()->windowTitle().contains("ids-peer")) << e.window()->windowTitle().toStdString();

  // Leaving `terminalId` out makes the window choose the id. The password is there for the log
  // check at the end of the test.
  auto add = [&](std::optional<int> terminalId) {
    QJsonObject args{{"id", "ids-peer"}, {"password", "s3cret-terminal"}};
    if (terminalId) args.insert("terminalId", *terminalId);
    send(e, "new_terminal", json_text(args));
  };
  add(5);
  EXPECT_EQ(tabs(e)->nextTerminalId(), 6);
  add(3);
  EXPECT_EQ(tabs(e)->nextTerminalId(), 6) << "an id below the next one leaves it";
  add(std::nullopt);
  EXPECT_EQ(tabs(e)->nextTerminalId(), 7);
  // Tabs stay in the order they were added, not in id order, so 3 stands after 5.
  EXPECT_EQ(keys(e), (QStringList{"ids-peer_1", "ids-peer_5", "ids-peer_3", "ids-peer_6"}));
  EXPECT_EQ(tabs(e)->controller()->selectedKey(), "ids-peer_6") << "a new tab is selected";
  ASSERT_TRUE(all_open(e));
  EXPECT_EQ(core_terminals("ids-peer"), (std::vector<int32_t>{1, 3, 5, 6}));
  EXPECT_EQ(calls_of("wire_session_add_sync").size(), 1u) << "the tabs of a peer share its session";
  EXPECT_EQ(tabs(e)->controller()->state().tabs[1].label, "ids-peer #5");

  // Checked before the password so that the loop below cannot pass merely because the call was not
  // logged at all.
  EXPECT_TRUE(log.has_line_starting("[Remote Terminal] call new_terminal with args "));
  for (const auto& line : log.lines()) EXPECT_FALSE(line.contains("s3cret-terminal")) << line.toStdString();
}

TEST_F(TerminalWindow, KeptTerminalsOutliveTheWindowAndComeBackAsTabsOfALaterOne) {
  auto& e = open_window(QStringLiteral("keep-peer"));
  // Stored after the window has opened but before anything closes, so it is in force for both the
  // single tab's close and the window's.
  set_peer_option(e, "keep-peer", "terminal-persistent", "Y");
  tabs(e)->addNewTerminal("keep-peer");
  tabs(e)->addNewTerminal("keep-peer");
  ASSERT_TRUE(all_open(e));
  ASSERT_EQ(core_terminals("keep-peer"), (std::vector<int32_t>{1, 2, 3}));

  // One of three: the others remain, so its terminal ends.
  ASSERT_TRUE(terminal_test::run_task(tabs(e)->closeTab("keep-peer_2")));
  EXPECT_EQ(keys(e), (QStringList{"keep-peer_1", "keep-peer_3"}));
  EXPECT_EQ(core_terminals("keep-peer"), (std::vector<int32_t>{1, 3}));

  // The window goes: the two stay on the peer, also once its session has ended.
  send(e, "onDestroy");
  EXPECT_TRUE(keys(e).isEmpty());
  ASSERT_TRUE(crv_test::run_until([] { return !calls_of("wire_session_close").empty(); }, kPatience));
  // The check that follows is that nothing more ended, which can only be made once the outstanding
  // replies are in; without the wait it could pass too early.
  corvalis_core::test::wait_for_replies();
  EXPECT_EQ(core_terminals("keep-peer"), (std::vector<int32_t>{1, 3}));
  // The one call belongs to the closed tab keep-peer_2. Closing the window added none for the two
  // kept terminals.
  EXPECT_EQ(calls_of("wire_session_close_terminal").size(), 1u);

  // A later terminal of the peer: the core lists the kept one without a tab, which comes back.
  auto& later = open_window(QJsonObject{{"id", "keep-peer"}, {"terminalId", 1}});
  // The window asked for terminal 1 only, so the second tab can only come from the peer's kept
  // terminal 3, and it arrives some time after the window has opened.
  ASSERT_TRUE(crv_test::run_until([&] { return keys(later).size() == 2; }, kPatience));
  EXPECT_EQ(keys(later), (QStringList{"keep-peer_1", "keep-peer_3"}));
  ASSERT_TRUE(all_open(later));
  EXPECT_EQ(core_terminals("keep-peer"), (std::vector<int32_t>{1, 3}));
  // One session for each of the two windows: the restored tab joined the later window's session
  // instead of starting a third.
  EXPECT_EQ(calls_of("wire_session_add_sync").size(), 2u);
}

// The session coming (back) up opens every terminal of the window again; one
// whose tab is closing meanwhile must stay ended on the peer.
TEST_F(TerminalWindow, ATerminalWhoseTabAskedToEndItIsNotOpenedAgain) {
  auto& e = open_window(QStringLiteral("reopen-peer"));
  tabs(e)->addNewTerminal("reopen-peer");
  ASSERT_TRUE(all_open(e));
  ASSERT_EQ(core_terminals("reopen-peer"), (std::vector<int32_t>{1, 2}));

  // The model is closed directly, not through closeTab, so the tab and its page remain and the
  // reference stays usable for the attempt to open it again.
  ui::TerminalModel& ending = page(e, "reopen-peer_2")->terminalModel();
  ASSERT_TRUE(terminal_test::run_task(ending.closeTerminal()));
  EXPECT_EQ(core_terminals("reopen-peer"), std::vector<int32_t>{1});
  // Stands in for the session's reopening of its terminals. The task has to finish normally while
  // leaving terminal 2 ended; otherwise a tab on its way out would bring its shell back.
  ASSERT_TRUE(terminal_test::run_task(ending.openTerminal(true)));
  // The kept one opened again afterwards: the peer has seen whatever came before.
  ASSERT_TRUE(terminal_test::run_task(page(e, "reopen-peer_1")->terminalModel().openTerminal(true)));
  corvalis_core::test::wait_for_replies();
  EXPECT_EQ(core_terminals("reopen-peer"), std::vector<int32_t>{1});
}

TEST_F(TerminalWindow, RestoredTabsComeInAscendingOrder300MsApart) {
  auto clock = std::make_shared<dialogs_test::FakeUiClock>();
  // The clock has to be installed from the creation callback, before open_window returns. The
  // shared pointer keeps one clock for both the window and the test, which advances it by hand.
  mw_->set_window_created_callback([clock](engine::Engine& created) {
    ui::setUiClock(ui::window_context(created), clock);
  });
  auto& e = open_window(QStringLiteral("spaced-peer"));
  ASSERT_TRUE(all_open(e));
  // The ids are given unsorted and include 1, which already has a tab. After sorting and skipping
  // 1, the tab of 4 comes immediately and that of 7 after 300 ms.
  send(e, "restore_terminal_sessions", R"({"peer_id":"spaced-peer","persistent_sessions":[7,1,4]})");
  EXPECT_EQ(keys(e), (QStringList{"spaced-peer_1", "spaced-peer_4"})) << "the tab of 1 exists; 4 comes at once";
  // 299 ms and then 1 ms pin the boundary exactly: there is no third tab just before 300 ms, and
  // there is one at 300 ms.
  clock->advance(299ms);
  EXPECT_EQ(keys(e).size(), 2);
  clock->advance(1ms);
  EXPECT_EQ(keys(e), (QStringList{"spaced-peer_1", "spaced-peer_4", "spaced-peer_7"}));
  ASSERT_TRUE(all_open(e));
  EXPECT_EQ(core_terminals("spaced-peer"), (std::vector<int32_t>{1, 4, 7}));
  EXPECT_EQ(tabs(e)->nextTerminalId(), 8) << "a restored id moves the next one past it";
}

// One case of closing a peer's single tab; `persistent` decides whether "terminal-persistent" is
// stored for the peer before the close.
struct OnlyTab {
  const char* name;
  const char* peer;
  bool persistent;
};

class TerminalWindowOnlyTab : public terminal_test::TerminalWindowFixture,
                              public ::testing::WithParamInterface<OnlyTab> {};

// Closing the last tab closes the session in both cases; the option only decides the terminal's
// fate. Kept: no end call, and the peer still lists 1. Not kept: one end call, and the peer lists
// nothing.
TEST_P(TerminalWindowOnlyTab, ClosingThePeersOnlyTabEndsItsTerminalUnlessKept) {
  const OnlyTab& row = GetParam();
  auto& e = open_window(QString::fromLatin1(row.peer));
  if (row.persistent) set_peer_option(e, row.peer, "terminal-persistent", "Y");
  ASSERT_TRUE(all_open(e));
  const QString key = QString::fromLatin1(row.peer) + "_1";
  ASSERT_TRUE(terminal_test::run_task(tabs(e)->closeTab(key)));
  EXPECT_TRUE(keys(e).isEmpty());
  // The last tab took the session with it.
  ASSERT_TRUE(crv_test::run_until([] { return !calls_of("wire_session_close").empty(); }, kPatience));
  // The kept case expects zero end calls, so the counts are read only after the replies have
  // settled.
  corvalis_core::test::wait_for_replies();
  EXPECT_EQ(calls_of("wire_session_close_terminal").size(), row.persistent ? 0u : 1u);
  EXPECT_EQ(core_terminals(row.peer), row.persistent ? std::vector<int32_t>{1} : std::vector<int32_t>{});
  EXPECT_TRUE(crv_test::run_until([&] { return !e.window()->isVisible(); }, kPatience))
      << "the window goes with its last tab";
}

// The cases are named by `name` and not by the peer, because GoogleTest does not accept the hyphen
// of "only-kept" in a test name.
INSTANTIATE_TEST_SUITE_P(Persistence, TerminalWindowOnlyTab,
                         ::testing::Values(OnlyTab{"kept", "only-kept", true}, OnlyTab{"ended", "only-ended", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A restore needs an open tab of the same peer to start from; for an unknown peer or unreadable
// arguments it logs the reason and leaves the tabs alone. `send` still expects a reply in both
// cases.
TEST_F(TerminalWindow, RestoreNeedsATabOfThePeerAndActiveSessionLooksAtTheSelectedTab) {
  ui_test::LogCapture log;
  auto& e = open_window(QStringLiteral("seed-a"));
  send(e, "restore_terminal_sessions", R"({"peer_id":"seed-none","persistent_sessions":[2,3]})");
  EXPECT_EQ(keys(e), QStringList{"seed-a_1"});
  EXPECT_TRUE(log.mentions("[TerminalTabPage] Skip restore: no seed tab for peer seed-none"));
  send(e, "restore_terminal_sessions", "not json");
  EXPECT_TRUE(log.mentions("Error parsing JSON arguments in _restoreSessions: "));

  EXPECT_EQ(send(e, "active_session", "seed-a").value, QVariant(true));
  send(e, "new_terminal", R"({"id":"seed-b"})");
  // Terminal ids are counted per window, not per peer: seed-a holds 1, so the first terminal of
  // seed-b becomes 2.
  EXPECT_EQ(keys(e), (QStringList{"seed-a_1", "seed-b_2"}));
  EXPECT_EQ(send(e, "active_session", "seed-a").value, QVariant(false)) << "another peer's tab is selected";
  EXPECT_EQ(send(e, "active_session", "seed-b").value, QVariant(true));
  // "seed" is a prefix of both peers, so this shows that the whole id is compared.
  EXPECT_EQ(send(e, "active_session", "seed").value, QVariant(false));
}

TEST_F(TerminalWindow, CommandWClosesTheSelectedTabOnlyBesideOthers) {
  auto& e = open_window(QStringLiteral("keys-peer"));
  ASSERT_TRUE(all_open(e));
  // The view of the first tab is kept for later, since Command+2 further down is sent to it once
  // that tab is selected again. Keys go to the view itself, as they do when the terminal has the
  // focus.
  auto& view = page(e, "keys-peer_1")->interaction().view();
  QTest::keyClick(&view, Qt::Key_W, Qt::MetaModifier);
  // Command+T is the later event: the W before it closed nothing.
  QTest::keyClick(&view, Qt::Key_T, Qt::MetaModifier);
  EXPECT_EQ(keys(e), (QStringList{"keys-peer_1", "keys-peer_2"}));
  ASSERT_TRUE(all_open(e));
  QTest::keyClick(&page(e, "keys-peer_2")->interaction().view(), Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(tabs(e)->controller()->selectedKey(), "keys-peer_1");
  QTest::keyClick(&view, Qt::Key_2, Qt::MetaModifier);
  EXPECT_EQ(tabs(e)->controller()->selectedKey(), "keys-peer_2");
  // With two tabs open the same key does close the selected one. The close runs asynchronously,
  // hence the wait, and the peer's list then shows that the shell ended too.
  QTest::keyClick(&page(e, "keys-peer_2")->interaction().view(), Qt::Key_W, Qt::MetaModifier);
  ASSERT_TRUE(crv_test::run_until([&] { return keys(e) == QStringList{"keys-peer_1"}; }, kPatience));
  EXPECT_EQ(core_terminals("keys-peer"), std::vector<int32_t>{1});
}

TEST_F(TerminalWindow, TheCloseButtonAsksBeforeClosingSeveralTabsUnlessTurnedOff) {
  auto& e = open_window(QStringLiteral("confirm-peer"));
  set_local_option(e, "enable-confirm-closing-tabs", "");
  tabs(e)->addNewTerminal("confirm-peer");
  ASSERT_TRUE(all_open(e));

  std::optional<bool> answer;
  // The coroutine outlives this statement, so the lambda captures nothing and takes the tab state
  // as a parameter, which is copied into the coroutine's frame; captures would go with the
  // temporary lambda. `answer` is held by reference and has to live until the coroutine has
  // written it.
  auto asking = [](std::shared_ptr<ui::TerminalTabsState> t, std::optional<bool>& out) -> QCoro::Task<void> {
    out = co_await t->handleWindowCloseButton();
  }(tabs(e), answer);
  QCheckBox* box = nullptr;
  // handleWindowCloseButton is suspended at the question while this polls, so `answer` stays empty
  // until a button is pressed. The condition also stores the box it finds.
  ASSERT_TRUE(crv_test::run_until(
      [&] { return (box = e.window()->findChild<QCheckBox*>("confirmClosingTabs")) && box->isVisible(); }, kPatience));
  QPushButton* cancel = visibleButton(e.window(), "Cancel");
  ASSERT_TRUE(cancel);
  cancel->click();
  ASSERT_TRUE(crv_test::run_until([&] { return answer.has_value(); }, kPatience));
  EXPECT_FALSE(*answer);
  EXPECT_EQ(keys(e).size(), 2) << "No keeps the tabs";

  // With the question turned off the same call completes without a dialog, returns true and closes
  // both tabs.
  set_local_option(e, "enable-confirm-closing-tabs", "N");
  const auto closed = crv_test::await_task(tabs(e)->handleWindowCloseButton(), kPatience);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(*closed);
  EXPECT_TRUE(keys(e).isEmpty());
  // The fixture's TearDown does not reset local options, so the test puts this one back itself.
  set_local_option(e, "enable-confirm-closing-tabs", "");
}

TEST_F(TerminalWindow, FocusGoesToTheSelectedTabsViewOnceItHasASize) {
  auto& e = open_window(QStringLiteral("focus-peer"));
  ASSERT_TRUE(all_open(e));
  auto& first = page(e, "focus-peer_1")->interaction().view();
  // focusWidget() of the window names the child that has or would get the focus, so the test does
  // not depend on the window being active. On failure the class and object name show where the
  // focus went instead.
  ASSERT_TRUE(crv_test::run_until([&] { return e.window()->focusWidget() == &first; }, kPatience))
      << (e.window()->focusWidget() ? e.window()->focusWidget()->metaObject()->className() : "none") << " "
      << (e.window()->focusWidget() ? e.window()->focusWidget()->objectName().toStdString() : "");
  tabs(e)->addNewTerminal("focus-peer");
  auto* second = page(e, "focus-peer_2");
  ASSERT_TRUE(second);
  ASSERT_TRUE(all_open(e));
  EXPECT_TRUE(crv_test::run_until([&] { return e.window()->focusWidget() == &second->interaction().view(); },
                                  kPatience));
  tabs(e)->controller()->jumpToByKey("focus-peer_1");
  EXPECT_TRUE(crv_test::run_until([&] { return e.window()->focusWidget() == &first; }, kPatience));
}

// ---- the clipboard notice -----------------------------------------------------------------------

class TerminalClipboard : public terminal_test::TerminalWindowFixture {
 protected:
  // Clears the override here as well because a failed ASSERT leaves a test before its own cleanup.
  // The base TearDown resets the build flavour but not this setting.
  void TearDown() override {
    corvalis_core::test::set_override_local_setting("allow-terminal-clipboard-write", "");
    TerminalWindowFixture::TearDown();
  }
  // The peer's program sets the clipboard (OSC 52).
  static void osc52(ui::TerminalPage& p, const QByteArray& text) {
    p.terminalModel().terminal().write(QStringLiteral("\x1b]52;c;") + QString::fromLatin1(text.toBase64()) +
                                       QStringLiteral("\x07"));
  }
  // Stores the option before a test can send its first write, then waits for the terminals to
  // open. An empty `option` leaves the matter undecided, which is what brings up the question.
  engine::Engine& window(const char* peer, const char* option) {
    auto& e = open_window(QString::fromLatin1(peer));
    set_local_option(e, "allow-terminal-clipboard-write", option);
    EXPECT_TRUE(all_open(e));
    return e;
  }
  QString option(engine::Engine& e) {
    return core(e).mainGetLocalOption("allow-terminal-clipboard-write").value_or(QString());
  }
  ui::TerminalClipboardNotice* notice(engine::Engine& e) { return tabs(e)->notice(); }
};

// The second write replaces the text of the shown notice, so Enable copies "second" and "first" is
// lost. The stored "Y" then lets "third" through without a notice.
TEST_F(TerminalClipboard, TwoWritesShowOneNoticeWhoseEnableCopiesTheSecondAndStoresYes) {
  auto& e = window("clip-enable", "");
  auto* p = page(e, "clip-enable_1");
  QGuiApplication::clipboard()->setText("before");
  osc52(*p, "first");
  osc52(*p, "second");
  ASSERT_TRUE(notice(e));
  EXPECT_EQ(e.window()->findChildren<ui::TerminalClipboardNotice*>().size(), 1);
  EXPECT_EQ(notice(e)->negativeButton()->text(), "Decline");
  EXPECT_EQ(notice(e)->positiveButton()->text(), "Enable");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before") << "nothing written before the user agreed";
  notice(e)->positiveButton()->click();
  ASSERT_TRUE(crv_test::run_until([&] { return !notice(e); }, kPatience));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "second");
  EXPECT_EQ(option(e), "Y");
  osc52(*p, "third");
  // The permitted copy also finishes asynchronously, so the clipboard is polled; only afterwards
  // does the absence of a notice mean anything.
  ASSERT_TRUE(crv_test::run_until([] { return QGuiApplication::clipboard()->text() == "third"; }, kPatience));
  EXPECT_FALSE(notice(e)) << "a stored yes asks nothing";
  set_local_option(e, "allow-terminal-clipboard-write", "");
}

TEST_F(TerminalClipboard, DeclineStoresNoAndLaterWritesAreRefusedSilently) {
  ui_test::LogCapture log;
  auto& e = window("clip-decline", "");
  auto* p = page(e, "clip-decline_1");
  QGuiApplication::clipboard()->setText("kept");
  osc52(*p, "unwanted");
  ASSERT_TRUE(notice(e));
  notice(e)->negativeButton()->click();
  ASSERT_TRUE(crv_test::run_until([&] { return !notice(e); }, kPatience));
  // Declining is remembered as "N", unlike dismissing a failed copy, which leaves the option as it
  // was.
  EXPECT_EQ(option(e), "N");
  osc52(*p, "again");
  EXPECT_TRUE(log.mentions("[CorvalisTerminal] Rejected unauthorized OSC 52 write"));
  EXPECT_FALSE(notice(e));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
  set_local_option(e, "allow-terminal-clipboard-write", "");
}

TEST_F(TerminalClipboard, ARefusedWriteWithYesOffersACopyThatDismissLeavesUndone) {
  auto& e = window("clip-refused", "Y");
  auto* p = page(e, "clip-refused_1");
  // A writer that reports failure stands for a system that refuses the copy although the option
  // allows it. The offer's button must reach the clipboard by another way than this writer, as the
  // "by hand" step shows.
  p->terminalModel().terminal().setClipboardWriter([](QString) -> QCoro::Task<bool> { co_return false; });
  QGuiApplication::clipboard()->setText("kept");
  osc52(*p, "refused");
  ASSERT_TRUE(crv_test::run_until([&] { return notice(e) != nullptr; }, kPatience));
  EXPECT_EQ(notice(e)->negativeButton()->text(), "Dismiss");
  EXPECT_EQ(notice(e)->positiveButton()->text(), "Copy to clipboard");
  notice(e)->negativeButton()->click();
  ASSERT_TRUE(crv_test::run_until([&] { return !notice(e); }, kPatience));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
  EXPECT_EQ(option(e), "Y");

  osc52(*p, "by hand");
  ASSERT_TRUE(crv_test::run_until([&] { return notice(e) != nullptr; }, kPatience));
  notice(e)->positiveButton()->click();
  ASSERT_TRUE(crv_test::run_until([&] { return !notice(e); }, kPatience));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "by hand");
  set_local_option(e, "allow-terminal-clipboard-write", "");
}

// When the settings are disabled or the option is fixed, an answer could not be stored, so the
// write is refused and logged without a question.
TEST_F(TerminalClipboard, NoNoticeWhereTheUserCannotDecide) {
  struct Row {
    const char* name;
    const char* peer;
    std::function<void()> arrange;
  };
  const Row rows[] = {
      {"settings disabled", "clip-nosettings", [] { corvalis_core::test::build_flavour().disable_settings = true; }},
      {"option fixed", "clip-fixed",
       [] { corvalis_core::test::set_override_local_setting("allow-terminal-clipboard-write", "N"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ui_test::LogCapture log;
    // Has to run before the window opens. Both changes are undone at the end of the pass, so the
    // second row tests the fixed option alone.
    row.arrange();
    auto& e = open_window(QString::fromLatin1(row.peer));
    ASSERT_TRUE(all_open(e));
    osc52(*page(e, QString::fromLatin1(row.peer) + "_1"), "nobody asked");
    EXPECT_TRUE(log.mentions("[CorvalisTerminal] Rejected unauthorized OSC 52 write"));
    EXPECT_FALSE(notice(e));
    corvalis_core::test::build_flavour() = {};
    corvalis_core::test::set_override_local_setting("allow-terminal-clipboard-write", "");
  }
}

TEST_F(TerminalClipboard, ClosingTheTabOfThePendingWriteClosesTheNotice) {
  auto& e = window("clip-tab", "");
  tabs(e)->addNewTerminal("clip-tab");
  ASSERT_TRUE(all_open(e));
  osc52(*page(e, "clip-tab_1"), "from the first");
  ASSERT_TRUE(notice(e));
  ASSERT_TRUE(terminal_test::run_task(tabs(e)->closeTab("clip-tab_2")));
  EXPECT_TRUE(notice(e)) << "another tab's close leaves it";
  ASSERT_TRUE(terminal_test::run_task(tabs(e)->closeTab("clip-tab_1")));
  // The notice closes asynchronously, so its widget is waited for; the coordinator is then checked
  // too, because a state left behind there would swallow later writes as updates to a notice
  // nobody sees.
  EXPECT_TRUE(crv_test::run_until([&] { return !notice(e); }, kPatience));
  EXPECT_FALSE(tabs(e)->noticeCoordinator().visible());
}

// ---- the administrator terminal -----------------------------------------------------------------

TEST_F(TerminalWindow, OnlyTheTerminalOpenedAfterTheMarkAsksForTheAdministrator) {
  // The mark "--terminal-admin" leaves in the core just before the window opens.
  ::setenv("IS_TERMINAL_ADMIN", "Y", 1);
  // The mark is an environment variable and so applies to the whole process. Opening the terminal
  // has to remove it, or the next terminal would ask for the administrator as well.
  auto& e = open_window(QStringLiteral("admin-peer"));
  EXPECT_EQ(std::getenv("IS_TERMINAL_ADMIN"), nullptr) << "taken by that terminal's session";
  ASSERT_TRUE(crv_test::run_until([&] { return e.window()->findChild<QWidget*>("osUsername") != nullptr; }, kPatience))
      << "the peer asks for its administrator's account";
  // The terminal stays closed until the account is given, so all_open cannot be used in this test.
  EXPECT_FALSE(page(e, "admin-peer_1")->terminalModel().isOpen());

  send(e, "new_terminal", R"({"id":"plain-peer"})");
  // The page is tested for null first because the tab may not exist yet on an early poll. The
  // number is 2 since the administrator's tab already took 1 in this window.
  ASSERT_TRUE(crv_test::run_until([&] { return page(e, "plain-peer_2") && page(e, "plain-peer_2")->terminalModel().isOpen(); },
                                  kPatience))
      << "a later terminal opens as an ordinary one";
  // Still the single field of the first tab: the plain terminal opened without adding a question
  // of its own.
  EXPECT_EQ(e.window()->findChildren<QWidget*>("osUsername").size(), 1);
}

}  // namespace
