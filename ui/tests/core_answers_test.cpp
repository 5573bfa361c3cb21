// The session page against the core's simulated peers (not scripted ones):
// what the user does reaches the peer, and the peer's answer comes back to the
// page, one round trip per path.

#include <QCheckBox>
#include <QImage>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QWheelEvent>

#include "corvalis_core/test_interface.h"
#include "desktop/session/session_shortcut_actions.h"
#include "desktop/widgets/desktop_tab.h"
#include "models/chat_model.h"
#include "models/shortcut_model.h"
#include "models/texture_model.h"
#include "session_pages_support.h"
#include "std_dialogs_support.h"
#include "widgets/dialog/connection_dialogs.h"
#include "widgets/overlay_dialog.h"

namespace {

using app_test::calls_of;
using pages_test::run_task;
using pages_test::sid;

// Runs a bridge call to its answer; true when the core answered.
template <class T>
bool await_ok(QCoro::Task<T> task) {
  bool ok = false;
  auto runner = [&ok](QCoro::Task<T> call) -> QCoro::Task<void> {
    const auto answer = co_await std::move(call);
    ok = answer.has_value();
  };
  return run_task(runner(std::move(task))) && ok;
}

// Small displays keep the peer's frames cheap; display 1 lies at (kWidth, 0).
constexpr int kWidth = 640;
constexpr int kHeight = 400;

class CoreAnswers : public pages_test::PagesFixture {
 protected:
  void SetUp() override {
    PagesFixture::SetUp();
    saved_ = corvalis_core::test::simulated_peer_settings();
    auto& settings = corvalis_core::test::simulated_peer_settings();
    settings.width = kWidth;
    settings.height = kHeight;
  }
  void TearDown() override {
    PagesFixture::TearDown();
    corvalis_core::test::simulated_peer_settings() = saved_;
  }

  // A page of a simulated peer with two displays, its first frame shown.
  ui::RemotePage* dual_page(QSize size = QSize(800, 500)) {
    // A peer of its own for every page of the process: the peers' options are kept.
    static int pages = 0;
    auto* page = show_page<ui::RemotePage>({.id = QStringLiteral("dual-answers-%1").arg(++pages)}, size);
    EXPECT_TRUE(info_received(page->ffi()));
    EXPECT_TRUE(crv_test::run_until([&] { return page->ffi().imageModel().image().has_value(); }));
    return page;
  }
  corvalis_core::PeerState peer(const ui::SessionPage& page) {
    return corvalis_core::test::peer_state(sid(page.ffi())).value_or(corvalis_core::PeerState{});
  }
  // The pixel of the page's current picture, as 0xAARRGGBB.
  static QRgb pixel(const ui::SessionPage& page, int x, int y) {
    const auto& image = page.ffi().imageModel().image();
    return image ? image->pixel(x, y) : 0;
  }
  // Waits until the page shows a picture in which `check` holds.
  static bool shows(const ui::SessionPage& page, const std::function<bool()>& check) {
    return crv_test::run_until(check);
  }

  corvalis_core::SimulatedPeerSettings saved_;
};

// The pointer over display 1 of two, drawn at scale 1.5: the peer takes the
// point in its own coordinates (display origin included) and draws its cursor
// there; the first frame of the display already moved the pointer to its
// origin.
TEST_F(CoreAnswers, APointerMoveOnTheSecondDisplayReachesThePeerAndComesBackAsItsCursor) {
  // Room for the whole display at 1.5: the canvas stays where it is while the pointer moves.
  auto* page = dual_page(QSize(1200, 800));
  auto& ffi = page->ffi();
  ui::openMonitorInTheSameTab(1, ffi);
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.ffiModel().peerInfo().currentDisplay == 1; }));
  ASSERT_TRUE(crv_test::run_until([&] {
    const auto cursor = peer(*page).cursor;
    return cursor && cursor->first == kWidth && cursor->second == 0;
  })) << "the switch moves the peer's pointer to the new display's origin";

  set_style(ffi, QStringLiteral("custom"), 150);
  ASSERT_DOUBLE_EQ(ffi.canvasModel().scale(), 1.5);
  auto* region = page->pointerRegion();
  ASSERT_NE(region, nullptr);
  const QPoint local(300, 200);
  page->enterView(QPointF(local));
  QMouseEvent move(QEvent::MouseMove, QPointF(local), region->mapToGlobal(QPointF(local)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(region, &move);
  // The pointer's place in the window, less the window's frame and tab bar,
  // is where the canvas places the picture.
  const QPointF inWindow = region->mapTo(region->window(), QPointF(local));
  const auto& canvas = ffi.canvasModel();
  const double x = (inWindow.x() - canvas.leftToEdge() - canvas.x()) / 1.5 + kWidth;
  const double y = (inWindow.y() - canvas.topToEdge() - canvas.y() - canvas.getAdjustY()) / 1.5;
  ASSERT_TRUE(crv_test::run_until([&] {
    const auto cursor = peer(*page).cursor;
    return cursor && cursor->first == std::trunc(x) && cursor->second == std::trunc(y);
  })) << "expected " << x << "," << y << "; the peer has " << peer(*page).last_mouse;

  // The arrow's black edge and white inside, in display 1's own pixels.
  const int px = static_cast<int>(std::trunc(x)) - kWidth, py = static_cast<int>(std::trunc(y));
  EXPECT_TRUE(shows(*page, [&] { return pixel(*page, px, py + 8) == 0xff000000 && pixel(*page, px + 3, py + 8) == 0xffffffff; }));
  close_page(page);
}

// A press, a release and a wheel notch act where the peer's pointer is: a press or release
// carries no place of its own ("0", "0") and a wheel message carries its deltas, so none of
// them moves the pointer that the last move put under (310, 170) of the view, at scale 1.5.
// A relative move goes from there by its deltas.
TEST_F(CoreAnswers, APressReleaseOrWheelActsWhereThePeersPointerIsWithoutMovingIt) {
  auto* page = dual_page(QSize(1200, 800));
  auto& ffi = page->ffi();
  set_style(ffi, QStringLiteral("custom"), 150);
  ASSERT_DOUBLE_EQ(ffi.canvasModel().scale(), 1.5);
  auto* region = page->pointerRegion();
  ASSERT_NE(region, nullptr);
  const QPointF local(310, 170);
  const QPointF global = region->mapToGlobal(local);
  page->enterView(local);
  QMouseEvent move(QEvent::MouseMove, local, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(region, &move);
  ASSERT_TRUE(crv_test::run_until([&] {
    const auto cursor = peer(*page).cursor;
    return cursor && cursor->first > 0 && cursor->second > 0;
  })) << "the move reaches the peer; it has " << peer(*page).last_mouse;
  const auto moved = peer(*page).cursor;

  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(region, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(region, &release);
  ASSERT_TRUE(crv_test::run_until([&] { return peer(*page).last_mouse.find("\"up\"") != std::string::npos; }))
      << "the release reaches the peer; it has " << peer(*page).last_mouse;
  EXPECT_EQ(peer(*page).cursor, moved) << "after the click";

  QWheelEvent wheel(local, global, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(region, &wheel);
  ASSERT_TRUE(crv_test::run_until([&] { return peer(*page).last_mouse.find("wheel") != std::string::npos; }))
      << "the wheel reaches the peer; it has " << peer(*page).last_mouse;
  EXPECT_EQ(peer(*page).cursor, moved) << "after the wheel";

  // A relative move, as relative mouse mode sends it, goes by its deltas from there.
  auto send = [](ui::CorvalisImpl* bridge, QUuid id) -> QCoro::Task<void> {
    co_await bridge->sessionSendMouse(id, QStringLiteral(R"({"type":"move_relative","x":"7","y":"-3"})"));
  };
  ASSERT_TRUE(run_task(send(*ui::bind(ctx()), ffi.sessionId())));
  ASSERT_TRUE(crv_test::run_until([&] { return peer(*page).last_mouse.find("move_relative") != std::string::npos; }));
  EXPECT_EQ(peer(*page).cursor, std::pair(moved->first + 7, moved->second - 3));
  close_page(page);
}

// Keys typed in the page reach the peer under either input source: under the
// first the core captures them itself while the pointer is over the view.
TEST_F(CoreAnswers, KeysTypedInThePageAppearInThePeersPicture) {
  for (const char* source : {"Input source 1", "Input source 2"}) {
    SCOPED_TRACE(source);
    auto* page = dual_page();
    ASSERT_TRUE(run_task(ui::stateGlobal(ctx()).setInputSource(page->ffi().sessionId(), QString::fromLatin1(source))));
    ASSERT_EQ(ui::stateGlobal(ctx()).getInputSource(), QString::fromLatin1(source));
    auto* region = page->pointerRegion();
    ASSERT_NE(region, nullptr);
    page->enterView(QPointF(20, 20));
    ASSERT_TRUE(crv_test::run_until([&] { return corvalis_core::test::current_session_id() == sid(page->ffi()); }));
    // The strip starts at the corner's margin, black under white glyphs.
    const int sx = 8 + 1, sy = kHeight - 8 - 9 * 3 + 1;
    ASSERT_NE(pixel(*page, sx, sy), 0xff000000u) << "nothing typed yet";

    QTest::keyClicks(page->keyScope(), QStringLiteral("Ab1"));
    ASSERT_TRUE(crv_test::run_until([&] { return peer(*page).typed == "Ab1"; })) << peer(*page).typed;
    EXPECT_TRUE(shows(*page, [&] { return pixel(*page, sx, sy) == 0xff000000; }));
    close_page(page);
  }
  ASSERT_TRUE(run_task(ui::stateGlobal(ctx()).setInputSource(QUuid(), QStringLiteral("Input source 1"))));
}

// The core captures keys only while the view holds the input: keys typed
// after a leave reach nothing.
TEST_F(CoreAnswers, KeysCapturedByTheCoreGoNowhereOnceThePointerLeft) {
  auto* page = dual_page();
  const QUuid id = page->ffi().sessionId();
  ASSERT_EQ(ui::stateGlobal(ctx()).getInputSource(true), QStringLiteral("Input source 1"));
  page->enterView(QPointF(20, 20));
  ASSERT_TRUE(crv_test::run_until([&] { return corvalis_core::test::current_session_id() == sid(page->ffi()); }));
  QTest::keyClicks(page->keyScope(), QStringLiteral("x"));
  ASSERT_TRUE(crv_test::run_until([&] { return peer(*page).typed == "x"; }));
  ASSERT_TRUE(bridge().sessionEnterOrLeave(id, false));
  QTest::keyClicks(page->keyScope(), QStringLiteral("y"));
  ASSERT_TRUE(bridge().sessionEnterOrLeave(id, true));
  QTest::keyClicks(page->keyScope(), QStringLiteral("z"));
  ASSERT_TRUE(crv_test::run_until([&] { return peer(*page).typed.ends_with("z"); }));
  EXPECT_EQ(peer(*page).typed, "xz");
  close_page(page);
}

TEST_F(CoreAnswers, CtrlAltDelAndLockAreSeenByThePeer) {
  auto* page = dual_page();
  const QUuid id = page->ffi().sessionId();
  ASSERT_TRUE(run_task([](ui::CorvalisImpl& b, QUuid s) -> QCoro::Task<void> {
    co_await b.sessionCtrlAltDel(s);
    co_await b.sessionLockScreen(s);
  }(bridge(), id)));
  EXPECT_EQ(peer(*page).ctrl_alt_del, 1);
  EXPECT_TRUE(peer(*page).locked);
  // The padlock in the middle, the lock screen's colour in the corner.
  EXPECT_TRUE(shows(*page, [&] {
    return pixel(*page, kWidth / 2, kHeight / 2) == 0xffe0e0e0 && pixel(*page, kWidth - 3, 3) == 0xff203060;
  })) << std::hex << pixel(*page, kWidth / 2, kHeight / 2) << " " << pixel(*page, kWidth - 3, 3);

  page->enterView(QPointF(20, 20));
  // Return by its X11 key code, as the keyboard path reads keys by their place.
  constexpr quint32 kReturnKeyCode = 36;
  for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent event(type, Qt::Key_Return, Qt::NoModifier, kReturnKeyCode, 0, 0, QStringLiteral("\r"));
    QCoreApplication::sendEvent(page->keyScope(), &event);
  }
  ASSERT_TRUE(crv_test::run_until([&] { return !peer(*page).locked; }));
  EXPECT_TRUE(shows(*page, [&] { return pixel(*page, kWidth - 3, 3) != 0xff203060; }));
  close_page(page);
}

// The toolbar's toggle reads the peer's setting, with the user's default
// behind it, and writes the other value: it sticks for the next read.
TEST_F(CoreAnswers, TheReverseWheelToggleSticks) {
  auto* page = dual_page();
  auto& ffi = page->ffi();
  ui::registerSessionShortcutActions(ffi);
  auto wheel = [&] {
    return bridge().sessionGetReverseMouseWheelSync(ffi.sessionId()).value_or(std::nullopt).value_or(QString());
  };
  ASSERT_EQ(wheel(), QString());
  for (const char* expected : {"Y", "N", "Y"}) {
    ffi.shortcutModel().onTriggered(QStringLiteral("toggle_reverse_mouse_wheel"));
    ASSERT_TRUE(crv_test::run_until([&] { return wheel() == QLatin1String(expected); })) << expected;
  }
  close_page(page);
}

// Privacy mode, virtual displays and voice calls change the peer's state; the
// peer's answers reach the page's models.
TEST_F(CoreAnswers, PrivacyModeVirtualDisplaysAndVoiceCallsChangeThePeer) {
  auto* page = dual_page();
  auto& ffi = page->ffi();
  const QUuid id = ffi.sessionId();
  const QString impl = QStringLiteral("privacy_mode_impl_virtual_display");
  auto privacy = [&] {
    auto state = ui::PrivacyModeState::find(ctx(), ffi.id());
    return state ? state->value() : QStringLiteral("<none>");
  };
  ASSERT_TRUE(await_ok(bridge().sessionTogglePrivacyMode(id, impl, true)));
  EXPECT_EQ(peer(*page).privacy_mode, impl.toStdString());
  EXPECT_TRUE(crv_test::run_until([&] { return privacy() == impl; })) << privacy().toStdString();
  ASSERT_TRUE(await_ok(bridge().sessionTogglePrivacyMode(id, impl, false)));
  EXPECT_TRUE(crv_test::run_until([&] { return privacy().isEmpty(); })) << privacy().toStdString();

  ASSERT_TRUE(run_task([](ui::CorvalisImpl& b, QUuid s) -> QCoro::Task<void> {
    co_await b.sessionToggleVirtualDisplay(s, 2, true);
    co_await b.sessionToggleVirtualDisplay(s, 1, true);
  }(bridge(), id)));
  EXPECT_EQ(peer(*page).virtual_displays, (std::vector<int32_t>{1, 2}));
  ASSERT_TRUE(await_ok(bridge().sessionToggleVirtualDisplay(id, -1, false)));
  EXPECT_TRUE(peer(*page).virtual_displays.empty()) << "-1 plugs out every one";

  ASSERT_TRUE(await_ok(bridge().sessionRequestVoiceCall(id)));
  EXPECT_TRUE(crv_test::run_until([&] { return ffi.chatModel().voiceCallStatus.value() == ui::VoiceCallStatus::connected; }));
  ASSERT_TRUE(await_ok(bridge().sessionCloseVoiceCall(id)));
  EXPECT_TRUE(crv_test::run_until([&] { return ffi.chatModel().voiceCallStatus.value() == ui::VoiceCallStatus::notStarted; }));
  EXPECT_FALSE(peer(*page).voice_call);

  ASSERT_TRUE(await_ok(bridge().sessionPrinterResponse(id, 7, QStringLiteral("/tmp/job.pdf"), QStringLiteral("Office"))));
  EXPECT_EQ(peer(*page).printer_answers, std::vector<std::string>{"7|/tmp/job.pdf|Office"});
  close_page(page);
}

// A screenshot is a real PNG of the display; every failure is answered with
// its reason, never with the empty text of success.
TEST_F(CoreAnswers, AScreenshotIsSavedAsAPngOrItsFailureIsSaid) {
  auto* page = dual_page();
  const QUuid id = page->ffi().sessionId();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto handle = [&](const QString& action) {
    QString answer = QStringLiteral("<no answer>");
    EXPECT_TRUE(run_task([](ui::CorvalisImpl& b, QUuid s, QString a, QString* out) -> QCoro::Task<void> {
      auto r = co_await b.sessionHandleScreenshot(s, a);
      *out = r ? *r : QStringLiteral("<failed>");
    }(bridge(), id, action, &answer)));
    return answer;
  };
  EXPECT_FALSE(handle(QStringLiteral("0:") + dir.filePath("none.png")).isEmpty()) << "nothing taken yet";

  ASSERT_TRUE(await_ok(bridge().sessionTakeScreenshot(id, 1)));
  const QString path = dir.filePath("shot.png");
  EXPECT_EQ(handle(QStringLiteral("0:") + path), QString());
  QImage shot(path, "PNG");
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(kWidth, kHeight));
  EXPECT_EQ(shot.pixel(kWidth - 1, kHeight - 1), 0xff60ffffu) << "display 1's gradient ends in its own red";

  struct Row {
    const char* what;
    QString action;
  };
  for (const Row& row : {Row{"an unwritable place", QStringLiteral("0:") + dir.filePath("missing/shot.png")},
                         Row{"the clipboard, which the core cannot reach", QStringLiteral("1")},
                         Row{"an unknown action", QStringLiteral("9")}}) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(await_ok(bridge().sessionTakeScreenshot(id, 0)));
    EXPECT_FALSE(handle(row.action).isEmpty());
  }
  ASSERT_TRUE(await_ok(bridge().sessionTakeScreenshot(id, 0)));
  EXPECT_EQ(handle(QStringLiteral("2")), QString()) << "discarding cannot fail";
  EXPECT_FALSE(handle(QStringLiteral("0:") + path).isEmpty()) << "the discarded one is gone";
  close_page(page);
}

// A screenshot of a display the peer does not have comes back as its reason,
// which the page shows in a message box of its own.
TEST_F(CoreAnswers, AScreenshotOfAMissingDisplayComesBackAsItsReason) {
  auto* page = dual_page();
  ASSERT_TRUE(await_ok(bridge().sessionTakeScreenshot(page->ffi().sessionId(), 2)));
  const QString tag = QStringList{sid(page->ffi()).c_str(), "custom-nook-nocancel-hasclose", "Take screenshot",
                                  "Display 2 does not exist", ""}
                          .join(QLatin1Char('-'));
  EXPECT_TRUE(crv_test::run_until([&] { return ui::sessionDialogs(page->ffi()).existing(tag); })) << tag.toStdString();
  close_page(page);
}

// A double-click on the title bar maximises the window: the core tells the
// system's double-click time.
TEST_F(CoreAnswers, ATitleBarDoubleClickMaximises) {
  EXPECT_EQ(bridge().getDoubleClickTime().value_or(0), 500);
  auto controller = std::make_shared<ui::DesktopTabController>(ctx(), ui::DesktopTabType::remoteScreen);
  auto* frame = new ui::DesktopTab(ctx(), controller, {});
  auto* window = engine_->window();
  window->set_content(frame);
  window->resize(800, 500);
  window->showNormal();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  auto* drag = frame->findChild<QWidget*>(QStringLiteral("dragRegion"));
  ASSERT_NE(drag, nullptr);
  const QPoint at(drag->width() / 2, drag->height() / 2);
  QTest::mousePress(drag, Qt::LeftButton, {}, at);
  QTest::mouseRelease(drag, Qt::LeftButton, {}, at);
  EXPECT_FALSE(window->isMaximized()) << "one click only";
  QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(at), drag->mapToGlobal(QPointF(at)), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(drag, &second);
  EXPECT_TRUE(crv_test::run_until([&] { return window->isMaximized(); }));
}

// All displays at once: each display's frames reach its texture, which the
// page paints.
TEST_F(CoreAnswers, AllDisplaysAtOncePaintEveryDisplaysPicture) {
  auto* page = dual_page();
  auto& ffi = page->ffi();
  ui::openMonitorInTheSameTab(-1, ffi);
  auto frameOf = [&](int display) {
    const auto* control = ffi.textureModel().control(display);
    return control && control->rgbaTextureId != -1 ? textures_->frame(control->rgbaTextureId) : QImage();
  };
  ASSERT_TRUE(crv_test::run_until([&] { return !frameOf(0).isNull() && !frameOf(1).isNull(); }));
  EXPECT_EQ(frameOf(0).pixel(kWidth - 1, kHeight - 1), 0xff00ffffu);
  EXPECT_EQ(frameOf(1).pixel(kWidth - 1, kHeight - 1), 0xff60ffffu);
  const QImage shot = page->imagePaint()->grab().toImage();
  const QRgb background = page->imagePaint()->palette().color(QPalette::Window).rgb();
  int painted = 0;
  for (int y = 0; y < shot.height(); y += 8) {
    for (int x = 0; x < shot.width(); x += 8) painted += shot.pixel(x, y) != background;
  }
  EXPECT_GT(painted, 0);
  close_page(page);
}

// The newest dialog of the page's session, and a widget in it.
ui::CustomAlertDialog* newest(ui::FFI& ffi) {
  const auto tags = ui::sessionDialogs(ffi).tags();
  if (tags.empty()) return nullptr;
  auto* barrier = ui::sessionDialogs(ffi).entry(tags.back());
  return barrier ? qobject_cast<ui::CustomAlertDialog*>(barrier->content()) : nullptr;
}
template <class W>
W* in_newest(ui::FFI& ffi, const QString& name = {}) {
  auto* dialog = newest(ffi);
  return dialog ? dialog->findChild<W*>(name) : nullptr;
}

// The peer's prompts one after the other, each answered in its dialog: the
// insecure connection, the two-factor code (a wrong one first), the Windows
// session, then on the connected peer its sign-in screen and the elevation.
TEST_F(CoreAnswers, EachConnectionPromptAppearsIsAnsweredAndLetsTheSessionGoOn) {
  auto& settings = corvalis_core::test::simulated_peer_settings();
  settings.prompts = {"insecure", "2fa", "windows-session", "os-password", "elevation"};
  auto* page = show_page<ui::RemotePage>({.id = QStringLiteral("dual-prompts")}, QSize(800, 500));
  auto& ffi = page->ffi();
  using std_dialogs_test::press;
  using std_dialogs_test::type_into;
  auto dialogWith = [&](const char* action) {
    return crv_test::run_until([&] { return std_dialogs_test::action(newest(ffi), QString::fromLatin1(action)); });
  };

  ASSERT_TRUE(dialogWith("Continue")) << "the insecure-connection box";
  ASSERT_TRUE(press(newest(ffi), QStringLiteral("Continue")));

  for (const char* code : {"135790", "246810"}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(crv_test::run_until([&] { return in_newest<ui::Dialog2FaField>(ffi) != nullptr; }));
    auto* trust = in_newest<QCheckBox>(ffi, QStringLiteral("trustDevice"));
    ASSERT_NE(trust, nullptr) << "trusted devices are on unless the option says no";
    trust->setChecked(true);
    type_into(&in_newest<ui::Dialog2FaField>(ffi)->codeField().textField(), QString::fromLatin1(code));
    ASSERT_TRUE(press(newest(ffi), QStringLiteral("OK")));
    if (std::string(code) == "135790") {
      ASSERT_TRUE(crv_test::run_until([&] { return calls_of("wire_session_send2fa").size() == 1; }));
      EXPECT_FALSE(ffi.ffiModel().peerInfo().infoReceived.value()) << "a wrong code lets nothing on";
    }
  }

  ASSERT_TRUE(crv_test::run_until([&] { return in_newest<QWidget>(ffi, QStringLiteral("windowsSessions")) != nullptr; }));
  auto* sessions = in_newest<ui::ComboBox>(ffi, QStringLiteral("windowsSessions"));
  ASSERT_NE(sessions, nullptr);
  sessions->dropDown().setCurrentIndex(1);
  emit sessions->dropDown().activated(1);
  ASSERT_TRUE(press(newest(ffi), QStringLiteral("Connect")));

  ASSERT_TRUE(info_received(ffi)) << "the session goes on to the peer's information";
  EXPECT_TRUE(peer(*page).trusts_this_device);
  EXPECT_EQ(peer(*page).windows_session, "2");

  // Signed out: the peer shows its sign-in screen until its password comes.
  EXPECT_TRUE(peer(*page).locked);
  ASSERT_TRUE(dialogWith("Request Elevation")) << "the peer's foreground window needs elevation; dialogs: " << [&] {
    std::string out;
    for (const auto& tag : ui::sessionDialogs(ffi).tags()) out += tag.toStdString() + "; ";
    return out;
  }();
  ASSERT_TRUE(press(newest(ffi), QStringLiteral("Request Elevation")));
  in_newest<QRadioButton>(ffi, QStringLiteral("elevateLogon"))->setChecked(true);
  type_into(in_newest<ui::DialogTextField>(ffi, QStringLiteral("elevationUsername")), QStringLiteral("admin"));
  type_into(&in_newest<ui::PasswordWidget>(ffi, QStringLiteral("elevationPassword"))->textField(),
            QStringLiteral("elevate"));
  ASSERT_TRUE(press(newest(ffi), QStringLiteral("OK")));
  const QString waitTag = QString::fromStdString(sid(ffi)) + QStringLiteral("-wait-uac");
  ASSERT_TRUE(crv_test::run_until([&] { return peer(*page).elevated; }));
  EXPECT_TRUE(crv_test::run_until([&] { return !ui::sessionDialogs(ffi).existing(waitTag); }))
      << "the peer closes the wait box once elevated";

  [[maybe_unused]] auto shown =
      ui::showSetOSPassword(ffi.sessionId(), true, ui::sessionDialogs(ffi), QStringLiteral("sign-in"), {});
  ASSERT_TRUE(dialogWith("OK"));
  ASSERT_TRUE(press(newest(ffi), QStringLiteral("OK")));
  ASSERT_TRUE(crv_test::run_until([&] { return !peer(*page).locked; }));
  close_page(page);
}

}  // namespace
