// The port-forward window, the install page and the update flow against the
// core library in this process, offscreen, with loopback servers: bytes go
// through a forward to a real echo server, the installer writes a real
// folder, the update downloads from a real HTTP server.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app_shell.h"
#include "app_test_support.h"
#include "base/platform_channel.h"
#include "base/ui_clock.h"
#include "desktop/pages/install_page.h"
#include "desktop/pages/port_forward_page.h"
#include "desktop/pages/port_forward_tab_page.h"
#include "desktop/session/session_window_messages.h"
#include "desktop/widgets/install_directory_confirmation.h"
#include "desktop/widgets/update_progress.h"
#include "fake_ui_clock.h"
#include "log_capture.h"
#include "models/global_ffi.h"
#include "pf_install_update_support.h"
#include "test_support/temp_dir.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/overlay_dialog.h"

using app_test::AppFixture;
using app_test::calls_of;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Checks the three desktop flows from the widget's side and the core's side at once: a test clicks
// or types, waits for the visible result, then reads the recorded core calls, the disk or a socket
// to see what really happened. The fixtures share one pattern: start an engine, wait until its
// page exists, act, and tear down. The core runs in this process and keeps its simulated machine,
// update settings and sessions between tests, so fixtures reset them around each test. Answers
// arrive asynchronously, so a check that something did not happen needs a later event that proves
// the answer has already come. Update tests also replace the window's clock and move it by hand.
APP_TEST_TEMP_HOME();

// Generous: a loaded machine under the sanitizers.
constexpr auto kWait = std::chrono::seconds(30);

// Takes the first visible button whose text contains the given text, so hidden buttons are passed
// over. Null means that no button matched. Pass the dialog as root, not the window, when both have
// a button of that name.
QPushButton* buttonLabelled(QWidget* root, const QString& text) {
  for (auto* button : root->findChildren<QPushButton*>()) {
    if (button->isVisible() && button->text().contains(text)) return button;
  }
  return nullptr;
}

// ---- port inputs -------------------------------------------------------------------------------

struct PortTyping {
  const char* name;
  // Typed one key at a time, so a row tests the states in between as well as the last one.
  const char* typed;
  const char* left;
};

// A key that makes the text something other than a whole port empties the field, and typing goes
// on from there. With "65536" the field holds 6553 until the last 6 would make it exceed 65535, so
// nothing is left. With "080" the 8 turns 0 into the invalid 08 and empties the field, and the
// last 0 then stands alone.
TEST(PortInput, KeepsOnlyWholePortsAsTheyAreTyped) {
  const PortTyping rows[] = {
      {"lowest", "0", "0"},
      {"highest", "65535", "65535"},
      {"one past the highest", "65536", ""},
      {"the 6 after 6553 empties", "65536", ""},
      {"leading zero: the 8 after 0 empties", "08", ""},
      {"a zero typed after the emptied field stays", "080", "0"},
      {"letters", "8a", ""},
      {"just below the edge", "6553", "6553"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new cell for each row, since leftover text would change what the next keys mean.
    ui::TunnelInputCell cell(true, QString());
    QTest::keyClicks(&cell, QString::fromLatin1(row.typed));
    EXPECT_EQ(cell.text().toStdString(), row.left);
  }
  // With false as its first argument the cell applies no port rule, so even the surrounding spaces
  // stay. Trimming happens later, when the rule is added.
  ui::TunnelInputCell host(false, QStringLiteral("localhost"));
  QTest::keyClicks(&host, QStringLiteral(" 080 "));
  EXPECT_EQ(host.text(), QStringLiteral(" 080 ")) << "the host input takes any text";
}

TEST(PortInput, ReadsTheStoredRulesAndKeepsNoneFromATextWithoutAList) {
  // The third rule has a text where the local port should be a number. It is dropped alone, and
  // the two before it keep their order.
  const auto rules = ui::parsePortForwards(
      QStringLiteral(R"({"id":"1","port_forwards":[[8080,"db.lan",5432],[9000,"localhost",80],["x",1,2]]})"));
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 2u) << "a malformed rule is skipped";
  EXPECT_EQ((*rules)[0], (ui::PortForwardRule{8080, QStringLiteral("db.lan"), 5432}));
  EXPECT_EQ((*rules)[1], (ui::PortForwardRule{9000, QStringLiteral("localhost"), 80}));
  // A missing list and unreadable text both give no value, which a caller can tell apart from a
  // list with no rules.
  EXPECT_FALSE(ui::parsePortForwards(QStringLiteral(R"({"id":"1"})")));
  EXPECT_FALSE(ui::parsePortForwards(QStringLiteral("not json")));
}

// ---- the port-forward window --------------------------------------------------------------------

// A loopback echo server on the Qt loop of the test.
class EchoServer : public QTcpServer {
 public:
  EchoServer() {
    // One signal may stand for several waiting connections, so the loop takes them until none is
    // left. The inner connection uses the socket as its context and ends with it. Echoing needs
    // the test's event loop to run, so a test must wait with run_until and not block.
    connect(this, &QTcpServer::newConnection, this, [this] {
      while (auto* socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->write(socket->readAll()); });
      }
    });
    // Port 0 lets the system choose, and the test reads the choice from serverPort().
    listen(QHostAddress::LocalHost, 0);
  }
};

// A loopback port nobody listens on now.
quint16 freePort() {
  QTcpServer probe;
  // The probe binds a port of the system's choosing and closes again, so that the core can bind
  // the same number for its rule.
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

class PortForwardFixture : public AppFixture {
 protected:
  // Sessions belong to the core and not to the window, so they are closed separately once the base
  // fixture is down.
  void TearDown() override {
    AppFixture::TearDown();
    corvalis_core::test::close_all_sessions();
  }

  // Starts the engine as a separate window would be started, with the peer in the JSON argument.
  // The id goes in as text and as a number, which must match. It waits for a visible window and a
  // built page, because the inputs and buttons are used right after this returns. A timeout is
  // recorded as a failure, but the function still returns the engine.
  engine::Engine& open_window(const QString& peer, bool rdp, qint64 window_id = 7) {
    const QJsonObject args{{"type", 4}, {"id", peer}, {"isRDP", rdp}};
    auto& e = start({QStringLiteral("multi_window"), QString::number(window_id),
                     QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact))},
                    window_id);
    EXPECT_TRUE(crv_test::run_until(
        [&] { return e.window()->isVisible() && page(e, peer) && page(e, peer)->built(); }, kWait));
    return e;
  }
  // Null until the tab state and the peer's tab exist, which lets open_window poll it from the
  // start.
  ui::PortForwardPage* page(engine::Engine& e, const QString& peer) {
    auto tabs = ui::portForwardTabsState(ctx(e));
    return tabs ? tabs->page(peer) : nullptr;
  }
  int tab_count(engine::Engine& e) { return ui::portForwardTabsState(ctx(e))->controller()->length(); }

  // Types the three inputs and presses "Add".
  void add(ui::PortForwardPage& p, const QString& local, const QString& host, const QString& remote) {
    // Key clicks add to the text already there. After an add that was refused the inputs keep
    // their text, so a test must clear them before the next call.
    QTest::keyClicks(p.localPortInput(), local);
    QTest::keyClicks(p.remoteHostInput(), host);
    QTest::keyClicks(p.remotePortInput(), remote);
    QTest::mouseClick(p.addButton(), Qt::LeftButton);
  }
  // Waits for exactly n rules, so it serves for adding and for removing, where n is 0.
  bool wait_rules(ui::PortForwardPage& p, std::size_t n) {
    return crv_test::run_until([&] { return p.rules().size() == n; }, kWait);
  }
};

// Of the five adds here, two are refused, one for a host of spaces and one for an empty local
// port. Three calls reach the core.
TEST_F(PortForwardFixture, AddsRulesWithTheirHostTrimmedOrLocalhostAndClearsTheInputs) {
  auto& e = open_window(QStringLiteral("pf-add-1"), false);
  auto& p = *page(e, QStringLiteral("pf-add-1"));
  EXPECT_FALSE(p.banner()->isVisibleTo(&p)) << "no rule, no banner";

  // A host of only spaces adds nothing; the next, good rule shows that nothing came before it.
  add(p, QStringLiteral("41001"), QStringLiteral("   "), QStringLiteral("22"));
  EXPECT_EQ(p.localPortInput()->text(), QStringLiteral("41001")) << "the inputs stay for the user to fix";
  p.localPortInput()->clear();
  p.remoteHostInput()->clear();
  p.remotePortInput()->clear();
  add(p, QStringLiteral("41002"), QString(), QStringLiteral("8080"));
  ASSERT_TRUE(wait_rules(p, 1));
  // An empty host becomes localhost, while the host of three spaces above was refused. The two
  // cases are different on purpose in this check.
  EXPECT_EQ(p.rules()[0], (ui::PortForwardRule{41002, QStringLiteral("localhost"), 8080}));
  EXPECT_TRUE(p.localPortInput()->text().isEmpty());
  EXPECT_TRUE(p.remoteHostInput()->text().isEmpty());
  EXPECT_TRUE(p.remotePortInput()->text().isEmpty());
  EXPECT_TRUE(p.banner()->isVisibleTo(&p));
  // Adding is asynchronous, so an early count of zero would prove nothing. Once the later rule has
  // arrived, a count of one shows that the refused add sent no call.
  ASSERT_EQ(calls_of("wire_session_add_port_forward").size(), 1u) << "the blank host was never sent";

  add(p, QStringLiteral("41003"), QStringLiteral("  db.example.test "), QStringLiteral("5432"));
  ASSERT_TRUE(wait_rules(p, 2));
  EXPECT_EQ(p.rules()[1], (ui::PortForwardRule{41003, QStringLiteral("db.example.test"), 5432}));
  EXPECT_EQ(p.removeButtons().size(), 2u) << "one row per rule";

  // An empty port adds nothing either.
  add(p, QString(), QStringLiteral("host"), QStringLiteral("80"));
  // The local port was left empty, so two inputs are enough to clear before the next add.
  p.remoteHostInput()->clear();
  p.remotePortInput()->clear();
  add(p, QStringLiteral("41004"), QStringLiteral("h"), QStringLiteral("1"));
  ASSERT_TRUE(wait_rules(p, 3));
  EXPECT_EQ(calls_of("wire_session_add_port_forward").size(), 3u);

  // The rules are the peer's: the core keeps them.
  const auto stored = ui::parsePortForwards(core().mainGetPeerSync(QStringLiteral("pf-add-1")).value_or(QString()));
  // Reads the rules back from the core's stored peer, not from the page, so a rule kept by the
  // widgets alone would fail here.
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 3u);
}

// The path is client, local port, core, echo server and back. The rule is then removed while the
// client is still connected, to see that both the open connection and the listener end.
TEST_F(PortForwardFixture, CarriesBytesToTheRemoteHostUntilTheRuleIsRemoved) {
  EchoServer echo;
  ASSERT_TRUE(echo.isListening());
  auto& e = open_window(QStringLiteral("pf-relay-1"), false);
  auto& p = *page(e, QStringLiteral("pf-relay-1"));
  const quint16 local = freePort();
  // The remote side is the echo server above, so whatever the client writes should come back
  // through the same forward.
  add(p, QString::number(local), QStringLiteral("127.0.0.1"), QString::number(echo.serverPort()));
  ASSERT_TRUE(wait_rules(p, 1));

  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, local);
  ASSERT_TRUE(crv_test::run_until([&] { return client.state() == QAbstractSocket::ConnectedState; }, kWait));
  QByteArray payload(100 * 1024, '\0');
  // The bytes run 3, 10, 17 and so on, wrapping from 255 to 6 at index 37. Neighbouring bytes
  // differ, so lost, doubled or swapped pieces show up in the comparison, which a payload of zeros
  // would hide.
  for (int i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + 3);
  client.write(payload);
  QByteArray back;
  ASSERT_TRUE(crv_test::run_until(
      [&] {
        // The answer comes in pieces and is collected over many passes. Stopping at "at least" the
        // size lets surplus bytes reach the comparison below and fail it.
        back += client.readAll();
        return back.size() >= payload.size();
      },
      kWait));
  EXPECT_EQ(back, payload) << "every byte came back in order";

  // Checked with ASSERT because the next line takes the first element.
  ASSERT_EQ(p.removeButtons().size(), 1u);
  QTest::mouseClick(p.removeButtons()[0], Qt::LeftButton);
  ASSERT_TRUE(wait_rules(p, 0));
  EXPECT_FALSE(p.banner()->isVisibleTo(&p));
  // The relayed connection ends with its rule, and the port refuses the next one.
  EXPECT_TRUE(crv_test::run_until([&] { return client.state() == QAbstractSocket::UnconnectedState; }, kWait));
  QTcpSocket late;
  late.connectToHost(QHostAddress::LocalHost, local);
  // The socket leaves the unconnected state when the attempt starts, so finding it there again
  // means the attempt is over. The error then tells a refusal from any other end.
  ASSERT_TRUE(crv_test::run_until([&] { return late.state() == QAbstractSocket::UnconnectedState; }, kWait));
  EXPECT_EQ(late.error(), QAbstractSocket::ConnectionRefusedError);
}

TEST_F(PortForwardFixture, AnRdpWindowShowsTheBannerAndOpensTheTunnel) {
  auto& e = open_window(QStringLiteral("pf-rdp-1"), true);
  auto& p = *page(e, QStringLiteral("pf-rdp-1"));
  EXPECT_TRUE(p.banner()->isVisibleTo(&p)) << "an RDP page always shows it";
  // The RDP page builds no rule inputs at all, so the pointer is null and add() cannot be used on
  // this page.
  EXPECT_EQ(p.localPortInput(), nullptr) << "no rule list";
  ASSERT_NE(p.newRdpButton(), nullptr);
  QTest::mouseClick(p.newRdpButton(), Qt::LeftButton);
  ASSERT_TRUE(wait_for_call("wire_session_new_rdp"));
  const auto added = calls_of("wire_session_add_sync");
  ASSERT_FALSE(added.empty());
  // Recorded arguments are read by position, so a change in the order of the core call's
  // parameters must be followed here.
  EXPECT_EQ(added.back().args[4], true) << "started as a port forward";
  EXPECT_EQ(added.back().args[5], true) << "of the RDP kind";
}

TEST_F(PortForwardFixture, ASecondRequestForThePeerRaisesTheWindowWithoutASecondTab) {
  // Capturing starts before the window opens, so no line of the flow is missed.
  ui_test::LogCapture log;
  auto& e = open_window(QStringLiteral("pf-twice-1"), false);
  // Calls the window's method handler directly with the message that asks for a forward, and waits
  // for the handler's task to finish. The tab count can therefore be read straight after send().
  auto send = [&](const char* peer, bool rdp) {
    const QJsonObject args{{"id", QString::fromLatin1(peer)}, {"isRDP", rdp}};
    engine::MethodCall call{QStringLiteral("new_port_forward"),
                            QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)), 0};
    crv_test::await_task(ui::sessionWindowMethodHandler(ctx(e), call), kWait);
  };
  send("pf-twice-1", false);
  EXPECT_EQ(tab_count(e), 1);
  EXPECT_TRUE(log.mentions(QStringLiteral("port forward pf-twice-1 exists")));
  EXPECT_TRUE(log.has_line_starting(QStringLiteral("[Port Forward] call new_port_forward with args ")));
  send("pf-twice-2", true);
  EXPECT_EQ(tab_count(e), 2) << "another peer gets its tab, RDP beside tunnel";
  // The first session came with the window and the second with pf-twice-2. The repeated request
  // for pf-twice-1 added none.
  EXPECT_EQ(calls_of("wire_session_add_sync").size(), 2u) << "one session per tab";
}

// ---- the install page ---------------------------------------------------------------------------

class InstallFixture : public AppFixture {
 protected:
  // The simulated machine is one object for the whole process. It is reset here and again in
  // TearDown, so neither an earlier test nor this one leaves settings behind.
  void SetUp() override {
    AppFixture::SetUp();
    corvalis_core::test::simulated_machine() = {};
    ASSERT_TRUE(dir_.isValid());
  }
  void TearDown() override {
    AppFixture::TearDown();
    corvalis_core::test::simulated_machine() = {};
  }
  // Opens the install page and waits for its body. The optional prepare step runs in the start
  // hook, which is where a test sets its clock or folder chooser before the page is used.
  engine::Engine& open_page(const std::function<void(ui::WindowContext&)>& prepare = {}) {
    // Forgotten for each new page, or a terminate from the previous row would satisfy
    // process_ends() at once.
    hostCalls_.clear();
    auto& e = start({QStringLiteral("--install")}, 0, [&](engine::Engine& w) {
      // The page's end asks the host to end the process; the test's host only counts it.
      w.messenger().set_handler(engine::ChannelEnd::host, ui::CrvPlatformChannel::kChannelName,
                                [this](const engine::MethodCall& call, engine::ReplyFn reply) {
                                  hostCalls_ << call.method;
                                  // The call is answered so that no reply stays pending, while the
                                  // test process itself goes on.
                                  reply(engine::MethodReply::success());
                                });
      if (prepare) prepare(ui::window_context(w));
    });
    EXPECT_TRUE(crv_test::run_until([&] { return body(e) != nullptr; }, kWait));
    return e;
  }
  ui::InstallPageBody* body(engine::Engine& e) { return e.window()->findChild<ui::InstallPageBody*>(); }
  ui::OverlayDialogManager& dialogs(engine::Engine& e) { return ui::sessionDialogs(*ui::globalFFI(ctx(e))); }
  // Gives the path without creating the folder, which the "missing" row relies on.
  QString folder(const char* name) { return dir_.filePath(QString::fromLatin1(name)); }
  // True once the page has asked the host to terminate, as seen by the handler set in open_page.
  bool process_ends() { return hostCalls_.contains(QStringLiteral("terminate")); }

  QTemporaryDir dir_;
  QStringList hostCalls_;
};

TEST_F(InstallFixture, OptionsMissingFromTheCoreStartWithBothShortcutsAndNoPrinter) {
  auto& e = open_page();
  auto& b = *body(e);
  EXPECT_TRUE(b.startMenuOption()->isChecked());
  EXPECT_TRUE(b.desktopIconOption()->isChecked());
  EXPECT_FALSE(b.printerOption()->isChecked());
  // Each chosen option adds its word with a space in front, so the text starts with a space and is
  // empty when no option is chosen.
  EXPECT_EQ(b.optionText(), QStringLiteral(" startmenu desktopicon"));
  EXPECT_TRUE(b.installButton()->isEnabled());
  QTest::mouseClick(b.startMenuOption(), Qt::LeftButton);
  QTest::mouseClick(b.desktopIconOption(), Qt::LeftButton);
  EXPECT_EQ(b.optionText(), QString()) << "all options off";
}

TEST_F(InstallFixture, ThePrinterOptionFollowsTheCoresAnswerWithinItsLimit) {
  {
    SCOPED_TRACE("answer false");
    // The stored options set the first state: start menu off, printer on. The core then answers
    // that no printer is installed, and that answer wins over the stored "1".
    corvalis_core::test::simulated_machine().install_options = R"({"PRINTER":"1","STARTMENUSHORTCUTS":"0"})";
    auto& e = open_page();
    auto& b = *body(e);
    EXPECT_FALSE(b.startMenuOption()->isChecked());
    // The buttons come back when the printer check has finished, so the option is read after its
    // answer and not before.
    ASSERT_TRUE(crv_test::run_until([&] { return b.btnEnabled(); }, kWait));
    EXPECT_FALSE(b.printerOption()->isChecked());
    EXPECT_FALSE(b.showProgress());
    // Ends this engine before the next block opens its own page.
    engines_.clear();
  }
  {
    SCOPED_TRACE("answer after the limit");
    ui_test::LogCapture log;
    // The stored options of the first block still apply, so the printer option starts checked. A
    // timely "true" would leave it so, and its being unchecked at the end shows that the limit
    // decided and not the answer.
    corvalis_core::test::simulated_machine().printer_installed = "true";
    // In real time, long enough that a loaded machine still moves the driven clock past the
    // limit first, and short enough that the answer has come before the fixture checks that
    // no reply is left pending.
    corvalis_core::test::simulated_machine().printer_answer_delay = 4s;
    auto clock = std::make_shared<dialogs_test::FakeUiClock>();
    auto& e = open_page([&](ui::WindowContext& c) { ui::setUiClock(c, clock); });
    auto& b = *body(e);
    EXPECT_TRUE(b.printerOption()->isChecked());
    EXPECT_FALSE(b.btnEnabled()) << "the check holds the buttons";
    // 4999 ms leaves the check waiting and one more makes 5000, so the two steps pin the limit to
    // the millisecond.
    clock->advance(4999ms);
    EXPECT_FALSE(b.btnEnabled()) << "one millisecond before the limit";
    clock->advance(1ms);
    ASSERT_TRUE(crv_test::run_until([&] { return b.btnEnabled(); }, kWait));
    EXPECT_FALSE(b.printerOption()->isChecked());
    EXPECT_TRUE(log.mentions(QStringLiteral("Failed to check printer installation status: ")));
  }
}

TEST_F(InstallFixture, AChosenFolderGetsTheApplicationNameAppended) {
  auto& e = open_page([&](ui::WindowContext& c) {
    // Replaces the folder dialog with a function that returns a fixed path, so no native dialog
    // opens and waits for a user.
    c.state<ui::InstallPageSettings>().chooseFolder = [this](ui::WindowContext&, const QString&) {
      return folder("Programs");
    };
  });
  auto& b = *body(e);
  // Kept in a variable so that the task lives to the end of the test instead of ending with this
  // statement.
  [[maybe_unused]] auto choosing = b.selectInstallPath();
  // Waits for the prefix alone, so a wrong ending fails in the comparison below with both texts
  // shown instead of running into the timeout.
  ASSERT_TRUE(crv_test::run_until([&] { return b.pathField()->text().startsWith(folder("Programs")); }, kWait));
  const QString app = core().mainGetAppNameSync().value_or(QString());
  ASSERT_FALSE(app.isEmpty());
  EXPECT_EQ(b.pathField()->text(), folder("Programs") + QLatin1Char('/') + app);
}

struct FolderCase {
  const char* name;
  enum Kind { missing, empty, filled, ownInstall } kind;
  // Whether this folder should bring up the inline warning and, on install, the dialog.
  bool warned;
};

// The inline warning and the dialog must agree for each kind of folder. A warned row goes through
// the dialog twice: Cancel must leave the core uncalled and Continue must install. The other rows
// install on the first click.
TEST_F(InstallFixture, WarnsBeforeInstallingIntoAFolderThatHoldsFiles) {
  const FolderCase rows[] = {
      {"missing", FolderCase::missing, false},
      {"empty", FolderCase::empty, false},
      {"non-empty", FolderCase::filled, true},
      {"the installed application's own folder", FolderCase::ownInstall, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared for each row, because the checks below ask for an empty list and then for its first
    // call.
    corvalis_core::test::clear_recorded_calls();
    corvalis_core::test::simulated_machine() = {};
    const QString path = folder(row.name);
    if (row.kind != FolderCase::missing) {
      ASSERT_TRUE(QDir().mkpath(path));
    }
    if (row.kind == FolderCase::filled || row.kind == FolderCase::ownInstall) {
      QFile file(path + QStringLiteral("/old.txt"));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    if (row.kind == FolderCase::ownInstall) {
      corvalis_core::test::simulated_machine().installed = true;
      // The machine reports its folder with a trailing slash while the field holds it without one.
      // The row expects them to count as the same folder, so a plain text comparison would warn
      // wrongly.
      corvalis_core::test::simulated_machine().install_path = (path + QStringLiteral("/")).toStdString();
    }
    auto& e = open_page();
    auto& b = *body(e);
    b.pathField()->setText(path);
    // The folder check runs asynchronously. Without this wait a hidden warning could just mean
    // that the check had not finished.
    ASSERT_TRUE(crv_test::run_until([&] { return b.directoryWarning()->checked(); }, kWait));
    EXPECT_EQ(b.directoryWarning()->isVisible(), row.warned) << "the inline warning";
    QTest::mouseClick(b.installButton(), Qt::LeftButton);
    if (row.warned) {
      ASSERT_TRUE(crv_test::run_until([&] { return !dialogs(e).tags().empty(); }, kWait));
      EXPECT_FALSE(b.installButton()->isEnabled());
      // Searched inside the dialog's own entry, since the install page has a Cancel button as
      // well.
      auto* cancel = buttonLabelled(dialogs(e).entry(dialogs(e).tags().back()), QStringLiteral("Cancel"));
      ASSERT_NE(cancel, nullptr);
      QTest::mouseClick(cancel, Qt::LeftButton);
      ASSERT_TRUE(crv_test::run_until([&] { return b.installButton()->isEnabled(); }, kWait));
      // The enabled button shows that the cancelled attempt is over, so an empty list now means
      // that no install was asked for.
      EXPECT_TRUE(calls_of("wire_install_install_me").empty());
      // Confirmed the second time.
      QTest::mouseClick(b.installButton(), Qt::LeftButton);
      ASSERT_TRUE(crv_test::run_until([&] { return !dialogs(e).tags().empty(); }, kWait));
      QTest::mouseClick(buttonLabelled(dialogs(e).entry(dialogs(e).tags().back()), QStringLiteral("Continue")),
                        Qt::LeftButton);
    }
    ASSERT_TRUE(wait_for_call("wire_install_install_me"));
    // The first argument carries the options text and the second the folder as it stands in the
    // field.
    const auto call = calls_of("wire_install_install_me").front();
    EXPECT_EQ(call.args[0], " startmenu desktopicon");
    EXPECT_EQ(call.args[1], path.toStdString());
    EXPECT_TRUE(b.showProgress());
    EXPECT_FALSE(b.installButton()->isEnabled()) << "installing: every button waits";
    EXPECT_FALSE(b.cancelButton()->isEnabled());
    // The marker file is what the core leaves in the folder it installed to, so this checks the
    // disk and not just the call.
    EXPECT_TRUE(crv_test::run_until([&] { return QFile::exists(path + QStringLiteral("/.installed")); }, kWait))
        << "the core installed there";
    engines_.clear();
  }
}

// Installed, the page is done: its window closes and the process ends with it, as it does when
// the user closes the window by Cancel or by the window manager.
TEST_F(InstallFixture, TheInstallationAndEveryCloseEndTheWindowAndItsProcess) {
  const struct {
    const char* name;
    std::function<void(engine::Engine&, ui::InstallPageBody&)> act;
    // Whether the action should leave an installation behind. All three rows must close the window
    // and end the process.
    bool installs;
  } rows[] = {
      {"Accept and Install",
       [](engine::Engine&, ui::InstallPageBody& b) { QTest::mouseClick(b.installButton(), Qt::LeftButton); }, true},
      {"Cancel", [](engine::Engine&, ui::InstallPageBody& b) { QTest::mouseClick(b.cancelButton(), Qt::LeftButton); },
       false},
      {"the window manager's close", [](engine::Engine& e, ui::InstallPageBody&) { e.window()->close(); }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    corvalis_core::test::simulated_machine() = {};
    // Named after the row, so a marker written by the installing row cannot be found by the rows
    // that must not install.
    const QString path = folder(row.name);
    auto& e = open_page();
    auto& b = *body(e);
    b.pathField()->setText(path);
    e.window()->show();
    // The window must really be on screen first, or finding it invisible afterwards would prove
    // nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(e.window()));
    ASSERT_TRUE(crv_test::run_until([&] { return b.directoryWarning()->checked(); }, kWait));
    row.act(e, b);
    ASSERT_TRUE(crv_test::run_until([&] { return process_ends(); }, kWait)) << "the process is asked to end";
    EXPECT_FALSE(e.window()->isVisible()) << "the window is gone";
    EXPECT_EQ(QFile::exists(path + QStringLiteral("/.installed")), row.installs);
    // The file and the machine's own state are compared with the same expectation, so an
    // installation recorded in one place but not the other fails.
    EXPECT_EQ(corvalis_core::test::simulated_machine().installed, row.installs);
    engines_.clear();
  }
}

TEST_F(InstallFixture, AFailedInstallationIsShownAndTheButtonsComeBack) {
  auto& e = open_page();
  auto& b = *body(e);
  // The core refuses a path that is not absolute, which makes the installation fail without
  // touching the disk.
  b.pathField()->setText(QStringLiteral("relative/folder"));
  QTest::mouseClick(b.installButton(), Qt::LeftButton);
  // The visible error line marks the end of the attempt. The buttons and the progress are read
  // after it.
  ASSERT_TRUE(crv_test::run_until([&] { return b.errorLine()->isVisible(); }, kWait));
  EXPECT_TRUE(b.errorLine()->text().contains(QStringLiteral("not absolute")));
  EXPECT_TRUE(b.installButton()->isEnabled());
  EXPECT_TRUE(b.cancelButton()->isEnabled());
  EXPECT_FALSE(b.showProgress());
}

// ---- the update ---------------------------------------------------------------------------------

class UpdateFixture : public AppFixture {
 protected:
  // Settings such as the stall timeout are shared by the whole process, so they are put back to
  // their defaults before and after each test.
  void SetUp() override {
    AppFixture::SetUp();
    corvalis_core::test::update_settings() = {};
    ASSERT_TRUE(temp_.isValid());
  }
  void TearDown() override {
    AppFixture::TearDown();
    corvalis_core::test::update_settings() = {};
  }
  // What the downloads left under TMPDIR: each folder with the files in it.
  QStringList left_in_temp() const {
    QStringList left;
    // Hidden entries are listed too, so a leftover with a leading dot is not overlooked. A folder
    // comes first and its files follow as folder/file, so one package gives two entries.
    for (const auto& folder : QDir(temp_.path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
      left << folder.fileName();
      for (const auto& file : QDir(folder.filePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        left << folder.fileName() + QStringLiteral("/") + file;
      }
    }
    return left;
  }
  engine::Engine& open_main() {
    // The fake clock is set in the start hook, so the timers of the update flow follow it from the
    // beginning.
    auto& e = start_hosted({}, [&](engine::Engine& w) { ui::setUiClock(ui::window_context(w), clock_); });
    // The flow and the dialogs need both objects, so no test goes on until both exist.
    EXPECT_TRUE(crv_test::run_until([&] { return ui::globalFFI(ctx(e)) && ui::appShell(ctx(e)); }, kWait));
    return e;
  }
  ui::OverlayDialogManager& dialogs(engine::Engine& e) { return ui::sessionDialogs(*ui::globalFFI(ctx(e))); }
  // For tags whose full text varies; a part such as "} Update" is enough to recognise the box.
  bool has_tag_containing(engine::Engine& e, const QString& part) {
    for (const auto& tag : dialogs(e).tags()) {
      if (tag.contains(part)) return true;
    }
    return false;
  }
  ui::UpdateProgress* progress(engine::Engine& e) { return e.window()->findChild<ui::UpdateProgress*>(); }
  // Polls on the fake clock until `done`.
  bool poll_until(const std::function<bool()>& done) {
    // Each pass moves the fake clock by 300 ms before it asks, so the number of passes decides how
    // much fake time goes by. Do not use it while a countdown is being measured, since it would
    // run the countdown down.
    return crv_test::run_until(
        [&] {
          clock_->advance(300ms);
          return done();
        },
        kWait);
  }
  std::vector<std::string> common_sets(const std::string& key) {
    std::vector<std::string> values;
    for (const auto& c : calls_of("wire_main_set_common")) {
      // Keeps the values in the order of the calls, so front() is the first one sent for that key.
      if (c.args[0] == key) values.push_back(c.args[1]);
    }
    return values;
  }

  std::shared_ptr<dialogs_test::FakeUiClock> clock_ = std::make_shared<dialogs_test::FakeUiClock>();
  // Must stay above tmpdir_: members are built in the order of their declaration, and tmpdir_
  // reads this path.
  QTemporaryDir temp_;
  // The core makes its download folders under TMPDIR: here, a folder that this fixture alone reads.
  test_support::ScopedEnv tmpdir_{"TMPDIR", temp_.path().toStdString()};
};

// Follows the whole flow: verify, download with progress, count down, install. The server's limit
// holds the download at a known size, so the progress can be read at rest.
TEST_F(UpdateFixture, VerifiesDownloadsWithProgressCountsDownAndInstalls) {
  pf_test::ReleaseServer server(64 * 1024);
  server.allow(16 * 1024);
  auto& e = open_main();
  [[maybe_unused]] auto flow = ui::handleUpdate(ctx(e), server.release_page());
  // Needs no wait, as the dialog is there as soon as the call returns.
  EXPECT_TRUE(dialogs(e).existing(QStringLiteral("verifying-update")));
  ASSERT_TRUE(crv_test::run_until([&] { return progress(e) != nullptr; }, kWait));
  ASSERT_TRUE(poll_until([&] { return progress(e)->downloadedSize() == 16 * 1024; }));
  ASSERT_EQ(progress(e)->totalSize(), std::optional<qint64>(64 * 1024));
  // 16 of 64 KiB gives 0.25, which a double holds exactly.
  EXPECT_DOUBLE_EQ(progress(e)->fraction(), 0.25);
  // The limit is a total and not an addition, so this releases the remaining 48 KiB.
  server.allow(64 * 1024);
  ASSERT_TRUE(poll_until([&] { return has_tag_containing(e, QStringLiteral("} Update")); }));
  EXPECT_EQ(dialogs(e).tags().size(), 1u) << "the update box replaced the download dialog";
  const std::string download = server.download_url(core().mainGetAppNameSync().value_or(QString()));
  EXPECT_EQ(common_sets("remove-downloader").size(), 1u);
  // From here the clock is moved by exact steps. After 5000 ms no installation has been asked for,
  // and after 1000 ms more it is.
  clock_->advance(5000ms);
  EXPECT_TRUE(common_sets("update-me").empty()) << "the countdown still runs";
  clock_->advance(1000ms);
  ASSERT_TRUE(crv_test::run_until([&] { return !common_sets("update-me").empty(); }, kWait));
  // The installation must name the same address as the download, which is also the address the
  // server expects.
  EXPECT_EQ(common_sets("update-me").front(), download);
  EXPECT_EQ(common_sets("download-new-version").front(), download);
  // The whole package stays for the installation, in its one private folder.
  const QStringList left = left_in_temp();
  // One folder and one file in it make two entries. A second folder or a stray partial file would
  // raise the count.
  ASSERT_EQ(left.size(), 2) << left.join(u' ').toStdString();
  EXPECT_TRUE(left[0].startsWith(core().mainGetAppNameSync().value_or(QString()) + QStringLiteral("-update-")));
  EXPECT_EQ(QFileInfo(QDir(temp_.path()).filePath(left[1])).size(), 64 * 1024);
}

TEST_F(UpdateFixture, AReleaseThatCannotBeVerifiedShowsTheErrorWithItsPage) {
  pf_test::ReleaseServer server(10);
  auto& e = open_main();
  // The server answers for version 1.4.0 alone, so the check of 9.9.9 finds no package. The empty
  // list below shows that no download was started after the failed check.
  [[maybe_unused]] auto flow = ui::handleUpdate(ctx(e), server.release_page("9.9.9"));
  ASSERT_TRUE(crv_test::run_until(
      [&] { return has_tag_containing(e, QStringLiteral("custom-nocancel-nook-hasclose-Error-")); }, kWait));
  EXPECT_TRUE(common_sets("download-new-version").empty());
}

TEST_F(UpdateFixture, ClosingTheVerifyingDialogEndsTheFlow) {
  pf_test::ReleaseServer server(10);
  auto& e = open_main();
  [[maybe_unused]] auto flow = ui::handleUpdate(ctx(e), server.release_page());
  ASSERT_TRUE(dialogs(e).existing(QStringLiteral("verifying-update")));
  QTest::mouseClick(buttonLabelled(dialogs(e).entry(QStringLiteral("verifying-update")), QStringLiteral("Close")),
                    Qt::LeftButton);
  // The core's answer arrives afterwards and is dropped.
  ASSERT_TRUE(wait_for_call("wire_main_get_common"));
  // The dialog is already closed, so the late answer has to be delivered before the checks.
  // Without this wait and the drained events, the test would pass even if the answer started a
  // download.
  corvalis_core::test::wait_for_replies();
  crv_test::drain_events(200ms);
  EXPECT_TRUE(dialogs(e).tags().empty());
  EXPECT_TRUE(common_sets("download-new-version").empty());
}

TEST_F(UpdateFixture, ASizeNotToldKeepsTheBarEmptyUntilTheDownloadEnds) {
  // With false the package is sent in chunks without a length, so the total size has no value.
  pf_test::ReleaseServer server(3000, false);
  server.allow(1000);
  auto& e = open_main();
  [[maybe_unused]] auto flow = ui::handleUpdate(ctx(e), server.release_page());
  ASSERT_TRUE(crv_test::run_until([&] { return progress(e) != nullptr; }, kWait));
  ASSERT_TRUE(poll_until([&] { return progress(e)->downloadedSize() >= 1000; }));
  EXPECT_FALSE(progress(e)->totalSize());
  // 1000 bytes have arrived, but without a total there is nothing to divide by and the fraction
  // stays 0.
  EXPECT_EQ(progress(e)->fraction(), 0);
  server.allow(3000);
  ASSERT_TRUE(poll_until([&] { return has_tag_containing(e, QStringLiteral("} Update")); }));
}

TEST_F(UpdateFixture, AnEmptyPackageFailsTheDownloadAndRetryVerifiesAgain) {
  // A package of no bytes passes the verification and then ends its download empty, which has to
  // count as a failure and not as a finished update.
  pf_test::ReleaseServer server(0);
  auto& e = open_main();
  [[maybe_unused]] auto flow = ui::handleUpdate(ctx(e), server.release_page());
  ASSERT_TRUE(crv_test::run_until([&] { return progress(e) != nullptr; }, kWait));
  ASSERT_TRUE(poll_until([&] { return dialogs(e).existing(QStringLiteral("custom-nocancel-nook-hasclose-Error-Error")); }));
  auto verifications = [] {
    std::size_t n = 0;
    // The comparison yields 0 or 1 and is added as such, so this counts the calls whose key starts
    // with "verified-".
    for (const auto& c : calls_of("wire_main_get_common")) n += c.args[0].get<std::string>().starts_with("verified-");
    return n;
  };
  EXPECT_EQ(verifications(), 1u);
  QTest::mouseClick(buttonLabelled(dialogs(e).entry(QStringLiteral("custom-nocancel-nook-hasclose-Error-Error")),
                                   QStringLiteral("Retry")),
                    Qt::LeftButton);
  // A second verification shows that Retry starts the flow from its beginning instead of going
  // straight back to the download.
  ASSERT_TRUE(crv_test::run_until([&] { return verifications() == 2; }, kWait));
}

TEST_F(UpdateFixture, ThreeDamagedStateAnswersAreOnlyLoggedAndAFourthFailsTheDownload) {
  // Three and four lie on the two sides of the limit: after three damaged answers the download
  // still completes, and the fourth ends it with an error.
  for (int damaged : {3, 4}) {
    SCOPED_TRACE(damaged);
    ui_test::LogCapture log;
    pf_test::ReleaseServer server(4096);
    // Holds the download at 1024 of 4096 bytes, so it cannot finish while the damaged answers are
    // being used up.
    server.allow(1024);
    auto& e = open_main();
    [[maybe_unused]] auto flow = ui::handleUpdate(ctx(e), server.release_page());
    ASSERT_TRUE(crv_test::run_until([&] { return progress(e) != nullptr; }, kWait));
    ASSERT_TRUE(poll_until([&] { return progress(e)->downloadedSize() == 1024; }));
    corvalis_core::test::update_settings().damaged_state_answers = damaged;
    // The setting reaches 0 when the last damaged answer has been given. Only then is the rest of
    // the package released.
    ASSERT_TRUE(poll_until([&] { return corvalis_core::test::update_settings().damaged_state_answers == 0; }));
    server.allow(4096);
    const QString failed = QStringLiteral("custom-nocancel-nook-hasclose-Error-Error");
    // Waits for either end, so the wrong one fails at the next check and not by running into the
    // timeout.
    ASSERT_TRUE(poll_until([&] { return dialogs(e).existing(failed) || has_tag_containing(e, QStringLiteral("} Update")); }));
    EXPECT_EQ(dialogs(e).existing(failed), damaged == 4);
    EXPECT_TRUE(log.mentions(QStringLiteral("Failed to get download data ")));
    dialogs(e).dismissAll();
    // Ends the engine before this row's server and log capture go out of scope.
    engines_.clear();
  }
}

TEST_F(UpdateFixture, CancelStopsTheDownloaderAndClosesTheDialog) {
  pf_test::ReleaseServer server(64 * 1024);
  // The server stops at 1 KiB, so the download is still under way when Cancel is pressed.
  server.allow(1024);
  auto& e = open_main();
  [[maybe_unused]] auto flow = ui::handleUpdate(ctx(e), server.release_page());
  ASSERT_TRUE(crv_test::run_until([&] { return progress(e) != nullptr; }, kWait));
  ASSERT_TRUE(poll_until([&] { return progress(e)->downloadedSize() == 1024; }));
  // Found by object name, which must stay the same in the widget for this test to work.
  auto* cancel = e.window()->findChild<QWidget*>(QStringLiteral("cancelDownload"));
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_TRUE(crv_test::run_until([&] { return !common_sets("cancel-downloader").empty(); }, kWait));
  // Closing follows some looks at the downloader that are timed by the fake clock, so the clock
  // has to be moved for the dialog to go away.
  ASSERT_TRUE(poll_until([&] { return dialogs(e).tags().empty(); }));
  // At most ten looks, 300 ms apart, for the downloader's end.
  std::size_t looks = 0;
  for (const auto& c : calls_of("wire_main_get_common")) looks += c.args[0].get<std::string>().starts_with("download-data-");
  EXPECT_GE(looks, 1u);
  EXPECT_LE(looks, 10u);
  EXPECT_TRUE(common_sets("update-me").empty());
  // The core's downloader ends with the cancel.
  const QString id = QString::fromStdString(common_sets("cancel-downloader").front());
  // The value sent with the cancel is the downloader's id. Asking for its data gives this error
  // once the downloader is gone, and the folder is read after that, since its files could still be
  // there before.
  EXPECT_TRUE(crv_test::run_until(
      [&] {
        return core().mainGetCommonSync(QStringLiteral("download-data-") + id).value_or(QString()) ==
               QStringLiteral("error:Downloader not found");
      },
      kWait));
  EXPECT_EQ(left_in_temp(), QStringList()) << "neither the part of the package nor its folder is left";
}

TEST_F(UpdateFixture, AStalledServerEndsInTheDownloadFailedDialog) {
  // Set before the flow starts, and short enough that the stall ends well within kWait.
  corvalis_core::test::update_settings().stall_timeout = 1s;
  pf_test::ReleaseServer server(64 * 1024);
  // The server sends 512 bytes and then keeps the connection open in silence, so the failure has
  // to come from the timeout and not from a closed connection.
  server.allow(512);
  auto& e = open_main();
  [[maybe_unused]] auto flow = ui::handleUpdate(ctx(e), server.release_page());
  ASSERT_TRUE(crv_test::run_until([&] { return progress(e) != nullptr; }, kWait));
  ASSERT_TRUE(poll_until([&] { return dialogs(e).existing(QStringLiteral("custom-nocancel-nook-hasclose-Error-Error")); }));
  EXPECT_EQ(left_in_temp(), QStringList()) << "neither the part of the package nor its folder is left";
}

}  // namespace
