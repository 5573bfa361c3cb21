// The frame path of a session: display selection, frame decoding, textures,
// canvas geometry and painting, against the core's scripted peers.

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>

#include <cmath>
#include <cstring>

#include "base/platform_channel.h"
#include "desktop/pages/main_window_method_handler.h"
#include "fake_ui_clock.h"
#include "frames_test_support.h"
#include "log_capture.h"
#include "models/canvas_model.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/texture_model.h"
#include "widgets/image_painter.h"

namespace {

using namespace frames_test;
using app_test::calls_of;

// Shows the view at its size once the canvas is laid out for it. The view asks for that layout
// when it is first shown, and the answer comes back through the core: on a busy machine it came
// in the middle of a case and repainted the whole view there.
void show_laid_out(ui::FFI& ffi, ui::ImagePaint& view, QSize size) {
  int changes = 0;
  QObject alive;
  QObject::connect(&ffi.canvasModel(), &ui::CanvasModel::changed, &alive, [&changes] { ++changes; });
  view.resize(size);
  view.show();
  ASSERT_TRUE(crv_test::run_until([&] { return changes > 0; }, std::chrono::seconds(30)));
  crv_test::drain_events(std::chrono::milliseconds(10));
}

class Frames : public FramesFixture {};

struct StyleCase {
  const char* name;
  const char* style;
  std::pair<int, int> display;
  double ratio;
  std::optional<int> percent;
  double scale;
  double x;
  double y;
};

TEST_F(Frames, ViewStylesGiveTheirScaleAndCentreTheImage) {
  const StyleCase cases[] = {
      {"adaptive fits 1920x1080 into 1600x900", "adaptive", {1920, 1080}, 1, {}, 5.0 / 6.0, 0, 0},
      {"adaptive keeps the aspect of 1280x1024", "adaptive", {1280, 1024}, 1, {}, 900.0 / 1024.0, 237.5, 0},
      {"original at pixel ratio 2", "original", {1920, 1080}, 2, {}, 0.5, 320, 180},
      {"custom 150 percent at pixel ratio 2", "custom", {1920, 1080}, 2, 150, 0.75, 80, 45},
      {"custom 2 percent is clamped to 5", "custom", {1920, 1080}, 1, 2, 0.05, 752, 423},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& ffi = shown({c.display}, QSizeF(1600, 900), c.ratio);
    set_style(ffi, QString::fromLatin1(c.style), c.percent);
    const auto& canvas = ffi.canvasModel();
    EXPECT_NEAR(canvas.scale(), c.scale, 1e-9);
    EXPECT_NEAR(canvas.x(), c.x, 1e-6);
    EXPECT_NEAR(canvas.y(), c.y, 1e-6);
    EXPECT_EQ(canvas.imageOverflow.value(), c.x < 0 || c.y < 0);
  }
}

TEST_F(Frames, AStyleChangeResetsTheScrollFractionsAndAnUnchangedOneDoesNothing) {
  auto& ffi = shown({{3840, 2160}});
  set_style(ffi, QStringLiteral("adaptive"));
  auto& canvas = ffi.canvasModel();
  int notified = 0;
  QObject listening;  // ends the connection with the locals it writes: a late notice reaches no one
  QObject::connect(&canvas, &ui::CanvasModel::changed, &listening, [&] { ++notified; });
  ASSERT_TRUE(run_task(canvas.updateViewStyle()));
  EXPECT_EQ(notified, 0);
  canvas.setScrollPercent(0.25, std::nan(""));
  EXPECT_EQ(canvas.scrollY(), 0);
  set_style(ffi, QStringLiteral("original"));
  EXPECT_EQ(canvas.scrollX(), 0);
  EXPECT_TRUE(canvas.imageOverflow.value());
  EXPECT_EQ(notified, 1);
}

TEST_F(Frames, WithoutADisplayRectangleTheDisplaySizeFallsBack) {
  auto& ffi = started(QStringLiteral("scripted-frames"));
  EXPECT_EQ(ffi.canvasModel().getDisplayWidth(), 1080);
  EXPECT_EQ(ffi.canvasModel().getDisplayHeight(), 720);
  EXPECT_FALSE(ui::scrollStyleFromString(QStringLiteral("scrollfast")).has_value());
  EXPECT_EQ(ui::scrollStyleFromString(QStringLiteral("scrollfast")).error(),
            QStringLiteral("Unknown ScrollStyle string value: 'scrollfast'"));
}

// Paints the view offscreen at the area's size and reads the pixels back.
QImage render(ui::FFI& ffi, QSize area) {
  ui::ImagePaint view(ffi);
  view.resize(area);
  return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

struct PixelCase {
  const char* name;
  const char* style;
  std::optional<int> percent;
  std::vector<std::pair<QPoint, QRgb>> pixels;  // 0: the background
};

TEST_F(Frames, TheKnownPictureIsPaintedWhereTheStyleSaysAtEveryStyle) {
  const QSize area(320, 240);
  const PixelCase cases[] = {
      // 160x120 centred at (80, 60), pixel for pixel.
      {"scale 1", "original", {}, {{{81, 61}, kQuadrants[0]}, {{238, 61}, kQuadrants[1]},
                                   {{81, 178}, kQuadrants[2]}, {{238, 178}, kQuadrants[3]},
                                   {{79, 59}, 0}, {{241, 181}, 0}}},
      // Doubled to fill the whole area.
      {"adaptive", "adaptive", {}, {{{2, 2}, kQuadrants[0]}, {{317, 2}, kQuadrants[1]},
                                    {{2, 237}, kQuadrants[2]}, {{317, 237}, kQuadrants[3]}}},
      // Halved, centred at (120, 90).
      {"custom 50 percent", "custom", 50, {{{122, 92}, kQuadrants[0]}, {{197, 92}, kQuadrants[1]},
                                           {{122, 147}, kQuadrants[2]}, {{197, 147}, kQuadrants[3]},
                                           {{118, 88}, 0}, {{202, 152}, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& ffi = shown({{160, 120}}, QSizeF(area));
    show_picture(ffi, 160, 120);
    set_style(ffi, QString::fromLatin1(c.style), c.percent);
    const QImage shot = render(ffi, area);
    const QRgb background = shot.pixel(0, 0);
    for (const auto& [point, colour] : c.pixels) {
      const QRgb expected = colour == 0 ? background : colour;
      EXPECT_EQ(shot.pixel(point), expected) << point.x() << "," << point.y();
    }
  }
}

// A picture larger than its area follows the mouse (scrollauto); the
// pointer's image-area position comes from the window, so it may lie over the
// tab bar (negative y) or past the window's edges.
struct FollowCase {
  const char* name;
  QPointF pointer;  // image-area coordinates
};

TEST_F(Frames, FollowingTheMouseNeverPansPastThePicturesEdge) {
  // 999x611: odd, so that the centred picture starts half a pixel off.
  const QSize area(999, 611);
  const FollowCase cases[] = {
      {"the area's top-left corner", {0, 0}},
      {"the area's bottom-right corner", {999, 611}},
      {"one pixel past the left edge", {-1, 300}},
      {"one pixel past the bottom edge", {500, 612}},
      {"over the tab bar", {400, -15}},
      {"over the tab bar's left end", {-1, -29}},
      {"far past the right edge, below the window", {1500, 900}},
      {"far past the left edge", {-300, 200}},
  };
  for (const auto& [style, percent] : {std::pair<const char*, std::optional<int>>{"original", std::nullopt},
                                       {"custom", 75}}) {
    SCOPED_TRACE(style);
    auto& ffi = shown({{1920, 1080}}, QSizeF(area));
    show_picture(ffi, 1920, 1080);
    set_style(ffi, QString::fromLatin1(style), percent);
    auto& canvas = ffi.canvasModel();
    const double s = canvas.scale();
    ASSERT_NE(canvas.x(), std::trunc(canvas.x())) << "the offset starts off the pixel grid";
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // From the middle, so that every row moves the picture.
      canvas.moveDesktopMouse(area.width() / 2.0, area.height() / 2.0);
      canvas.moveDesktopMouse(c.pointer.x(), c.pointer.y());
      EXPECT_LE(canvas.x(), 0);
      EXPECT_LE(canvas.y(), 0);
      EXPECT_GE(canvas.x() + 1920 * s, area.width());
      EXPECT_GE(canvas.y() + 1080 * s, area.height());
      // Every pixel of the view's edges is the picture's.
      const QImage shot = render(ffi, area);
      const QRgb background = ui::ImagePaint(ffi).palette().color(QPalette::Window).rgb();
      int uncovered = 0;
      for (int y = 0; y < area.height(); ++y) {
        uncovered += shot.pixel(0, y) == background || shot.pixel(area.width() - 1, y) == background;
      }
      for (int x = 0; x < area.width(); ++x) {
        uncovered += shot.pixel(x, 0) == background || shot.pixel(x, area.height() - 1) == background;
      }
      EXPECT_EQ(uncovered, 0);
    }
  }
}

// A kept image of a huge page (2 MiB) or more lives in memory of its own; it too is written in
// place and holds each frame whole.
TEST_F(Frames, EveryFrameIsCopiedOnceIntoTheSameImage) {
  const struct {
    const char* name;
    int width, height;
  } cases[] = {
      {"a small frame", 64, 48},
      {"a frame of exactly a huge page", 1024, 512},
      {"a frame past a huge page", 1024, 513},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& ffi = shown({{c.width, c.height}});
    show_picture(ffi, c.width, c.height);
    const uchar* bits = ffi.imageModel().image()->constBits();
    frame_round_trip_bytes(ffi, 0, quadrant_picture(c.width, c.height));
    std::vector<uint8_t> last;
    for (int i = 0; i < 2; ++i) {
      last = square_picture(c.width, c.height, c.width - 20 - 8 * i, c.height - 12, 12);
      frame_round_trip_bytes(ffi, 0, last);
    }
    EXPECT_EQ(ffi.imageModel().image()->constBits(), bits);
    EXPECT_EQ(*ffi.imageModel().image(), QImage(last.data(), c.width, c.height, c.width * 4, QImage::Format_RGB32));
    EXPECT_EQ(ffi.imageModel().pixelCopies(), 4u);
    EXPECT_EQ(next_rgba_calls(ffi), 4u);
  }
}

// Whatever part of a row changed is found and copied, however little of the row it is: a change
// that keeps the row's sum and bits, one pixel in a row's tail that no run covers whole; and
// nothing is found in a frame whose rows run on past their pixels and that changed nothing.
TEST(ChangedPixels, EveryChangedPixelIsFoundAndCopiedWhereverItLies) {
  constexpr int kWidth = 300;  // a coarse run, fine runs and single pixels at the end
  constexpr int kHeight = 4;
  constexpr qsizetype kPaddedStride = kWidth * 4 + 16;
  struct Pixel {
    int x, y;
    QRgb value;
  };
  const struct {
    const char* name;
    std::vector<Pixel> before;  // in both images
    std::vector<Pixel> after;   // in the frame only
    QRect damage;
  } cases[] = {
      {"one pixel past the first coarse run", {}, {{270, 1, 0xff102030}}, QRect(270, 1, 1, 1)},
      {"the last pixel of a row", {}, {{kWidth - 1, 2, 0xff102030}}, QRect(kWidth - 1, 2, 1, 1)},
      {"the first pixel of the last row", {}, {{0, kHeight - 1, 0xff102030}}, QRect(0, kHeight - 1, 1, 1)},
      {"two pixels of a row swapped",
       {{10, 0, 0xff0a0b0c}, {200, 0, 0xff0c0b0a}},
       {{10, 0, 0xff0c0b0a}, {200, 0, 0xff0a0b0c}},
       QRect(10, 0, 191, 1)},
      {"pixels in other rows and columns", {}, {{5, 0, 0xff102030}, {290, 3, 0xff102030}}, QRect(5, 0, 286, 4)},
      {"nothing", {}, {}, QRect()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QImage kept(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) kept.setPixel(x, y, qRgb(x & 0xff, 40 * y, (7 * x) & 0xff));
    }
    for (const Pixel& p : c.before) kept.setPixel(p.x, p.y, p.value);
    // The frame as a caller may hand it, with rows that run on past their pixels.
    std::vector<uchar> bytes(static_cast<std::size_t>(kPaddedStride) * kHeight, uchar{0xab});
    QImage frame(bytes.data(), kWidth, kHeight, kPaddedStride, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y) std::memcpy(frame.scanLine(y), kept.constScanLine(y), kWidth * 4);
    for (const Pixel& p : c.after) frame.setPixel(p.x, p.y, p.value);
    EXPECT_EQ(ui::copyChangedPixels(frame, kept), c.damage);
    for (int y = 0; y < kHeight; ++y) {
      EXPECT_EQ(std::memcmp(kept.constScanLine(y), frame.constScanLine(y), kWidth * 4), 0) << "row " << y;
    }
  }
}

// The peer makes its next frame only once the last one went back: a frame a
// view will paint goes back after that paint, so that the next one cannot
// replace it unseen; a view that paints nothing holds nothing up.
TEST_F(Frames, AFrameGoesBackOnlyAfterTheVisibleViewPaintedIt) {
  auto& ffi = shown({{64, 48}}, QSizeF(321, 241));
  show_picture(ffi, 64, 48);
  set_style(ffi, QStringLiteral("custom"), 150);
  ui::ImagePaint view(ffi);
  show_laid_out(ffi, view, QSize(321, 241));
  // At each paint that shows a new frame: was that frame still the core's?
  struct PaintSpy : QObject {
    ui::FFI* ffi = nullptr;
    uint64_t seen = 0;
    std::vector<bool> pendingAtPaint;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint && ffi->imageModel().pixelCopies() != seen) {
        seen = ffi->imageModel().pixelCopies();
        pendingAtPaint.push_back(corvalis_core::test::session_frame_pending(sid(*ffi), 0));
      }
      return false;
    }
  } spy;
  spy.ffi = &ffi;
  spy.seen = ffi.imageModel().pixelCopies();
  view.installEventFilter(&spy);
  for (int i = 0; i < 3; ++i) {
    const uint64_t shown = view.shownFrames();
    frame_round_trip_bytes(ffi, 0, square_picture(64, 48, 4 + 8 * i, 4, 8));
    EXPECT_EQ(view.shownFrames(), shown + 1);
  }
  EXPECT_EQ(spy.pendingAtPaint, std::vector<bool>(3, true));
  // Hidden, the view paints nothing and the frames go back at once.
  view.hide();
  const uint64_t shown = view.shownFrames();
  for (int i = 0; i < 2; ++i) frame_round_trip_bytes(ffi, 0, quadrant_picture(64, 48));
  EXPECT_EQ(view.shownFrames(), shown);
  EXPECT_EQ(ffi.imageModel().pixelCopies(), 6u);
  view.removeEventFilter(&spy);
}

// A frame is copied and repainted only where it differs from the one before: the image then
// holds the whole new frame, and what the view shows equals a paint of the whole view.
struct DamageCase {
  const char* name;
  QRect before;  // the white square of the frame before (empty: none)
  QRect after;   // and of this frame
  QRect damage;  // in the image's pixels
};

TEST_F(Frames, AFrameCopiesAndRepaintsOnlyTheRowsAndColumnsItChanged) {
  const DamageCase cases[] = {
      {"a square moved at an offset", QRect(10, 7, 12, 12), QRect(18, 11, 12, 12), QRect(10, 7, 20, 16)},
      {"a square moved onto the right and bottom edges", QRect(40, 30, 12, 12), QRect(52, 36, 12, 12),
       QRect(40, 30, 24, 18)},
      {"a square left the top-left corner", QRect(0, 0, 5, 5), QRect(1, 0, 5, 5), QRect(0, 0, 6, 5)},
      {"a single pixel at the bottom-right corner", QRect(), QRect(63, 47, 1, 1), QRect(63, 47, 1, 1)},
      {"an unchanged frame", QRect(20, 20, 9, 9), QRect(20, 20, 9, 9), QRect()},
  };
  const QSize area(321, 241);
  auto& ffi = shown({{64, 48}}, QSizeF(area));
  show_picture(ffi, 64, 48);
  set_style(ffi, QStringLiteral("custom"), 150);
  ui::ImagePaint view(ffi);
  show_laid_out(ffi, view, area);
  struct PaintSpy : QObject {
    QRegion painted;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
      return false;
    }
  } spy;
  view.installEventFilter(&spy);
  auto picture = [](const QRect& square) {
    return square.isEmpty() ? quadrant_picture(64, 48)
                            : square_picture(64, 48, square.x(), square.y(), square.width());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    frame_round_trip_bytes(ffi, 0, picture(c.before));
    spy.painted = QRegion();
    const std::size_t released = next_rgba_calls(ffi);
    const std::vector<uint8_t> bytes = picture(c.after);
    frame_round_trip_bytes(ffi, 0, bytes);
    EXPECT_EQ(next_rgba_calls(ffi), released + 1);
    ASSERT_TRUE(ffi.imageModel().damage().has_value());
    EXPECT_EQ(*ffi.imageModel().damage(), c.damage);
    const QImage sent(bytes.data(), 64, 48, 64 * 4, QImage::Format_RGB32);
    EXPECT_EQ(*ffi.imageModel().image(), sent);
    if (c.damage.isEmpty()) {
      // A paint the view asked for would be among the posted events.
      QCoreApplication::sendPostedEvents();
      EXPECT_TRUE(spy.painted.isEmpty());
      continue;
    }
    // The picture is 96x72 at 1.5 in the middle of the view: the change is a small part of it.
    EXPECT_FALSE(spy.painted.isEmpty());
    EXPECT_LT(spy.painted.boundingRect().width() * spy.painted.boundingRect().height(), 96 * 72 / 2);
    const QImage onScreen = view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage whole = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(onScreen.size(), whole.size());
    EXPECT_EQ(onScreen, whole);
  }
  view.removeEventFilter(&spy);
}

// The shown display's texture gets frames only while textures are what the view paints: a
// texture beside the picture would cost every frame a second copy and a repaint of the whole view.
TEST_F(Frames, TheShownDisplaysTextureTakesFramesOnlyWhileTexturesArePainted) {
  auto& ffi = shown({{64, 48}});
  ffi.textureModel().updateCurrentDisplay(0);
  ASSERT_TRUE(ffi.textureModel().hasTextures(0));
  const qint64 texture = ffi.textureModel().control(0)->rgbaTextureId;
  show_picture(ffi, 64, 48);
  frame_round_trip_bytes(ffi, 0, square_picture(64, 48, 4, 4, 8));
  EXPECT_TRUE(textures_->frame(texture).isNull());
  ffi.imageModel().setUseTextureRender(true);
  frame_round_trip_bytes(ffi, 0, square_picture(64, 48, 12, 4, 8));
  ASSERT_FALSE(textures_->frame(texture).isNull());
  EXPECT_EQ(textures_->frame(texture).pixel(12, 4), 0xffffffffu);
  EXPECT_EQ(textures_->frame(texture).pixel(4, 4), kQuadrants[0]);
}

TEST_F(Frames, AFrameWithTooFewBytesForItsSizeIsRefusedAndStillReleased) {
  auto& ffi = shown({{160, 120}});
  show_picture(ffi, 160, 120);
  ui_test::LogCapture log;
  frame_round_trip_bytes(ffi, 0, std::vector<uint8_t>(160 * 120 * 4 - 1, 9));
  EXPECT_FALSE(ffi.imageModel().image().has_value());
  EXPECT_TRUE(log.mentions(QStringLiteral("onRgba error: ")));
  EXPECT_EQ(next_rgba_calls(ffi), 2u);
  // The next good frame is shown again.
  show_picture(ffi, 160, 120);
  EXPECT_EQ(ffi.imageModel().image()->pixel(0, 0), kQuadrants[0]);
}

TEST_F(Frames, ALargerFrameReplacesTheImageWithoutRunningTheCanvasSetUpAgain) {
  auto& ffi = shown({{64, 48}});
  show_picture(ffi, 64, 48);
  frame_round_trip_bytes(ffi, 0, square_picture(64, 48, 4, 4, 8));
  ASSERT_EQ(ffi.imageModel().damage(), QRect(4, 4, 8, 8));
  inject(ffi, QJsonObject{{"name", "switch_display"}, {"display", "0"}, {"x", "0"}, {"y", "0"},
                          {"width", "160"}, {"height", "120"}});
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.ffiModel().peerInfo().displays.value()[0].width == 160; }));
  const std::size_t setups = calls_of("wire_session_get_scroll_style").size();
  ASSERT_GE(setups, 1u);
  frame_round_trip_bytes(ffi, 0, quadrant_picture(160, 120));
  ASSERT_TRUE(ffi.imageModel().image().has_value());
  EXPECT_EQ(ffi.imageModel().image()->size(), QSize(160, 120));
  // A new size is no change of the image before: every view repaints whole.
  EXPECT_FALSE(ffi.imageModel().damage().has_value());
  EXPECT_EQ(ffi.imageModel().image()->pixel(159, 119), kQuadrants[3]);
  EXPECT_EQ(calls_of("wire_session_get_scroll_style").size(), setups);
}

TEST_F(Frames, AFrameNoticeWithoutBytesIsAnsweredOnceAndKeepsTheImage) {
  auto& ffi = shown({{64, 48}});
  show_picture(ffi, 64, 48);
  const std::size_t answered = next_rgba_calls(ffi);
  frame_round_trip_bytes(ffi, 0, {});
  // The next frame's answer comes after any second answer to the empty one.
  frame_round_trip_bytes(ffi, 0, quadrant_picture(64, 48));
  EXPECT_EQ(next_rgba_calls(ffi), answered + 2);
  ASSERT_TRUE(ffi.imageModel().image().has_value());
  EXPECT_EQ(ffi.imageModel().image()->pixel(0, 0), kQuadrants[0]);
}

TEST_F(Frames, AfterTheCloseEventNeitherALateSetUpNorALateFrameIsShown) {
  const auto close_event = [&](const ui::FFI& ffi) {
    ASSERT_TRUE(corvalis_core::test::inject_session_event(sid(ffi), "close"));
    ASSERT_TRUE(crv_test::run_until([&] { return ffi.closed(); }));
  };
  {
    auto& ffi = shown({{64, 48}});
    QImage frame(64, 48, QImage::Format_RGB32);
    frame.fill(Qt::red);
    // Suspended in the canvas set-up while the close event arrives.
    auto showing = ffi.imageModel().update(frame);
    close_event(ffi);
    ASSERT_TRUE(run_task(std::move(showing)));
    EXPECT_FALSE(ffi.imageModel().image().has_value());
  }
  {
    auto& ffi = shown({{64, 48}});
    show_picture(ffi, 64, 48);
    close_event(ffi);
    const std::vector<uint8_t> late(64 * 48 * 4, 0x11);
    ASSERT_TRUE(run_task(ffi.imageModel().onRgba(0, late)));
    ASSERT_TRUE(ffi.imageModel().image().has_value());
    EXPECT_EQ(ffi.imageModel().image()->pixel(0, 0), kQuadrants[0]);
  }
}

TEST(FrameDecoding, TheSizeIsTrustedOnlyWhenTheBytesHoldIt) {
  const std::vector<uint8_t> bytes(64 * 4);
  struct Case {
    int width, height;
    std::size_t size;
    bool decoded;
  } const cases[] = {
      {8, 8, 256, true},  {8, 8, 255, false},         {0, 8, 256, false},
      {-8, -8, 256, false}, {16385, 1, 256, false},   {65536, 65536, 256, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(ui::decodeImageFromPixels(std::span(bytes.data(), c.size), c.width, c.height).has_value(), c.decoded);
  }
}

TEST_F(Frames, AFirstFrameThatFinishesAfterCloseIsDropped) {
  auto& ffi = shown({{64, 48}});
  QImage frame(64, 48, QImage::Format_RGB32);
  frame.fill(Qt::red);
  int notified = 0;
  QObject listening;  // ends the connection with the locals it writes: a late notice reaches no one
  QObject::connect(&ffi.imageModel(), &ui::ImageModel::changed, &listening, [&] { ++notified; });
  // Suspended in the canvas set-up while the session closes.
  auto showing = ffi.imageModel().update(frame);
  ASSERT_TRUE(run_task(ffi.close()));
  ASSERT_TRUE(run_task(std::move(showing)));
  EXPECT_FALSE(ffi.imageModel().image().has_value());
  EXPECT_EQ(notified, 0);
}

TEST_F(Frames, ADisplayIndexOutOfRangeIsRefused) {
  auto& ffi = shown({{1920, 1080}});
  ui_test::LogCapture log;
  inject(ffi, QJsonObject{{"name", "switch_display"}, {"display", "5"}, {"x", "0"}, {"y", "0"},
                          {"width", "800"}, {"height", "600"}});
  inject(ffi, QJsonObject{{"name", "follow_current_display"}, {"display_idx", "-3"}});
  ASSERT_TRUE(crv_test::run_until([&] { return log.mentions(QStringLiteral("display -3 is out of range")); }));
  EXPECT_TRUE(log.mentions(QStringLiteral("display 5 is out of range")));
  const auto& pi = ffi.ffiModel().peerInfo();
  ASSERT_EQ(pi.displays.value().size(), 1u);
  EXPECT_EQ(pi.displays.value()[0].width, 1920);
  EXPECT_EQ(pi.currentDisplay, 0);
}

TEST_F(Frames, ShowingAllDisplaysReportsEachSizeOnceForAnUnchangedLayout) {
  auto& ffi = shown({{1920, 1080}, {1280, 1024}});
  ASSERT_TRUE(crv_test::run_until([] { return !calls_of("wire_session_set_size").empty(); }));
  corvalis_core::test::clear_recorded_calls();
  ffi.ffiModel().switchToNewDisplay(-1, ffi.sessionId(), ffi.id());
  ffi.ffiModel().updateCurDisplay(ffi.sessionId());
  ASSERT_TRUE(crv_test::run_until([] { return calls_of("wire_session_set_size").size() >= 2; }));
  // A later round trip shows that nothing further was sent.
  ASSERT_TRUE(run_task(ffi.canvasModel().updateViewStyle()));
  const auto calls = calls_of("wire_session_set_size");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args[1], 0);
  EXPECT_EQ(calls[0].args[2], 1920);
  EXPECT_EQ(calls[1].args[1], 1);
  EXPECT_EQ(calls[1].args[3], 1024);
  EXPECT_EQ(*ffi.ffiModel().displaysRect(), QRectF(0, 0, 3200, 1080));
}

TEST_F(Frames, UpdateCurrentDisplayKeepsTheShownDisplaysTexturesAndWithdrawsTheOthers) {
  auto& ffi = shown({{800, 600}, {800, 600}, {800, 600}, {800, 600}});
  auto& textures = ffi.textureModel();
  ffi.ffiModel().peerInfo().currentDisplay = -1;
  textures.updateCurrentDisplay(-1);
  for (int d = 0; d < 4; ++d) ASSERT_TRUE(textures.hasTextures(d)) << d;
  const int kept = textures.control(2)->textureId.value();
  std::vector<int> removedIds;
  for (int d : {0, 1, 3}) removedIds.push_back(textures.control(d)->textureId.value());
  corvalis_core::test::clear_recorded_calls();
  textures.updateCurrentDisplay(2);
  EXPECT_TRUE(textures.hasTextures(2));
  EXPECT_EQ(textures.control(2)->textureId.value(), kept);
  std::vector<int> withdrawn;
  for (const auto& call : calls_of("wire_session_register_pixelbuffer_texture")) {
    EXPECT_EQ(call.args[2], 0);
    withdrawn.push_back(call.args[1].get<int>());
  }
  EXPECT_EQ(withdrawn, (std::vector<int>{0, 1, 3}));
  for (int d : {0, 1, 3}) {
    EXPECT_FALSE(textures.hasTextures(d));
    EXPECT_EQ(textures.control(d), nullptr);
  }
  // The renderer let those textures go and keeps the shown one.
  for (int id : removedIds) EXPECT_FALSE(textures_->set_frame(id, QImage())) << id;
  EXPECT_TRUE(textures_->set_frame(kept, QImage()));
}

TEST_F(Frames, TextureTypeOfAPeerWithOneUiSessionAlsoSwitchesTheShownDisplay) {
  // Peers before 1.2.4 serve one UI session and always report display 0.
  auto& ffi = shown({{800, 600}, {800, 600}}, QSizeF(1600, 900), 1.0, QStringLiteral("1.2.3"));
  auto& textures = ffi.textureModel();
  textures.setRgbaTextureId(1, 7);
  textures.setGpuTextureId(1, 9);
  EXPECT_EQ(textures.control(1)->textureId.value(), 7);
  textures.setTextureType(1, true);
  EXPECT_EQ(textures.control(1)->textureId.value(), 9);
  EXPECT_TRUE(textures.control(0)->isGpuTexture);
}

TEST(ImagePainterRules, FilterQualityFollowsTheScale) {
  const std::pair<double, ui::FilterQuality> cases[] = {
      {1.0, ui::FilterQuality::none},   {1.0005, ui::FilterQuality::none}, {1.002, ui::FilterQuality::medium},
      {0.5, ui::FilterQuality::medium}, {12, ui::FilterQuality::high},
  };
  for (const auto& [scale, quality] : cases) EXPECT_EQ(ui::filterQualityForScale(scale), quality) << scale;
}

TEST(ImagePainterRules, TheImageLandsAtTheTruncatedCornerAndNaNDrawsNothing) {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::green);
  EXPECT_EQ(*ui::ImagePainter(&image, 10.7, -3.2, 2).screenRect(), QRectF(20, -6, 8, 8));
  EXPECT_FALSE(ui::ImagePainter(&image, std::nan(""), 0, 1).screenRect());
  QImage canvas(8, 8, QImage::Format_RGB32);
  canvas.fill(Qt::black);
  QPainter painter(&canvas);
  ui::ImagePainter(&image, std::nan(""), 1, 1).paint(painter);
  ui::ImagePainter(&image, 1.9, 1.9, 1).paint(painter);
  painter.end();
  EXPECT_EQ(canvas.pixel(0, 0), QColor(Qt::black).rgb());
  EXPECT_EQ(canvas.pixel(1, 1), QColor(Qt::green).rgb());
}

TEST(CursorPlacement, TheCursorFollowsTheImageWithOrWithoutZoom) {
  QImage cursor(8, 8, QImage::Format_ARGB32);
  ui::CursorPaintInput in;
  in.hotx = 4;
  in.hoty = 4;
  in.canvasX = 10;
  in.canvasY = 20;
  in.canvasScale = 0.5;
  in.cursorX = 100;
  in.cursorY = 50;
  auto plain = ui::cursorPainter(in, &cursor);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->scale, 1);
  EXPECT_EQ(plain->screenRect()->topLeft(), QPointF(58, 43));
  in.zoomCursor = true;
  auto zoomed = ui::cursorPainter(in, &cursor);
  EXPECT_EQ(zoomed->scale, 0.5);
  EXPECT_NEAR(zoomed->screenRect()->left(), 58, 0.5);
  EXPECT_NEAR(zoomed->screenRect()->top(), 43, 0.5);
  // Scroll bars move an original image: the fractions place the cursor.
  in.zoomCursor = false;
  in.styleOriginal = true;
  in.scrollbarStyle = true;
  in.canvasX = -100;
  in.scrollX = 0.25;
  in.canvasScale = 1;
  in.displaysRect = QRectF(0, 0, 1000, 500);
  EXPECT_NEAR(ui::cursorPainter(in, &cursor)->x, 96 - 250, 1e-9);
  in.displaysRect.reset();
  ui_test::LogCapture log;
  EXPECT_FALSE(ui::cursorPainter(in, &cursor));
  EXPECT_TRUE(log.mentions(QStringLiteral("unreachable! The displays rect is null.")));
}

// --- Edge scrolling.

// A 3840x2160 display at scale 1 in a 1600x900 area, both scroll views
// attached at the top-left corner; the window's clock is moved by hand and
// the host answers the main window's cursor bumps with `bumpAnswer`.
class EdgeScroll : public FramesFixture {
 protected:
  void SetUp() override {
    FramesFixture::SetUp();
    clock_ = std::make_shared<dialogs_test::FakeUiClock>();
    ui::setUiClock(ctx(), clock_);
    ui::installMainWindowMethodHandler(ctx());
    engine_->messenger().set_handler(engine::ChannelEnd::host, ui::CrvPlatformChannel::kChannelName,
                                     [this](const engine::MethodCall& call, engine::ReplyFn reply) {
                                       if (call.method == QLatin1String("bumpMouse")) bumps.push_back(call.arguments);
                                       reply(engine::MethodReply::success(bumpAnswer));
                                     });
  }

  ui::CanvasModel& scrolling() {
    auto& ffi = shown({{3840, 2160}});
    set_style(ffi, QStringLiteral("original"));
    auto& canvas = ffi.canvasModel();
    attach(canvas.horizontalController, 3840 - 1600, 1600);
    attach(canvas.verticalController, 2160 - 900, 900);
    canvas.initializeEdgeScrollFallback(&page_);
    canvas.rearmEdgeScroll();
    return canvas;
  }
  static void attach(ui::ScrollController& c, double maximum, double viewport) {
    c.attached = true;
    c.maxExtent = maximum;
    c.viewport = viewport;
    c.jumpTo = [&c](double v) { c.position = v; };
  }
  static QPointF position(const ui::CanvasModel& canvas) { return canvas.getScrollInfo().first; }
  void move(ui::CanvasModel& canvas, double x, double y) { ASSERT_TRUE(run_task(canvas.edgeScrollMouse(x, y))); }

  std::shared_ptr<dialogs_test::FakeUiClock> clock_;
  QObject page_;
  QVariant bumpAnswer = true;
  std::vector<QVariant> bumps;
};

QVariantMap bump(int dx, int dy) { return {{"dx", dx}, {"dy", dy}}; }

TEST_F(EdgeScroll, EnteringThroughTheBandScrollsOnlyAfterTheInnerAreaWasReached) {
  auto& canvas = scrolling();
  move(canvas, 1590, 450);
  EXPECT_EQ(canvas.edgeScrollState(), ui::EdgeScrollState::armed);
  move(canvas, 800, 450);
  EXPECT_EQ(canvas.edgeScrollState(), ui::EdgeScrollState::active);
  EXPECT_EQ(position(canvas), QPointF(0, 0));
  // 20 pixels from the right edge: 80 into the 100-pixel band.
  move(canvas, 1580, 450);
  ASSERT_EQ(bumps.size(), 1u);
  EXPECT_EQ(bumps[0].toMap(), bump(-81, 0));
  EXPECT_EQ(position(canvas), QPointF(80, 0));
  EXPECT_NEAR(canvas.scrollX(), 80.0 / 3840, 1e-9);
  // A sliver of encroachment still bumps by a whole pixel.
  move(canvas, 800, 800.3);
  ASSERT_EQ(bumps.size(), 2u);
  EXPECT_EQ(bumps[1].toMap(), bump(0, -1));
  // Leaving disarms: coming back through the band does nothing.
  canvas.disableEdgeScroll();
  move(canvas, 1580, 450);
  canvas.rearmEdgeScroll();
  move(canvas, 1580, 450);
  EXPECT_EQ(bumps.size(), 2u);
  EXPECT_EQ(position(canvas).x(), 80);
}

TEST_F(EdgeScroll, TheEncroachmentStopsAtTheEndsOfTheContent) {
  auto& canvas = scrolling();
  move(canvas, 800, 450);
  // At the left and top ends nothing is left to scroll towards.
  move(canvas, 10, 10);
  EXPECT_TRUE(bumps.empty());
  canvas.horizontalController.position = 2200;
  move(canvas, 1590, 450);
  ASSERT_EQ(bumps.size(), 1u);
  EXPECT_EQ(bumps[0].toMap(), bump(-41, 0));
  EXPECT_EQ(position(canvas), QPointF(2240, 0));
  move(canvas, 1590, 450);
  EXPECT_EQ(bumps.size(), 1u);
}

TEST_F(EdgeScroll, WithoutABumpTheTickerScrollsATenthOfTheEncroachmentPerSixtiethOfASecond) {
  bumpAnswer = false;
  auto& canvas = scrolling();
  move(canvas, 800, 450);
  move(canvas, 1580, 450);
  EXPECT_FALSE(canvas.bumpMouseAvailable());
  ASSERT_TRUE(canvas.edgeScrollFallbackState()->isRunning());
  EXPECT_EQ(position(canvas), QPointF(0, 0));
  // The first tick only takes the time.
  clock_->advance(ui::EdgeScrollFallbackState::kTickInterval);
  EXPECT_EQ(position(canvas), QPointF(0, 0));
  clock_->advance(std::chrono::milliseconds(160));
  EXPECT_NEAR(position(canvas).x(), 80 * 0.1 * 160 / (1000.0 / 60), 1e-9);
  // Later encroachments go to the ticker without asking for a bump.
  move(canvas, 1550, 450);
  EXPECT_EQ(bumps.size(), 1u);
  const double before = position(canvas).x();
  clock_->advance(std::chrono::milliseconds(160));
  EXPECT_NEAR(position(canvas).x() - before, 50 * 0.1 * 160 / (1000.0 / 60), 1e-9);
  // Back in the inner area the ticker stops.
  move(canvas, 800, 450);
  EXPECT_FALSE(canvas.edgeScrollFallbackState()->isRunning());
  const QPointF stopped = position(canvas);
  clock_->advance(std::chrono::milliseconds(500));
  EXPECT_EQ(position(canvas), stopped);
}

TEST_F(EdgeScroll, TheTickerStopsWhenTheContentEnds) {
  bumpAnswer = QVariant();  // a host that answers nothing refuses
  auto& canvas = scrolling();
  move(canvas, 800, 450);
  canvas.horizontalController.position = 2230;
  move(canvas, 1580, 450);
  ASSERT_TRUE(canvas.edgeScrollFallbackState()->isRunning());
  clock_->advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(position(canvas).x(), 2240);
  // The clamped encroachment is now zero.
  move(canvas, 1580, 450);
  EXPECT_FALSE(canvas.edgeScrollFallbackState()->isRunning());
}

TEST_F(EdgeScroll, PointerMovesOverTheImageEdgeScrollOnlyInThatStyle) {
  auto& canvas = scrolling();
  auto& ffi = *sessions_.back();
  auto moveTo = [&](double x, double y) {
    ui::PointerEventData e;
    e.position = QPointF(x + canvas.leftToEdge(), y + canvas.topToEdge());
    e.localPosition = e.position;
    ffi.inputModel().onPointHoverImage(e);
  };
  ffi.inputModel().enterOrLeave(true);
  // The image follows the mouse instead.
  moveTo(800, 450);
  moveTo(1580, 450);
  ASSERT_TRUE(run_task([](ui::CorvalisImpl& b, QUuid id) -> QCoro::Task<void> {
    co_await b.sessionSetScrollStyle(id, QStringLiteral("scrolledge"));
  }(bridge(), ffi.sessionId())));
  ASSERT_TRUE(run_task([](ui::CanvasModel& c) -> QCoro::Task<void> { co_await c.updateScrollStyle(); }(canvas)));
  ASSERT_EQ(canvas.scrollStyle(), ui::ScrollStyle::scrolledge);
  moveTo(800, 450);
  moveTo(1580, 450);
  ASSERT_TRUE(crv_test::run_until([&] { return position(canvas).x() == 80; }));
  // Only the move in the edge-scroll style asked for a bump.
  ASSERT_EQ(bumps.size(), 1u);
  EXPECT_EQ(bumps[0].toMap(), bump(-81, 0));
}

}  // namespace
