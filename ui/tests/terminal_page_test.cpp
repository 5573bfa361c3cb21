// The terminal page against the core's simulated peers: its padding, when it opens its
// terminal, the right-click copy and paste, and focus once the view has a size.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>

#include "desktop/terminal/terminal_page.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/session_prompts.h"
#include "models/terminal_model.h"
#include "session_test_support.h"
#include "widgets/terminal_mouse_interaction.h"
#include "widgets/terminal_view.h"

namespace {

// The height left over by whole rows is split between top and bottom: 500 = 31 * 16 + 4 gives 2
// each, and 503 leaves 7, whose half is cut to 3. Without a cell height, or with less than one
// row, the padding falls back to 2. The sides stay at 5.
TEST(TerminalPagePadding, WholeRowsFillTheHeight) {
  struct Row {
    const char* name;
    double height;
    std::optional<int> cell;
    QMargins expected;
  };
  const std::vector<Row> rows = {
      {"500 px at 16", 500, 16, {5, 2, 5, 2}},
      {"503 px at 16", 503, 16, {5, 3, 5, 3}},
      {"exactly 31 rows", 496, 16, {5, 0, 5, 0}},
      {"no cell height yet", 500, std::nullopt, {5, 2, 5, 2}},
      {"less than a row", 15, 16, {5, 2, 5, 2}},
      {"exactly one row", 16, 16, {5, 0, 5, 0}},
      {"no height", 0, 16, {5, 2, 5, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ui::TerminalPage::calculatePadding(row.height, row.cell), row.expected);
  }
}

// The loading boxes a session was asked to show.
class CountingPrompts : public ui::SessionPrompts {
 public:
  // The session takes ownership of the prompts, so the test keeps its own pointer to the list and
  // reads it from there.
  explicit CountingPrompts(std::shared_ptr<QStringList> shown) : shown_(std::move(shown)) {}
  QString showLoading(const QString& text, std::function<void()>) override {
    *shown_ << text;
    return QStringLiteral("tag");
  }

 private:
  std::shared_ptr<QStringList> shown_;
};

class TerminalPageTest : public session_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    tabs_ = std::make_shared<ui::DesktopTabController>(ctx(), ui::DesktopTabType::terminal);
  }
  void TearDown() override {
    // The pages were given the tab controller, so they go first. Events they left behind run
    // before the controller and the session are taken down.
    pages_.clear();
    crv_test::drain_events(std::chrono::milliseconds(20));
    tabs_.reset();
    SessionFixture::TearDown();
  }
  // The pages are held by pointer, so a returned reference stays good when a later call makes the
  // vector grow. It ends with TearDown.
  ui::TerminalPage& page(const QString& peer, int terminalId) {
    ui::TerminalPageArgs args;
    args.connection.peerId = peer;
    args.terminalId = terminalId;
    args.tabKey = peer + "_" + QString::number(terminalId);
    pages_.push_back(std::make_unique<ui::TerminalPage>(ctx(), tabs_, args));
    auto& made = *pages_.back();
    made.resize(600, 500);
    made.show();
    return made;
  }
  std::shared_ptr<ui::DesktopTabController> tabs_;
  std::vector<std::unique_ptr<ui::TerminalPage>> pages_;
};

TEST_F(TerminalPageTest, OnlyAPeersFirstTabWaitsBehindConnecting) {
  auto shown = std::make_shared<QStringList>();
  auto& first = page("page-peer", 1);
  // Set before any events run, so that the box of the first connection is counted too.
  first.ffi()->setPrompts(std::make_unique<CountingPrompts>(shown));
  ASSERT_TRUE(crv_test::run_until([&] { return first.terminalModel().isOpen(); }));
  EXPECT_EQ(*shown, QStringList{"Connecting..."});
  auto& second = page("page-peer", 2);
  EXPECT_EQ(second.ffi(), first.ffi());
  ASSERT_TRUE(crv_test::run_until([&] { return second.terminalModel().isOpen(); }));
  EXPECT_EQ(*shown, QStringList{"Connecting..."}) << "no box for the second tab";
  // 500 px of 16 px rows: 31 rows, 2 px above and below.
  EXPECT_EQ(second.terminalModel().terminal().viewHeight(), 31);
  EXPECT_EQ(second.interaction().view().padding(), QMargins(5, 2, 5, 2));
}

TEST_F(TerminalPageTest, RightClickCopiesTheSelectionOrPastes) {
  auto& p = page("click-peer", 1);
  ASSERT_TRUE(crv_test::run_until([&] { return p.terminalModel().isOpen(); }));
  auto& view = p.interaction().view();
  auto rightClick = [&] {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), view.mapToGlobal(QPointF(20, 20)), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    // sendEvent returns after the view has handled the press, so the clipboard can be read
    // straight away.
    QApplication::sendEvent(&view, &press);
  };
  auto& terminal = p.terminalModel().terminal();
  // Written to the screen only; the shell never sees this text.
  terminal.write("\r\ncopy me\r\n");
  const QStringList lines = terminal.bufferText();
  int row = 0;
  while (row < lines.size() && !lines[row].contains("copy me")) ++row;
  ASSERT_LT(row, lines.size());
  const int col = static_cast<int>(lines[row].indexOf("copy me"));
  auto& controller = p.terminalModel().terminalController();
  // Selections use line numbers counted from firstLineNumber, not places in the buffer's list.
  const qint64 at = terminal.firstLineNumber() + row;
  // The end column is part of the selection: "copy me" has 7 characters, so it runs from col to
  // col + 6.
  controller.setSelection({at, col}, {at, col + 6});
  rightClick();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "copy me");
  // Copying also drops the selection, which is what makes the next right click paste.
  EXPECT_FALSE(controller.selection());
  QGuiApplication::clipboard()->setText("echo $((300+33))\r");
  rightClick();
  EXPECT_TRUE(crv_test::run_until(
      [&] {
        for (const QString& line : terminal.bufferText()) {
          // The typed command contains "300" and the shell's answer, 333, does not.
          if (line.contains("333") && !line.contains("300")) return true;
        }
        return false;
      },
      std::chrono::seconds(10)));
}

TEST_F(TerminalPageTest, TheSelectedTabsViewTakesTheFocusOnceItHasASize) {
  auto shown = std::make_shared<QStringList>();
  ui::TerminalPageArgs args;
  args.connection.peerId = "focus-size";
  args.tabKey = "focus-size_1";
  auto* p = new ui::TerminalPage(ctx(), tabs_, args);
  p->ffi()->setPrompts(std::make_unique<CountingPrompts>(shown));
  ui::TabInfo tab;
  tab.key = args.tabKey;
  tab.label = "focus";
  tab.page = p;
  // The tab is added while its view still has no size, so the focus has to arrive later, after the
  // resize below.
  tabs_->add(std::move(tab));
  auto& view = p->interaction().view();
  p->resize(600, 500);
  p->show();
  // Asks the window for its focus widget, which is known even when the window is not the active
  // one.
  EXPECT_TRUE(crv_test::run_until([&] { return p->window()->focusWidget() == &view; }, std::chrono::seconds(10)));
  EXPECT_NE(view.focusPolicy(), Qt::NoFocus);
  // This page was never put in pages_, so TearDown would not reach it.
  tabs_->disposePages();
}

}  // namespace
