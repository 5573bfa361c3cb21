// The remote image of a session with a frame, at each view style, rendered
// offscreen in a plain window for people to look at.

#include <QDir>

#include "frames_test_support.h"

namespace {

using namespace frames_test;

class FrameScreens : public FramesFixture {};

struct Screen {
  const char* name;
  const char* style;
  std::optional<int> percent;
  const char* scroll;
};

TEST_F(FrameScreens, ASessionFrameAtEachViewStyle) {
  const Screen screens[] = {
      {"frames_original", "original", {}, "scrollauto"},
      {"frames_adaptive", "adaptive", {}, "scrollauto"},
      {"frames_custom_50", "custom", 50, "scrollauto"},
      {"frames_original_scrollbars", "original", {}, "scrollbar"},
  };
  const QSize window(900, 560);
  for (const auto& s : screens) {
    SCOPED_TRACE(s.name);
    auto& ffi = shown({{1280, 800}});
    set_area(ffi, QSizeF(window), 1.0);
    ASSERT_TRUE(run_task([](ui::CorvalisImpl& b, QUuid id, QString scroll) -> QCoro::Task<void> {
      co_await b.sessionSetScrollStyle(id, scroll);
    }(bridge(), ffi.sessionId(), QString::fromLatin1(s.scroll))));
    show_picture(ffi, 1280, 800);
    set_style(ffi, QString::fromLatin1(s.style), s.percent);
    ASSERT_TRUE(run_task([](ui::CanvasModel& c) -> QCoro::Task<void> { (void)co_await c.updateScrollStyle(); }(
        ffi.canvasModel())));
    // A plain window of its own around the view.
    ui::ImagePaint view(ffi);
    view.resize(window);
    view.show();
    crv_test::drain_events(std::chrono::milliseconds(20));
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QString path = QStringLiteral(SCREENS_DIR "/%1.png").arg(QLatin1String(s.name));
    EXPECT_TRUE(view.grab().save(path)) << path.toStdString();
  }
}

}  // namespace
