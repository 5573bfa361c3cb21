// Pointer and keyboard input of a session against the core library's call
// record: the raw input regions get real toolkit events offscreen, the input
// model turns them into the messages the core receives.
#include <QKeyEvent>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>
#include <vector>

#include "base/window_events.h"
#include "desktop/session/remote_page.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/input_model.h"
#include "models/key_source.h"
#include "models/state_model.h"
#include "session_test_support.h"
#include "widgets/remote_input.h"

namespace {

using session_test::calls_of;
using session_test::sid;
using ui::PointerDeviceKind;
using ui::PointerEventData;

// Native scan codes on X11 and Wayland are the Linux input code plus 8, hence the sums: the A key
// is 30 there and reaches Qt as 38. usbHidFromNativeScanCode takes this shifted form.
constexpr quint32 kScanA = 30 + 8;
constexpr quint32 kScanAltLeft = 56 + 8;
constexpr quint32 kScanAltRight = 100 + 8;
constexpr quint32 kScanShiftLeft = 42 + 8;

// One session whose 800 x 600 display is shown at scale 1 from the image
// area's corner; the image area starts 1 logical pixel right of the window's
// left edge and 29 below its top (border and tab bar).
class InputFixture : public session_test::SessionFixture {
 protected:
  // The lock reader returns locks_ as it stands when a key is handled, so a test may change it
  // after the session exists. The lambda captures this, so it must not be called once the fixture
  // is gone.
  void SetUp() override {
    SessionFixture::SetUp();
    ctx().state<ui::KeyboardLockSource>().read = [this] { return locks_; };
  }
  // The widgets were built on the session's models, so they go before the base class starts its
  // own teardown.
  void TearDown() override {
    window_.reset();
    SessionFixture::TearDown();
  }

  // Without a peer name the session comes from make_ffi(); with one it comes from started(). The
  // image area of 1000 x 700 is larger than the 800 x 600 display, so a point such as (900, 10) is
  // still in the area but off the display.
  ui::FFI& session(const QString& peer = {}) {
    auto& ffi = peer.isEmpty() ? make_ffi() : started(peer);
    ffi.ffiModel().lastDisplaysRect = QRectF(0, 0, 800, 600);
    auto& canvas = ffi.canvasModel();
    canvas.setScale(1);
    canvas.setX(0);
    canvas.setY(0);
    canvas.setSize(QSizeF(1000, 700));
    return ffi;
  }
  // The window position of the remote point (x, y).
  static QPointF at(double x, double y) { return {x + 1, y + 29}; }
  // The buttons value is the mask after the event: 1 is left, 2 is right, 3 is both, and the
  // release of the last button carries 0. Local and window positions are equal because the region
  // fills its window.
  static PointerEventData mouse(double x, double y, int buttons) {
    PointerEventData e;
    e.kind = PointerDeviceKind::mouse;
    e.buttons = buttons;
    e.position = at(x, y);
    e.localPosition = e.position;
    return e;
  }

  // A window whose whole area is the session's pointer region inside its key
  // scope, as the remote page builds them.
  ui::RawPointerMouseRegion& show_regions(ui::FFI& ffi) {
    // The window owns the scope, so scope_ is valid only until window_ is reset or replaced by
    // another call. The size is the 1000 x 700 image area plus the 1 and 29 pixels that at() adds,
    // and 1 more on the right and at the bottom.
    window_ = std::make_unique<QWidget>();
    window_->resize(1002, 730);
    auto* region = new ui::RawPointerMouseRegion(ffi.inputModel(), ffi.ffiModel(), new QWidget());
    scope_ = new ui::RawKeyFocusScope(ffi.inputModel(), region, window_.get());
    scope_->setGeometry(0, 0, 1002, 730);
    window_->show();
    return *region;
  }

  // A failed assertion in here ends this helper but not the test that called it, since ASSERT
  // macros merely return from the function they stand in.
  void set_input_source(const ui::FFI& ffi, const char* source) {
    ASSERT_TRUE(session_test::run_task(ui::stateGlobal(ctx()).setInputSource(ffi.sessionId(), source)));
  }

  // Waiting comes first, so that calls still on their way are in the record before it is read. The
  // filter by session id matters because a test may create several sessions without clearing the
  // record in between.
  std::vector<std::string> mouse_messages(const ui::FFI& ffi) {
    corvalis_core::test::wait_for_replies();
    std::vector<std::string> out;
    for (const auto& call : calls_of("wire_session_send_mouse")) {
      if (call.args[0] == sid(ffi)) out.push_back(call.args[1].get<std::string>());
    }
    return out;
  }
  // (character, usbHid, lockModes, down) of each key event sent.
  std::vector<nlohmann::json> key_events(const ui::FFI& ffi) {
    corvalis_core::test::wait_for_replies();
    std::vector<nlohmann::json> out;
    for (const auto& call : calls_of("wire_session_handle_ui_key_event")) {
      if (call.args[0] == sid(ffi)) out.push_back({call.args[1], call.args[2], call.args[3], call.args[4]});
    }
    return out;
  }
  // The event goes straight to scope_, past the window's focus and shortcut handling, so scope_
  // must have been set by show_regions() or by the test. Qt's modifier flags stay empty even while
  // a modifier is down: the model has to learn modifiers from their own key events.
  void key(QEvent::Type type, quint32 scanCode, int qtKey, const QString& text = {}, bool repeat = false) {
    QKeyEvent event(type, qtKey, Qt::NoModifier, scanCode, 0, 0, text, repeat);
    QCoreApplication::sendEvent(scope_, &event);
  }

  // Lock bits handed to the model through the reader installed in SetUp(); a key event is expected
  // to carry them as its third value.
  int locks_ = 0;
  std::unique_ptr<QWidget> window_;
  // Not owned: it points into window_ or into a page that the test itself built.
  ui::RawKeyFocusScope* scope_ = nullptr;
};

// --- Pointer.

using PointerInput = InputFixture;

// Sequences of pointer events on the image and the messages they send.
TEST_F(PointerInput, PointerSequencesSendTheirMessages) {
  enum class Step { enter, hover, down, move, up };
  struct Event {
    Step step;
    double x, y;
    int buttons;
  };
  // The messages are compared as exact text and in order. When allReleased is false nothing is
  // claimed about the mask; the first case, for example, ends with the left button still down.
  struct Case {
    const char* what;
    std::vector<Event> events;
    std::vector<std::string> sent;
    bool allReleased;
  };
  // In the drag case the mask going from 1 to 3 adds bit 2 and becomes a right down, and going
  // back to 1 becomes a right up, although both arrive as moves. A move with both buttons held
  // names no button. In the last case the right release at x 900 is dropped, while the left
  // release at the same place is sent.
  const Case cases[] = {
      {"the first click after entering moves the pointer to its place first; later clicks go alone",
       {{Step::enter, 0, 0, 0}, {Step::down, 100, 50, 1}, {Step::up, 100, 50, 0}, {Step::down, 120, 60, 1}},
       {R"({"buttons":"","type":"","x":"100","y":"50"})", R"({"buttons":"left","type":"down","x":"0","y":"0"})",
        R"({"buttons":"left","type":"up","x":"0","y":"0"})", R"({"buttons":"left","type":"down","x":"0","y":"0"})"},
       false},
      {"a second button during a drag is its own down and up",
       {{Step::hover, 10, 10, 0},
        {Step::down, 10, 10, 1},
        {Step::move, 11, 10, 1},
        {Step::move, 11, 10, 3},
        {Step::move, 12, 10, 3},
        {Step::move, 12, 10, 1},
        {Step::up, 12, 10, 0}},
       {R"({"buttons":"","type":"","x":"10","y":"10"})", R"({"buttons":"left","type":"down","x":"0","y":"0"})",
        R"({"buttons":"left","type":"","x":"11","y":"10"})", R"({"buttons":"right","type":"down","x":"0","y":"0"})",
        R"({"buttons":"","type":"","x":"12","y":"10"})", R"({"buttons":"right","type":"up","x":"0","y":"0"})",
        R"({"buttons":"left","type":"up","x":"0","y":"0"})"},
       true},
      {"only a left release outside the display reaches the peer",
       {{Step::hover, 10, 10, 0},
        {Step::down, 10, 10, 2},
        {Step::up, 900, 10, 0},
        {Step::down, 10, 10, 1},
        {Step::up, 900, 10, 0}},
       {R"({"buttons":"","type":"","x":"10","y":"10"})", R"({"buttons":"right","type":"down","x":"0","y":"0"})",
        R"({"buttons":"left","type":"down","x":"0","y":"0"})", R"({"buttons":"left","type":"up","x":"0","y":"0"})"},
       false},
  };
  // A new session for each case starts without pressed buttons or a remembered position, and its
  // own id keeps the messages of earlier cases out of the comparison.
  for (const Case& c : cases) {
    auto& ffi = session();
    auto& input = ffi.inputModel();
    for (const Event& e : c.events) {
      switch (e.step) {
        case Step::enter: input.enterOrLeave(true); break;
        case Step::hover: input.onPointHoverImage(mouse(e.x, e.y, e.buttons)); break;
        case Step::down: input.onPointDownImage(mouse(e.x, e.y, e.buttons)); break;
        case Step::move: input.onPointMoveImage(mouse(e.x, e.y, e.buttons)); break;
        case Step::up: input.onPointUpImage(mouse(e.x, e.y, e.buttons)); break;
      }
    }
    EXPECT_EQ(mouse_messages(ffi), c.sent) << c.what;
    if (c.allReleased) {
      EXPECT_EQ(input.pressedButtonMask(), 0) << c.what;
    }
  }
}

// Real Qt clicks go through the region here, so this covers the translation of Qt's buttons as
// well as the naming in the model. The middle button goes out as "wheel".
TEST_F(PointerInput, EveryButtonOfTheDeviceHasItsWireName) {
  auto& ffi = session();
  auto& region = show_regions(ffi);
  struct Row {
    Qt::MouseButton button;
    const char* name;
  };
  for (const Row& row : {Row{Qt::LeftButton, "left"}, Row{Qt::RightButton, "right"},
                         Row{Qt::MiddleButton, "wheel"}, Row{Qt::BackButton, "back"},
                         Row{Qt::ForwardButton, "forward"}}) {
    // The rows share one session, so without clearing, the messages of the earlier buttons would
    // be counted again.
    corvalis_core::test::clear_recorded_calls();
    // Entering anew makes the next click send its position first, which is why each row expects
    // three messages rather than two.
    ffi.inputModel().enterOrLeave(true);
    QTest::mouseClick(&region, row.button, Qt::KeyboardModifiers(), at(200, 100).toPoint());
    const std::string name = row.name;
    EXPECT_EQ(mouse_messages(ffi), (std::vector<std::string>{
                                       R"({"buttons":"","type":"","x":"200","y":"100"})",
                                       R"({"buttons":")" + name + R"(","type":"down","x":"0","y":"0"})",
                                       R"({"buttons":")" + name + R"(","type":"up","x":"0","y":"0"})",
                                   }))
        << name;
  }
}

TEST_F(PointerInput, HeldModifiersFollowTheMessage) {
  auto& ffi = session();
  auto& input = ffi.inputModel();
  // The flags are set directly, with no key event behind them. Modifiers that are not held are
  // left out of the message instead of being sent as false.
  input.command = true;
  input.shift = true;
  input.onPointHoverImage(mouse(640, 355, 0));
  EXPECT_EQ(mouse_messages(ffi),
            (std::vector<std::string>{R"({"buttons":"","type":"","x":"640","y":"355","shift":"true","command":"true"})"}));
}

TEST_F(PointerInput, TheWheelSendsOneStepAgainstItsDirectionWithoutModifiers) {
  auto& ffi = session();
  auto& input = ffi.inputModel();
  // Ctrl is held during the whole test, yet no expected message mentions it: wheel messages leave
  // modifiers out.
  input.ctrl = true;
  struct Row {
    double dx, dy;
    const char* sent;
  };
  // The size of the delta is lost, only its sign counts, and the larger axis wins: (-7, 2) scrolls
  // sideways and gives x 1. Equal axes count as vertical, so (5, 5) gives y -1. A delta of 0.4 is
  // too small for a step but still sends a message with zeros. These texts have spaces after
  // colons and commas, unlike those of the mouse messages.
  const Row rows[] = {
      {0, 0.4, R"({"type": "wheel", "x": "0", "y": "0"})"},
      {0, 3, R"({"type": "wheel", "x": "0", "y": "-1"})"},
      {0, -2.5, R"({"type": "wheel", "x": "0", "y": "1"})"},
      {5, 5, R"({"type": "wheel", "x": "0", "y": "-1"})"},
      {-7, 2, R"({"type": "wheel", "x": "1", "y": "0"})"},
  };
  std::vector<std::string> expected;
  for (const auto& row : rows) {
    PointerEventData e = mouse(10, 10, 0);
    e.isScroll = true;
    e.scrollDelta = QPointF(row.dx, row.dy);
    input.onPointerSignalImage(e);
    expected.push_back(row.sent);
  }
  // Through the region: the wheel turned away from the user scrolls up.
  auto& region = show_regions(ffi);
  // An angle delta of +120 ends as y 1, while a scrollDelta of +3 given to the model ended as y
  // -1, so the sign turns once on the way through the region.
  QWheelEvent up(at(10, 10), region.mapToGlobal(at(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                 Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&region, &up);
  expected.push_back(R"({"type": "wheel", "x": "0", "y": "1"})");
  EXPECT_EQ(mouse_messages(ffi), expected);
}

TEST_F(PointerInput, AWindowsPeerReachesTheLastRowAndColumn) {
  const QRectF rect(100, 50, 800, 600);
  struct Row {
    std::optional<QString> platform;
    QPointF in;
    std::optional<QPointF> out;
  };
  // The display spans x 100 to 900 and y 50 to 650. A Windows peer may get 900, 650 itself, a
  // Linux peer at most 899, 649. Moves slightly outside are pulled in: (97, 46) is 3 and 4 pixels
  // off and becomes the corner. (94, 300) is 6 off and is dropped, as is (904, 40), which is 10
  // above the top. An empty result means that nothing is to be sent.
  const Row rows[] = {
      {QString("Windows"), {900, 650}, QPointF(900, 650)},
      {QString("Linux"), {900, 650}, QPointF(899, 649)},
      {std::nullopt, {904, 40}, std::nullopt},
      {QString("Linux"), {97, 46}, QPointF(100, 50)},
      {QString("Linux"), {94, 300}, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ui::InputModel::getPointInRemoteRect(true, row.platform, "mouse", "", rect, 0, row.in.x(), row.in.y()),
              row.out)
        << row.platform.value_or("none").toStdString() << " " << row.in.x() << "," << row.in.y();
  }
  // A point that is not a move is pulled onto the display when it is off one
  // axis only, and dropped when it is off both.
  const Row clamped[] = {
      {QString("Linux"), {950, 300}, QPointF(899, 300)},
      {QString("Windows"), {950, 300}, QPointF(900, 300)},
      {QString("Linux"), {300, 20}, QPointF(300, 50)},
      {QString("Linux"), {950, 700}, std::nullopt},
  };
  // The pull has no small tolerance here: x 950 lies 50 beyond the right edge and is still moved
  // to the last column, which again depends on the platform.
  for (const auto& row : clamped) {
    EXPECT_EQ(ui::InputModel::getPointInRemoteRect(false, row.platform, "mouse", "down", rect, 1, row.in.x(),
                                                   row.in.y()),
              row.out)
        << "not a move: " << row.platform.value_or("none").toStdString() << " " << row.in.x() << "," << row.in.y();
  }
  // A left release passes anywhere, a right one does not.
  EXPECT_TRUE(ui::InputModel::getPointInRemoteRect(true, std::nullopt, "mouse", "up", rect, 1, 2000, 2000));
  // The point is off both axes, so the button alone decides: 1 is left and passes, 2 is right and
  // yields nothing.
  EXPECT_FALSE(ui::InputModel::getPointInRemoteRect(true, std::nullopt, "mouse", "up", rect, 2, 2000, 2000));
  // Leaving on the left puts the pointer on column L; a tie moves nothing.
  EXPECT_EQ(ui::InputModel::setNearestEdge(rect, 90, 300), QPointF(100, 300));
  // The point is 50 from the left edge and 50 from the top, so no single edge is nearest and it
  // comes back unchanged.
  EXPECT_EQ(ui::InputModel::setNearestEdge(QRectF(0, 0, 101, 101), 50, 50), QPointF(50, 50));
}

// Where a point of the image area lands on the 800 x 600 display, at scales,
// offsets and scroll positions away from the neutral ones.
TEST_F(PointerInput, APointOfTheImageAreaLandsOnItsRemotePixel) {
  // The in point is measured from the corner of the image area, out is in pixels of the display,
  // and scroll holds fractions of the scaled image's size.
  struct Row {
    const char* what;
    const char* style;
    double scale, x, y;
    QSizeF area;
    QPointF scroll;
    QPointF in;
    QPointF out;
  };
  const QSizeF area(1000, 700);
  // Without scrollbars the result is (in - offset) / scale, such as (180 - 30) / 1.5 = 100. Near
  // the far edges (998 - 600) / 0.5 = 796 is raised to 797, while the point one pixel before stays
  // at 794. With scrollbars the scrolled part is added: (100 + 0.25 * 1600) / 2 = 250. An area
  // wider than the image centres it, so 300 loses a margin of (1000 - 800) / 2 = 100.
  const Row rows[] = {
      {"image moved into the area", "scrollauto", 1, 40, 25, area, {}, {140, 125}, {100, 100}},
      {"half size", "scrollauto", 0.5, 10, 20, area, {}, {110, 120}, {200, 200}},
      {"one and a half times", "scrollauto", 1.5, 30, -15, area, {}, {180, 285}, {100, 200}},
      {"three pixels from the far edges at half size", "scrollauto", 0.5, 600, 400, area, {}, {997, 697},
       {794, 594}},
      {"two pixels from the far edges at half size reach the last pixel", "scrollauto", 0.5, 600, 400, area, {},
       {998, 698}, {797, 597}},
      {"scrolled by a quarter across and a half down at twice the size", "scrollbar", 2, 0, 0, area, {0.25, 0.5},
       {100, 100}, {250, 350}},
      {"an area wider than the image but not as tall", "scrollbar", 1, 0, 0, QSizeF(1000, 500), {0, 0.1},
       {300, 200}, {200, 260}},
  };
  int peers = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A started session of its own: the scroll style is kept per peer.
    auto& ffi = session(QStringLiteral("scripted-mapping-%1").arg(++peers));
    auto& canvas = ffi.canvasModel();
    // The id and the style are parameters rather than captures, so they are copied into the
    // coroutine's frame and do not depend on the temporary lambda. This call stores the style; the
    // canvas takes it over in the next step.
    ASSERT_TRUE(session_test::run_task([](ui::CorvalisImpl& b, QUuid id, QString style) -> QCoro::Task<void> {
      co_await b.sessionSetScrollStyle(id, style);
    }(bridge(), ffi.sessionId(), QString::fromLatin1(row.style))));
    ASSERT_TRUE(session_test::run_task(
        [](ui::CanvasModel& c) -> QCoro::Task<void> { (void)co_await c.updateScrollStyle(); }(canvas)));
    // Stops the row early if the style did not arrive, since its numbers hold for that style
    // alone.
    ASSERT_EQ(ui::toString(canvas.scrollStyle()), QString::fromLatin1(row.style));
    canvas.setScale(row.scale);
    canvas.setX(row.x);
    canvas.setY(row.y);
    canvas.setSize(row.area);
    canvas.setScrollPercent(row.scroll.x(), row.scroll.y());
    // The handler expects window coordinates and takes the area's offset off again, so the
    // canvas's own offsets are added here.
    const auto out = ffi.inputModel().handlePointerDevicePos("mouse", true, "", row.in.x() + canvas.leftToEdge(),
                                                             row.in.y() + canvas.topToEdge(), 0, false, false);
    ASSERT_TRUE(out);
    EXPECT_DOUBLE_EQ(out->x(), row.out.x());
    EXPECT_DOUBLE_EQ(out->y(), row.out.y());
  }
}

TEST_F(PointerInput, AfterThePeersUserMovedSlowLocalMovesStayIgnored) {
  auto& ffi = session();
  auto& input = ffi.inputModel();
  // This first move, made while the pointer is under local control, is sent and becomes the
  // position that the next one is compared with.
  input.onPointHoverImage(mouse(100, 100, 0));
  ffi.cursorModel().setGotMouseControl(false);
  // Each move is measured from the local move before it, even an ignored one. The steps are 10 on
  // both axes, then 12, then 13, and only the last is large enough. The point at 122 is ignored
  // although it is already 22 away from the last position sent.
  input.onPointHoverImage(mouse(110, 110, 0));
  input.onPointHoverImage(mouse(122, 110, 0));
  input.onPointHoverImage(mouse(135, 110, 0));
  EXPECT_EQ(mouse_messages(ffi), (std::vector<std::string>{
                                     R"({"buttons":"","type":"","x":"100","y":"100"})",
                                     R"({"buttons":"","type":"","x":"135","y":"110"})",
                                 }));
}

// --- Keyboard.

using KeyboardInput = InputFixture;

TEST_F(KeyboardInput, TheAKeyCarriesItsUsageAndTheLockStates) {
  auto& ffi = session();
  // With this source the UI sends the key events itself, which the tests reading key_events() for
  // sent keys rely on.
  set_input_source(ffi, "Input source 2");
  show_regions(ffi);
  // The two bits are expected in each event as their sum, 6.
  locks_ = 2 | 4;
  key(QEvent::KeyPress, kScanA, Qt::Key_A, "a");
  // A repeated press goes out as one more down event. The release carries no character, even
  // though Qt supplies the text "a" with it.
  key(QEvent::KeyPress, kScanA, Qt::Key_A, "a", true);
  key(QEvent::KeyRelease, kScanA, Qt::Key_A, "a");
  EXPECT_EQ(key_events(ffi), (std::vector<nlohmann::json>{
                                 {"a", 4, 6, true},
                                 {"a", 4, 6, true},
                                 {"", 4, 6, false},
                             }));
}

TEST_F(KeyboardInput, WithTheCoreCapturingTheKeyboardNoKeyIsSent) {
  auto& ffi = session();
  set_input_source(ffi, "Input source 1");
  show_regions(ffi);
  // The modifier state stays untouched too: Shift is pressed here, but the model's flag must
  // remain false.
  key(QEvent::KeyPress, kScanShiftLeft, Qt::Key_Shift);
  key(QEvent::KeyPress, kScanA, Qt::Key_A, "A");
  EXPECT_TRUE(key_events(ffi).empty());
  EXPECT_FALSE(ffi.inputModel().shift);
  // The core learns when the view holds the input instead.
  ffi.inputModel().enterOrLeave(true);
  // The count is asserted before the first element is read, as an empty list would make the index
  // invalid.
  ASSERT_EQ(calls_of("wire_session_enter_or_leave").size(), 1u);
  EXPECT_EQ(calls_of("wire_session_enter_or_leave")[0].args[1], true);
}

TEST_F(KeyboardInput, ReleasingOneOfTwoKeysOfAModifierClearsIt) {
  auto& ffi = session();
  set_input_source(ffi, "Input source 2");
  show_regions(ffi);
  auto& input = ffi.inputModel();
  key(QEvent::KeyPress, kScanAltRight, Qt::Key_Alt);
  key(QEvent::KeyPress, kScanAltLeft, Qt::Key_Alt);
  EXPECT_TRUE(input.alt);
  // The left Alt is still down, but the flag does not count keys: one release of either side
  // clears it, and the pointer message that follows carries no alt.
  key(QEvent::KeyRelease, kScanAltRight, Qt::Key_Alt);
  EXPECT_FALSE(input.alt);
  input.onPointHoverImage(mouse(10, 10, 0));
  EXPECT_EQ(mouse_messages(ffi), (std::vector<std::string>{R"({"buttons":"","type":"","x":"10","y":"10"})"}));
}

TEST_F(KeyboardInput, LosingTheInputReleasesTheModifiersStillHeld) {
  auto& ffi = session();
  set_input_source(ffi, "Input source 2");
  show_regions(ffi);
  auto& input = ffi.inputModel();
  input.enterOrLeave(true);
  key(QEvent::KeyPress, kScanAltRight, Qt::Key_Alt);
  key(QEvent::KeyPress, kScanShiftLeft, Qt::Key_Shift);
  // The auto-repeat must not register the key a second time, or the release below would be sent
  // twice.
  key(QEvent::KeyPress, kScanShiftLeft, Qt::Key_Shift, {}, true);
  ASSERT_TRUE(input.alt && input.shift);
  // Drops the presses from the record, so that what follows holds nothing but the releases caused
  // by losing the input.
  corvalis_core::test::clear_recorded_calls();

  input.enterOrLeave(false);
  // In slot order: left Shift before right Option.
  EXPECT_EQ(key_events(ffi), (std::vector<nlohmann::json>{{"", 0xE1, 0, false}, {"", 0xE6, 0, false}}));
  // Both kinds of state have to be reset, the flags that go into messages and the slots of held
  // keys. A slot left set would send its release again the next time the input is lost.
  EXPECT_FALSE(input.alt || input.shift || input.ctrl || input.command);
  EXPECT_FALSE(input.toReleaseKeys().get(ui::ToReleaseKeys::altRight));
  EXPECT_FALSE(input.toReleaseKeys().get(ui::ToReleaseKeys::shiftLeft));
  EXPECT_TRUE(calls_of("wire_session_enter_or_leave").empty()) << "the UI sends the keys itself";

  // Nothing is held any more: gaining the input again releases nothing.
  corvalis_core::test::clear_recorded_calls();
  input.enterOrLeave(true);
  EXPECT_TRUE(key_events(ffi).empty());
}

TEST_F(KeyboardInput, ThePageReleasesHeldKeysWhenItsImageLosesTheFocus) {
  QWidget window;
  ui::SessionPageArgs args;
  args.id = QStringLiteral("focus-peer");
  // The page makes its own session from the arguments, so the test reaches the models through
  // page->ffi() instead of the fixture's session().
  auto* page = new ui::RemotePage(ctx(), std::move(args), &window);
  auto* other = new QWidget(&window);
  // A second widget that can take the focus lets the page lose it while the window stays active.
  other->setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(page);
  layout->addWidget(other);
  window.show();
  window.activateWindow();
  // Qt gives keyboard focus within an active window, so the focus checks below depend on this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  set_input_source(page->ffi(), "Input source 2");
  // Points the key() helper at the page's scope; show_regions() is not used in this test.
  scope_ = page->keyScope();
  ASSERT_NE(scope_, nullptr);
  // The page takes the keyboard once the pointer is over the image of a
  // focused window.
  ui::sessionWindowEvents(ctx()).setLifecycleState(ui::AppLifecycleState::resumed);
  ui::stateGlobal(ctx()).setFocused(true);
  // Entering the view asks for the focus, which may arrive later, hence the wait on the next line.
  page->enterView(QPointF(1, 1));
  ASSERT_TRUE(crv_test::run_until([&] { return scope_->hasFocus(); }));
  // No shortcut of the window sees a key of the image.
  int shortcuts = 0;
  auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F5), &window);
  QObject::connect(shortcut, &QShortcut::activated, [&] { ++shortcuts; });
  // Unlike key(), QTest::keyClick offers the press to the window's shortcuts first, so the counter
  // would rise if the scope did not claim the key.
  QTest::keyClick(scope_, Qt::Key_F5);
  EXPECT_EQ(shortcuts, 0);
  key(QEvent::KeyPress, kScanAltRight, Qt::Key_Alt);
  ASSERT_TRUE(page->ffi().inputModel().alt);
  corvalis_core::test::clear_recorded_calls();

  // No leave event is sent: losing the focus alone has to release the held right Alt.
  other->setFocus();
  ASSERT_TRUE(crv_test::run_until([&] { return other->hasFocus(); }));
  EXPECT_EQ(key_events(page->ffi()), (std::vector<nlohmann::json>{{"", 0xE6, 0, false}}));
  EXPECT_FALSE(page->ffi().inputModel().alt);
}

TEST_F(KeyboardInput, EveryKeyboardModeSendsTheSameKeyEvent) {
  auto& ffi = session("keyboard-modes");
  set_input_source(ffi, "Input source 2");
  show_regions(ffi);
  auto& input = ffi.inputModel();
  // The peer's information makes the page choose a mode the input source allows;
  // that choice must not land between the test's own settings below.
  ASSERT_TRUE(crv_test::run_until(
      [&] { return ffi.ffiModel().peerInfo().infoReceived.value() && input.keyboardMode == "map"; }));
  // With no stored mode the page falls back to legacy.
  ASSERT_TRUE(crv_test::await_task(bridge().sessionSetKeyboardMode(ffi.sessionId(), "")));
  // The bridge call changes the stored mode only; the model keeps its old one until
  // updateKeyboardMode() reads the setting again.
  ASSERT_TRUE(session_test::run_task(input.updateKeyboardMode()));
  EXPECT_EQ(input.keyboardMode, "legacy");
  // The key is never released between the rounds, so each press is a fresh down event on top of
  // the previous one. Lock state is 0 because locks_ was not touched.
  for (const char* mode : {"map", "translate", "legacy"}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(crv_test::await_task(bridge().sessionSetKeyboardMode(ffi.sessionId(), mode)));
    ASSERT_TRUE(session_test::run_task(input.updateKeyboardMode()));
    EXPECT_EQ(input.keyboardMode, mode);
    corvalis_core::test::clear_recorded_calls();
    key(QEvent::KeyPress, kScanA, Qt::Key_A, "a");
    EXPECT_EQ(key_events(ffi), (std::vector<nlohmann::json>{{"a", 4, 0, true}})) << mode;
  }
}

TEST_F(KeyboardInput, AViewOnlySessionSendsNoKey) {
  auto& ffi = session();
  set_input_source(ffi, "Input source 2");
  show_regions(ffi);
  // Set after the regions exist, so the flag has to be looked at when a key arrives. It also keeps
  // Shift from being noted in the model.
  ffi.ffiModel().viewOnly = true;
  key(QEvent::KeyPress, kScanShiftLeft, Qt::Key_Shift);
  key(QEvent::KeyPress, kScanA, Qt::Key_A, "A");
  EXPECT_TRUE(key_events(ffi).empty());
  EXPECT_FALSE(ffi.inputModel().shift);
}

// The upper half of the value is the HID usage page, 7 for the keyboard, and the lower half the
// usage: 0x70004 is usage 4, the number the sent events carry for A. A scan code without a mapping
// gives 0.
TEST(KeySource, NativeScanCodesMapToKeyboardUsages) {
  EXPECT_EQ(ui::usbHidFromNativeScanCode(kScanA), 0x70004u);
  EXPECT_EQ(ui::usbHidFromNativeScanCode(kScanAltRight), 0x700E6u);
  EXPECT_EQ(ui::usbHidFromNativeScanCode(28 + 8), 0x70028u) << "Enter";
  EXPECT_EQ(ui::usbHidFromNativeScanCode(0), 0u);
  EXPECT_EQ(ui::usbHidFromNativeScanCode(250), 0u);
}

TEST(KeySource, ModifiersTakeTheirSideFromThePhysicalKeyElseTheLeft) {
  namespace keys = ui::logical_keys;
  struct Row {
    int key;
    quint32 scanCode;
    quint64 logical;
  };
  // Qt names both Alt keys Key_Alt, so the scan code is what tells them apart; 0 means that none
  // is known and selects the left side. Key_Super_L has a value of its own, distinct from that of
  // Key_Meta. Letters become lower case: Key_A gives 'a'.
  const std::vector<Row> rows = {
      {Qt::Key_Control, 0, keys::kControlLeft},
      {Qt::Key_Shift, 0, keys::kShiftLeft},
      {Qt::Key_Alt, 0, keys::kAltLeft},
      {Qt::Key_Alt, kScanAltRight, keys::kAltRight},
      {Qt::Key_Meta, 0, keys::kMetaLeft},
      {Qt::Key_Super_L, 0, keys::kSuper},
      {Qt::Key_A, kScanA, 'a'},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    const QKeyEvent event(QEvent::KeyPress, row.key, Qt::NoModifier, row.scanCode, 0, 0);
    EXPECT_EQ(ui::keyEventFromQt(event).logicalKey, row.logical);
  }
}

// --- Coordinates of the other session windows.

TEST(WindowCoords, RecordsReadBackWhatTheyWrite) {
  ui::CanvasCoords canvas{12.5, -3, 1.5, 0.25, 0, ui::ScrollStyle::scrolledge, QSizeF(800, 600)};
  // Reading returns an optional, which is empty when the record does not have the expected form.
  const auto back = ui::CanvasCoords::fromJson(nlohmann::json::parse(canvas.toJsonText().toStdString()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, canvas);

  ui::RemoteWindowCoords record{QRectF(10, 20, 100, 50), canvas, ui::CursorCoords{QPointF(7, 8)},
                                QRectF(0, 0, 1920, 1080), QPointF()};
  const QString text = record.toJsonText();
  // Whole numbers are written with a decimal part, -3 as "-3.0". The reader depends on that, since
  // it refuses an integer scale.
  EXPECT_TRUE(text.startsWith(R"({"canvas":{"x":12.5,"y":-3.0,"scale":1.5,)")) << text.toStdString();
  const auto read = ui::RemoteWindowCoords::fromJson(nlohmann::json::parse(text.toStdString()));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->windowRect, QRectF(10, 20, 100, 50));
  // QRectF's right edge is left plus width, 10 + 100, without the subtraction of 1 that QRect
  // makes.
  EXPECT_EQ(read->windowRect.right(), 110);
  EXPECT_EQ(read->cursor.offset, QPointF(7, 8));

  auto fromText = [](const char* json) { return ui::CanvasCoords::fromJson(nlohmann::json::parse(json)); };
  const char* fit =
      R"({"x":0.0,"y":0.0,"scale":1.0,"scrollX":0.0,"scrollY":0.0,"scrollStyle":"fit","size":{"w":1.0,"h":1.0}})";
  ASSERT_TRUE(fromText(fit));
  // A style name that is not among the known ones does not fail the record; it reads as
  // scrollauto.
  EXPECT_EQ(fromText(fit)->scrollStyle, ui::ScrollStyle::scrollauto);
  // The style is a valid one here and the other numbers have decimals, so the scale written as 1
  // is the sole reason for the refusal.
  EXPECT_FALSE(fromText(
      R"({"x":0.0,"y":0.0,"scale":1,"scrollX":0.0,"scrollY":0.0,"scrollStyle":"scrollbar","size":{"w":1.0,"h":1.0}})"))
      << "an integer scale";
}

TEST(WindowCoords, TheFirstWindowUnderThePointerIsFoundEdgesIncluded) {
  auto record = [](double left, double width) {
    ui::RemoteWindowCoords r;
    r.windowRect = QRectF(left, 0, width, 100);
    r.relativeOffset = QPointF(left, 0);
    return r;
  };
  // The windows span 1000 to 1200 and 1100 to 1400, so they overlap. At 1150 both match and the
  // earlier entry wins. The corner (1200, 100) still belongs to the first, 1201 falls to the
  // second, and 1401 is past both. The result points into the list, so it is valid only as long as
  // the list is.
  const std::vector<ui::RemoteWindowCoords> list{record(1000, 200), record(1100, 300)};
  EXPECT_EQ(ui::findRemoteCoords(list, 1150, 50), &list[0]);
  EXPECT_EQ(ui::findRemoteCoords(list, 1200, 100), &list[0]);
  EXPECT_EQ(ui::findRemoteCoords(list, 1201, 50), &list[1]);
  EXPECT_EQ(ui::findRemoteCoords(list, 1401, 50), nullptr);
}

}  // namespace
