// The remote-desktop and camera pages: when the keyboard goes to the peer,
// how the picture is laid out, and what their end leaves in the core.

#include "session_pages_support.h"

#include <QLineEdit>

#include "base/ui_clock.h"
#include "log_capture.h"
#include "models/cursor_model.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "widgets/overlay_dialog.h"

namespace {

using namespace pages_test;
using ui::WindowEventKind;

// Drives session pages by calling their pointer handlers directly and by delivering window and
// life-cycle events, then checks two things side by side: the page's own state and the calls the
// core recorded for that session. The capture tests count enter and leave calls as differences, so
// earlier calls of the same page do not matter. The picture tests grab the paint widget after
// area, peer info, frame and view style are set, in that order. The later tests delete the page
// and look at what remains, or count the camera page's refits.
class RemotePageCapture : public PagesFixture {
 protected:
  // A remote page whose pointer is over the picture with the keyboard captured.
  ui::RemotePage* captured(ui::SessionPageArgs args = {}) {
    auto* page = show_page<ui::RemotePage>(std::move(args));
    // The pointer region exists only once the peer's display is known, and peer_info waits for it,
    // so this has to come before enterView.
    peer_info(*page);
    page->enterView(QPointF(10, 10));
    EXPECT_TRUE(page->keyboardEntered());
    EXPECT_TRUE(page->keyScope()->hasFocus());
    return page;
  }
};

TEST_F(RemotePageCapture, EnteringTheImageCapturesAndLeavingReleases) {
  auto* page = show_page<ui::RemotePage>();
  peer_info(*page);
  EXPECT_FALSE(page->keyboardEntered()) << "nothing before the pointer comes";
  page->enterView(QPointF(10, 10));
  EXPECT_TRUE(page->keyboardEntered());
  EXPECT_TRUE(page->keyScope()->hasFocus());
  EXPECT_EQ(enters(*page, true), 1u) << "told once, when the focus arrived";

  page->leaveView(QPointF(-1, 10));
  EXPECT_FALSE(page->keyboardEntered());
  EXPECT_FALSE(page->keyScope()->hasFocus());
  EXPECT_EQ(enters(*page, false), 1u);

  // A press on the picture while captured tells the core again.
  page->enterView(QPointF(10, 10));
  // Counted after the second enterView, so that the enter sent by coming back is not mistaken for
  // the one the press must send.
  const auto before = enters(*page, true);
  page->onPointerDown(true);
  EXPECT_EQ(enters(*page, true), before + 1);
  // The quality monitor's press only corrects the blurred flag.
  events().deliver(WindowEventKind::blur);
  EXPECT_FALSE(page->keyboardEntered());
  // The argument tells the two presses apart: true, as above, sends an enter even while captured,
  // whereas false clears windowBlurred and leaves the keyboard released.
  page->onPointerDown(false);
  EXPECT_FALSE(page->windowBlurred());
  EXPECT_FALSE(page->keyboardEntered());
}

TEST_F(RemotePageCapture, SwitchingTabReleasesAndComingBackCapturesAgain) {
  ui::DesktopTabController tabs(ctx(), ui::DesktopTabType::remoteScreen);
  const QString peer = QStringLiteral("scripted-tabbed");
  // The tab's key and the page's id are the same string; the second tab exists only to be switched
  // to.
  tabs.add(ui::TabInfo{.key = peer, .label = peer});
  tabs.add(ui::TabInfo{.key = QStringLiteral("other"), .label = QStringLiteral("other")});
  // The page's own tab is selected before the page is shown, so the capture in captured() happens
  // with that tab in front.
  ASSERT_TRUE(tabs.jumpTo(0));
  auto* page = captured({.id = peer, .tabController = &tabs});

  const auto leaves = enters(*page, false);
  ASSERT_TRUE(tabs.jumpTo(1));
  // Checked without running the event loop: the release has to happen inside jumpTo. Taking the
  // keyboard again, further down, is allowed to arrive later and is therefore waited for.
  EXPECT_FALSE(page->keyboardEntered()) << "released at once";
  EXPECT_EQ(enters(*page, false), leaves + 1);

  ASSERT_TRUE(tabs.jumpTo(0));
  EXPECT_TRUE(crv_test::run_until([&] { return page->keyboardEntered(); })) << "taken again, pointer still over";

  // A selected index past the list counts as another tab.
  ASSERT_TRUE(tabs.jumpTo(7));
  // With two tabs the valid indexes are 0 and 1, so 7 matches neither, and the page must let go
  // just as it did for index 1.
  EXPECT_FALSE(page->keyboardEntered());
}

TEST_F(RemotePageCapture, LifecycleReleasesAndResumeCapturesOnlyOverTheImage) {
  auto* page = captured();
  events().setLifecycleState(ui::AppLifecycleState::inactive);
  EXPECT_FALSE(page->keyboardEntered());
  events().setLifecycleState(ui::AppLifecycleState::resumed);
  // The pointer was never taken off the picture, so the resume alone is enough to capture again.
  EXPECT_TRUE(crv_test::run_until([&] { return page->keyboardEntered(); }));

  page->leaveView(QPointF(-1, 0));
  events().setLifecycleState(ui::AppLifecycleState::inactive);
  events().setLifecycleState(ui::AppLifecycleState::resumed);
  // Gives a deferred capture the chance to run; without this the check below could pass merely
  // because it came too early.
  crv_test::drain_events(std::chrono::milliseconds(10));
  EXPECT_FALSE(page->keyboardEntered()) << "the pointer is elsewhere";
}

TEST_F(RemotePageCapture, OnlyTheNewestFullScreenRestoreRuns) {
  auto* page = captured();
  // The user went away and came back: the capture waits for the pointer.
  events().deliver(WindowEventKind::blur);
  events().deliver(WindowEventKind::focus);
  ASSERT_FALSE(page->keyboardEntered());
  // The focus has cleared the blur but left the grab suspended, so an ordinary focus would not
  // capture. Whatever captures below must therefore be the full-screen restore.
  ASSERT_TRUE(page->keyboardGrabSuspended());

  const auto before = enters(*page, true);
  // No events run between the two deliveries, so the first restore is still waiting when the
  // second one replaces it. pending() holds the generation of the newest, which is why the second
  // value must be greater.
  events().deliver(WindowEventKind::enterFullScreen);
  const auto first = page->fullScreenFocusRecovery().pending();
  events().deliver(WindowEventKind::leaveFullScreen);
  const auto second = page->fullScreenFocusRecovery().pending();
  ASSERT_TRUE(first && second);
  EXPECT_GT(*second, *first);
  EXPECT_TRUE(crv_test::run_until([&] { return !page->fullScreenFocusRecovery().pending(); }));
  // pending() empties when the newest restore is done; the extra drain lets an older one that is
  // still queued show itself as a second enter call.
  crv_test::drain_events(std::chrono::milliseconds(10));
  EXPECT_TRUE(page->keyboardEntered());
  EXPECT_EQ(enters(*page, true), before + 1) << "the older restore found its generation gone";
}

TEST_F(RemotePageCapture, FocusInFullScreenTakesThePointerAsOverTheImage) {
  auto* page = show_page<ui::RemotePage>();
  peer_info(*page);
  events().deliver(WindowEventKind::enterFullScreen);
  events().deliver(WindowEventKind::blur);
  EXPECT_FALSE(page->fullScreenFocusRecovery().pending()) << "the blur cancels the pending restore";
  // enterView is never called in this test, so the pointer counts as outside until the focus event
  // itself changes that.
  ASSERT_FALSE(page->cursorOverImage().value());
  events().deliver(WindowEventKind::focus);
  EXPECT_TRUE(crv_test::run_until([&] { return page->keyboardEntered(); }));
  EXPECT_TRUE(page->cursorOverImage().value());
  // Puts the shared full-screen state back, since the test entered full screen and never delivers
  // the event that leaves it.
  ui::stateGlobal(ctx()).setFullscreen(false, false);
}

TEST_F(RemotePageCapture, AMovedTabNeverCapturesAgain) {
  auto* page = captured();
  const auto leaves = enters(*page, false);
  // The release sends its leave at once and sets a flag that outlasts all the events below.
  page->releaseMacOSInputForTabTransfer();
  EXPECT_TRUE(page->remoteInputReleased());
  EXPECT_FALSE(page->keyboardEntered());
  EXPECT_EQ(enters(*page, false), leaves + 1);

  // Taken after the release, so the final comparison demands that not one of the following steps
  // sends an enter, though in the other tests each kind can lead to a capture or take part in one.
  const auto grabs = enters(*page, true);
  page->enterView(QPointF(10, 10));
  page->onPointerDown(true);
  events().deliver(WindowEventKind::focus);
  events().deliver(WindowEventKind::leaveFullScreen);
  events().setLifecycleState(ui::AppLifecycleState::inactive);
  events().setLifecycleState(ui::AppLifecycleState::resumed);
  // The full-screen event may have queued a restore. It has to run out before the checks, or a
  // late capture would go unseen.
  EXPECT_TRUE(crv_test::run_until([&] { return !page->fullScreenFocusRecovery().pending(); }));
  crv_test::drain_events(std::chrono::milliseconds(10));
  EXPECT_FALSE(page->keyboardEntered());
  EXPECT_FALSE(page->keyScope()->hasFocus());
  EXPECT_EQ(enters(*page, true), grabs);
}

// Sequences of what the user does, with the capture after each step and what
// the core was told by it. Each row starts with the page shown and the window
// focused, the pointer outside the picture.
enum class Step { enter, leave, pressPicture, pressMonitor, blur, focus, minimize, fieldFocus, inactive, resumed, release };
// What one step may send: an enter call, a leave call or neither. A step that sent both would
// fail, because both counts are checked each time.
enum class Told { nothing, enter, leave };
// The expected state is compared whole, so a step that leaves the keyboard released but sets the
// wrong blurred or suspended flag also fails.
struct Transition {
  Step step;
  ui::RemotePage::KeyboardCapture after;
  Told told;
};
// The name appears in the trace of a failure. viewOnly is applied once, before the first
// transition, and holds for the whole sequence.
struct CaptureSequence {
  const char* name;
  bool viewOnly;
  std::vector<Transition> transitions;
};

// The flags not named in these constants keep their defaults. kIdle and kSuspended both mean that
// the keyboard is not held; they differ in what a later resume does: from kIdle it captures again,
// from kSuspended it does not.
constexpr ui::RemotePage::KeyboardCapture kIdle{};
constexpr ui::RemotePage::KeyboardCapture kEntered{.entered = true};
constexpr ui::RemotePage::KeyboardCapture kSuspended{.grabSuspended = true};
constexpr ui::RemotePage::KeyboardCapture kBlurred{.windowBlurred = true, .grabSuspended = true};

// Turns the four flags into text such as "entered=0 blurred=1 suspended=1 released=0", so a failed
// comparison says which flag is off.
std::string describe(const ui::RemotePage::KeyboardCapture& c) {
  return std::string("entered=") + (c.entered ? "1" : "0") + " blurred=" + (c.windowBlurred ? "1" : "0") +
         " suspended=" + (c.grabSuspended ? "1" : "0") + " released=" + (c.released ? "1" : "0");
}

TEST_F(RemotePageCapture, EachStepMovesTheCaptureAsItsRulesSay) {
  using enum Step;
  // The first sequence shows how to read a row. Entering captures and sends an enter; the field's
  // focus takes the keyboard away, sends a leave and suspends the grab. Leaving then sends
  // nothing, as nothing is held, and entering again lifts the suspension. The last two presses
  // both end in kEntered, yet each sends an enter: an unchanged state does not mean a silent step.
  const std::vector<CaptureSequence> sequences = {
      {"the focus taken by a field while captured waits for a press on the picture",
       false,
       {{enter, kEntered, Told::enter},
        {fieldFocus, kSuspended, Told::leave},
        {leave, kSuspended, Told::nothing},
        {enter, kEntered, Told::enter},
        {fieldFocus, kSuspended, Told::leave},
        {pressPicture, kEntered, Told::enter},
        {pressPicture, kEntered, Told::enter}}},
      {"after a blur the window's focus alone does not take the keyboard back",
       false,
       {{enter, kEntered, Told::enter},
        {blur, kBlurred, Told::leave},
        {focus, kSuspended, Told::nothing},
        {leave, kSuspended, Told::nothing},
        {enter, kEntered, Told::enter}}},
      {"a press on the quality monitor only clears the blur",
       false,
       {{enter, kEntered, Told::enter},
        {blur, kBlurred, Told::leave},
        {pressMonitor, kSuspended, Told::nothing},
        {pressPicture, kEntered, Told::enter}}},
      {"an inactive application lets go and its resume takes the keyboard back, unless suspended",
       false,
       {{enter, kEntered, Told::enter},
        {inactive, kIdle, Told::leave},
        {resumed, kEntered, Told::enter},
        {fieldFocus, kSuspended, Told::leave},
        {inactive, kSuspended, Told::nothing},
        {resumed, kSuspended, Told::nothing},
        {pressPicture, kEntered, Told::enter}}},
      {"a minimised window needs the pointer back after its focus",
       false,
       {{enter, kEntered, Told::enter},
        {minimize, {.windowBlurred = true}, Told::leave},
        {focus, kIdle, Told::nothing},
        {enter, kEntered, Told::enter}}},
      {"a moved tab lets go for good, told even when it held nothing",
       false,
       {{enter, kEntered, Told::enter},
        {leave, kSuspended, Told::leave},
        {release, {.grabSuspended = true, .released = true}, Told::leave},
        {enter, {.released = true}, Told::nothing},
        {pressPicture, {.released = true}, Told::nothing},
        {focus, {.released = true}, Told::nothing},
        {release, {.grabSuspended = true, .released = true}, Told::leave}}},
      {"a view-only session captures alike, for the local shortcuts",
       true,
       {{enter, kEntered, Told::enter},
        {blur, kBlurred, Told::leave},
        {focus, kSuspended, Told::nothing},
        {pressPicture, kEntered, Told::enter}}},
  };
  for (const auto& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    // Each sequence gets a page with a peer id of its own from show_page, so neither flags nor
    // call counts carry over from the row before.
    auto* page = show_page<ui::RemotePage>();
    peer_info(*page);
    if (sequence.viewOnly) page->ffi().ffiModel().setViewOnly(page->id(), true);
    // Stands for a dialog's field inside the window.
    auto* field = new QLineEdit(page);
    field->setGeometry(0, 0, 40, 20);
    // Qt gives focus to a hidden widget only once it is shown, so the fieldFocus step needs the
    // field visible.
    field->show();
    // The window's first focus reached the key scope, which gave it up at once
    // with the pointer outside: that counts as the keyboard let go.
    ASSERT_EQ(page->keyboardCapture(), kSuspended) << describe(page->keyboardCapture());
    for (std::size_t i = 0; i < sequence.transitions.size(); ++i) {
      const Transition& t = sequence.transitions[i];
      SCOPED_TRACE(i);
      // Both counts are read before the step. If there were 2 enters and a press makes it 3, the
      // difference is 1, which is what Told::enter asks for; the leave count must then stay as it
      // was.
      const auto enters_before = enters(*page, true);
      const auto leaves_before = enters(*page, false);
      switch (t.step) {
        case enter: page->enterView(QPointF(10, 10)); break;
        case leave: page->leaveView(QPointF(-1, 10)); break;
        case pressPicture: page->onPointerDown(true); break;
        case pressMonitor: page->onPointerDown(false); break;
        case blur: events().deliver(WindowEventKind::blur); break;
        case focus: events().deliver(WindowEventKind::focus); break;
        case minimize: events().deliver(WindowEventKind::minimize); break;
        case fieldFocus: field->setFocus(Qt::OtherFocusReason); break;
        case inactive: events().setLifecycleState(ui::AppLifecycleState::inactive); break;
        case resumed: events().setLifecycleState(ui::AppLifecycleState::resumed); break;
        case release: page->releaseMacOSInputForTabTransfer(); break;
      }
      EXPECT_EQ(page->keyboardCapture(), t.after) << describe(page->keyboardCapture());
      EXPECT_EQ(enters(*page, true) - enters_before, t.told == Told::enter ? 1u : 0u);
      EXPECT_EQ(enters(*page, false) - leaves_before, t.told == Told::leave ? 1u : 0u);
    }
    // Deletes the page along with the field, which is its child, before the next sequence puts a
    // new page in the window.
    close_page(page);
  }
}

// The picture: nothing painted in an area without size, textures when all
// displays are shown.
class RemotePagePicture : public PagesFixture {};

TEST_F(RemotePagePicture, AnAreaWithoutSizePaintsNothingUntilItHasOne) {
  auto* page = show_page<ui::RemotePage>({}, QSize(640, 400));
  // The frame arrives while the area is 0 by 0. The grab further down forces a paint at once, so a
  // count of 0 means that painting was declined, not that it had yet to happen.
  set_area(page->ffi(), QSizeF(0, 0), 1.0);
  peer_info(*page);
  show_picture(page->ffi(), 1280, 720);
  ASSERT_TRUE(run_task(page->ffi().canvasModel().updateViewStyle()));
  ASSERT_NE(page->imagePaint(), nullptr);
  (void)page->imagePaint()->grab();
  EXPECT_EQ(page->imagePaint()->paintedFrames(), 0u);

  set_area(page->ffi(), QSizeF(640, 400), 1.0);
  // A new area has to be followed by a new view style before the same picture, which is not sent
  // again, can be painted.
  ASSERT_TRUE(run_task(page->ffi().canvasModel().updateViewStyle()));
  (void)page->imagePaint()->grab();
  EXPECT_GT(page->imagePaint()->paintedFrames(), 0u);
}

// Either path paints the peer's picture: the texture path with the frames of
// every display, which reach their textures from the RGBA notices.
TEST_F(RemotePagePicture, AllDisplaysAtOnceTakeTheTexturePath) {
  // current is the display the peer reports as selected, with "-1" standing for all of them;
  // frames says whether the widget's own painted-frame counter is expected to move.
  struct Case {
    const char* current;
    bool frames;
  };
  // Looks at every fourth pixel in both directions for an exact match with one of the quadrant
  // colours. A shot of 640 by 400 needs at most 160 times 100, or 16,000, lookups, and a single
  // hit is enough.
  auto paintsThePicture = [](const QImage& shot) {
    for (int y = 0; y < shot.height(); y += 4) {
      for (int x = 0; x < shot.width(); x += 4) {
        if (std::ranges::find(frames_test::kQuadrants, shot.pixel(x, y)) != std::end(frames_test::kQuadrants))
          return true;
      }
    }
    return false;
  };
  for (const Case c : {Case{"0", true}, Case{"-1", false}}) {
    SCOPED_TRACE(c.current);
    auto* page = show_page<ui::RemotePage>({}, QSize(640, 400));
    set_area(page->ffi(), QSizeF(640, 400), 1.0);
    peer_info(*page, c.current, {{1280, 720}, {1280, 720}});
    show_picture(page->ffi(), 1280, 720);
    // The second display's picture is delivered separately, as the case "-1" shows both displays.
    frame_round_trip_bytes(page->ffi(), 1, frames_test::quadrant_picture(1280, 720));
    ASSERT_TRUE(run_task(page->ffi().canvasModel().updateViewStyle()));
    const QImage shot = page->imagePaint()->grab().toImage();
    // On the texture path the counter stays at 0 although a picture appears, so the pixel search
    // below is what proves that something was painted there.
    EXPECT_EQ(page->imagePaint()->paintedFrames() > 0, c.frames);
    EXPECT_TRUE(paintsThePicture(shot));
    close_page(page);
  }
}

TEST_F(RemotePagePicture, TheCursorLayerFollowsTheEmbeddedFlagAndTheToggles) {
  auto* page = show_page<ui::RemotePage>();
  peer_info(*page);
  ASSERT_NE(page->cursorLayer(), nullptr) << "display 0 does not draw its cursor";
  page->showRemoteCursor().set(true);
  // With showRemoteCursor on, the layer stays hidden until the peer's cursor has moved; both
  // values are set explicitly so the test does not depend on their defaults.
  page->remoteCursorMoved().set(false);
  EXPECT_FALSE(page->cursorLayer()->isVisible());
  page->remoteCursorMoved().set(true);
  EXPECT_TRUE(page->cursorLayer()->isVisible());
}

// The pointer region takes the picture's mouse events, so it must show the
// cursor the picture chose, and follow it when the choice changes.
TEST_F(RemotePagePicture, ThePointerRegionShowsThePicturesCursor) {
  auto* page = show_page<ui::RemotePage>({}, QSize(640, 400));
  set_area(page->ffi(), QSizeF(640, 400), 1.0);
  peer_info(*page);
  ASSERT_TRUE(run_task(page->ffi().canvasModel().updateViewStyle()));
  ASSERT_NE(page->imagePaint(), nullptr);
  auto* region = page->pointerRegion();
  ASSERT_NE(region, nullptr);
  // Without WA_SetCursor a Qt widget has no cursor of its own and shows its parent's.
  EXPECT_FALSE(region->testAttribute(Qt::WA_SetCursor)) << "the pointer is elsewhere: the enclosing cursor";

  ASSERT_TRUE(corvalis_core::test::inject_session_cursor(sid(page->ffi()), "7", 24, 24));
  // The picture can choose a custom cursor only when the model has one, so wait for the injected
  // 24 by 24 image before entering.
  ASSERT_TRUE(crv_test::run_until([&] { return page->ffi().cursorModel().cache() != nullptr; }));
  page->enterView(QPointF(10, 10));
  page->remoteCursorMoved().set(false);
  ASSERT_EQ(page->imagePaint()->cursorKind(), ui::ImagePaint::CursorKind::custom);
  ASSERT_TRUE(region->testAttribute(Qt::WA_SetCursor));
  EXPECT_EQ(region->cursor().shape(), page->imagePaint()->chosenCursor()->shape());

  // From here the region has to change by itself: nothing is entered or rebuilt between this
  // toggle and the checks.
  page->remoteCursorMoved().set(true);
  EXPECT_EQ(page->imagePaint()->cursorKind(), ui::ImagePaint::CursorKind::hidden);
  EXPECT_EQ(region->cursor().shape(), Qt::BlankCursor) << "the peer's own cursor is what the user sees";
}

TEST_F(RemotePagePicture, ARebuildWithinThreeSecondsOfAPrivacyToggleKeepsTheDialogs) {
  auto* page = show_page<ui::RemotePage>();
  peer_info(*page);
  show_picture(page->ffi(), 1280, 720);
  // The arrival of the first image also clears the session's dialogs, so it has to be over before
  // the test opens its own box.
  ASSERT_TRUE(crv_test::run_until([&] { return !page->ffi().ffiModel().sessionState().awaitingFirstImage().value(); }));
  auto& dialogs = sessionDialogs(page->ffi());
  dialogs.dismissAll();
  (void)dialogs.showLoading(QStringLiteral("Connecting..."));
  ASSERT_EQ(dialogs.tags().size(), 1u);
  // The age of the toggle is measured on the page's UI clock. Here it is about 0 ms, within the
  // three seconds, so the rebuild leaves the box alone.
  ctx().state<ui::TogglePrivacyModeTime>().time = ui::uiClock(ctx()).now();
  page->rebuild();
  EXPECT_EQ(dialogs.tags().size(), 1u) << "the toggle itself rebuilt the page";
  // 3001 ms is just past the limit, so the same rebuild now dismisses the box.
  ctx().state<ui::TogglePrivacyModeTime>().time = ui::uiClock(ctx()).now() - std::chrono::milliseconds(3001);
  page->rebuild();
  EXPECT_TRUE(dialogs.tags().empty());
}

TEST_F(RemotePagePicture, TheSessionsDialogsStayInsideThePageBeforeAndAfterTheFirstImage) {
  for (const bool camera : {false, true}) {
    SCOPED_TRACE(camera ? "camera" : "remote");
    // The cast gives both branches of the conditional one type, since the two page classes differ.
    ui::SessionPage* page = camera ? static_cast<ui::SessionPage*>(show_page<ui::ViewCameraPage>())
                                   : show_page<ui::RemotePage>();
    auto& dialogs = sessionDialogs(page->ffi());
    ASSERT_TRUE(crv_test::run_until([&] { return !dialogs.tags().empty(); })) << "the connecting box";
    QWidget* connecting = dialogs.entry(dialogs.tags().front());
    ASSERT_NE(connecting, nullptr);
    ASSERT_NE(page->waitingOverlay(), nullptr);
    EXPECT_TRUE(page->waitingOverlay()->isAncestorOf(connecting)) << "not over the window's other tabs";

    peer_info(*page);
    show_picture(page->ffi(), 1280, 720);
    ASSERT_TRUE(crv_test::run_until([&] { return !page->ffi().ffiModel().sessionState().awaitingFirstImage().value(); }));
    EXPECT_TRUE(dialogs.tags().empty());
    // The waiting overlay may outlive the dialogs by a turn of the event loop, so its absence is
    // checked only after a drain.
    crv_test::drain_events();
    EXPECT_EQ(page->waitingOverlay(), nullptr);
    (void)dialogs.showLoading(QStringLiteral("Connecting..."));
    // With the waiting overlay gone, a new dialog has to land in the page's other overlay, still
    // inside the page.
    ASSERT_NE(page->blockableOverlay(), nullptr);
    EXPECT_TRUE(page->blockableOverlay()->isAncestorOf(dialogs.entry(dialogs.tags().front())));
    dialogs.dismissAll();
    close_page(page);
  }
}

// Disposal: the core keeps a session whose tab moved on.
class SessionPageDisposal : public PagesFixture {};

TEST_F(SessionPageDisposal, APageMarkedToKeepItsSessionLeavesItRunning) {
  struct Case {
    bool camera;
    bool keep;
  };
  for (const Case c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
    SCOPED_TRACE(std::string(c.camera ? "camera" : "remote") + (c.keep ? " kept" : " closed"));
    ui::SessionPage* page = c.camera ? static_cast<ui::SessionPage*>(show_page<ui::ViewCameraPage>())
                                     : show_page<ui::RemotePage>();
    peer_info(*page);
    // Session and peer ids are copied now because the page is deleted before they are needed.
    const std::string session = sid(page->ffi());
    const QString peer = page->id();
    // false in the map means that the session is not to be closed; a peer without an entry has its
    // session closed. The kinds of page have separate maps.
    if (c.keep) {
      (c.camera ? ctx().state<ui::ViewCameraPageCloseSessionOnDispose>().map
                : ctx().state<ui::RemotePageCloseSessionOnDispose>().map)[peer] = false;
    }
    // Drops what the setup recorded, so that a close call found later can only come from the
    // page's end.
    corvalis_core::test::clear_recorded_calls();
    // Keeps the model alive past the page, so the test can watch its asynchronous close finish.
    const auto held = page->sharedFfi();
    close_page(page);
    // The model's close ends with forgetting its peer, after any close call.
    ASSERT_TRUE(crv_test::run_until([&] { return held->id().isEmpty(); }));
    // For a kept session there is no close call and the core still accepts an event for it; for a
    // closed one the call is there and the event is refused.
    EXPECT_EQ(calls_of("wire_session_close").empty(), c.keep);
    EXPECT_EQ(corvalis_core::test::inject_session_event(session, R"({"name":"noop"})"), c.keep);
    // Disposal has to use up the mark, or a later page for the same peer would inherit it.
    EXPECT_TRUE(ctx().state<ui::RemotePageCloseSessionOnDispose>().map.empty());
    EXPECT_TRUE(ctx().state<ui::ViewCameraPageCloseSessionOnDispose>().map.empty());
    EXPECT_FALSE(ui::KeyboardEnabledState::find(ctx(), peer)) << "the peer's shared states went";
  }
}

// The camera page: no keyboard of its own, a refit after every layout.
class CameraPage : public PagesFixture {};

TEST_F(CameraPage, EveryLayoutSchedulesOneViewStyleUpdate) {
  auto* page = show_page<ui::ViewCameraPage>({}, QSize(640, 400));
  peer_info(*page);
  // Showing the page and building its picture may already have scheduled updates, so the test
  // counts from here.
  const int before = page->viewStyleUpdatesScheduled();
  engine_->window()->resize(700, 420);
  crv_test::drain_events(std::chrono::milliseconds(10));
  // The exact number matters: a single resize must not schedule several refits.
  EXPECT_EQ(page->viewStyleUpdatesScheduled(), before + 1);
  engine_->window()->resize(720, 430);
  crv_test::drain_events(std::chrono::milliseconds(10));
  EXPECT_EQ(page->viewStyleUpdatesScheduled(), before + 2);
  // A rebuild for another display refits too, whatever the size.
  ui::CurrentDisplayState::find(ctx(), page->id())->set(1);
  // No drain comes before this check, so the change of display has to schedule its refit
  // synchronously.
  EXPECT_EQ(page->viewStyleUpdatesScheduled(), before + 3);
  EXPECT_EQ(page->keyScope(), nullptr);
}

TEST_F(CameraPage, LeavingWithoutKeyboardPermissionSendsNoEdgeMove) {
  auto* page = show_page<ui::ViewCameraPage>();
  peer_info(*page);
  // Withdrawing the permission does not stop the page from tracking the pointer: entering still
  // marks it as over the picture.
  page->ffi().ffiModel().setPermissions({{QStringLiteral("keyboard"), false}});
  page->enterView(QPointF(10, 10));
  EXPECT_TRUE(page->cursorOverImage().value());
  const auto sends = mouse_sends(*page);
  const auto leaves = enters(*page, false);
  page->leaveView(QPointF(-1, 10));
  // The leave reached the core: the absence of a move before it is settled.
  EXPECT_EQ(enters(*page, false), leaves + 1);
  // The leave is given a point just outside the left edge, x = -1, and without the permission no
  // mouse message may go out for it.
  EXPECT_EQ(mouse_sends(*page), sends);
  EXPECT_FALSE(page->cursorOverImage().value());
}

}  // namespace
