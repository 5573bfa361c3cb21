// The floating views of a session page over a page-like background: the
// quality monitor, the chat window (active and dimmed), the mobile bar, and
// the custom scale controls, in both themes.
#include <gtest/gtest.h>

#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include "base/theme.h"
#include "desktop/session/toolbar/custom_scale_controls.h"
#include "models/chat_model.h"
#include "models/quality_monitor_model.h"
#include "session_test_support.h"
#include "widgets/overlay.h"
#include "widgets/quality_monitor.h"

namespace {

using session_test::run_task;

// Stands in for a remote screen: a gradient with a few window-like boxes.
class FakeRemoteScreen : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, QColor(40, 90, 160));
    g.setColorAt(1, QColor(20, 40, 80));
    p.fillRect(rect(), g);
    p.fillRect(QRect(60, 60, 420, 260), QColor(235, 235, 235));
    p.fillRect(QRect(60, 60, 420, 26), QColor(200, 200, 200));
    p.fillRect(QRect(520, 300, 300, 200), QColor(250, 250, 250));
  }
};

// Must return void because ASSERT_TRUE expands to a plain return. A failure to create the
// directory therefore leaves only this helper, marked as a test failure, while the calling test
// carries on to its next picture.
void save(QWidget& w, const QString& name) {
  ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
  // SCREENS_DIR has to be a string literal macro, since it is joined to the file name pattern by
  // literal concatenation inside QStringLiteral.
  const QString path = QStringLiteral(SCREENS_DIR "/%1.png").arg(name);
  EXPECT_TRUE(w.grab().save(path)) << path.toStdString();
}

struct ScreenCase {
  const char* suffix;
  ui::ThemeMode mode;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.suffix; }


class OverlaysScreens : public session_test::SessionFixture, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(OverlaysScreens, Renders) {
  const QString suffix = QString::fromLatin1(GetParam().suffix);
  // The mode is stored in the context as well as applied to the page below, so views that look up
  // the theme through the context and widgets styled through their parent agree.
  ctx().themeMode = GetParam().mode;
  auto& ffi = started(QStringLiteral("888001"));
  ASSERT_TRUE(crv_test::await_task(bridge().sessionToggleOption(ffi.sessionId(), QStringLiteral("show-quality-monitor"))));
  ui::draggablePositions(ctx()).load(ctx());

  QWidget page;
  ui::MyTheme::apply(page, GetParam().mode);
  page.resize(900, 560);
  auto* column = new QVBoxLayout(&page);
  column->setContentsMargins(0, 0, 0, 0);
  ui::BlockableOverlayState state;
  auto* overlay = new ui::BlockableOverlay(new FakeRemoteScreen, state);
  column->addWidget(overlay);
  state.applyFfi(ffi);
  auto* monitor = new ui::QualityMonitor(ffi.qualityMonitorModel(), overlay);
  // Switching the option on in the core does not by itself reach the model; this call makes the
  // model look at it. The numbers fed in next are fixed so that the picture is the same on each
  // run.
  ASSERT_TRUE(run_task(ffi.qualityMonitorModel().checkShowQualityMonitor(ffi.sessionId())));
  ffi.qualityMonitorModel().updateQualityStatus(nlohmann::json{{"speed", "1.24Mb/s"},
                                                               {"fps", R"({"0":30})"},
                                                               {"delay", "35"},
                                                               {"target_bitrate", "2400"},
                                                               {"codec_format", "VP9"},
                                                               {"chroma", "4:2:0"}});
  page.show();
  crv_test::drain_events(std::chrono::milliseconds(50));
  // Placed only after the page is shown and events have run, because the overlay gets its width
  // from the column layout. On a 900 wide overlay the monitor's right edge ends at 890.
  monitor->move(overlay->width() - monitor->width() - 10, 10);
  monitor->raise();

  [[maybe_unused]] auto received = ffi.chatModel().receive(ui::ChatModel::clientModeID, QStringLiteral("Hello there"));
  ffi.chatModel().showChatWindowOverlay(QPointF(40, 120));
  crv_test::drain_events(std::chrono::milliseconds(50));
  save(page, QStringLiteral("session_overlays_chat_active_") + suffix);

  // Calls the handler directly instead of sending a mouse event. It makes the chat window
  // inactive, which gives the dimmed look in the second picture.
  state.onMiddleBlockedClick();  // a press on the remote screen
  auto* mobile = new ui::DraggableMobileActions(ctx(), 1.0, {}, {}, {}, {}, overlay);
  // The bar takes its place from the shared position object, so the position is changed first and
  // rebuild() then moves the widget to it. The explicit show() is needed because Qt keeps a child
  // hidden when it is added to a parent that is already visible.
  ui::draggablePositions(ctx()).mobile.update({350, 480});
  mobile->rebuild();
  mobile->show();
  crv_test::drain_events(std::chrono::milliseconds(50));
  save(page, QStringLiteral("session_overlays_chat_dimmed_mobile_") + suffix);

  QWidget menu;
  ui::MyTheme::apply(menu, GetParam().mode);
  auto* box = new QVBoxLayout(&menu);
  box->addWidget(new ui::CustomScaleControls(ffi, [](int) {}));
  box->addWidget(new ui::MobileCustomScaleControls(ffi));
  menu.resize(320, 90);
  menu.show();
  // The controls read their stored percentage asynchronously, so events must run before the grab
  // or the sliders would still be at their starting place.
  crv_test::drain_events(std::chrono::milliseconds(80));
  save(menu, QStringLiteral("custom_scale_controls_") + suffix);
}

// The generator turns the suffix into the last part of the test name, as in
// Themes/OverlaysScreens.Renders/dark. Suffixes must stay unique and alphanumeric for that, and
// they also keep the picture files of the two themes apart.
INSTANTIATE_TEST_SUITE_P(Themes, OverlaysScreens,
                         ::testing::Values(ScreenCase{"light", ui::ThemeMode::light},
                                           ScreenCase{"dark", ui::ThemeMode::dark}),
                         [](const auto& info) { return std::string(info.param.suffix); });

}  // namespace
