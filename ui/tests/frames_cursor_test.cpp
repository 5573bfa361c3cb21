// The local mouse cursor over the remote picture: which cursor the view
// shows for the session's state, and the scale it is built at, against the
// core's scripted peers.

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>

#include "base/shared_state.h"
#include "frames_test_support.h"
#include "models/cursor_model.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "native/custom_cursor.h"
#include "widgets/remote_input.h"

namespace {

using namespace frames_test;
using Kind = ui::ImagePaint::CursorKind;

// Display 0 at scale 1, display 1 drawn by the peer at twice its size.
constexpr const char* kMixedScales =
    R"([{"x":0,"y":0,"width":1920,"height":1080,"cursor_embedded":0},)"
    R"({"x":1920,"y":0,"width":2880,"height":1800,"cursor_embedded":0,"scaled_width":1440}])";
constexpr const char* kScaledDisplay =
    R"([{"x":0,"y":0,"width":2880,"height":1800,"cursor_embedded":0,"scaled_width":1440}])";
constexpr const char* kEmbeddedCursor = R"([{"x":0,"y":0,"width":800,"height":600,"cursor_embedded":1}])";

class FramesCursor : public FramesFixture {
 protected:
  void SetUp() override {
    FramesFixture::SetUp();
    registry_ = &engine_->registrar_for("CustomCursorPlugin")
                     .add_plugin(std::make_unique<engine::CustomCursorPlugin>(*engine_->window()));
  }

  // A session whose peer runs `platform` with these displays, `current`
  // shown ("-1": all), in `style` at pixel ratio `ratio`.
  ui::FFI& peer(const char* platform, const char* displays, const char* current = "0",
                const char* style = "adaptive", double ratio = 1.0) {
    auto& ffi = started(QStringLiteral("scripted-cursor-%1").arg(++peers_));
    set_area(ffi, QSizeF(800, 600), ratio);
    QJsonObject info = session_test::peer_info_event(displays, current);
    info.insert("platform", QString::fromLatin1(platform));
    inject(ffi, info);
    EXPECT_TRUE(info_received(ffi));
    set_style(ffi, QString::fromLatin1(style));
    return ffi;
  }

  // The pixmap of the native cursor the model showed last.
  QSize shown_size(const ui::FFI& ffi) const {
    const auto key = ffi.cursorModel().lastShownKey();
    if (!key) return {};
    const auto cursor = registry_->cursor(*key);
    return cursor ? cursor->pixmap().size() : QSize();
  }

  engine::CustomCursorPlugin* registry_ = nullptr;
};

// The widget's own cursor must agree with the kind it reports.
void expect_applied(const ui::ImagePaint& view) {
  switch (view.cursorKind()) {
    case Kind::inherited:
      EXPECT_FALSE(view.testAttribute(Qt::WA_SetCursor)) << "the enclosing widget's cursor applies";
      break;
    case Kind::hidden:
      EXPECT_EQ(view.cursor().shape(), Qt::BlankCursor);
      break;
    case Kind::custom:
    case Kind::forbidden:
      ASSERT_TRUE(view.chosenCursor());
      EXPECT_EQ(view.cursor().shape(), Qt::BitmapCursor);
      EXPECT_EQ(view.cursor().pixmap().size(), view.chosenCursor()->pixmap().size());
      break;
  }
}

struct ChoiceRow {
  const char* name;
  bool over;
  bool keyboard;
  bool moved;
  bool relative;
  Kind expected;
};

TEST_F(FramesCursor, TheCursorOverThePictureFollowsEveryInputAsItChanges) {
  auto& ffi = peer("Windows", displays_json({{800, 600}}).c_str());
  ASSERT_TRUE(corvalis_core::test::inject_session_cursor(sid(ffi), "7", 24, 24));
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.cursorModel().cache() != nullptr; }));
  ui::Observable<bool> zoom{false}, over{false}, keyboard{true}, moved{false};
  // A window keeps the cursor it was given; a view inside one gives it back.
  QWidget window;
  auto& view = *new ui::ImagePaint(ffi, &window);
  view.resize(800, 600);
  view.setCursorInputs(&zoom, &over, &keyboard, &moved);

  // One view, one row after another: each change alone re-chooses.
  const ChoiceRow rows[] = {
      {"pointer elsewhere", false, true, false, false, Kind::inherited},
      {"pointer over the picture", true, true, false, false, Kind::custom},
      {"the peer moves its cursor", true, true, true, false, Kind::hidden},
      {"the peer stopped", true, true, false, false, Kind::custom},
      {"no keyboard permission", true, false, false, false, Kind::forbidden},
      {"no keyboard permission, pointer elsewhere", false, false, false, false, Kind::inherited},
      {"relative mouse mode", true, true, false, true, Kind::hidden},
      {"relative mouse mode off", true, true, false, false, Kind::custom},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    over.set(row.over);
    keyboard.set(row.keyboard);
    moved.set(row.moved);
    ffi.inputModel().relativeMouseMode.set(row.relative);
    EXPECT_EQ(view.cursorKind(), row.expected);
    expect_applied(view);
  }
  // The custom cursor is the peer's shape at scale 1.
  EXPECT_EQ(view.chosenCursor()->pixmap().size(), QSize(24, 24));

  // A display with the cursor drawn into the video hides the local one.
  auto& embedded = peer("Windows", kEmbeddedCursor);
  auto& other = *new ui::ImagePaint(embedded, &window);
  other.setCursorInputs(&zoom, &over, &keyboard, &moved);
  EXPECT_EQ(other.cursorKind(), Kind::hidden);
  expect_applied(other);

  // Inputs not given count as false: no cursor of its own.
  auto& bare = *new ui::ImagePaint(ffi, &window);
  bare.setCursorInputs(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(bare.cursorKind(), Kind::inherited);
  expect_applied(bare);
}

TEST_F(FramesCursor, ThePeerMovingItsCursorHidesTheLocalOneUntilItStops) {
  auto& ffi = peer("Windows", displays_json({{800, 600}}).c_str());
  ui::RemoteCursorMovedState::init(ctx(), ffi.id());
  ui::KeyboardEnabledState::init(ctx(), ffi.id());
  auto moved = ui::RemoteCursorMovedState::find(ctx(), ffi.id());
  auto keyboard = ui::KeyboardEnabledState::find(ctx(), ffi.id());
  ui::Observable<bool> over{true};
  ui::ImagePaint view(ffi);
  view.setCursorInputs(nullptr, &over, keyboard.get(), moved.get());
  // No shape yet: the default dot.
  EXPECT_EQ(view.cursorKind(), Kind::custom);
  EXPECT_EQ(shown_size(ffi), QSize(32, 32));

  ASSERT_TRUE(corvalis_core::test::inject_session_cursor(sid(ffi), "9", 20, 20));
  inject(ffi, QJsonObject{{"name", "cursor_position"}, {"x", "10"}, {"y", "10"}});
  ASSERT_TRUE(crv_test::run_until([&] { return view.cursorKind() == Kind::hidden; }));
  EXPECT_EQ(view.cursor().shape(), Qt::BlankCursor);

  moved->set(false);
  EXPECT_EQ(view.cursorKind(), Kind::custom);
  ASSERT_TRUE(crv_test::run_until([&] { return view.chosenCursor() && view.chosenCursor()->pixmap().width() == 20; }));
  EXPECT_EQ(view.cursor().pixmap().size(), QSize(20, 20));

  // Dropping the per-peer states before the view goes must be harmless.
  ui::RemoteCursorMovedState::remove(ctx(), ffi.id());
  ui::KeyboardEnabledState::remove(ctx(), ffi.id());
  moved.reset();
  keyboard.reset();
}

TEST_F(FramesCursor, WithoutKeyboardPermissionTheForbiddenSignShowsAtTheCursorScale) {
  for (double ratio : {1.0, 2.0}) {
    SCOPED_TRACE(ratio);
    auto& ffi = peer("Windows", displays_json({{800, 600}}).c_str(), "0", "original", ratio);
    ui::Observable<bool> over{true}, keyboard{false};
    ui::ImagePaint view(ffi);
    view.setCursorInputs(nullptr, &over, &keyboard, nullptr);
    EXPECT_EQ(view.cursorKind(), Kind::forbidden);
    expect_applied(view);
    EXPECT_DOUBLE_EQ(view.desktopCursorScale(), 1.0 / ratio);
    // The sign is 32 pixels at scale 1.
    EXPECT_EQ(view.chosenCursor()->pixmap().size(), QSize(32 / ratio, 32 / ratio));
  }
}

struct ScaleRow {
  const char* name;
  const char* platform;
  const char* displays;
  const char* style;
  double ratio;
  bool zoom;
  // Of the canvas scale s: scale = factor × s + constant.
  double factor;
  double constant;
};

TEST_F(FramesCursor, TheCursorScaleFollowsPlatformStyleZoomAndPixelRatio) {
  const ScaleRow rows[] = {
      {"Mac adaptive, no zoom: exactly 1 at any ratio", "Mac OS", kScaledDisplay, "adaptive", 2, false, 0, 1},
      {"Mac custom, no zoom", "Mac OS", kScaledDisplay, "custom", 3, false, 0, 1},
      {"Mac original: the display's scale over the ratio", "Mac OS", kScaledDisplay, "original", 1, false, 0, 2},
      {"Mac adaptive with zoom: canvas times display scale", "Mac OS", kScaledDisplay, "adaptive", 2, true, 2, 0},
      {"Linux one display, no zoom", "Linux", kScaledDisplay, "adaptive", 2, false, 0, 0.25},
      {"Linux one display with zoom", "Linux", kScaledDisplay, "adaptive", 1, true, 0.5, 0},
      {"Linux original with zoom counts as no zoom", "Linux", kScaledDisplay, "original", 1, true, 0, 0.5},
      {"Windows with zoom: the canvas scale", "Windows", kScaledDisplay, "adaptive", 1, true, 1, 0},
      {"Windows without zoom: one over the ratio", "Windows", kScaledDisplay, "adaptive", 2, false, 0, 0.5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& ffi = peer(row.platform, row.displays, "0", row.style, row.ratio);
    ui::Observable<bool> zoom{row.zoom}, over{true}, keyboard{true};
    ui::ImagePaint view(ffi);
    view.setCursorInputs(&zoom, &over, &keyboard, nullptr);
    const double s = ffi.canvasModel().scale();
    EXPECT_NEAR(view.desktopCursorScale(), row.factor * s + row.constant, 1e-9) << "canvas scale " << s;
  }
}

// A Linux peer showing all its displays: the display under the pointer sets
// the scale, through the pointer region that covers the view as a page
// arranges it.
TEST_F(FramesCursor, ALinuxPeerShowingAllDisplaysTakesTheScaleOfTheDisplayLastEntered) {
  for (bool zoomOn : {false, true}) {
    SCOPED_TRACE(zoomOn ? "zoom" : "no zoom");
    auto& ffi = peer("Linux", kMixedScales, "-1", "adaptive", 2);
    ASSERT_EQ(ffi.ffiModel().peerInfo().currentDisplay, -1);
    ASSERT_TRUE(crv_test::run_until([&] { return ffi.ffiModel().lastDisplaysRect.has_value(); }));
    ASSERT_TRUE(run_task(ffi.canvasModel().updateViewStyle()));
    ui::Observable<bool> zoom{zoomOn}, over{true}, keyboard{true};
    auto* view = new ui::ImagePaint(ffi);
    ui::RawPointerMouseRegion region(ffi.inputModel(), ffi.ffiModel(), view);
    region.resize(800, 600);
    region.show();
    crv_test::drain_events(std::chrono::milliseconds(10));
    view->setCursorInputs(&zoom, &over, &keyboard, nullptr);

    const auto& canvas = ffi.canvasModel();
    const double s = canvas.scale();
    const QRectF rect = *ffi.ffiModel().lastDisplaysRect;
    auto at = [&](double rx, double ry) {
      return QPointF((rx - rect.left()) * s + canvas.x(), (ry - rect.top()) * s + canvas.y());
    };
    auto hover = [&](QPointF local) {
      const QPointF p = view->mapTo(&region, local);
      QMouseEvent move(QEvent::MouseMove, p, region.mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(&region, &move);
    };
    const double expectedAt2 = zoomOn ? s / 2 : 1.0 / 2 / 2;
    EXPECT_DOUBLE_EQ(view->desktopCursorScale(), zoomOn ? s : 1.0 / 2);

    // Entering over display 1 (scale 2).
    const QPointF onSecond = view->mapTo(&region, at(1920 + 20, 20));
    QEnterEvent enter(onSecond, onSecond, region.mapToGlobal(onSecond));
    QApplication::sendEvent(&region, &enter);
    EXPECT_DOUBLE_EQ(view->cursorDisplayScale(), 2);
    EXPECT_DOUBLE_EQ(view->desktopCursorScale(), expectedAt2);

    // Below display 1's picture, where no display is: the last one stays.
    hover(at(2000, 1000));
    EXPECT_DOUBLE_EQ(view->desktopCursorScale(), expectedAt2);

    hover(at(100, 100));
    EXPECT_DOUBLE_EQ(view->cursorDisplayScale(), 1);
    hover(at(1920 + 20, 20));
    EXPECT_DOUBLE_EQ(view->desktopCursorScale(), expectedAt2);
  }
}

}  // namespace
