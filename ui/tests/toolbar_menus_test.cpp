// The session toolbar's menus against the core: which sections the display,
// resolution and keyboard menus show for a peer, what their rows change in
// the core, the window adjustment's frame, and the chat, voice-call,
// recording and control entries.

#include <gtest/gtest.h>

#include <QLineEdit>

#include "desktop/session/toolbar/custom_scale_controls.h"
#include "desktop/widgets/menu_button.h"

#include "base/shared_state.h"
#include "models/canvas_model.h"
#include "models/input_model.h"
#include "models/quality_monitor_model.h"
#include "models/state_model.h"
#include "toolbar_menus_support.h"

namespace {

using toolbar_menus_test::MenusFixture;
using toolbar_menus_test::PeerSpec;
using toolbar_menus_test::calls_of;
using toolbar_menus_test::run_task;
using toolbar_menus_test::sid;

// Drives the session toolbar's menus as a user would and checks both the rows on screen and the
// calls and state that follow in the core. Most tests set options and peer data first, open a page
// with openIn, open a menu, then look rows up by object name; this helper answers whether a name
// is among those rowNames collected. Effects that arrive through the event loop are polled with
// run_until, and delays pass only when the test advances the clock. Table-driven tests close each
// page before opening the next, under a new peer ID. Two tests need no session: the frame
// computation and the file transfer button.
bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// ---- the adjusted frame ------------------------------------------------------------------------------

TEST(AdjustedFrame, SizeLimitsAndPlacementInsideTheScreen) {
  // The visible frame runs from (0, 25) to (1600, 900); the window's decoration is the frame
  // minus the view, and 2 x 30 more go around the image.
  const QRectF screen(0, 25, 1600, 875);
  // First row traced: the frame is 810 x 630 around an 800 x 600 view, so the decoration is 10 x
  // 30. The width is 600 + 10 + 2 = 612 and the height 400 + 30 + 30 = 460. The old centre is
  // (705, 415), which puts the new corner at (705 - 306, 415 - 230) = (399, 185).
  const struct {
    const char* name;
    // Placement is centred first and then moved inside the screen. In the right and bottom row the
    // centre (1705, 965) would give the corner (1399, 735); the 612 x 460 window must end at
    // (1600, 900), so it lands at (988, 440).
    QRectF frame;
    QSizeF view;
    // The image size decides the limits. 288 + 12 = 300 is still accepted while 287.5 + 12 = 299.5
    // is not; 1588 + 12 = 1600 fills the screen while 1589 gives 1601; a height of 816 + 60 = 876
    // is one more than the 875 available.
    QSizeF image;
    // No value means that no frame is offered. A view slightly larger than its frame is tolerated:
    // at 0.05 the decoration counts as -0.05 and the width becomes 500 - 0.05 + 2 = 501.95, but a
    // difference of 0.2 is refused.
    std::optional<QRectF> expected;
  } rows[] = {
      {"centred on the old frame", {300, 100, 810, 630}, {800, 600}, {600, 400}, QRectF(399, 185, 612, 460)},
      {"pushed inside at the left", {100, 100, 810, 630}, {800, 600}, {1280, 720}, QRectF(0, 25, 1292, 780)},
      {"pushed inside at the right and bottom", {1500, 800, 410, 330}, {400, 300}, {600, 400},
       QRectF(988, 440, 612, 460)},
      {"width exactly 300", {200, 200, 410, 330}, {400, 300}, {288, 300}, QRectF(255, 185, 300, 360)},
      {"width under 300", {200, 200, 410, 330}, {400, 300}, {287.5, 300}, std::nullopt},
      {"height under 300", {200, 200, 410, 330}, {400, 300}, {400, 239}, std::nullopt},
      {"as wide as the screen", {0, 25, 810, 630}, {800, 600}, {1588, 500}, QRectF(0, 60, 1600, 560)},
      {"wider than the screen", {0, 25, 810, 630}, {800, 600}, {1589, 500}, std::nullopt},
      {"taller than the screen", {0, 25, 810, 630}, {800, 600}, {500, 816}, std::nullopt},
      {"frame 0.2 smaller than its view", {0, 25, 799.8, 630}, {800, 600}, {500, 500}, std::nullopt},
      {"frame 0.05 smaller", {0, 25, 799.95, 630}, {800, 600}, {500, 500}, QRectF(149, 60, 501.95, 560)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = ui::adjustedFrameFor(row.frame, row.view, row.image, QSizeF(2, 30), screen);
    // This must be an ASSERT: once both sides agree on having a value, a present result guarantees
    // a present expectation, so the dereference below is valid. QRectF compares with a small
    // tolerance, which the fractional row relies on.
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    if (got) EXPECT_EQ(*got, *row.expected);
  }
}

// ---- display menu ------------------------------------------------------------------------------------

TEST_F(MenusFixture, DisplayMenuSectionsOfARemoteAndACameraSession) {
  // The default PeerSpec is used: a Linux peer with two resolutions, one display of known original
  // size and no privacy mode. The original view style is set before opening because the scroll
  // style rows depend on it.
  auto* page = openIn(QStringLiteral("scripted-menus-display"));
  ASSERT_NE(page, nullptr);
  set_style(page->ffi(), QStringLiteral("original"));
  auto* route = openMenu(entry(page, "DisplayMenu"));
  ASSERT_NE(route, nullptr);
  auto names = rowNames(route->body());
  for (const char* name : {"viewStyle_original", "viewStyle_adaptive", "viewStyle_custom", "scrollStyle_scrollauto",
                           "imageQualitySubmenu", "codecSubmenu", "resolutionSubmenu"}) {
    EXPECT_TRUE(contains(names, name)) << name;
  }
  EXPECT_FALSE(contains(names, "privacyModeToggle")) << "the peer reports no privacy mode";
  closeMenus();
  // The remote page is closed before the camera page opens, so row() and the names below can only
  // come from the camera session's menu.
  close_page(page);

  auto* camera = openIn<ui::ViewCameraPage>(QStringLiteral("scripted-menus-camera"));
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->ffi().connType(), ui::ConnType::viewCamera);
  // Either form of absence is accepted, no entry at all or one that is hidden. isVisibleTo asks
  // about the entry relative to the panel, so the answer does not depend on the panel itself being
  // on screen.
  EXPECT_TRUE(entry(camera, "KeyboardMenu") == nullptr || !entry(camera, "KeyboardMenu")->isVisibleTo(panel(camera)));
  route = openMenu(entry(camera, "DisplayMenu"));
  ASSERT_NE(route, nullptr);
  names = rowNames(route->body());
  EXPECT_TRUE(contains(names, "viewStyle_adaptive"));
  EXPECT_TRUE(contains(names, "imageQualitySubmenu"));
  // These rows change the peer's displays or its privacy mode, and a camera session has none of
  // them. The first row is the telling one: the same default spec gave the remote session a
  // resolution sub-menu above.
  for (const char* name : {"resolutionSubmenu", "virtualDisplaySubmenu", "privacyModeToggle", "privacyModeSubmenu"}) {
    EXPECT_FALSE(contains(names, name)) << name;
  }
}

TEST_F(MenusFixture, BuildOptionsRemoveTheDisplayAndKeyboardMenus) {
  // The options are set before openIn because the toolbar is already drawn when openIn returns.
  // The fixture's TearDown clears them, also after a failed ASSERT.
  corvalis_core::test::set_buildin_option("hide-toolbar-display-settings", "Y");
  corvalis_core::test::set_buildin_option("hide-toolbar-keyboard-settings", "Y");
  auto* page = openIn(QStringLiteral("scripted-menus-hidden"));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(entry(page, "DisplayMenu"), nullptr);
  EXPECT_EQ(entry(page, "KeyboardMenu"), nullptr);
  // The control menu has no option set against it. Finding it shows that the toolbar was built and
  // that the two null results above are not just an empty panel.
  EXPECT_NE(entry(page, "ControlMenu"), nullptr);
}

TEST_F(MenusFixture, ScrollStylesFollowTheViewStyleAndTheImageOverflow) {
  auto* page = openIn(QStringLiteral("scripted-menus-scroll"));
  ASSERT_NE(page, nullptr);
  ui::FFI& ffi = page->ffi();

  set_style(ffi, QStringLiteral("adaptive"));
  openMenu(entry(page, "DisplayMenu"));
  // The row is missing here, not disabled. Overflow works differently: further down, the rows stay
  // and only their enabled state changes.
  EXPECT_EQ(row("scrollStyle_scrollauto"), nullptr) << "no scroll styles with an adaptive view";
  closeMenus();

  // The 1280 x 720 image at 100 % fits the 1000 x 700 window only when shrunk: it overflows.
  set_style(ffi, QStringLiteral("original"));
  ASSERT_TRUE(ffi.canvasModel().imageOverflow.value());
  openMenu(entry(page, "DisplayMenu"));
  ASSERT_NE(row("scrollStyle_scrollauto"), nullptr);
  EXPECT_TRUE(row("scrollStyle_scrollbar")->isEnabled());
  // The overflow value is changed by hand while the menu is open. The rows have to follow the
  // value itself, since nothing reopens the menu or waits between the change and the checks.
  ffi.canvasModel().imageOverflow.set(false);
  EXPECT_FALSE(row("scrollStyle_scrollbar")->isEnabled()) << "a fitting image disables the styles";
  EXPECT_FALSE(row("edgeThicknessRow")->isVisibleTo(row("edgeThicknessRow")->parentWidget()));
  // Overflow is put back before the clicks: a disabled row would take no mouse click, and the wait
  // for the selected radio button would run out.
  ffi.canvasModel().imageOverflow.set(true);

  // Choosing "ScrollEdge" keeps the menu open and brings the thickness slider.
  click(row("scrollStyle_scrolledge"));
  // The row is looked up afresh on every poll. A pointer kept from before the click would dangle
  // if the section rebuilt its rows after the choice.
  ASSERT_TRUE(crv_test::run_until([&] {
    auto* r = row<ui::RadioMenuRow>("scrollStyle_scrolledge");
    return r && r->selected();
  }));
  // A selected radio button does not yet mean that every section has its rows again. settle()
  // waits for that before the thickness row is searched.
  settle();
  ASSERT_NE(ui::currentPopupMenu(ctx()), nullptr);
  auto* thickness = row("edgeThicknessRow");
  ASSERT_NE(thickness, nullptr);
  EXPECT_TRUE(thickness->isVisibleTo(thickness->parentWidget()));
  // With "scrolledge" current, another style keeps the menu open too.
  click(row("scrollStyle_scrollbar"));
  ASSERT_TRUE(crv_test::run_until([&] {
    auto* r = row<ui::RadioMenuRow>("scrollStyle_scrollbar");
    return r && r->selected();
  }));
  EXPECT_NE(ui::currentPopupMenu(ctx()), nullptr);
  settle();
  // Now a style closes it.
  click(row("scrollStyle_scrollauto"));
  // The style being left decides, not only the one chosen: leaving the edge style keeps the menu
  // open, while going from the scroll bar style to the automatic one closes it.
  EXPECT_TRUE(crv_test::run_until([&] { return ui::currentPopupMenu(ctx()) == nullptr; }));
  // The two earlier clicks chose styles as well, so the whole call list is searched for this
  // session's ID together with the last style. Polling allows for the call being recorded after
  // the menu has gone.
  EXPECT_TRUE(crv_test::run_until([&] {
    for (const auto& call : calls_of("wire_session_set_scroll_style")) {
      if (call.args[0] == sid(ffi) && call.args[1] == "scrollauto") return true;
    }
    return false;
  }));
}

TEST_F(MenusFixture, ScaleCustomKeepsTheMenuOpenOnlyWhenItIsNotCurrent) {
  auto* page = openIn(QStringLiteral("scripted-menus-custom"));
  ASSERT_NE(page, nullptr);
  // The adaptive style is the starting point so that custom is not current and its controls are
  // still absent. The first click below is then a real change of style.
  set_style(page->ffi(), QStringLiteral("adaptive"));
  openMenu(entry(page, "DisplayMenu"));
  EXPECT_EQ(row("customScaleMenuEntry"), nullptr);
  click(row("viewStyle_custom"));
  ASSERT_TRUE(crv_test::run_until([&] { return row("customScaleMenuEntry") != nullptr; }))
      << "the controls come under the view styles";
  EXPECT_NE(ui::currentPopupMenu(ctx()), nullptr);
  // This reads the style back through the bridge. It shows that the choice was stored in the core,
  // not merely drawn in the menu.
  EXPECT_EQ(viewStyle(page->ffi()), "custom");
  auto* controls = row<ui::CustomScaleControls>("customScaleMenuControls");
  ASSERT_NE(controls, nullptr);
  // The wait pins the starting value: nudging before the controls hold 100 would make the result
  // depend on timing. One step down from 100 gives 99.
  ASSERT_TRUE(crv_test::run_until([&] { return controls->scaleValue() == 100; }));
  controls->nudgeScale(-1);
  EXPECT_EQ(controls->scaleValue(), 99);
  // The nudge may set off further work in the menu, so its sections are allowed to settle before
  // the row is looked up and clicked again.
  settle();
  // Chosen again while current: the menu closes.
  click(row("viewStyle_custom"));
  EXPECT_TRUE(crv_test::run_until([&] { return ui::currentPopupMenu(ctx()) == nullptr; }));
}

// The same feature takes one of two forms, by the peer's list: with no list a single toggle stands
// among the other toggles, and with two implementations a sub-menu follows a divider. Each case
// also checks that the other form is absent.
TEST_F(MenusFixture, PrivacyModeItemsInlineOrInASubmenuAndCodecsOnlyWhenOffered) {
  const struct {
    const char* name;
    std::string additions;
    // One of these two names is null in each row. A set inlineRow selects the first branch below,
    // so the null submenu of that row is never passed to std::find.
    const char* inlineRow;
    const char* submenu;
  } rows[] = {
      {"no list: one item inline", "{}", "privacyModeToggle", nullptr},
      {"two implementations: a submenu",
       R"({"supported_privacy_mode_impl":[["privacy_mode_impl_mag","privacy_mode_impl_mag_tip"],)"
       R"(["privacy_mode_impl_virtual_display","privacy_mode_impl_virtual_display_tip"]]})",
       nullptr, "privacyModeSubmenu"},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    PeerSpec spec;
    spec.privacyMode = true;
    spec.additions = r.additions;
    // The counter gives each case its own peer ID, privacy-1 and privacy-2, so nothing kept under
    // an ID can carry over from one case to the next.
    auto* page = openIn(QStringLiteral("scripted-menus-privacy-%1").arg(++n), spec);
    ASSERT_NE(page, nullptr);
    auto* route = openMenu(entry(page, "DisplayMenu"));
    const auto names = rowNames(route->body());
    if (r.inlineRow) {
      auto at = std::find(names.begin(), names.end(), r.inlineRow);
      ASSERT_NE(at, names.end());
      EXPECT_NE(*(at - 1), "-") << "no divider before the single item";
      EXPECT_FALSE(contains(names, "privacyModeSubmenu"));
    } else {
      auto at = std::find(names.begin(), names.end(), r.submenu);
      ASSERT_NE(at, names.end());
      EXPECT_EQ(*(at - 1), "-") << "a divider before the submenu";
      EXPECT_FALSE(contains(names, "privacyModeToggle"));
    }
    closeMenus();
    close_page(page);
  }

  // A peer without other codecs: no codec submenu; image quality stays.
  corvalis_core::test::simulated_peer_settings().alternative_codecs =
      R"({"vp8":false,"av1":false,"h264":false,"h265":false})";
  // The peer's codec answer is changed before this page opens, since the menu asks when it is
  // built. The image quality row proves that the menu did fill, so the missing codec row is not a
  // matter of waiting.
  auto* page = openIn(QStringLiteral("scripted-menus-codecs"));
  ASSERT_NE(page, nullptr);
  auto* route = openMenu(entry(page, "DisplayMenu"));
  const auto names = rowNames(route->body());
  EXPECT_FALSE(contains(names, "codecSubmenu"));
  EXPECT_TRUE(contains(names, "imageQualitySubmenu"));
}

// ---- resolutions -------------------------------------------------------------------------------------

TEST_F(MenusFixture, TheResolutionMenuNeedsOneDisplayAndAChoice) {
  // Two conditions meet here. A single display must be shown, which the current display "-1"
  // breaks, and there must be something to choose: two listed sizes, or one on a virtual display,
  // whose original size of 0 x 0 also allows sizes that are not listed.
  const struct {
    const char* name;
    std::string resolutions;
    std::array<int, 4> display;
    std::string current;
    bool shown;
  } rows[] = {
      {"two resolutions", R"([{"width":1920,"height":1080},{"width":1280,"height":720}])", {1280, 720, 1920, 1080}, "0", true},
      {"one resolution", R"([{"width":1280,"height":720}])", {1280, 720, 1280, 720}, "0", false},
      {"one resolution of a virtual display", R"([{"width":1280,"height":720}])", {1280, 720, 0, 0}, "0", true},
      {"all displays shown", R"([{"width":1920,"height":1080},{"width":1280,"height":720}])", {1280, 720, 1920, 1080}, "-1", false},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    PeerSpec spec;
    spec.resolutions = r.resolutions;
    spec.displays = {r.display};
    spec.current = r.current;
    auto* page = openIn(QStringLiteral("scripted-menus-res-%1").arg(++n), spec);
    ASSERT_NE(page, nullptr);
    // The static check and the menu built from it are compared with the same expectation, so a
    // change to one that leaves the other behind shows up here.
    EXPECT_EQ(ui::ResolutionsMenu::shown(page->ffi()), r.shown);
    auto* route = openMenu(entry(page, "DisplayMenu"));
    EXPECT_EQ(contains(rowNames(route->body()), "resolutionSubmenu"), r.shown);
    closeMenus();
    close_page(page);
  }
}

TEST_F(MenusFixture, ResolutionRowsCustomInputsAndTheRememberedChoice) {
  // The local screen is set before the page opens. It is the source of the 1920 x 1080 that
  // bestFit has to find among the peer's two sizes further down.
  corvalis_core::test::simulated_machine().main_display = R"({"w":1920,"h":1080})";
  PeerSpec spec;
  spec.resolutions = R"([{"width":1280,"height":720},{"width":1920,"height":1080}])";
  spec.displays = {{1280, 720, 0, 0}};  // a virtual display
  auto* page = openIn(QStringLiteral("scripted-menus-virtual"), spec);
  ASSERT_NE(page, nullptr);
  auto* display = qobject_cast<ui::DisplayMenu*>(entry(page, "DisplayMenu"));
  ASSERT_NE(display, nullptr);
  openMenu(display);
  // The resolutions menu is fetched only after the display menu has been opened once, and it is
  // used again after closing, so it outlives the popup.
  auto* menu = display->resolutionsMenu();
  ASSERT_NE(menu, nullptr);
  // The local resolution arrives asynchronously. The menu is opened once to start the request,
  // then closed and opened again so that its rows are built with the answer; otherwise the row
  // that fits the local screen could be missing.
  ASSERT_TRUE(crv_test::run_until([&] { return menu->localResolution().has_value(); }));
  closeMenus();
  openMenu(display);
  auto* sub = row<ui::SubmenuButton>("resolutionSubmenu");
  ASSERT_NE(sub, nullptr);
  click(sub);
  ASSERT_TRUE(crv_test::run_until([&] { return row("resolutionCustom") != nullptr; }));
  EXPECT_EQ(row("resolutionOriginal"), nullptr) << "a virtual display has no original size";
  ASSERT_NE(row("resolutionFitLocal"), nullptr) << "a virtual display fits the local screen itself";
  EXPECT_EQ(menu->bestFit(), (std::pair{1920, 1080}));
  EXPECT_EQ(menu->groupValue(), "1280x720");
  // The scripted peer reports 1280 x 720 as its present size, so that listed row is the selected
  // one as long as no other choice has been remembered.
  EXPECT_TRUE(row<ui::RadioMenuRow>("resolution_1280x720")->selected());

  auto* width = row<QLineEdit>("resolutionCustomWidth");
  ASSERT_NE(width, nullptr);
  EXPECT_EQ(width->text(), "1280");
  // Selecting the text makes the first key replace it. Without that, the field would already hold
  // its four digits and accept no more. Of the keys, "a" and "-" are dropped and 5 and 6 exceed
  // the limit, which leaves 1234.
  width->selectAll();
  QTest::keyClicks(width, QStringLiteral("12a34-56"));
  EXPECT_EQ(width->text(), "1234") << "digits only, four at most";

  // Custom: the typed size goes to the peer and the choice is remembered.
  auto* height = row<QLineEdit>("resolutionCustomHeight");
  height->selectAll();
  QTest::keyClicks(height, QStringLiteral("700"));
  // The handler is called directly with the row's value. It takes width and height from the two
  // text fields, so both must be filled in before.
  menu->onChanged(QStringLiteral("custom"));
  EXPECT_TRUE(crv_test::run_until([&] {
    for (const auto& call : calls_of("wire_session_change_resolution")) {
      // The arguments are the session, the display index, the width and the height. All four are
      // matched, so a request for another display or with the sides swapped would not pass.
      if (call.args[0] == sid(page->ffi()) && call.args[1] == 0 && call.args[2] == 1234 && call.args[3] == 700) return true;
    }
    return false;
  }));
  // The choice is remembered per peer and display, outside the menu. That is why it survives
  // closing the popup and can be selected again on the next opening.
  EXPECT_EQ(ui::stateGlobal(ctx()).getLastResolutionGroupValue(page->id(), 0), QStringLiteral("custom"));
  closeMenus();
  openMenu(display);
  click(row("resolutionSubmenu"));
  ASSERT_TRUE(crv_test::run_until([&] { return row("resolutionCustom") != nullptr; }));
  // The scripted peer sends no new size, so its display still measures 1280 x 720 and matches a
  // listed row. The remembered choice has to win over that match.
  EXPECT_TRUE(row<ui::RadioMenuRow>("resolutionCustom")->selected()) << "custom stays chosen over the listed size";
  EXPECT_FALSE(row<ui::RadioMenuRow>("resolution_1280x720")->selected());
  EXPECT_EQ(row<QLineEdit>("resolutionCustomWidth")->text(), "1234") << "the typed text is kept";

  // The size shown now, or text that does not parse, sends nothing.
  const auto before = calls_of("wire_session_change_resolution").size();
  menu->setCustomText(QString(), QStringLiteral("700"));
  menu->onChanged(QStringLiteral("custom"));
  // This is the size the display has at the moment, so there is nothing to ask the peer for. The
  // next value has three parts and is not a width and height at all.
  menu->onChanged(QStringLiteral("1280x720"));
  menu->onChanged(QStringLiteral("1280x720x1"));
  // The choice is remembered before it is known whether anything can be sent, so even the value
  // that does not parse ends up as the stored group value.
  EXPECT_EQ(ui::stateGlobal(ctx()).getLastResolutionGroupValue(page->id(), 0), QStringLiteral("1280x720x1"));
  menu->onChanged(QStringLiteral("1920x1080"));
  // One more call than before, and that call being for 1920, together rule out the four attempts
  // above. The count alone could have been met by one of them.
  ASSERT_TRUE(crv_test::run_until([&] { return calls_of("wire_session_change_resolution").size() == before + 1; }));
  EXPECT_EQ(calls_of("wire_session_change_resolution").back().args[2], 1920) << "only the listed new size went";
}

// Runs against a simulated peer, which really switches its display and answers; a scripted one
// would only record the request. The order under test is request, new display size from the peer,
// the delay, then the new window frame.
TEST_F(MenusFixture, AfterThePeersChangeTheWindowTakesItsSize) {
  auto& peer = corvalis_core::test::simulated_peer_settings();
  peer.displays = {{1280, 720, 1.0}};
  peer.resolutions = {{1280, 720}, {800, 600}};
  corvalis_core::test::simulated_machine().main_display = "";
  auto* page = openIn(QStringLiteral("menus-sim-resolution"), {}, QSize(1000, 700));
  ASSERT_NE(page, nullptr);
  ui::FFI& ffi = page->ffi();
  // A simulated peer tells its own information, and openIn does not check it for such peers. The
  // list has to be there before a size is chosen from it.
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.ffiModel().peerInfo().resolutions.size() == 2; }));
  set_style(ffi, QStringLiteral("original"));
  // The window adjustment is offered for a single tab only, so the shared tab count has to exist
  // before the menu asks for it.
  ui::RemoteCountState::init(ctx());
  auto* display = qobject_cast<ui::DisplayMenu*>(entry(page, "DisplayMenu"));
  // Opening the menu once creates the resolutions menu. It is closed again because the change
  // below is called directly and needs no visible rows.
  openMenu(display);
  ASSERT_NE(display->resolutionsMenu(), nullptr);
  closeMenus();
  // The window stands in for the multi-window plug-in's frame on this offscreen screen.
  auto adjustor = display->screenAdjustor();
  // One variable stands for the window: windowFrame reads it and setWindowFrame writes it.
  // Comparing it before and after the delay shows whether an adjustment took place.
  QRectF frame(100, 100, 1000, 700);
  adjustor->platform().currentScreen = [] {
    return std::optional<ui::ScreenInfo>(ui::ScreenInfo{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1050), 1});
  };
  adjustor->platform().windowFrame = [&] { return std::optional<QRectF>(frame); };
  adjustor->platform().setWindowFrame = [&](const QRectF& f) {
    frame = f;
    return true;
  };
  // The platform answers that the window is not maximized, so its frame is free to be changed.
  adjustor->platform().isMaximized = [] { return std::optional<bool>(false); };

  // The task is kept and not awaited. Waiting for it here would block the test, while the delay
  // inside it ends only when the test itself moves the clock.
  auto task = display->resolutionsMenu()->changeResolution(800, 600);
  ASSERT_TRUE(crv_test::run_until([&] {
    const auto rect = ffi.ffiModel().displaysRect();
    return rect && rect->width() == 800;
  })) << "the peer switched and reported its display";
  // The settings describe how a simulated peer starts. A running peer changes its own state, so a
  // further page would begin at 1280 x 720 again.
  EXPECT_EQ(corvalis_core::test::simulated_peer_settings().displays.front().width, 1280) << "settings untouched";
  // Real time passes here but the test's clock stands still, so the pending events run without the
  // delay being able to end.
  crv_test::drain_events(std::chrono::milliseconds(20));
  EXPECT_EQ(frame, QRectF(100, 100, 1000, 700)) << "nothing before 3 s";
  advance(ui::ResolutionsMenu::kAdjustDelayMs);
  ASSERT_TRUE(crv_test::run_until([&] { return frame.size() != QSizeF(1000, 700); }));
  const auto& canvas = ffi.canvasModel();
  // The frame must hold the new picture at the canvas's scale plus the edges on both sides. The
  // values are read from the canvas after the change, so the check does not depend on a fixed
  // scale or border.
  EXPECT_EQ(frame.width(), 800 * canvas.scale() + canvas.leftToEdge() + canvas.rightToEdge());
  EXPECT_EQ(frame.height(), 600 * canvas.scale() + canvas.topToEdge() + canvas.bottomToEdge());

  // A size the peer does not list is refused: no adjustment follows.
  frame = QRectF(100, 100, 1000, 700);
  auto refused = display->resolutionsMenu()->changeResolution(1024, 768);
  // The request and its refusal need the event loop before the clock moves. The frame was reset
  // above, so any adjustment during the following delay would change it and be noticed.
  crv_test::drain_events(std::chrono::milliseconds(50));
  advance(ui::ResolutionsMenu::kAdjustDelayMs);
  crv_test::drain_events(std::chrono::milliseconds(50));
  EXPECT_EQ(frame, QRectF(100, 100, 1000, 700));
}

// The counterpart to the refused size of the previous test: with virtual_display set, a size
// missing from the peer's list is accepted.
TEST_F(MenusFixture, ASimulatedVirtualDisplayTakesAnySize) {
  auto& peer = corvalis_core::test::simulated_peer_settings();
  // The list holds only the size the display already has. A physical display would offer no choice
  // with that.
  corvalis_core::SimulatedDisplay virtualDisplay{1280, 720, 1.0};
  virtualDisplay.virtual_display = true;
  peer.displays = {virtualDisplay};
  peer.resolutions = {{1280, 720}};
  auto* page = openIn(QStringLiteral("menus-sim-virtual"));
  ASSERT_NE(page, nullptr);
  ui::FFI& ffi = page->ffi();
  ASSERT_TRUE(info_received(ffi));
  EXPECT_TRUE(ffi.ffiModel().isVirtualDisplayResolution()) << "its original size is 0 x 0";
  EXPECT_TRUE(ui::ResolutionsMenu::shown(ffi)) << "one listed resolution is enough for a virtual display";
  auto* display = qobject_cast<ui::DisplayMenu*>(entry(page, "DisplayMenu"));
  openMenu(display);
  closeMenus();
  // 1024 x 768 is the same size that a physical display refuses when it is not listed.
  auto task = display->resolutionsMenu()->changeResolution(1024, 768);
  EXPECT_TRUE(crv_test::run_until([&] {
    const auto rect = ffi.ffiModel().displaysRect();
    return rect && rect->size() == QSizeF(1024, 768);
  })) << "an unlisted size is taken";
  // After the change the display must still count as virtual. If the new size were taken for its
  // original one, the custom sizes would vanish after the first use.
  EXPECT_TRUE(ffi.ffiModel().isVirtualDisplayResolution());
}

TEST_F(MenusFixture, AdjustWindowOnlyForTheOriginalStyleAndOneTab) {
  auto* page = openIn(QStringLiteral("scripted-menus-adjust"));
  ASSERT_NE(page, nullptr);
  ui::FFI& ffi = page->ffi();
  auto* display = qobject_cast<ui::DisplayMenu*>(entry(page, "DisplayMenu"));
  // The adjustor is fetched and given its platform callbacks before any menu opens, because the
  // menu asks it whether to offer the row.
  auto adjustor = display->screenAdjustor();
  QRectF frame(100, 100, 1000, 700);
  adjustor->platform().currentScreen = [] {
    return std::optional<ui::ScreenInfo>(ui::ScreenInfo{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1050), 1});
  };
  adjustor->platform().windowFrame = [&] { return std::optional<QRectF>(frame); };
  ui::RemoteCountState::init(ctx());
  auto count = ui::RemoteCountState::find(ctx());
  // find returns null when no count was set up, so this guards the count->set calls below.
  ASSERT_NE(count, nullptr);
  // Each refused row differs from the accepted one in a single value, the style or the number of
  // tabs, so it is clear which condition removed the entry.
  const struct {
    const char* style;
    int tabs;
    bool offered;
  } rows[] = {{"original", 1, true}, {"adaptive", 1, false}, {"original", 2, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.style) + " " + std::to_string(r.tabs));
    set_style(ffi, QString::fromLatin1(r.style));
    count->set(r.tabs);
    openMenu(display);
    EXPECT_EQ(row("adjustWindow") != nullptr, r.offered);
    closeMenus();
  }
  // Style and tab count return to the accepted pair, which leaves the small screen as the only
  // possible reason for the missing entry.
  count->set(1);
  set_style(ffi, QStringLiteral("original"));
  // A screen smaller than the wanted window: no entry.
  adjustor->platform().currentScreen = [] {
    return std::optional<ui::ScreenInfo>(ui::ScreenInfo{QRectF(0, 0, 1000, 700), QRectF(0, 0, 1000, 700), 1});
  };
  openMenu(display);
  EXPECT_EQ(row("adjustWindow"), nullptr);
  closeMenus();

  // In full screen the menu's check takes 2 x 30 around the image and a screen no larger than
  // the work area recorded when full screen began.
  adjustor->platform().currentScreen = [] {
    return std::optional<ui::ScreenInfo>(ui::ScreenInfo{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1050), 1});
  };
  // The callback below reads this variable each time it runs, so giving it a new value between the
  // computations is enough to change the host's answer.
  std::optional<std::vector<double>> workArea = std::vector<double>{1500, 900};
  adjustor->platform().fullscreenWorkArea = [&]() -> QCoro::Task<std::optional<std::vector<double>>> {
    co_return workArea;
  };
  ui::stateGlobal(ctx()).setFullscreen(true, false);
  // The screen is read again after the callbacks were replaced and full screen was turned on.
  // Otherwise the adjustor could go on with the 1000 x 700 screen of the previous part.
  adjustor->updateScreen();
  const QSizeF view(1000, 700);
  std::optional<QRectF> got;
  // The coroutine gets everything as parameters instead of captures. Parameters live in the
  // coroutine's own frame, whereas captures would belong to the lambda object, which is only a
  // temporary. The result goes out by reference, so it has to outlive the run.
  ASSERT_TRUE(run_task([](std::shared_ptr<ui::ScreenAdjustor> a, QSizeF view, std::optional<QRectF>& out) -> QCoro::Task<void> {
    auto computing = a->adjustedWindowFrame(view, true);
    out = co_await std::move(computing);
  }(adjustor, view, got)));
  const auto& canvas = ffi.canvasModel();
  ASSERT_TRUE(got.has_value());
  // The old frame adds no decoration of its own here: in full screen only the fixed 2 and 30 go
  // around the scaled picture.
  EXPECT_EQ(got->width(), canvas.getDisplayWidth() * canvas.scale() + 2);
  EXPECT_EQ(got->height(), canvas.getDisplayHeight() * canvas.scale() + 30);
  // The current screen is 1920 wide, but the recorded work area is 1500. Ending within 1500 shows
  // that the smaller of the two limits the placement.
  EXPECT_LE(got->right(), 1500);
  workArea = std::vector<double>{1200, 700};  // smaller than the wanted window
  // The previous result is still stored in the output, so an empty value afterwards also proves
  // that this run wrote its own answer.
  ASSERT_TRUE(run_task([](std::shared_ptr<ui::ScreenAdjustor> a, QSizeF view, std::optional<QRectF>& out) -> QCoro::Task<void> {
    auto computing = a->adjustedWindowFrame(view, true);
    out = co_await std::move(computing);
  }(adjustor, view, got)));
  EXPECT_FALSE(got.has_value());
  workArea = std::nullopt;  // the host does not know it
  ASSERT_TRUE(run_task([](std::shared_ptr<ui::ScreenAdjustor> a, QSizeF view, std::optional<QRectF>& out) -> QCoro::Task<void> {
    auto computing = a->adjustedWindowFrame(view, true);
    out = co_await std::move(computing);
  }(adjustor, view, got)));
  EXPECT_FALSE(got.has_value());
  // Full screen was set on shared state and not on the page, so it is taken back by hand at the
  // end.
  ui::stateGlobal(ctx()).setFullscreen(false, false);
}

// ---- keyboard menu -----------------------------------------------------------------------------------

TEST_F(MenusFixture, KeyboardMenuModesByPeerAndInputSource) {
  {
    // The permission is refused after the peer information has been sent. The entry therefore
    // exists and is hidden, unlike the build option, which leaves no entry at all.
    PeerSpec spec;
    spec.permissions = {{"keyboard", false}};
    auto* page = openIn(QStringLiteral("scripted-menus-kb-none"), spec);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(entry(page, "KeyboardMenu"), nullptr);
    EXPECT_FALSE(entry(page, "KeyboardMenu")->isVisibleTo(panel(page))) << "no keyboard permission: no menu";
    close_page(page);
  }
  // Each restricted case changes one thing against the first: the peer's wayland flag or the local
  // input source. Either one is enough to leave only the map mode.
  const struct {
    const char* name;
    std::string additions;
    const char* inputSource;
    std::vector<std::string> modes;
  } rows[] = {
      {"all three", "{}", "Input source 1", {"keyboardMode_legacy", "keyboardMode_map", "keyboardMode_translate"}},
      {"wayland: map only", R"({"is_wayland":true})", "Input source 1", {"keyboardMode_map"}},
      {"input source 2: map only", "{}", "Input source 2", {"keyboardMode_map"}},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    PeerSpec spec;
    spec.additions = r.additions;
    auto* page = openIn(QStringLiteral("scripted-menus-kb-%1").arg(++n), spec);
    ASSERT_NE(page, nullptr);
    // Setting the source needs the session ID, so it comes after opening the page, and it must
    // finish before the menu opens because the mode rows are chosen by it.
    ASSERT_TRUE(run_task(ui::stateGlobal(ctx()).setInputSource(page->ffi().sessionId(), QString::fromLatin1(r.inputSource))));
    auto* route = openMenu(entry(page, "KeyboardMenu"));
    std::vector<std::string> modes;
    for (const auto& name : rowNames(route->body())) {
      // rfind with position 0 matches only at the start of the name, so this keeps the mode rows
      // and skips the rest of the menu. Their order is kept and is part of the comparison.
      if (name.rfind("keyboardMode_", 0) == 0) modes.push_back(name);
    }
    EXPECT_EQ(modes, r.modes);
    EXPECT_NE(row("inputSource_Input source 2"), nullptr) << "two input sources are offered";
    // Only the first case offers the translate mode; in the other two the row does not exist and
    // there would be nothing to click.
    if (n == 1) {
      click(row("keyboardMode_translate"));
      EXPECT_TRUE(crv_test::run_until([&] {
        return page->ffi().inputModel().keyboardMode == QLatin1String("translate");
      })) << "the chosen mode reaches the core and the input model";
    }
    closeMenus();
    close_page(page);
  }
  // Without "map" on the peer, input source 2 falls back to legacy alone.
  corvalis_core::test::simulated_peer_settings().keyboard_modes = {"legacy", "translate"};
  auto* page = openIn(QStringLiteral("scripted-menus-kb-legacy"));
  ASSERT_TRUE(run_task(ui::stateGlobal(ctx()).setInputSource(page->ffi().sessionId(), QStringLiteral("Input source 2"))));
  // The flag stands for the second input source and is passed in, so both answers can be asked of
  // one session. Map would be the choice for that source; with a peer lacking it, legacy remains
  // and translate is left out.
  EXPECT_EQ(ui::offeredKeyboardModes(page->ffi(), true), std::vector<QString>{QStringLiteral("legacy")});
  EXPECT_EQ(ui::offeredKeyboardModes(page->ffi(), false),
            (std::vector<QString>{QStringLiteral("legacy"), QStringLiteral("translate")}));
}

TEST_F(MenusFixture, ViewOnlyVersionGateAndShowMyCursor) {
  // The two versions lie on either side of the limit: 1.1.9 is just below and 1.2.0 is the first
  // one accepted. The row is present in both cases and only its enabled state differs.
  const struct {
    const char* version;
    bool viewModeEnabled;
  } versions[] = {{"1.1.9", false}, {"1.2.0", true}};
  int n = 0;
  for (const auto& v : versions) {
    SCOPED_TRACE(v.version);
    PeerSpec spec;
    spec.version = v.version;
    auto* page = openIn(QStringLiteral("scripted-menus-view-%1").arg(++n), spec);
    ASSERT_NE(page, nullptr);
    openMenu(entry(page, "KeyboardMenu"));
    EXPECT_EQ(row("viewMode")->isEnabled(), v.viewModeEnabled);
    closeMenus();
    close_page(page);
  }

  auto* page = openIn(QStringLiteral("scripted-menus-view-cursor"));
  ui::FFI& ffi = page->ffi();
  // The test needs a session that is not view-only, otherwise the change caused by showing the
  // cursor could not be told from the initial state.
  ASSERT_FALSE(ffi.ffiModel().viewOnly);
  openMenu(entry(page, "KeyboardMenu"));
  EXPECT_TRUE(row("keyboardMode_map")->isEnabled());
  EXPECT_TRUE(row("trackpadSpeed")->isEnabled());
  click(row("showMyCursor"));
  // Both flags are awaited together. The link runs one way: showing the cursor turns view-only on,
  // but hiding it later does not turn it off.
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.ffiModel().showMyCursor && ffi.ffiModel().viewOnly; }))
      << "showing my cursor turns view-only on";
  openMenu(entry(page, "KeyboardMenu"));
  EXPECT_FALSE(row("keyboardMode_map")->isEnabled()) << "view-only: modes disabled";
  EXPECT_FALSE(row("inputSource_Input source 1")->isEnabled());
  EXPECT_FALSE(row("trackpadSpeed")->isEnabled());
  // The view mode row must stay enabled while the other input rows are not, since it is the way
  // back out of view-only.
  EXPECT_TRUE(row("viewMode")->isEnabled());
  EXPECT_TRUE(row<ui::CkbMenuButton>("viewMode")->value().value_or(false));
  // Hiding my cursor again leaves view-only as it is.
  click(row("showMyCursor"));
  ASSERT_TRUE(crv_test::run_until([&] { return !ffi.ffiModel().showMyCursor; }));
  EXPECT_TRUE(ffi.ffiModel().viewOnly);
  // View mode off: the core's toggles follow.
  openMenu(entry(page, "KeyboardMenu"));
  click(row("viewMode"));
  ASSERT_TRUE(crv_test::run_until([&] { return !ffi.ffiModel().viewOnly; }));
  // The default is true, so a failed read counts as "still on" and fails the check instead of
  // passing unnoticed.
  EXPECT_FALSE(bridge().sessionGetToggleOptionSync(ffi.sessionId(), QStringLiteral("view-only")).value_or(true));
}

// The buttons depend on the peer's version, with 1.2.7 as the first one accepted. The missing
// cursor row depends on the platform alone, so it is checked for both versions.
TEST_F(MenusFixture, AndroidButtonsFromVersion127AndNoOwnCursor) {
  const struct {
    const char* version;
    bool buttons;
  } rows[] = {{"1.2.6", false}, {"1.2.7", true}};
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.version);
    PeerSpec spec;
    spec.platform = "Android";
    spec.version = r.version;
    auto* page = openIn(QStringLiteral("scripted-menus-android-%1").arg(++n), spec);
    ASSERT_NE(page, nullptr);
    auto* route = openMenu(entry(page, "KeyboardMenu"));
    const auto names = rowNames(route->body());
    EXPECT_FALSE(contains(names, "showMyCursor"));
    for (const char* b : {"mobile_Back", "mobile_Home", "mobile_Apps", "mobile_Volume_up", "mobile_Volume_down",
                          "mobile_Power"}) {
      // The six buttons are checked one by one against the same flag, so a version that offered
      // only some of them would fail with the name in the message.
      EXPECT_EQ(contains(names, b), r.buttons) << b;
    }
    closeMenus();
    close_page(page);
  }
}

// ---- chat, voice call, recording, control ------------------------------------------------------------

TEST_F(MenusFixture, ChatEntryAndVoiceCallStates) {
  // The option is set before the page opens. Without voice calls the chat entry has a single
  // function left, so it becomes a plain button instead of one that opens a menu.
  corvalis_core::test::set_buildin_option("hide-toolbar-voice-call", "Y");
  {
    auto* page = openIn(QStringLiteral("scripted-menus-chat-hidden"));
    ASSERT_NE(page, nullptr);
    auto* chat = entry<ui::ChatMenu>(page, "ChatMenu");
    ASSERT_NE(chat, nullptr);
    EXPECT_NE(qobject_cast<ui::IconMenuButton*>(chat->button()), nullptr) << "a single text-chat button";
    EXPECT_EQ(chat->findChild<ui::IconSubmenuButton*>(), nullptr);
    click(chat->button());
    // The click works as a switch: the first one creates the chat window and the next press
    // removes it, which is why the test asks for the window itself both times.
    ASSERT_TRUE(crv_test::run_until([&] { return page->ffi().chatModel().chatWindow() != nullptr; }));
    // The chat opens over the button; its press comes the same way.
    chat->textChatOnPressed();
    EXPECT_TRUE(crv_test::run_until([&] { return page->ffi().chatModel().chatWindow() == nullptr; }))
        << "pressed twice, the chat goes";
    close_page(page);
  }
  corvalis_core::test::set_buildin_option("hide-toolbar-voice-call", "");
  // The ID does not contain "scripted", so openIn leaves the peer to the core's simulation. The
  // call needs a peer that accepts it to get to the connected state.
  auto* page = openIn(QStringLiteral("menus-sim-voice"));
  ASSERT_NE(page, nullptr);
  ui::FFI& ffi = page->ffi();
  auto* voice = entry<ui::VoiceCallMenu>(page, "VoiceCallMenu");
  ASSERT_NE(voice, nullptr);
  // Without a call the entry exists but holds no button. The later checks therefore look at
  // button() and not at the entry's presence.
  EXPECT_EQ(voice->button(), nullptr);
  openMenu(entry(page, "ChatMenu"));
  ASSERT_NE(row("voiceCall"), nullptr);
  click(row("voiceCall"));
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.chatModel().voiceCallStatus.value() == ui::VoiceCallStatus::connected; }));
  // The entry builds its button from the call status, so the wait for the status is followed by
  // one for the button before anything is clicked.
  ASSERT_TRUE(crv_test::run_until([&] { return voice->button() != nullptr; }));
  EXPECT_EQ(voice->button()->objectName(), "voiceCallSubmenuButton");
  openMenu(voice->button());
  ASSERT_NE(row("stopVoiceCall"), nullptr);
  click(row("stopVoiceCall"));
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.chatModel().voiceCallStatus.value() == ui::VoiceCallStatus::notStarted; }));
  // The status above is this side's view; here the peer's own state is asked, so a call ended only
  // locally would fail.
  EXPECT_FALSE(corvalis_core::test::peer_state(sid(ffi)).value_or(corvalis_core::PeerState{}).voice_call);
  EXPECT_EQ(voice->button(), nullptr);

  // Waiting for the peer: the red button, which cancels.
  ffi.chatModel().onVoiceCallWaiting();
  ASSERT_NE(voice->button(), nullptr);
  EXPECT_EQ(voice->button()->objectName(), "voiceCallWaiting");
  // A call was already stopped earlier in this test, so the close requests are counted from here
  // and exactly one more is expected.
  const auto closes = calls_of("wire_session_close_voice_call").size();
  click(voice->button());
  EXPECT_TRUE(crv_test::run_until([&] { return calls_of("wire_session_close_voice_call").size() == closes + 1; }));
  // An incoming call shows nothing.
  ffi.chatModel().voiceCallStatus.set(ui::VoiceCallStatus::incoming);
  EXPECT_EQ(voice->button(), nullptr);
  EXPECT_FALSE(voice->isVisibleTo(panel(page)));
}

TEST_F(MenusFixture, RecordButtonRules) {
  // A null tooltip means that no button is expected. The important row is "refused while
  // recording": the button stays although the permission is gone, because a running recording must
  // still be possible to stop.
  const struct {
    const char* name;
    std::map<std::string, bool> permissions;
    bool recording;
    const char* hideOption;
    const char* tooltip;
  } rows[] = {
      {"permitted", {{"recording", true}}, false, "", "Start session recording"},
      {"no entry counts as permitted", {{"keyboard", true}}, false, "", "Start session recording"},
      {"refused", {{"recording", false}}, false, "", nullptr},
      {"refused while recording", {{"recording", false}}, true, "", "Stop session recording"},
      {"hidden by option", {{"recording", true}}, false, "Y", nullptr},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The option is stored before the page of each case opens and is written every time, also when
    // empty, so one case cannot leave its value to the next.
    local("hide-recording-button", QString::fromLatin1(r.hideOption));
    PeerSpec spec;
    // The second case sends a permission message that does not mention recording. A missing entry
    // must be treated differently from one that is false.
    spec.permissions = r.permissions;
    auto* page = openIn(QStringLiteral("scripted-menus-rec-%1").arg(++n), spec);
    ASSERT_NE(page, nullptr);
    // The recording state is put straight into the model once the page is there. The button has to
    // follow it, in its tooltip as well as in its colour.
    page->ffi().recordingModel().updateStatus(r.recording);
    auto* rec = entry<ui::RecordMenu>(page, "RecordMenu");
    ASSERT_NE(rec, nullptr);
    if (!r.tooltip) {
      EXPECT_EQ(rec->button(), nullptr);
    } else {
      ASSERT_NE(rec->button(), nullptr);
      EXPECT_EQ(rec->button()->toolTip(), r.tooltip);
      auto* button = qobject_cast<ui::IconMenuButton*>(rec->button());
      EXPECT_EQ(button->boxColor(), QColor(r.recording ? ui::ToolbarTheme::redColor : ui::ToolbarTheme::accentColor));
    }
    close_page(page);
  }
  // The last case left the option at "Y", which would hide the very button that is clicked next.
  local("hide-recording-button", "");
  auto* page = openIn(QStringLiteral("scripted-menus-rec-toggle"));
  auto* rec = entry<ui::RecordMenu>(page, "RecordMenu");
  click(rec->button());
  EXPECT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_record_screen").empty(); }));
}

TEST_F(MenusFixture, ControlItemsShowTheirBindingAfterAGap) {
  // The binding is stored before the page opens. It names one action only, so the other control
  // items remain without a shortcut and serve as the contrast below.
  local("keyboard-shortcuts",
        R"({"enabled":true,"pass_through":false,"bindings":[{"action":"send_ctrl_alt_del","key":"delete","mods":["primary","alt"]}]})");
  auto* page = openIn(QStringLiteral("scripted-menus-control"));
  ASSERT_NE(page, nullptr);
  openMenu(entry(page, "ControlMenu"));
  auto* bound = row("control_send_ctrl_alt_del");
  ASSERT_NE(bound, nullptr);
  auto* keys = bound->findChild<QLabel*>(QStringLiteral("shortcutText"));
  ASSERT_NE(keys, nullptr);
  // Only the presence of a text is checked, because the primary modifier can be written
  // differently from one platform to another.
  EXPECT_FALSE(keys->text().isEmpty());
  EXPECT_EQ(keys->contentsMargins().left(), 16);
  // One item without a shortcut label is enough. The loop skips the bound item and anything in the
  // popup that is not a control item.
  bool unbound = false;
  for (auto* r : ui::currentPopupMenu(ctx())->findChildren<ui::remote_toolbar::MenuButton*>()) {
    if (r->objectName().startsWith(QStringLiteral("control_")) && r != bound &&
        r->findChild<QLabel*>(QStringLiteral("shortcutText")) == nullptr) {
      unbound = true;
    }
  }
  EXPECT_TRUE(unbound) << "an item without a binding shows its label alone";
  closeMenus();

  // Without an action a menu item is disabled, and a click chooses nothing.
  int pressed = 0;
  // The empty braces give an empty action, and from that alone the button disables itself.
  ui::remote_toolbar::MenuButton none(page->ffi(), {}, new QLabel(QStringLiteral("none")));
  ui::remote_toolbar::MenuButton some(page->ffi(), [&] { ++pressed; }, new QLabel(QStringLiteral("some")));
  EXPECT_FALSE(none.isEnabled());
  EXPECT_TRUE(some.isEnabled());
  // Both buttons get the same size and the same click in the middle, (60, 10) of 120 x 20. A total
  // of one press then shows that the disabled one ignored its click.
  for (QWidget* w : {static_cast<QWidget*>(&none), static_cast<QWidget*>(&some)}) {
    w->resize(120, 20);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(60, 10));
  }
  EXPECT_EQ(pressed, 1);
}

// Checks the button with an explicit pair of colours, on its own and without a page. Enter and
// leave events are sent by hand, so the result does not depend on where the real pointer is.
TEST(FileTransferMenuButton, TakesTheHoverColourWhileThePointerIsOverIt) {
  int pressed = 0;
  ui::menu_button::MenuButton button([&] { ++pressed; }, QColor(Qt::transparent), QColor(0xFF2196F3), new QLabel("i"),
                                     QStringLiteral("Refresh File"), QMargins(2, 2, 2, 2));
  button.resize(40, 40);
  button.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
  EXPECT_EQ(button.toolTip(), "Refresh File") << "shown as given";
  // The real pointer may already be over the window when it appears. Sending a leave event first
  // makes the normal colour a known starting point.
  QEvent away(QEvent::Leave);
  QCoreApplication::sendEvent(&button, &away);
  EXPECT_EQ(button.boxColor(), QColor(Qt::transparent));
  QEnterEvent enter(QPointF(20, 20), QPointF(20, 20), QPointF(20, 20));
  QCoreApplication::sendEvent(&button, &enter);
  EXPECT_TRUE(button.hovered());
  EXPECT_EQ(button.boxColor(), QColor(0xFF2196F3));
  // The click comes while the button is hovered, and the leave event after it must still bring the
  // normal colour back.
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(pressed, 1);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&button, &leave);
  EXPECT_FALSE(button.hovered());
  EXPECT_EQ(button.boxColor(), QColor(Qt::transparent));
}

}  // namespace
