// The connection-manager window: "Waiting" with its own title bar, the tab strip with its ids
// and badges, the side page beside the cards by width, the minimise timer a pointer stops, the
// remote-control blocks, and closing with several connections.
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>

#include "cm_test_support.h"
#include "log_capture.h"
#include "models/model.h"
#include "shell/window_placement.h"
#include "widgets/chat_page.h"
#include "widgets/unread_badge.h"

using app_test::calls_of;
using cm_test::client_record;
using cm_test::CmPageFixture;
using nlohmann::json;

namespace {

using Window = CmPageFixture;

// Checks the window as a whole on the real page: which parts exist with and without clients, what
// selecting a tab carries along, how the width is shared, when the panels are blocked, and how
// closing ends the connections. Tests open the page, connect the clients they need and act on the
// tabs, the window or a button; effects that come some event-loop turns later are awaited before
// they are checked. The end of the window is read from the host channel, where window_closed()
// looks for the recorded terminate call.
TEST_F(Window, WithoutClientsItWaitsUnderItsOwnTitleBarWhoseButtonClosesIt) {
  open_page();
  ASSERT_TRUE(body().waitingPage());
  auto* waiting = body().waitingPage()->findChild<QLabel*>(QStringLiteral("waiting"));
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->text(), QStringLiteral("Waiting"));
  EXPECT_FALSE(body().tabFrame());
  auto* close = body().waitingPage()->findChild<QToolButton*>(QStringLiteral("cmCloseButton"));
  ASSERT_TRUE(close);
  EXPECT_EQ(close->parentWidget()->height(), 28);
  close->click();
  EXPECT_TRUE(crv_test::run_until([&] { return window_closed(); }));
}

TEST_F(Window, TabsShowTheirIdOnHoverAndTheSelectedClientTitlesTheWindow) {
  open_page();
  // Three names of one client are told apart here: "Bob" labels the tab, connection id 5 is a
  // tooltip on it, and peer id 555666777 gives the window title and the chat key.
  connect_client(client_record(5, "555666777", true, {{"name", "Bob"}}));
  ASSERT_TRUE(body().tabFrame());
  const auto views = body().tabFrame()->tabViews();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0]->shownLabel(), QStringLiteral("Bob"));
  bool idShown = false;
  for (auto* label : views[0]->findChildren<QLabel*>()) idShown = idShown || label->toolTip() == QStringLiteral("5");
  EXPECT_TRUE(idShown) << "the connection id, not the name";
  ASSERT_TRUE(crv_test::run_until(
      [&] { return engine_->window()->windowTitle() == ui::getWindowNameWithId(ctx(), QStringLiteral("555666777")); }))
      << engine_->window()->windowTitle().toStdString();
  EXPECT_EQ(chat().currentKey().peerId, QStringLiteral("555666777"));
}

// A new connection's card is built with its tab selected and takes the chat, the title and
// the file log a turn later; a tab the user selects in between keeps them.
TEST_F(Window, ATabSelectedBeforeANewCardsTurnKeepsTheChatAndTheFileLog) {
  open_page();
  connect_client(client_record(1, "111", true));
  ASSERT_TRUE(crv_test::run_until([&] { return ffi().cmFileModel().currentClientId() == 1; }));
  // Goes straight to the model, with no event-loop turn before jumpTo(0), so the card's deferred
  // work finds another tab selected when it runs.
  server().addConnection(nlohmann::json{{"client", client_record(2, "222", true).dump()}});
  ASSERT_EQ(tabs().selectedKey(), QStringLiteral("2"));
  tabs().jumpTo(0);
  // Two turns: the card's, then the file log's own.
  bool settled = false;
  QTimer::singleShot(0, [&] { QTimer::singleShot(0, [&] { settled = true; }); });
  ASSERT_TRUE(crv_test::run_until([&] { return settled; }));
  EXPECT_EQ(chat().currentKey().peerId, QStringLiteral("111"));
  EXPECT_EQ(ffi().cmFileModel().currentClientId(), 1);
  EXPECT_EQ(tabs().selectedKey(), QStringLiteral("1"));
}

TEST_F(Window, SelectingATabWithUnreadEntriesClearsItsBadgeAndOpensTheSidePage) {
  open_page();
  connect_client(client_record(1, "111", true));
  connect_client(client_record(2, "222", true));
  // The client connected last has the selected tab; going back to the first makes the later jump
  // to the second a real change.
  tabs().jumpTo(0);
  crv_test::drain_events(std::chrono::milliseconds(20));
  ASSERT_EQ(server().clients().size(), 2u);
  const auto unread = server().clients()[1].unreadChatCount;
  unread->set(3);
  ASSERT_TRUE(crv_test::run_until([&] {
    for (auto* badge : body().tabFrame()->findChildren<ui::UnreadMessageCountBadge*>()) {
      if (badge->count() == 3) return true;
    }
    return false;
  }));
  EXPECT_FALSE(chat().isShowCMSidePage());
  // As the start-up leaves it: the user cannot resize the window.
  engine_->window()->setFixedSize(300, 490);
  tabs().jumpTo(1);
  ASSERT_TRUE(crv_test::run_until([&] { return chat().isShowCMSidePage(); }));
  EXPECT_EQ(unread->value(), 0);
  EXPECT_EQ(engine_->window()->width(), 700) << "the window widens for its side page";
  EXPECT_EQ(engine_->window()->minimumSize(), engine_->window()->maximumSize()) << "and stays fixed";
  EXPECT_EQ(server().clients()[0].unreadChatCount->value(), 0);
}

TEST_F(Window, TheSidePageTakesWhatTheCardsLeaveByWidth) {
  struct Row {
    int window;
    int side;
    int cards;
  };
  // From 650 up the side page takes 400 and the cards the rest, as in 680 - 400 = 280. At 649 that
  // would leave them 249, less than the 250 they accept, so the cards go back to 300 and the side
  // page gets 649 - 300 = 349. At 300 no side page is left and the cards fill the window, down to
  // 250; at 249 they are 300 again, wider than the window.
  const Row rows[] = {{700, 400, 300}, {680, 400, 280}, {650, 400, 250}, {649, 349, 300}, {300, 0, 300},
                      {290, 0, 290}, {250, 0, 250}, {249, 0, 300}};
  open_page();
  connect_client(client_record(3, "333", true));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.window);
    engine_->window()->resize(row.window, 490);
    crv_test::drain_events(std::chrono::milliseconds(10));
    ASSERT_TRUE(body().sideArea() && body().cardArea());
    // A hidden widget still has a width, so visibility is asked first and a hidden side page
    // counts as 0.
    EXPECT_EQ(body().sideArea()->isVisibleTo(body().tabFrame()) ? body().sideArea()->width() : 0, row.side);
    EXPECT_EQ(body().cardArea()->width(), row.cards);
    EXPECT_EQ(body().cardArea()->x(), row.side) << "the side page stands left of the cards";
  }
}

TEST_F(Window, APointerOverTheTabsWithinThreeSecondsKeepsTheWindowUp) {
  ui_test::LogCapture log;
  open_page();
  connect_client(client_record(4, "444", true));
  ASSERT_TRUE(server().cmHideTimer());
  QWidget* strip = body().tabFrame()->titleBar();
  // Sent straight to the strip and handled before sendEvent returns, so the timer can be checked
  // right after it without waiting.
  QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), strip->mapToGlobal(QPointF(10, 10)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(strip, &move);
  EXPECT_FALSE(server().cmHideTimer());
  EXPECT_TRUE(log.mentions(QStringLiteral("CM hidden timer has been canceled")));
}

class Blocks : public CmPageFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(Blocks, BothPanelsAreBlockedUnlessRemoteChangesAreAllowed) {
  const bool blocked = std::string(GetParam()) != "Y";
  // The option is set before the page is built, and the type of the built areas shows its effect:
  // a RemoteBlock when blocked, another widget when not.
  set_local_option("allow-remote-cm-modification", GetParam());
  open_page(QSize(700, 490));
  connect_client(client_record(1, "111", true));
  ASSERT_TRUE(body().cardArea());
  EXPECT_EQ(qobject_cast<ui::RemoteBlock*>(body().cardArea()) != nullptr, blocked);
  ASSERT_TRUE(body().sidePage());
  EXPECT_EQ(qobject_cast<ui::RemoteBlock*>(body().sidePage()) != nullptr, blocked);
  // Only blocked cards refuse the keyboard.
  auto* button = panel(1)->button(QStringLiteral("Disconnect"));
  // The button is made willing to take focus and its window active, so that neither can be the
  // reason when setFocus() has no effect.
  button->setFocusPolicy(Qt::StrongFocus);
  QApplication::setActiveWindow(engine_->window());
  crv_test::drain_events(std::chrono::milliseconds(10));
  ASSERT_EQ(QApplication::activeWindow(), engine_->window());
  button->setFocus();
  crv_test::drain_events(std::chrono::milliseconds(10));
  EXPECT_EQ(engine_->window()->focusWidget() == button, !blocked);
}

// *info.param is the first character of the string: the terminating zero of "" gives "unset", 'Y'
// gives "allowed".
INSTANTIATE_TEST_SUITE_P(Option, Blocks, ::testing::Values("", "Y"),
                         [](const auto& info) { return std::string(*info.param ? "allowed" : "unset"); });

TEST_F(Window, ClosingWithTwoTabsAsksAndCancelKeepsEveryConnection) {
  open_page();
  connect_client(client_record(1, "111", true));
  connect_client(client_record(2, "222", true));
  engine_->window()->close();
  ASSERT_TRUE(crv_test::run_until([&] { return dialog_button(QStringLiteral("Cancel")) != nullptr; }));
  dialog_button(QStringLiteral("Cancel"))->click();
  // The first dialog has to be gone before the window is closed again, or the search for OK could
  // find its button.
  ASSERT_TRUE(crv_test::run_until([&] { return dialog_button(QStringLiteral("Cancel")) == nullptr; }));
  EXPECT_EQ(client_ids(), (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(engine_->window()->isVisible());

  engine_->window()->close();
  ASSERT_TRUE(crv_test::run_until([&] { return dialog_button(QStringLiteral("OK")) != nullptr; }));
  dialog_button(QStringLiteral("OK"))->click();
  ASSERT_TRUE(crv_test::run_until([&] { return window_closed(); }));
  // Two calls in total also show that the cancelled attempt closed nothing.
  EXPECT_EQ(calls_of("wire_cm_close_connection").size(), 2u) << "both connections end, once each";
  EXPECT_FALSE(engine_->window()->isVisible());
}

TEST_F(Window, ClosingWithOneTabNeedsNoQuestion) {
  open_page();
  connect_client(client_record(1, "111", true));
  engine_->window()->close();
  ASSERT_TRUE(crv_test::run_until([&] { return window_closed(); }));
  EXPECT_EQ(calls_of("wire_cm_close_connection").size(), 1u);
  EXPECT_FALSE(dialog_button(QStringLiteral("Cancel")));
}

}  // namespace
