// What every window's shell carries besides its page: the supported locales,
// a text size of its own and the toast layer; and a first page that waits for
// the window's first frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <optional>

#include "app_shell_support.h"
#include "qt_test_support.h"
#include "shell/toast_layer.h"

namespace {

using app_test::LabelShell;

// Builds real shells in an engine and checks them from outside: the locale list, the label's font
// size, the toast layer's place, and the moment the first page is built. LabelShell has its page
// once constructed, so its tests read widget state directly or after a short event drain.
// DeferredShell postpones the page and notes through an event filter how many builds came before
// the first paint. The font cases change the application-wide font, which their fixture restores.
TEST(AppShellLocales, EveryShellDeclaresTheLocalesWithTheCoresOddCodes) {
  const auto& locales = ui::supportedLocales;
  EXPECT_EQ(locales.size(), 43u);
  // Stops the test before the fixed indexes below could read past a short list; the size check
  // above reports but goes on.
  ASSERT_GE(locales.size(), 5u);
  EXPECT_EQ(locales[0], "en_US");
  EXPECT_EQ(locales[3], "zh_SG");
  EXPECT_EQ(locales[4], "fr") << "bare codes follow the regional ones";
  EXPECT_EQ(locales.back(), "hr");
  auto has = [&](std::string_view code) { return std::ranges::find(locales, code) != locales.end(); };
  for (auto code : {"kz", "vn"}) EXPECT_TRUE(has(code)) << code;
  // kk and vi are the ISO language codes, kz and vn the country codes; checking both ways makes a
  // swap in the list fail here.
  for (auto code : {"kk", "vi"}) EXPECT_FALSE(has(code)) << code;

  LabelShell window;
  EXPECT_TRUE(std::ranges::equal(window.shell.supportedLocales(), locales));
}

// When the system's text size grows, relative to building the shell.
struct FontCase {
  const char* label;
  bool grows_before_the_shell;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const FontCase& c, std::ostream* os) { *os << c.label; }


class AppShellText : public ::testing::TestWithParam<FontCase> {
 protected:
  // Runs after a failed assertion too, so the doubled font does not leak into later tests of the
  // process.
  void TearDown() override { QApplication::setFont(normal_); }
  const QFont normal_ = QApplication::font();
};

TEST_P(AppShellText, ALargerSystemTextSizeLeavesTheShellsTextAtItsSize) {
  int expected_px = 0;
  {
    // Measured under the normal font and destroyed before the font changes, so it gives the size
    // to expect.
    LabelShell reference;
    expected_px = QFontInfo(reference.label->font()).pixelSize();
  }
  QFont large = normal_;
  // QFontInfo gives the pixel size in use even for a font set in points, where QFont::pixelSize()
  // is -1; 13 becomes 26.
  large.setPixelSize(QFontInfo(normal_).pixelSize() * 2);
  if (GetParam().grows_before_the_shell) QApplication::setFont(large);
  LabelShell window;
  if (!GetParam().grows_before_the_shell) QApplication::setFont(large);
  crv_test::drain_events(std::chrono::milliseconds(20));
  EXPECT_EQ(QFontInfo(window.label->font()).pixelSize(), expected_px);
  EXPECT_LT(QFontInfo(window.label->font()).pixelSize(), QFontInfo(large).pixelSize());
}

INSTANTIATE_TEST_SUITE_P(Cases, AppShellText,
                         ::testing::Values(FontCase{"before", true}, FontCase{"while_shown", false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(AppShellToastLayer, CoversTheShellAboveThePageAndLetsTheMouseThrough) {
  LabelShell window;
  auto* top = window.engine.window();
  top->resize(400, 300);
  top->show();
  // The steps act on one shell in turn, so the resize meets an already rebuilt page.
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"started", [] {}},
      {"rebuilt", [&] { window.shell.rebuild(); }},
      {"resized", [&] { top->resize(520, 360); }},
  };
  for (const auto& [step, run] : steps) {
    run();
    crv_test::drain_events(std::chrono::milliseconds(20));
    auto* layer = window.shell.toastLayer();
    ASSERT_NE(layer, nullptr) << step;
    EXPECT_TRUE(layer->isVisible()) << step;
    EXPECT_EQ(layer->geometry(), window.shell.rect()) << step;
    // Qt keeps sibling widgets in stacking order, so the last direct child is the topmost.
    const auto widgets = window.shell.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    EXPECT_EQ(widgets.last(), layer) << step << ": the layer is stacked above the page";
    // childAt passes over widgets that are transparent for the mouse, so finding the label shows
    // the covering layer lets clicks through.
    EXPECT_EQ(window.shell.childAt(window.label->geometry().center()), window.label) << step;
  }
}

// A shell whose first page waits for the first frame of its window, which has
// its size; records whether the page was there at the shell's first paint.
class DeferredShell : public QObject {
 public:
  DeferredShell() {
    top->resize(400, 300);
    shell = new ui::AppShell(
        ui::window_context(engine), QStringLiteral("Shell"),
        [this] {
          ++built;
          return label = new QLabel(QStringLiteral("Text of the page"));
        },
        ui::ThemeMode::dark, nullptr, ui::AppShell::FirstPage::afterFirstFrame);
    top->set_content(shell);
    // The window is still hidden, so the filter is in place before any paint.
    shell->installEventFilter(this);
    shell->buildFirstPageAfterFirstFrame(*top);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    // The filter runs before the shell handles the event, so this is the count from before the
    // paint; returning false lets the paint go on.
    if (event->type() == QEvent::Paint && !built_at_first_paint) built_at_first_paint = built;
    return false;
  }

  engine::Engine engine{7, 0, {}};
  // Taken from engine, so it must stay declared after it.
  engine::EngineWindow* top = engine.window();
  ui::AppShell* shell = nullptr;
  QLabel* label = nullptr;
  int built = 0;
  // Empty means not painted yet, while 0 means painted without a page.
  std::optional<int> built_at_first_paint;
};

TEST(AppShellFirstPage, TheWindowPaintsItsFirstFrameThenThePageIsBuiltInTheSameTurn) {
  DeferredShell window;
  EXPECT_EQ(window.built, 0);
  EXPECT_FALSE(window.shell->pageBuilt());
  window.top->show();
  ASSERT_TRUE(crv_test::run_until([&] { return window.built_at_first_paint.has_value(); }));
  EXPECT_EQ(*window.built_at_first_paint, 0) << "the first frame is painted without the page";
  // No further waiting stands between the first paint and this check, so a build left to a later
  // timer would still read 0.
  EXPECT_EQ(window.built, 1) << "the page follows the first frame without waiting for the fallback";
  EXPECT_TRUE(window.shell->pageBuilt());
  EXPECT_EQ(window.shell->page(), window.label);
  EXPECT_TRUE(crv_test::run_until([&] { return window.label->isVisible(); }));
  EXPECT_EQ(window.top->size(), QSize(400, 300)) << "the window keeps the size it had";
}

TEST(AppShellFirstPage, AWindowThatIsNeverShownGetsItsPageAllTheSame) {
  DeferredShell window;
  EXPECT_EQ(window.built, 0);
  // Without show() no first frame comes, so the build has to be started by something else.
  ASSERT_TRUE(crv_test::run_until([&] { return window.built > 0; }));
  EXPECT_FALSE(window.top->isVisible());
  EXPECT_EQ(window.shell->page(), window.label);
}

TEST(AppShellFirstPage, APageBuiltBeforeTheFirstFrameIsNotBuiltAgain) {
  DeferredShell window;
  // Takes built from 0 to 1 while the window is hidden; the first frame must then leave it at 1.
  window.shell->rebuild();
  EXPECT_EQ(window.built, 1);
  window.top->show();
  ASSERT_TRUE(crv_test::run_until([&] { return window.built_at_first_paint.has_value(); }));
  EXPECT_EQ(window.built, 1);
  EXPECT_EQ(window.shell->page(), window.label);
}

}  // namespace
