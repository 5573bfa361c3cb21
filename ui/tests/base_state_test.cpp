// A window's global state, with its window offscreen and the core in this process.

#include "base/common.h"
#include "base_support.h"
#include "models/state_model.h"

using app_test::calls_of;
using helpers_test::HelpersFixture;

namespace {

// Counts the emissions of one signal.
struct Spy {
  // Takes a pointer to any StateGlobal signal; the slot ignores the signal's arguments. The lambda
  // holds this Spy's address, so a Spy has to stay where it was made.
  template <class Signal>
  Spy(ui::StateGlobal& state, Signal signal) {
    QObject::connect(&state, signal, &alive, [this] { ++emitted; });
  }
  int count() const { return emitted; }
  QObject alive;  // ends the connection with the counter: a notice after the test reaches no one
  int emitted = 0;
};

APP_TEST_TEMP_HOME();

class WindowState : public HelpersFixture {
 protected:
  ui::StateGlobal& state() { return ui::stateGlobal(ctx()); }
  engine::EngineWindow& window() { return *engine_->window(); }
};

// The state compares a request with its own stored value, not with the real window. That stored
// value also drives the frame: in full screen the tab bar, border and resize edge all go to zero.
TEST_F(WindowState, FullScreenTwiceAsksTheWindowOnce) {
  window().show();
  Spy changed(state(), &ui::StateGlobal::fullscreenChanged);
  state().setFullscreen(true);
  EXPECT_TRUE(window().isFullScreen());
  EXPECT_FALSE(state().showTabBar());
  EXPECT_EQ(state().tabBarHeight(), 0);
  EXPECT_EQ(state().windowBorderWidth(), 0);
  EXPECT_EQ(state().resizeEdgeSize(), 0);

  // The window left full screen by itself without telling the state: the
  // same request again is not passed on.
  window().showNormal();
  // The stored value is still true, so this changes nothing: the window stays normal and the count
  // stays at 1.
  state().setFullscreen(true);
  EXPECT_FALSE(window().isFullScreen());
  EXPECT_EQ(changed.count(), 1);

  state().setFullscreen(false);
  EXPECT_TRUE(state().showTabBar());
  EXPECT_EQ(state().tabBarHeight(), 28);
  EXPECT_EQ(changed.count(), 2);
}

// The second argument, procWnd, decides whether the window itself is told. With false the state
// and the frame sizes change while the real window keeps its mode.
TEST_F(WindowState, LeavingFullScreenFromTheWindowOnlyResizesTheFrame) {
  struct Case {
    const char* label;
    bool maximized;
    double edge;
  };
  for (const auto& c : {Case{"normal", false, 5.0}, Case{"maximized", true, 0.0}}) {
    SCOPED_TRACE(c.label);
    // Full screen is cleared first, because setMaximized is ignored while the state is in it.
    state().setFullscreen(false, false);
    state().setMaximized(c.maximized);
    state().setFullscreen(true, false);
    EXPECT_FALSE(window().isFullScreen()) << "nothing is sent without procWnd";
    // Puts the real window in full screen by hand, so that a request wrongly passed on by the next
    // call would show.
    window().showFullScreen();
    state().setFullscreen(false, false);
    EXPECT_TRUE(window().isFullScreen()) << "nothing is sent without procWnd";
    EXPECT_EQ(state().resizeEdgeSize(), c.edge);
    EXPECT_EQ(state().windowBorderWidth(), 1.0);
    window().showNormal();
  }
}

// A maximize request made in full screen is dropped, not kept for later: the state needs a new one
// after leaving. The two counted changes are the later true and false.
TEST_F(WindowState, MaximizedIsIgnoredInFullScreen) {
  state().setFullscreen(true, false);
  Spy changed(state(), &ui::StateGlobal::maximizedChanged);
  state().setMaximized(true);
  EXPECT_FALSE(state().isMaximized());
  EXPECT_EQ(changed.count(), 0);
  state().setFullscreen(false, false);
  state().setMaximized(true);
  EXPECT_TRUE(state().isMaximized());
  EXPECT_EQ(state().resizeEdgeSize(), 0);
  state().setMaximized(false);
  EXPECT_EQ(state().resizeEdgeSize(), 5);
  EXPECT_EQ(changed.count(), 2);
}

// Follows the number of core reads: one for the first two questions, a second for the forced read,
// and a third made by setInputSource itself.
TEST_F(WindowState, TheInputSourceIsAskedOnceUnlessForcedAndFollowsAChange) {
  EXPECT_EQ(state().getInputSource(), "Input source 1");
  EXPECT_EQ(state().getInputSource(), "Input source 1");
  EXPECT_EQ(calls_of("wire_main_get_input_source").size(), 1u);
  EXPECT_FALSE(ui::isInputSourceUi(ctx()));

  // Changed in the core behind the cache's back: only a forced read sees it.
  await(bridge().mainSetInputSource(QUuid::createUuid(), QStringLiteral("Input source 2")));
  EXPECT_EQ(state().getInputSource(), "Input source 1");
  EXPECT_EQ(state().getInputSource(true), "Input source 2");
  EXPECT_EQ(calls_of("wire_main_get_input_source").size(), 2u);
  EXPECT_TRUE(ui::isInputSourceUi(ctx()));

  const QUuid session = QUuid::createUuid();
  await(state().setInputSource(session, QStringLiteral("Input source 1")));
  const auto set = calls_of("wire_main_set_input_source");
  // The first entry is the direct bridge call above, the second the one made through the state, so
  // back() is the one to inspect.
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set.back().args.at(0), session.toString(QUuid::WithoutBraces).toStdString());
  EXPECT_EQ(state().getInputSource(), "Input source 1") << "the cache was read again after the change";
  // The getter just above added no call, so the third read belongs to the setter.
  EXPECT_EQ(calls_of("wire_main_get_input_source").size(), 3u);
}

// A choice is kept by peer and display together. A stored nullopt reads the same as a display
// never set, and a reset clears one peer's displays.
TEST_F(WindowState, ResolutionChoicesAreRememberedPerPeerDisplay) {
  EXPECT_EQ(state().getLastResolutionGroupValue("123", 0), std::nullopt) << "unknown peer";
  state().setLastResolutionGroupValue("123", 0, QStringLiteral("1920x1080"));
  state().setLastResolutionGroupValue("123", 1, std::nullopt);
  state().setLastResolutionGroupValue("456", 0, QStringLiteral("800x600"));
  EXPECT_EQ(state().getLastResolutionGroupValue("123", 0), QStringLiteral("1920x1080"));
  EXPECT_EQ(state().getLastResolutionGroupValue("123", 1), std::nullopt);
  EXPECT_EQ(state().getLastResolutionGroupValue("123", 2), std::nullopt);
  state().resetLastResolutionGroupValues("123");
  EXPECT_EQ(state().getLastResolutionGroupValue("123", 0), std::nullopt);
  EXPECT_EQ(state().getLastResolutionGroupValue("456", 0), QStringLiteral("800x600")) << "other peers keep theirs";
}

// A setter given the value it already holds stays silent.
TEST_F(WindowState, ObserversHearOfRealChangesOnly) {
  Spy relative(state(), &ui::StateGlobal::relativeMouseModeStateChanged);
  Spy status(state(), &ui::StateGlobal::svcStatusChanged);
  Spy focus(state(), &ui::StateGlobal::focusedChanged);
  state().setRelativeMouseModeState("123", true);
  state().setRelativeMouseModeState("123", true);
  state().setRelativeMouseModeState("123", false);
  state().removeRelativeMouseModeState("123");
  state().removeRelativeMouseModeState("123");
  // The three are: set to true, set to false, and the first removal. Setting false keeps an entry
  // for the peer, so removing it is still a change; the second removal finds nothing.
  EXPECT_EQ(relative.count(), 3);
  EXPECT_TRUE(state().relativeMouseModeState().empty());

  EXPECT_EQ(state().svcStatus(), ui::SvcStatus::notReady);
  state().setSvcStatus(ui::SvcStatus::ready);
  state().setSvcStatus(ui::SvcStatus::ready);
  EXPECT_EQ(status.count(), 1);
  EXPECT_EQ(ui::toString(state().svcStatus()), "SvcStatus.ready");

  state().setFocused(true);
  state().setFocused(true);
  EXPECT_EQ(focus.count(), 1);
  EXPECT_FALSE(state().isPortrait());
}

}  // namespace
