// The session-menu builders against the core library in this process: which
// items a session state gives and which shortcut ids they bind, what the
// items send to the scripted peers, and the toolbar's shortcut refreshers.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QClipboard>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "base/options.h"
#include "base/shared_state.h"
#include "base/ui_clock.h"
#include "corvalis_core/test_interface.h"
#include "desktop/session/toolbar/session_menu_builders.h"
#include "desktop/session/toolbar/toolbar_menu_items.h"
#include "log_capture.h"
#include "models/input_model.h"
#include "models/quality_monitor_model.h"
#include "models/shortcut_model.h"
#include "session_test_support.h"
#include "widgets/overlay_dialog.h"
#include "widgets/popup_menu.h"

namespace {

using session_test::calls_of;
using session_test::run_task;
using session_test::sid;

// A display list with one entry, as JSON text, the form in which a peer's report carries it.
const char* kOneDisplay = R"([{"x":0,"y":0,"width":1920,"height":1080,"cursor_embedded":0}])";

// What a scripted peer reports about itself. The defaults describe a Linux peer with one display,
// and a test names just what differs. Designated initialisers must follow the order of these
// fields.
struct Peer {
  std::string platform = "Linux";
  std::string version = "1.3.0";
  bool sas = false;
  // JSON text of the platform's extra facts, such as the privacy modes or the virtual display
  // driver. It is passed on as text and is not parsed here.
  std::string additions = "{}";
  std::string displays = kOneDisplay;
  // Index of the shown display, counted from zero, as text. "1" is the second display and "-1"
  // stands for all of them.
  std::string current = "0";
};

// Runs a task to its end and returns its value. If the task does not end, the test is marked as
// failed and a default value comes back, such as an empty list.
template <class T>
T await_value(QCoro::Task<T> task) {
  std::optional<T> value;
  auto runner = [&]() -> QCoro::Task<void> { value = co_await task; };
  EXPECT_TRUE(run_task(runner()));
  return value ? std::move(*value) : T{};
}

class MenuBuilders : public session_test::SessionFixture {
 protected:
  // A bare widget takes the place of the session page. The builders get it as their page, and the
  // sessions' dialogs are laid over it.
  void SetUp() override {
    SessionFixture::SetUp();
    page_ = std::make_unique<QWidget>();
    page_->resize(900, 700);
  }
  // The page goes before the sessions. The simulated peer's settings are shared by the process, so
  // they are put back to their defaults for the next case.
  void TearDown() override {
    page_.reset();
    corvalis_core::test::simulated_peer_settings() = {};
    SessionFixture::TearDown();
  }

  // A session of a fresh scripted peer that reported `peer`.
  ui::FFI& session(const Peer& peer, ui::SessionStartArgs args = {}, std::optional<QString> peerId = std::nullopt) {
    // A generated ID gives each call a new peer. Passing one that is already in use opens a
    // further session with the same peer.
    const QString id = peerId.value_or(QStringLiteral("scripted-menu-%1").arg(++peers_));
    // As the session's page does.
    ui::initSharedStates(ctx(), id);
    auto& ffi = started(id, std::move(args));
    // Puts the report together as the core would send it. Version, platform and additions travel
    // as text, and so does the SAS flag, as "true" or "false".
    auto event = session_test::peer_info_event(peer.displays, peer.current);
    event["platform"] = QString::fromStdString(peer.platform);
    event["version"] = QString::fromStdString(peer.version);
    event["sas_enabled"] = peer.sas ? "true" : "false";
    event["platform_additions"] = QString::fromStdString(peer.additions);
    inject(ffi, event);
    // The report is handled later by the event loop. Builders called before that would still see
    // the session without its peer data.
    EXPECT_TRUE(info_received(ffi));
    // Gives the session's dialogs a place on the test page. Without it they would have no overlay
    // to open on.
    ui::OverlayKeyState overlay(ctx());
    overlay.attach(page_.get());
    ui::sessionDialogs(ffi).setOverlayState(overlay);
    return ffi;
  }
  // Sends the changes as one event and waits until the model knows one of them. The object must
  // hold at least one permission.
  void permissions(ui::FFI& ffi, QJsonObject granted) {
    granted["name"] = "permission";
    // A QJsonObject keeps its keys sorted, so the added "name" can come first. {"privacy_mode"}
    // sorts behind "name" and the second key is taken, while {"keyboard"} sorts before it and the
    // first is taken.
    const QString key = granted.begin().key() == QLatin1String("name") ? (granted.begin() + 1).key() : granted.begin().key();
    inject(ffi, granted);
    ASSERT_TRUE(crv_test::run_until([&] { return ffi.ffiModel().permissions().contains(key); }));
  }
  // Keeps the order of `ids`, so an expected list must follow the order of the builder's ID list
  // and not that of the menu.
  static std::vector<QString> bound(ui::FFI& ffi, const std::vector<QString>& ids) {
    std::vector<QString> out;
    for (const auto& id : ids) {
      if (ffi.shortcutModel().hasHandler(id)) out.push_back(id);
    }
    return out;
  }
  // Lets every queued call posted so far run.
  static void flush() {
    // Needed before checks that something did not happen, where there is no condition to wait for.
    // The timer is queued behind the calls already posted, so they have had their turn when the
    // marker is set.
    bool marker = false;
    QTimer::singleShot(0, [&] { marker = true; });
    ASSERT_TRUE(crv_test::run_until([&] { return marker; }));
  }

  std::unique_ptr<QWidget> page_;
  // Counted per process: a peer's stored options outlive a case, and the cases of a suite
  // share one process, so a case that reused a peer ID would start from another's choices.
  static inline int peers_ = 0;
};

// Rows of a menu against what the simulated peer itself does.
class SimulatedPeerMenus : public MenuBuilders {};

// Text menus are listed by their label, with "-" for a divider, so a missing or misplaced divider
// fails the comparison too. This overload is preferred to the template below for these items.
std::vector<QString> labels(const std::vector<ui::TTextMenu>& items) {
  std::vector<QString> out;
  for (const auto& item : items) out.push_back(item.divider ? QStringLiteral("-") : item.label);
  return out;
}
// For the choice and toggle items, which carry their text in `child`.
template <class Item>
std::vector<QString> labels(const std::vector<Item>& items) {
  std::vector<QString> out;
  for (const auto& item : items) out.push_back(item.child);
  return out;
}
std::vector<QString> qs(std::initializer_list<const char*> texts) {
  std::vector<QString> out;
  for (const char* t : texts) out.push_back(QString::fromUtf8(t));
  return out;
}

// ---- The control menu ----------------------------------------------------------------------------

TEST_F(MenuBuilders, ControlItemsFollowTheSessionState) {
  // The two lists are compared separately: `items` in menu order, `ids` in the order of
  // controlsActionIds. That is why the clipboard keystrokes come second in the menu but last among
  // the IDs.
  struct Row {
    const char* name;
    Peer peer;
    bool camera = false;
    bool viewOnly = false;
    QJsonObject perms;
    bool secondSession = false;
    std::vector<QString> items;
    std::vector<QString> ids;
  };
  // Shared by the expected menus of Windows and Mac OS as well. Just the camera view goes without
  // it.
  const auto linuxTail = qs({"Transfer file", "View camera", "Terminal (beta)", "TCP tunneling", "Note", "-"});
  // Takes the first list by value, so the shared pieces stay unchanged from row to row.
  auto join = [](std::vector<QString> a, const std::vector<QString>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // These two items type on the peer, so they vanish in the row without keyboard permission.
  const auto head = qs({"OS Password", "Send clipboard keystrokes"});
  // Each row changes one or a few facts against the full Linux menu. For example, version 1.1.9
  // loses just "Switch Sides", which needs 1.2.0, while an empty version loses "Refresh" as well.
  const std::vector<Row> rows = {
      {"camera view gets refresh and screenshot", {}, true, false, {}, false,
       qs({"Refresh", "Take screenshot"}), qs({"refresh", "screenshot"})},
      {"a Linux peer gets everything",
       {},
       false,
       false,
       {},
       false,
       join(join(head, linuxTail), qs({"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Switch Sides",
                                        "Refresh", "Take screenshot"})),
       qs({"send_ctrl_alt_del", "restart_remote", "insert_lock", "switch_sides", "refresh", "screenshot",
           "send_clipboard_keystrokes"})},
      {"no peer version: no refresh, no switch sides",
       {.version = ""},
       false,
       false,
       {},
       false,
       join(join(head, linuxTail),
            qs({"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Take screenshot"})),
       qs({"send_ctrl_alt_del", "restart_remote", "insert_lock", "screenshot", "send_clipboard_keystrokes"})},
      {"switch sides needs 1.2.0",
       {.version = "1.1.9"},
       false,
       false,
       {},
       false,
       join(join(head, linuxTail),
            qs({"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Refresh", "Take screenshot"})),
       qs({"send_ctrl_alt_del", "restart_remote", "insert_lock", "refresh", "screenshot", "send_clipboard_keystrokes"})},
      {"switch sides at exactly 1.2.0", {.version = "1.2.0"}, false, false, {}, false,
       join(join(head, linuxTail), qs({"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock",
                                        "Switch Sides", "Refresh", "Take screenshot"})),
       qs({"send_ctrl_alt_del", "restart_remote", "insert_lock", "switch_sides", "refresh", "screenshot",
           "send_clipboard_keystrokes"})},
      {"switch sides needs the only session with the peer", {}, false, false, {}, true,
       join(join(head, linuxTail),
            qs({"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Refresh", "Take screenshot"})),
       qs({"send_ctrl_alt_del", "restart_remote", "insert_lock", "refresh", "screenshot", "send_clipboard_keystrokes"})},
      {"view-only keeps input blocking but drops Ctrl+Alt+Del and lock",
       {.platform = "Windows", .sas = true},
       false,
       true,
       {},
       false,
       join(join(head, linuxTail),
            qs({"Restart remote device", "Block user input", "Switch Sides", "Refresh", "Take screenshot"})),
       qs({"restart_remote", "toggle_block_input", "switch_sides", "refresh", "screenshot",
           "send_clipboard_keystrokes"})},
      {"Windows without SAS can ask for elevation, no Ctrl+Alt+Del",
       {.platform = "Windows"},
       false,
       false,
       {},
       false,
       join(join(join(qs({"Request Elevation"}), head), linuxTail),
            qs({"Restart remote device", "Insert Lock", "Block user input", "Switch Sides", "Refresh",
                "Take screenshot"})),
       qs({"restart_remote", "insert_lock", "toggle_block_input", "switch_sides", "refresh", "screenshot",
           "send_clipboard_keystrokes"})},
      {"Mac OS without SAS gets no Ctrl+Alt+Del",
       {.platform = "Mac OS"},
       false,
       false,
       {},
       false,
       join(join(head, linuxTail),
            qs({"Restart remote device", "Insert Lock", "Switch Sides", "Refresh", "Take screenshot"})),
       qs({"restart_remote", "insert_lock", "switch_sides", "refresh", "screenshot", "send_clipboard_keystrokes"})},
      {"without keyboard or restart permission",
       {.platform = "Windows", .sas = true},
       false,
       false,
       {{"keyboard", "false"}, {"restart", "false"}},
       false,
       join(linuxTail, qs({"Refresh", "Take screenshot"})),
       qs({"refresh", "screenshot"})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ui::SessionStartArgs args;
    args.isViewCamera = row.camera;
    // The ID is fixed here and not left to session(), because a row may need a second session with
    // the same peer.
    const QString id = QStringLiteral("scripted-ctl-%1").arg(++peers_);
    auto& ffi = session(row.peer, args, id);
    if (!row.perms.isEmpty()) permissions(ffi, row.perms);
    // Opened before the menu is built, so the builder finds two sessions with this peer. The menu
    // is still built for the first.
    if (row.secondSession) session(row.peer, {}, id);
    ffi.ffiModel().viewOnly = row.viewOnly;
    // Every owned id bound before the build, so that what is absent shows unbound after it.
    for (const auto& owned : ui::controlsActionIds()) ffi.shortcutModel().register_(owned, []() -> QCoro::Task<void> { co_return; });
    // The builder returns the items and, in the same run, binds or unbinds the shortcuts. Both
    // results are checked against the same state.
    auto items = ui::toolbarControls(page_.get(), ffi.id(), ffi);
    EXPECT_EQ(labels(items), row.items);
    EXPECT_EQ(bound(ffi, ui::controlsActionIds()), row.ids);
  }
}

// First a real screenshot runs to its end, then a pending one is simulated. While one is pending,
// the item changes its label and has no action, and the shortcut must not send a second request.
TEST_F(MenuBuilders, APendingScreenshotShowsItsLabelAndLeavesTheShortcutUnbound) {
  auto& ffi = session({});
  auto items = ui::toolbarControls(page_.get(), ffi.id(), ffi);
  ASSERT_EQ(labels(items).back(), QStringLiteral("Take screenshot"));
  items.back().onPressed();
  // The timer marks the wait for the peer. It is set during the press, which keeps a second press
  // from asking again.
  EXPECT_TRUE(ffi.ffiModel().screenshotTimer);
  EXPECT_EQ(calls_of("wire_session_take_screenshot").size(), 1u);
  // The peer's answer ends the wait.
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.ffiModel().screenshotTimer == nullptr; }));
  ui::sessionDialogs(ffi).dismissAll();

  // Another one pending: the shortcut rebuilds first and finds nothing to run.
  ffi.ffiModel().screenshotTimer = ui::uiClock(ctx()).createTimer(&ffi.ffiModel());
  ui::registerToolbarShortcuts(page_.get(), ffi.id(), ffi);
  ffi.shortcutModel().onTriggered(QStringLiteral("screenshot"));
  // Serves as a marker: both shortcuts are handled in turn, so once the refresh has reached the
  // core, the screenshot shortcut before it has been dealt with. The count of one is then final.
  ffi.shortcutModel().onTriggered(QStringLiteral("refresh"));
  ASSERT_TRUE(crv_test::run_until([] { return !calls_of("wire_session_refresh").empty(); }));
  EXPECT_EQ(calls_of("wire_session_take_screenshot").size(), 1u);
  items = ui::toolbarControls(page_.get(), ffi.id(), ffi);
  EXPECT_EQ(labels(items).back(), QStringLiteral("Taking screenshot ..."));
  // An item without an action is how a builder marks an entry that cannot be used.
  EXPECT_FALSE(items.back().onPressed);
  EXPECT_FALSE(ffi.shortcutModel().hasHandler(QStringLiteral("screenshot")));
}

// With all displays shown there is no single one to capture. The press opens a dialog instead,
// starts no timer and sends nothing.
TEST_F(MenuBuilders, AScreenshotOfAllDisplaysIsRefusedWithoutACall) {
  auto& ffi = session({.displays = session_test::kTwoDisplays, .current = "-1"});
  ASSERT_EQ(ffi.ffiModel().peerInfo().currentDisplay, -1);
  auto items = ui::toolbarControls(page_.get(), ffi.id(), ffi);
  items.back().onPressed();
  EXPECT_FALSE(ffi.ffiModel().screenshotTimer);
  EXPECT_FALSE(ui::sessionDialogs(ffi).tags().empty());
  EXPECT_TRUE(calls_of("wire_session_take_screenshot").empty());
}

// The item's text is a widget made by child(), not a fixed string, so it can change while the menu
// is open. Each press sends the option that fits the state at that moment and flips the shared
// state.
TEST_F(MenuBuilders, BlockingInputFollowsThePeersStateAndSendsTheMatchingToggle) {
  auto& ffi = session({.platform = "Windows", .sas = true});
  auto items = ui::toolbarControls(page_.get(), ffi.id(), ffi);
  // Searched by action ID, because the text of this item lies inside its widget.
  auto it = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.actionId == QStringLiteral("toggle_block_input"); });
  ASSERT_NE(it, items.end());
  // child() makes a new widget, and the test takes charge of deleting it.
  std::unique_ptr<QWidget> label(it->child());
  auto* text = qobject_cast<QLabel*>(label.get());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), QStringLiteral("Block user input"));
  it->onPressed();
  ASSERT_TRUE(crv_test::run_until([] { return !calls_of("wire_session_toggle_option").empty(); }));
  // The second argument is the option's name. The first press sends "block-input" and the next one
  // "unblock-input".
  EXPECT_EQ(calls_of("wire_session_toggle_option").back().args[1], "block-input");
  // The label follows the shared state without a rebuild; the next press unblocks.
  EXPECT_EQ(text->text(), QStringLiteral("Unblock user input"));
  it->onPressed();
  ASSERT_TRUE(crv_test::run_until([] { return calls_of("wire_session_toggle_option").size() == 2; }));
  EXPECT_EQ(calls_of("wire_session_toggle_option").back().args[1], "unblock-input");
  EXPECT_EQ(text->text(), QStringLiteral("Block user input"));
}

TEST_F(MenuBuilders, TheOsPasswordIsTypedButTheEditIconNeverTypesIt) {
  auto& ffi = session({});
  const QString key = QStringLiteral("os-password");
  const QString password = QStringLiteral("sign-in");
  // The lambda is a coroutine that reads its captures while it runs. Calling it inside the same
  // expression keeps the closure alive until run_task returns. The key and the password are named
  // variables for the same reason.
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { co_await bridge().sessionPeerOption(ffi.sessionId(), key, password); }()));
  auto items = ui::toolbarControls(page_.get(), ffi.id(), ffi);
  auto it = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.label == QStringLiteral("OS Password"); });
  ASSERT_NE(it, items.end());
  ASSERT_TRUE(it->trailingIcon);
  // A press on the icon that also reaches the item: the dialog opens, nothing is typed.
  std::unique_ptr<QWidget> icon(it->trailingIcon());
  // The icon is pressed first and the item right after it, the order in which one click would
  // reach both.
  QTest::mouseClick(icon.get(), Qt::LeftButton);
  it->onPressed();
  // Lets a wrongly queued typing call come through before its absence is checked.
  flush();
  EXPECT_TRUE(calls_of("wire_session_input_os_password").empty());
  // The dialog reads the stored password first, so it opens a moment later.
  EXPECT_TRUE(crv_test::run_until([&] { return !ui::sessionDialogs(ffi).tags().empty(); }));
  EXPECT_TRUE(calls_of("wire_session_input_os_password").empty());
  ui::sessionDialogs(ffi).dismissAll();
  // The item alone types the stored password.
  it->onPressed();
  // The item pressed without the icon still types, so the earlier press on the icon must have held
  // back one action only.
  ASSERT_TRUE(crv_test::run_until([] { return !calls_of("wire_session_input_os_password").empty(); }));
  EXPECT_EQ(calls_of("wire_session_input_os_password").back().args[1], "sign-in");
}

// ---- Display menu items --------------------------------------------------------------------------

TEST_F(MenuBuilders, CodecChoicesFollowWhatThePeerOffers) {
  // `codecs` is the peer's offer as JSON text, `preference` the choice stored for the peer, and
  // `logged` tells whether the offer could not be read and has to leave a line in the log.
  struct Row {
    const char* name;
    std::string codecs;
    const char* preference;
    const char* format;  // the quality monitor's current codec; empty: unknown
    std::vector<QString> items;
    bool logged = false;
  };
  // VP9 is taken for granted, so an offer without any other codec leaves nothing to choose and
  // gives an empty menu. One more codec, say H264, gives Auto, VP9 and H264. A missing key counts
  // as false, but a value of the wrong type makes the whole offer unreadable.
  const std::vector<Row> rows = {
      {"nothing besides VP9", R"({"vp8":false,"av1":false,"h264":false,"h265":false})", "", "", {}},
      {"missing keys count as false", R"({})", "", "", {}},
      {"only H264", R"({"h264":true})", "", "", qs({"Auto", "VP9", "H264"})},
      {"all of them", R"({"vp8":true,"av1":true,"h264":true,"h265":true})", "vp8", "AV1",
       qs({"Auto", "VP8", "VP9", "AV1", "H264", "H265"})},
      {"auto with a known codec names it", R"({"av1":true})", "auto", "AV1", qs({"Auto (AV1)", "VP9", "AV1"})},
      {"auto with an unknown codec", R"({"av1":true})", "auto", "", qs({"Auto", "VP9", "AV1"})},
      {"undecodable", R"({"av1":)", "", "", {}, true},
      {"a value of the wrong type", R"({"av1":"yes"})", "", "", {}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Set before the session is opened, so this row's session works with this offer.
    corvalis_core::test::simulated_peer_settings().alternative_codecs = row.codecs;
    auto& ffi = session({});
    const QString key = QStringLiteral("codec-preference");
    const QString value = QString::fromLatin1(row.preference);
    ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { co_await bridge().sessionPeerOption(ffi.sessionId(), key, value); }()));
    // An empty text leaves the current codec unknown, and then Auto is shown without a name in
    // brackets.
    if (*row.format) ffi.qualityMonitorModel().updateQualityStatus(nlohmann::json{{"codec_format", row.format}});
    // Made anew in each pass, so a line logged for one row cannot count for the next.
    ui_test::LogCapture log;
    auto items = await_value(ui::toolbarCodec(ffi));
    EXPECT_EQ(labels(items), row.items);
    EXPECT_EQ(log.has_line_starting(QStringLiteral("Show Codec Preference err=")), row.logged);
    // The group value is the stored preference itself, even when it is empty.
    for (const auto& item : items) EXPECT_EQ(item.groupValue, value);
  }
}

// The shortcut for a codec that is not offered is pressed first. A single call at the end shows
// that it sent nothing, while H264 went through to the peer.
TEST_F(MenuBuilders, ChoosingACodecStoresThePreferenceAndTellsThePeer) {
  corvalis_core::test::simulated_peer_settings().alternative_codecs = R"({"h264":true})";
  auto& ffi = session({});
  ui::registerToolbarShortcuts(page_.get(), ffi.id(), ffi);
  // H265 is not offered: its shortcut has nothing to run.
  ffi.shortcutModel().onTriggered(QStringLiteral("codec_h265"));
  ffi.shortcutModel().onTriggered(QStringLiteral("codec_h264"));
  // Reads the peer's own state, so the choice is known to have arrived and not just to have been
  // sent.
  ASSERT_TRUE(crv_test::run_until([&] { return corvalis_core::test::peer_state(sid(ffi))->codec == "h264"; }));
  EXPECT_EQ(calls_of("wire_session_change_prefer_codec").size(), 1u);
  auto items = await_value(ui::toolbarCodec(ffi));
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.front().groupValue, QStringLiteral("h264"));
}

// One session goes through both styles. Under "original" the item and its shortcut are missing,
// and the next build under "adaptive" brings both back, so a build also binds what an earlier one
// left out.
TEST_F(MenuBuilders, ZoomCursorIsAbsentUnderTheOriginalViewStyle) {
  auto& ffi = session({});
  for (const char* style : {"original", "adaptive"}) {
    SCOPED_TRACE(style);
    const QString value = QString::fromLatin1(style);
    ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { co_await bridge().sessionSetViewStyle(ffi.sessionId(), value); }()));
    auto items = await_value(ui::toolbarCursor(ffi.id(), ffi));
    // Compared with one, so an item listed twice would fail as well.
    const bool zoom = std::ranges::count(labels(items), QStringLiteral("Zoom cursor")) == 1;
    EXPECT_EQ(zoom, value != QLatin1String("original"));
    EXPECT_EQ(ffi.shortcutModel().hasHandler(QStringLiteral("toggle_zoom_cursor")), zoom);
  }
}

// File copy and paste is offered where this machine and the peer both have it.
TEST_F(SimulatedPeerMenus, FileCopyAndPasteIsOfferedWhenThePeerReportsIt) {
  const struct {
    const char* name;
    const char* additions;
    bool offered;
  } rows[] = {
      {"the peer has it", R"({"has_file_clipboard":true})", true},
      {"the peer does not say so", "{}", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& ffi = session({.additions = row.additions});
    const auto items = labels(await_value(ui::toolbarDisplayToggle(ffi.id(), ffi)));
    // The exact count catches a doubled item as well as a missing one.
    EXPECT_EQ(std::ranges::count(items, QStringLiteral("Enable file copy and paste")), row.offered ? 1 : 0);
  }
}

// The simulated peer's quality reports fill every figure of the quality monitor.
TEST_F(SimulatedPeerMenus, TheQualityMonitorGetsTheSimulatedPeersFigures) {
  // Opened with started() and without a scripted report, so the figures come from the simulated
  // peer itself.
  auto& ffi = started(QStringLiteral("quality-monitor-peer"));
  // A reference to the live data, so the wait below sees each new report.
  const ui::QualityMonitorData& data = ffi.qualityMonitorModel().data();
  ASSERT_TRUE(crv_test::run_until([&] { return data.codecFormat.has_value(); }, std::chrono::seconds(20)));
  // Asserted together before any of them is read, since reading an empty optional is undefined.
  ASSERT_TRUE(data.speed && data.fps && data.delay && data.targetBitrate && data.chroma);
  EXPECT_TRUE(data.speed->endsWith(QStringLiteral("B/s"))) << data.speed->toStdString();
  bool number = false;
  // The flag tells a text that is no number from a real zero, as toInt gives 0 for both.
  EXPECT_GT(data.fps->toInt(&number), 0) << data.fps->toStdString();
  EXPECT_TRUE(number);
  bool kilobits = false;
  // The number itself does not matter. The conversion must succeed, which it would not if a unit
  // were already attached.
  data.targetBitrate->toLongLong(&kilobits);
  EXPECT_TRUE(kilobits) << "a number of kilobits, to which the monitor adds its unit: " << data.targetBitrate->toStdString();
  EXPECT_EQ(*data.codecFormat, QStringLiteral("VP9"));
  EXPECT_EQ(*data.chroma, QStringLiteral("4:2:0"));
}

// View-only shows the clipboard as disabled, whatever the stored option. The item is ticked but
// has no action, and its shortcut stays unbound, while the quality monitor's shortcut is still
// there.
TEST_F(MenuBuilders, ViewOnlyShowsTheClipboardDisabledAndOn) {
  auto& ffi = session({});
  ffi.ffiModel().viewOnly = true;
  auto items = await_value(ui::toolbarDisplayToggle(ffi.id(), ffi));
  auto it = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.child == QStringLiteral("Disable clipboard"); });
  ASSERT_NE(it, items.end());
  EXPECT_TRUE(it->value);
  EXPECT_FALSE(it->onChanged);
  EXPECT_FALSE(ffi.shortcutModel().hasHandler(QStringLiteral("toggle_disable_clipboard")));
  EXPECT_TRUE(ffi.shortcutModel().hasHandler(QStringLiteral("toggle_quality_monitor")));
}

TEST_F(MenuBuilders, ImageQualityAndViewStyleReachTheCore) {
  auto& ffi = session({});
  auto quality = await_value(ui::toolbarImageQuality(ffi.id(), ffi));
  EXPECT_EQ(labels(quality), qs({"Good image quality", "Balanced", "Optimize reaction time", "Custom"}));
  EXPECT_EQ(quality.front().groupValue, QStringLiteral("balanced"));
  // A change without a value must be ignored. Together with the press on "best" it leaves exactly
  // one call, which is counted below.
  quality.front().onChanged(std::nullopt);
  quality.front().onChanged(QStringLiteral("best"));
  // Built again, because an item keeps the group value it was given when it was built.
  auto again = await_value(ui::toolbarImageQuality(ffi.id(), ffi));
  EXPECT_EQ(again.front().groupValue, QStringLiteral("best"));
  EXPECT_EQ(calls_of("wire_session_set_image_quality").size(), 1u);

  auto styles = await_value(ui::toolbarViewStyle(ffi));
  EXPECT_EQ(styles.front().groupValue, QStringLiteral("original"));
  // Equal lists mean that the view style builder has bound its whole set of shortcuts.
  EXPECT_EQ(bound(ffi, ui::viewStyleActionIds()), ui::viewStyleActionIds());
}

// ---- Privacy mode --------------------------------------------------------------------------------

const char* kTwoImpls =
    R"({"supported_privacy_mode_impl":[["privacy_mode_impl_mag","privacy_mode_impl_mag_tip"],)"
    R"(["privacy_mode_impl_virtual_display","privacy_mode_impl_virtual_display_tip"]]})";
// Each implementation is a pair: the key that is sent and compared, and the key of its text.
const char* kOneImpl = R"({"supported_privacy_mode_impl":[["privacy_mode_impl_mag","privacy_mode_impl_mag_tip"]]})";

// The part of a privacy item that the user can see. `enabled` is taken from whether the item has
// an action. The comparison operator lets whole menus be compared at once.
struct Item {
  QString label;
  bool value;
  bool enabled;
  friend bool operator==(const Item&, const Item&) = default;
};

// Without the permission, privacy mode can still be left but not entered. So nothing is offered
// while it is off, and while it is on just the active entry remains, which can be turned off.
TEST_F(MenuBuilders, PrivacyItemsFollowPermissionAndState) {
  struct Row {
    const char* name;
    std::string additions;
    bool permitted;
    const char* state;
    bool viewOnly;
    std::vector<Item> items;
  };
  const QString mode = QStringLiteral("Privacy mode");
  const QString overlay = QStringLiteral("Screen overlay");
  const QString virtualDisplay = QStringLiteral("Virtual display");
  // A missing list and an empty one differ: without the list there is a single toggle for the
  // session, with an empty list there is no item at all. One implementation also gives the plain
  // toggle, two are shown by name.
  const std::vector<Row> rows = {
      {"no list: the session toggle", "{}", true, "", false, {{mode, false, true}}},
      {"empty list: nothing", R"({"supported_privacy_mode_impl":[]})", true, "", false, {}},
      {"one implementation", kOneImpl, true, "", false, {{mode, false, true}}},
      {"two implementations", kTwoImpls, true, "privacy_mode_impl_virtual_display", false,
       {{overlay, false, true}, {virtualDisplay, true, true}}},
      {"no permission while off: nothing", kTwoImpls, false, "", false, {}},
      {"no permission while on: only the active one", kTwoImpls, false, "privacy_mode_impl_mag", false,
       {{overlay, true, true}}},
      {"no permission, single toggle while on", "{}", false, "privacy_mode_impl_mag", false, {{mode, true, true}}},
      {"view-only disables", kTwoImpls, true, "", true, {{overlay, false, false}, {virtualDisplay, false, false}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& ffi = session({.platform = "Windows", .additions = row.additions});
    if (!row.permitted) permissions(ffi, {{"privacy_mode", "false"}});
    ffi.ffiModel().viewOnly = row.viewOnly;
    std::vector<Item> got;
    // The active implementation is handed in as an argument, so the rows need not switch anything
    // on in the session.
    for (const auto& item : ui::toolbarPrivacyMode(QString::fromLatin1(row.state), ffi)) {
      got.push_back({item.child, item.value, static_cast<bool>(item.onChanged)});
      // None of these items may carry an action ID, which is what ties an item to a shortcut.
      EXPECT_FALSE(item.actionId);
    }
    EXPECT_EQ(got, row.items);
  }
}

// Turning privacy mode on is refused on the second display, except on Mac OS and on Windows from
// 1.4.8. A refusal opens a dialog and sends nothing.
TEST_F(MenuBuilders, TurningPrivacyOnAwayFromTheFirstDisplayIsRefusedExceptWhereThePeerAllowsIt) {
  struct Row {
    const char* name;
    Peer peer;
    bool sent;
  };
  const std::string two = session_test::kTwoDisplays;
  // The index counts from zero, so "display 2" in a name goes with current = "1". The two Windows
  // rows lie on both sides of the version limit.
  const std::vector<Row> rows = {
      {"Linux on display 2", {.platform = "Linux", .additions = kOneImpl, .displays = two, .current = "1"}, false},
      {"Linux on display 1", {.platform = "Linux", .additions = kOneImpl, .displays = two, .current = "0"}, true},
      {"Mac OS on display 2", {.platform = "Mac OS", .additions = kOneImpl, .displays = two, .current = "1"}, true},
      {"Windows 1.4.8, mode 1", {.platform = "Windows", .version = "1.4.8", .additions = kOneImpl, .displays = two,
                                 .current = "1"}, true},
      {"Windows 1.4.7, mode 1", {.platform = "Windows", .version = "1.4.7", .additions = kOneImpl, .displays = two,
                                 .current = "1"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Calls are recorded for the whole process. Cleared here, the counts below belong to this row.
    corvalis_core::test::clear_recorded_calls();
    auto& ffi = session(row.peer);
    auto items = ui::toolbarPrivacyMode(QString(), ffi);
    ASSERT_EQ(items.size(), 1u);
    // Emptied before the press, so a time found afterwards was set by this press.
    ctx().state<ui::TogglePrivacyModeTime>().time.reset();
    items.front().onChanged(true);
    // A refused row makes no call that could be waited for, so the queue is run through instead.
    flush();
    EXPECT_EQ(calls_of("wire_session_toggle_privacy_mode").size(), row.sent ? 1u : 0u);
    // An open dialog and a sent call exclude each other: the dialog list is empty exactly when the
    // toggle was sent.
    EXPECT_EQ(ui::sessionDialogs(ffi).tags().empty(), row.sent);
    EXPECT_EQ(ctx().state<ui::TogglePrivacyModeTime>().time.has_value(), row.sent);
  }
  // Turning off is never refused.
  auto& ffi = session(rows.front().peer);
  ui::toolbarPrivacyMode(QStringLiteral("privacy_mode_impl_mag"), ffi).front().onChanged(false);
  ASSERT_TRUE(crv_test::run_until([] { return !calls_of("wire_session_toggle_privacy_mode").empty(); }));
  EXPECT_EQ(calls_of("wire_session_toggle_privacy_mode").back().args[2], false);
}

// ---- Keyboard toggles ----------------------------------------------------------------------------

TEST_F(MenuBuilders, KeyboardTogglesFollowPlatformAndViewOnly) {
  // `enabled` lists the items that have an action. It can be shorter than `items`, as view-only
  // keeps most toggles visible but makes them unusable.
  struct Row {
    const char* name;
    Peer peer;
    bool viewOnly;
    std::vector<QString> items;
    std::vector<QString> enabled;
    std::vector<QString> ids;
  };
  // "Reverse mouse wheel" and "Relative mouse mode" show in the menu without a bound ID here, so
  // `ids` is shorter than `items` even where everything is enabled.
  const std::vector<Row> rows = {
      {"Linux", {}, false, qs({"Swap control-command key", "Reverse mouse wheel", "Swap left and right mouse buttons"}),
       qs({"Swap control-command key", "Reverse mouse wheel", "Swap left and right mouse buttons"}),
       qs({"toggle_swap_ctrl_cmd", "toggle_swap_left_right_mouse"})},
      {"Mac OS has no swap of control and command", {.platform = "Mac OS"}, false,
       qs({"Reverse mouse wheel", "Swap left and right mouse buttons"}), qs({"Reverse mouse wheel", "Swap left and right mouse buttons"}),
       qs({"toggle_swap_left_right_mouse"})},
      {"Windows 1.4.5 offers relative mouse mode", {.platform = "Windows", .version = "1.4.5"}, false,
       qs({"Swap control-command key", "Relative mouse mode", "Reverse mouse wheel", "Swap left and right mouse buttons"}),
       qs({"Swap control-command key", "Relative mouse mode", "Reverse mouse wheel", "Swap left and right mouse buttons"}),
       qs({"toggle_swap_ctrl_cmd", "toggle_swap_left_right_mouse"})},
      {"view-only disables and drops relative mouse mode", {.platform = "Windows", .version = "1.4.5"}, true,
       qs({"Swap control-command key", "Reverse mouse wheel", "Swap left and right mouse buttons"}), {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& ffi = session(row.peer);
    ffi.ffiModel().viewOnly = row.viewOnly;
    // Binds the whole set before the build. An ID missing afterwards was then removed by the
    // builder and was not just never set.
    for (const auto& owned : ui::keyboardTogglesActionIds())
      ffi.shortcutModel().register_(owned, []() -> QCoro::Task<void> { co_return; });
    auto items = ui::toolbarKeyboardToggles(ffi);
    EXPECT_EQ(labels(items), row.items);
    std::vector<QString> enabled;
    for (const auto& item : items) {
      if (item.onChanged) enabled.push_back(item.child);
    }
    EXPECT_EQ(enabled, row.enabled);
    EXPECT_EQ(bound(ffi, ui::keyboardTogglesActionIds()), row.ids);
  }
}

// The switch is refused because there is no view to hold the mouse. The item must go on showing
// the real state and not the one that was asked for.
TEST_F(MenuBuilders, AFailedRelativeMouseSwitchKeepsTheItemsState) {
  auto& ffi = session({.platform = "Windows", .version = "1.4.5"});
  auto items = ui::toolbarKeyboardToggles(ffi);
  auto it = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.child == QStringLiteral("Relative mouse mode"); });
  ASSERT_NE(it, items.end());
  EXPECT_FALSE(it->value);
  std::vector<bool> seen;
  const auto listener = ffi.inputModel().relativeMouseMode.listen([&](const bool& on) { seen.push_back(on); });
  // The view has no size yet, so the switch fails.
  it->onChanged(true);
  // The listener writes into a local list, so it is removed before that list goes out of scope.
  // The session lives on until the fixture is taken down.
  ffi.inputModel().relativeMouseMode.unlisten(listener);
  EXPECT_FALSE(ffi.inputModel().relativeMouseMode.value());
  // Index 1 is "Relative mouse mode", which comes right after the swap of control and command on a
  // Windows peer.
  EXPECT_TRUE(ui::toolbarKeyboardToggles(ffi)[1].value == false);
  // The value may have been left alone or switched on and back again. Both are accepted as long as
  // the last report is false.
  EXPECT_TRUE(seen.empty() || seen.back() == false);
}

// The item's value comes from the session's own choice if there is one and from the user's default
// otherwise. The steps are: nothing set gives false, default "Y" gives true, and the session's own
// "off" gives false again.
TEST_F(MenuBuilders, ReverseWheelFallsBackToTheUserDefault) {
  auto& ffi = session({});
  // Builds the menu anew at each call, because an item shows the state at the time it was built.
  auto value = [&] {
    for (const auto& item : ui::toolbarKeyboardToggles(ffi)) {
      if (item.child == QStringLiteral("Reverse mouse wheel")) return item.value;
    }
    ADD_FAILURE() << "no reverse wheel item";
    return false;
  };
  EXPECT_FALSE(value());
  const QString key = QStringLiteral("reverse_mouse_wheel");
  const QString yes = QStringLiteral("Y");
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { co_await bridge().mainSetUserDefaultOption(key, yes); }()));
  EXPECT_TRUE(value());
  for (const auto& item : ui::toolbarKeyboardToggles(ffi)) {
    if (item.child == QStringLiteral("Reverse mouse wheel")) item.onChanged(false);
  }
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_set_reverse_mouse_wheel").empty(); }));
  // The default is still "Y" here, so false proves that the session's choice wins.
  EXPECT_FALSE(value());
  const QString empty;
  // The default belongs to the user and not to this peer, so it is emptied again for the cases
  // that follow.
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { co_await bridge().mainSetUserDefaultOption(key, empty); }()));
}

// ---- Virtual displays ----------------------------------------------------------------------------

struct Entries {
  std::vector<std::unique_ptr<ui::PopupMenuEntry>> owned;
  // Takes ownership of the raw pointers that the builder returns, so the entries are deleted with
  // this object.
  explicit Entries(std::vector<ui::PopupMenuEntry*> list) {
    for (auto* e : list) owned.emplace_back(e);
  }
  // Looks at an entry itself before its children, because findChild searches only below the object
  // it is called on. Gives null if no entry has the name.
  QWidget* find(const char* name) const {
    for (const auto& e : owned) {
      if (e->objectName() == QLatin1String(name)) return e.get();
      if (auto* child = e->findChild<QWidget*>(QLatin1String(name))) return child;
    }
    return nullptr;
  }
};

// Three conditions must hold together: a Windows peer, an installed one, and one of the two known
// drivers. Each failing row breaks at least one of them.
TEST_F(MenuBuilders, VirtualDisplaysNeedAnInstalledWindowsPeerWithADriver) {
  struct Row {
    const char* name;
    Peer peer;
    bool shown;
  };
  const std::vector<Row> rows = {
      {"own driver", {.platform = "Windows", .additions = R"({"idd_impl":"corvalis_idd","is_installed":true})"}, true},
      {"Amyuni driver", {.platform = "Windows", .additions = R"({"idd_impl":"amyuni_idd","is_installed":true})"}, true},
      {"not installed", {.platform = "Windows", .additions = R"({"idd_impl":"corvalis_idd","is_installed":false})"},
       false},
      {"another driver", {.platform = "Windows", .additions = R"({"idd_impl":"other_idd","is_installed":true})"}, false},
      {"no driver", {.platform = "Windows", .additions = R"({"is_installed":true})"}, false},
      {"not Windows", {.platform = "Linux", .additions = R"({"idd_impl":"corvalis_idd"})"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& ffi = session(row.peer);
    // The question whether to show the menu and the list of its entries come from two functions,
    // which must agree for every row.
    EXPECT_EQ(ui::showVirtualDisplayMenu(ffi), row.shown);
    Entries entries(ui::getVirtualDisplayMenuChildren(ffi, ffi.id()));
    EXPECT_EQ(entries.owned.empty(), !row.shown);
  }
}

// The peer reports display 2 as plugged in, so just the second row is ticked. A press on row 1
// asks to plug it in, and "plug out all" is sent as index -1 with false. The callback runs once
// for each press.
TEST_F(MenuBuilders, OwnDriverRowsTickThePluggedDisplaysAndSendTheirIndex) {
  auto& ffi = session({.platform = "Windows", .additions = R"({"idd_impl":"corvalis_idd","corvalis_virtual_displays":[2],"is_installed":true})"});
  int callbacks = 0;
  Entries entries(ui::getVirtualDisplayMenuChildren(ffi, ffi.id(), [&] { ++callbacks; }));
  ASSERT_EQ(entries.owned.size(), 6u);  // four displays, a divider, plug out all
  for (int i = 1; i <= 4; ++i) {
    // find takes a plain character pointer. The temporary byte array behind it lives until the end
    // of this full expression, which is long enough for the search.
    auto* row = qobject_cast<ui::CkbMenuButton*>(entries.find(QStringLiteral("virtualDisplay%1").arg(i).toLatin1().constData()));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value(), std::optional<bool>(i == 2));
  }
  QTest::mouseClick(entries.find("virtualDisplay1"), Qt::LeftButton);
  QTest::mouseClick(entries.find("virtualDisplayPlugOutAll"), Qt::LeftButton);
  ASSERT_TRUE(crv_test::run_until([] { return calls_of("wire_session_toggle_virtual_display").size() == 2; }));
  const auto calls = calls_of("wire_session_toggle_virtual_display");
  EXPECT_EQ(calls[0].args[1], 1);
  EXPECT_EQ(calls[0].args[2], true);
  EXPECT_EQ(calls[1].args[1], -1);
  EXPECT_EQ(calls[1].args[2], false);
  EXPECT_EQ(callbacks, 2);
}

// The count runs from 0 to 4. At 0 there is nothing to remove, so minus and "plug out all" are
// off, and at 4 plus is off. An active privacy mode disables all three at any count.
TEST_F(MenuBuilders, AmyuniButtonsStopAtTheLimitsAndEveryRowWaitsForPrivacyModeToEnd) {
  struct Row {
    int count;
    bool minus;
    bool plus;
    bool plugOut;
  };
  for (const Row& row : {Row{0, false, true, false}, Row{1, true, true, true}, Row{3, true, true, true},
                         Row{4, true, false, true}}) {
    SCOPED_TRACE(row.count);
    auto& ffi = session({.platform = "Windows",
                         .additions = "{\"idd_impl\":\"amyuni_idd\",\"is_installed\":true,\"amyuni_virtual_displays\":" +
                                      std::to_string(row.count) + "}"});
    // The privacy state is shared under the peer's ID and must exist before it can be found. It is
    // set before the entries are built, so they start out disabled.
    ui::PrivacyModeState::init(ctx(), ffi.id());
    auto privacy = ui::PrivacyModeState::find(ctx(), ffi.id());
    privacy->set(QStringLiteral("privacy_mode_impl_mag"));
    Entries entries(ui::getVirtualDisplayMenuChildren(ffi, ffi.id()));
    auto* count = qobject_cast<QLabel*>(entries.find("virtualDisplayCount"));
    ASSERT_TRUE(count);
    EXPECT_EQ(count->text(), QString::number(row.count));
    for (const char* name : {"virtualDisplayMinus", "virtualDisplayPlus", "virtualDisplayPlugOutAll"}) {
      EXPECT_FALSE(entries.find(name)->isEnabled()) << name;
    }
    // Cleared without building the entries again: the buttons have to follow the shared state by
    // themselves.
    privacy->set(QString());
    EXPECT_EQ(entries.find("virtualDisplayMinus")->isEnabled(), row.minus);
    EXPECT_EQ(entries.find("virtualDisplayPlus")->isEnabled(), row.plus);
    EXPECT_EQ(entries.find("virtualDisplayPlugOutAll")->isEnabled(), row.plugOut);
  }
}

// Here the peer is not scripted. The press goes to the simulated peer, which plugs in a display
// and reports the new count, and a menu built after that offers to remove it.
TEST_F(MenuBuilders, TheSimulatedPeerPlugsInAmyuniDisplaysAndReportsThem) {
  auto& settings = corvalis_core::test::simulated_peer_settings();
  // The peer's settings are made before the session starts, so that its first report already names
  // the platform and the driver.
  settings.platform = "Windows";
  settings.virtual_display_driver = "amyuni_idd";
  auto& ffi = started(QStringLiteral("menu-amyuni-peer"));
  ASSERT_TRUE(info_received(ffi));
  ASSERT_TRUE(ui::showVirtualDisplayMenu(ffi));
  EXPECT_EQ(ffi.ffiModel().peerInfo().amyuniVirtualDisplayCount(), 0);
  {
    // These entries are dropped right after the press. The rows for the new count come from a
    // second build, after the peer has reported.
    Entries entries(ui::getVirtualDisplayMenuChildren(ffi, ffi.id()));
    qobject_cast<QPushButton*>(entries.find("virtualDisplayPlus"))->click();
  }
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.ffiModel().peerInfo().amyuniVirtualDisplayCount() == 1; }));
  Entries entries(ui::getVirtualDisplayMenuChildren(ffi, ffi.id()));
  EXPECT_TRUE(entries.find("virtualDisplayMinus")->isEnabled());
}

// ---- Toolbar shortcuts ---------------------------------------------------------------------------

TEST_F(MenuBuilders, AShortcutRebuildsThenRunsTheFreshHandler) {
  auto& ffi = session({});
  ui::registerToolbarShortcuts(page_.get(), ffi.id(), ffi);
  // Registration fills in some shortcuts only after asking the core, so the handler has to be
  // waited for.
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.shortcutModel().hasHandler(QStringLiteral("view_mode_adaptive")); }));
  ffi.shortcutModel().onTriggered(QStringLiteral("view_mode_adaptive"));
  ASSERT_TRUE(crv_test::run_until([] { return !calls_of("wire_session_set_view_style").empty(); }));
  EXPECT_EQ(calls_of("wire_session_set_view_style").back().args[1], "adaptive");
  // Keyboard taken away after the build: the refresh sees it and the swap does nothing.
  permissions(ffi, {{"keyboard", "false"}});
  ffi.shortcutModel().onTriggered(QStringLiteral("toggle_swap_ctrl_cmd"));
  // Sent after the swap as a marker. Once its style call has arrived, the swap shortcut has been
  // handled too, and the missing toggle call is final.
  ffi.shortcutModel().onTriggered(QStringLiteral("view_mode_custom"));
  ASSERT_TRUE(crv_test::run_until([] { return calls_of("wire_session_set_view_style").size() == 2; }));
  EXPECT_TRUE(calls_of("wire_session_toggle_option").empty());
  EXPECT_FALSE(ffi.shortcutModel().hasHandler(QStringLiteral("toggle_swap_ctrl_cmd")));
}

TEST_F(MenuBuilders, AShortcutAfterThePageWentClearsTheRegistrations) {
  auto& ffi = session({});
  // A page of its own, so it can be deleted in the middle of the test while the fixture's page
  // stays.
  auto page = std::make_unique<QWidget>();
  ui::registerToolbarShortcuts(page.get(), ffi.id(), ffi);
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.shortcutModel().hasHandler(QStringLiteral("view_mode_custom")); }));
  page.reset();
  ffi.shortcutModel().onTriggered(QStringLiteral("view_mode_custom"));
  // The shortcut notices that its page is gone and removes the registrations instead of running
  // the action. This takes a turn of the event loop, hence the wait.
  ASSERT_TRUE(crv_test::run_until([&] { return !ffi.shortcutModel().hasHandler(QStringLiteral("view_mode_custom")); }));
  // A later event: the refresh of the next shortcut has nothing left to run either.
  ffi.shortcutModel().onTriggered(QStringLiteral("refresh"));
  flush();
  EXPECT_TRUE(calls_of("wire_session_set_view_style").empty());
  // Covers four groups of shortcuts, so the one that was pressed is not the only one to be
  // cleared.
  for (const auto& ids : {ui::controlsActionIds(), ui::viewStyleActionIds(), ui::codecActionIds(), ui::cursorActionIds()}) {
    EXPECT_TRUE(bound(ffi, ids).empty());
  }
}

// ---- Wayland typing consent ----------------------------------------------------------------------

TEST_F(MenuBuilders, WaylandTypingIsAskedOncePerSessionUnlessRemembered) {
  // The count of typed texts tells the story: 1 after OK, 2 when the same session types again,
  // still 2 after Cancel in the second session, 3 after the remembered OK, 4 in the third session,
  // and still 4 once the reset makes it ask again.
  const Peer wayland{.platform = "Linux", .additions = R"({"is_wayland":true})"};
  // One fixed ID for the three sessions. The remembered choice is stored for the peer, so with new
  // IDs it could not carry over.
  const QString peer = QStringLiteral("scripted-wayland");
  QGuiApplication::clipboard()->setText(QStringLiteral("hello"));
  // Counts the calls of all sessions in this test together, not those of one session.
  auto typed = [] { return calls_of("wire_session_input_string").size(); };
  // A control of the session's newest dialog.
  auto button = [&](ui::FFI& ffi, const char* name) -> QAbstractButton* {
    const auto tags = ui::sessionDialogs(ffi).tags();
    auto* barrier = tags.empty() ? nullptr : ui::sessionDialogs(ffi).entry(tags.back());
    return barrier ? barrier->findChild<QAbstractButton*>(QLatin1String(name)) : nullptr;
  };
  // Builds the menu anew and presses the item by its action ID, so each send works with the
  // session's present state.
  auto send = [&](ui::FFI& ffi) {
    for (auto& item : ui::toolbarControls(page_.get(), ffi.id(), ffi)) {
      if (item.actionId == QStringLiteral("send_clipboard_keystrokes")) item.onPressed();
    }
  };

  auto& first = session(wayland, {}, peer);
  ui::registerToolbarShortcuts(page_.get(), first.id(), first);
  // The first request comes through the shortcut and the later ones through the menu item. Both
  // must ask for consent.
  first.shortcutModel().onTriggered(QStringLiteral("send_clipboard_keystrokes"));
  ASSERT_TRUE(crv_test::run_until([&] { return button(first, "waylandOk") != nullptr; }));
  // Ordinary key input is held back as well while the question is open. It is allowed again once
  // the dialog has closed.
  EXPECT_FALSE(first.inputModel().keyboardInputAllowed);
  EXPECT_EQ(typed(), 0u);
  button(first, "waylandOk")->click();
  ASSERT_TRUE(crv_test::run_until([&] { return typed() == 1; }));
  EXPECT_EQ(calls_of("wire_session_input_string").back().args[1], "hello");
  // Checks the text that arrived at the peer and not just the call to the core.
  EXPECT_EQ(corvalis_core::test::peer_state(sid(first))->typed, "hello");
  ASSERT_TRUE(crv_test::run_until([&] { return ui::sessionDialogs(first).tags().empty(); }));
  EXPECT_TRUE(first.inputModel().keyboardInputAllowed);
  // The same session types at once, and offers the reset.
  send(first);
  ASSERT_TRUE(crv_test::run_until([&] { return typed() == 2; }));
  EXPECT_TRUE(ui::sessionDialogs(first).tags().empty());
  EXPECT_EQ(std::ranges::count(labels(ui::toolbarControls(page_.get(), first.id(), first)),
                               QStringLiteral("Ask again before typing on this Wayland device")),
            1);

  // A new session asks again; Cancel types nothing.
  auto& second = session(wayland, {}, peer);
  // Consent without the remember box holds for the first session alone, so the same peer is asked
  // about again here.
  send(second);
  ASSERT_TRUE(crv_test::run_until([&] { return !ui::sessionDialogs(second).tags().empty(); }));
  button(second, "waylandCancel")->click();
  ASSERT_TRUE(crv_test::run_until([&] { return ui::sessionDialogs(second).tags().empty(); }));
  EXPECT_EQ(typed(), 2u);
  // Remembered: stored for the peer, so a third session types at once.
  send(second);
  ASSERT_TRUE(crv_test::run_until([&] { return button(second, "waylandRememberChoice") != nullptr; }));
  // The box has to be ticked before OK, because OK ends the dialog and takes over the choice.
  button(second, "waylandRememberChoice")->click();
  button(second, "waylandOk")->click();
  ASSERT_TRUE(crv_test::run_until([&] { return typed() == 3; }));
  // Stored once the core has answered, which may come after the text was typed.
  EXPECT_TRUE(crv_test::run_until(
      [&] { return ui::mainGetPeerBoolOptionSync(ctx(), peer, QStringLiteral("allow-wayland-keyboard")); }));
  auto& third = session(wayland, {}, peer);
  send(third);
  ASSERT_TRUE(crv_test::run_until([&] { return typed() == 4; }));
  EXPECT_TRUE(ui::sessionDialogs(third).tags().empty());

  // The reset clears the stored choice and the session's.
  for (auto& item : ui::toolbarControls(page_.get(), third.id(), third)) {
    if (item.label == QStringLiteral("Ask again before typing on this Wayland device")) item.onPressed();
  }
  ASSERT_TRUE(crv_test::run_until(
      [&] { return !ui::mainGetPeerBoolOptionSync(ctx(), peer, QStringLiteral("allow-wayland-keyboard")); }));
  // The same session had typed without asking a moment ago. That it asks now shows that the reset
  // covers the running session and not only the stored choice.
  send(third);
  ASSERT_TRUE(crv_test::run_until([&] { return !ui::sessionDialogs(third).tags().empty(); }));
  EXPECT_EQ(typed(), 4u);
  ui::sessionDialogs(third).dismissAll();
}

// The Note item is still in the menu without an account, but a press leads to the login first.
// Nobody logs in here, so no dialog may appear among the session's dialogs.
TEST_F(MenuBuilders, ANoteWithoutAnAccountNeedsALoginFirst) {
  auto& ffi = session({});
  const QString key = QStringLiteral("access_token");
  const QString empty;
  // Empties the token so the session counts as signed out, whatever an earlier case has left
  // behind.
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { co_await bridge().mainSetLocalOption(key, empty); }()));
  for (auto& item : ui::toolbarControls(page_.get(), ffi.id(), ffi)) {
    if (item.label == QStringLiteral("Note")) item.onPressed();
  }
  // No login here: the note's dialog never opens in the session.
  flush();
  EXPECT_TRUE(ui::sessionDialogs(ffi).tags().empty());
}

#ifdef SCREENS_DIR
using MenuBuilderScreens = MenuBuilders;

// Takes a picture of the consent dialog over the test page. It is built only where SCREENS_DIR is
// defined.
TEST_F(MenuBuilderScreens, WaylandTypingConsent) {
  const Peer wayland{.platform = "Linux", .additions = R"({"is_wayland":true})"};
  auto& ffi = session(wayland);
  page_->show();
  QGuiApplication::clipboard()->setText(QStringLiteral("hello"));
  for (auto& item : ui::toolbarControls(page_.get(), ffi.id(), ffi)) {
    if (item.actionId == QStringLiteral("send_clipboard_keystrokes")) item.onPressed();
  }
  // Looked up below the page itself, because the picture is taken of the page and the dialog must
  // be part of it.
  ASSERT_TRUE(crv_test::run_until([&] { return page_->findChild<QAbstractButton*>(QStringLiteral("waylandOk")); }));
  // Gives pending layout and drawing work a moment, so the picture does not show a half-built
  // dialog.
  crv_test::drain_events(std::chrono::milliseconds(50));
  // Creates missing parent folders too and also succeeds if the folder is already there.
  ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
  // The path is joined from neighbouring string literals, so SCREENS_DIR must be defined as a
  // quoted string.
  const QString path = QStringLiteral(SCREENS_DIR "/menu_builders_wayland_consent.png");
  EXPECT_TRUE(page_->grab().save(path)) << path.toStdString();
  ui::sessionDialogs(ffi).dismissAll();
}
#endif

}  // namespace
