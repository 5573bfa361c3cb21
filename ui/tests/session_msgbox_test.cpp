// Message boxes, reconnects, permissions, the audit query, print jobs and
// screenshots of a session, driven by scripted events of the core's peers,
// on a window with its shell and a clock the test moves.

#include <httplib.h>

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <thread>

#include "app_shell.h"
#include "base/shared_state.h"
#include "fake_ui_clock.h"
#include "log_capture.h"
#include "models/input_model.h"
#include "models/printer_options.h"
#include "session_test_support.h"
#include "std_dialogs_support.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/overlay_dialog.h"

namespace {

using session_test::calls_of;
using session_test::sid;

// Tests inject an event, wait for the dialog with the expected tag, then press a button or move
// the clock and read which calls reached the core. Two kinds of time run side by side: run_until
// waits in real time for what crosses from the core, while retries, guards and pauses of the
// window run on the fake clock and stand still until a test advances it. Where a box must change
// nothing, a marker box sent after it shows that it has been taken. Dialogs are found by tags that
// mostly begin with the session ID.
QJsonObject msgbox(const QString& type, const QString& title, const QString& text, const QString& hasRetry = {}) {
  return QJsonObject{{"name", "msgbox"}, {"type", type}, {"title", title},
                     {"text", text},     {"link", ""},   {"hasRetry", hasRetry}};
}

// The retry flag stays empty here, so the reconnects seen for this box come about without it.
QJsonObject offline() {
  return msgbox(QStringLiteral("error"), QStringLiteral("Connection Error"),
                QStringLiteral("Remote desktop is offline"));
}

class SessionMsgBox : public session_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // The clock is installed before the shell runs and before any session starts, so that no timer
    // of theirs begins on real time.
    clock_ = std::make_shared<dialogs_test::FakeUiClock>();
    ui::setUiClock(ctx(), clock_);
    ui::_runApp(ctx(), QStringLiteral("Session"), [] { return new QWidget; }, ui::ThemeMode::light);
    engine_->window()->resize(800, 600);
    engine_->window()->show();
  }
  void TearDown() override {
    // The simulated machine and peer settings outlive the fixture; resetting them keeps printers,
    // keyboard modes and audit servers from reaching the next test.
    corvalis_core::test::simulated_machine() = {};
    corvalis_core::test::simulated_peer_settings() = {};
    SessionFixture::TearDown();
  }

  // The recorded calls cover all sessions, so they are filtered by session ID. Each comparison
  // adds 0 or 1 to the count.
  std::size_t reconnects(const ui::FFI& ffi) {
    std::size_t n = 0;
    for (const auto& call : calls_of("wire_session_reconnect")) n += call.args[0] == sid(ffi);
    return n;
  }
  static std::vector<QString> tags(ui::FFI& ffi) { return sessionDialogs(ffi).tags(); }
  static bool shown(ui::FFI& ffi, const QString& tag) { return sessionDialogs(ffi).existing(tag); }
  // Joins session ID, type, title, text and link with hyphens. For the offline box this gives the
  // ID followed by "-error-Connection Error-Remote desktop is offline-", with a hyphen at the end
  // because the link is empty.
  static QString box_tag(const ui::FFI& ffi, const QJsonObject& box) {
    return QStringList{ffi.sessionId().toString(QUuid::WithoutBraces), box["type"].toString(), box["title"].toString(),
                       box["text"].toString(), box["link"].toString()}
        .join(QLatin1Char('-'));
  }
  // For dialogs that have a fixed name of their own after the session ID, such as "-relay-hint",
  // instead of a tag made from their texts.
  static QString prefixed(const ui::FFI& ffi, const QString& suffix) {
    return ffi.sessionId().toString(QUuid::WithoutBraces) + suffix;
  }
  // Injects `box` and waits until the dialog `tag` is up.
  void show_box(ui::FFI& ffi, const QJsonObject& box, const QString& tag) {
    inject(ffi, box);
    // A failed ASSERT leaves just this helper and the calling test runs on, so callers still check
    // a dialog pointer before using it.
    ASSERT_TRUE(crv_test::run_until([&] { return shown(ffi, tag); })) << tag.toStdString();
  }
  // A session whose peer info has been taken.
  ui::FFI& connected(const QString& peerId) {
    auto& ffi = started(peerId);
    inject(ffi, session_test::peer_info_event(session_test::kTwoDisplays));
    // ASSERT needs a function that returns nothing; this one returns the session, so a missing
    // peer info is recorded and the test continues.
    EXPECT_TRUE(info_received(ffi));
    return ffi;
  }
  // Gives null when no dialog has the tag and also when its content is of another kind.
  ui::CustomAlertDialog* alert(ui::FFI& ffi, const QString& tag) {
    auto* barrier = sessionDialogs(ffi).entry(tag);
    return barrier ? qobject_cast<ui::CustomAlertDialog*>(barrier->content()) : nullptr;
  }
  void set_local(const QString& key, const QString& value) {
    // The lambda captures nothing and takes the texts by value, so the coroutine holds its own
    // copies and does not depend on the lambda object.
    ASSERT_TRUE(session_test::run_task([](ui::CorvalisImpl& b, QString k, QString v) -> QCoro::Task<void> {
      co_await b.mainSetLocalOption(k, v);
    }(bridge(), key, value)));
  }
  void set_option(const QString& key, const QString& value) {
    ASSERT_TRUE(session_test::run_task([](ui::CorvalisImpl& b, QString k, QString v) -> QCoro::Task<void> {
      co_await b.mainSetOption(k, v);
    }(bridge(), key, value)));
  }
  // An option that was never set reads as empty, the same as one that was cleared.
  QString local(const QString& key) { return bridge().mainGetLocalOption(key).value_or(QString()); }

  std::shared_ptr<dialogs_test::FakeUiClock> clock_;
};

TEST_F(SessionMsgBox, OfflineBoxesRetryAfterOneTwoFourSecondsWithinThirtySeconds) {
  auto& ffi = connected(QStringLiteral("scripted-offline"));
  const QString tag = box_tag(ffi, offline());
  std::size_t expected = 0;
  // Each round stops 1 ms short of the delay, where no new reconnect may have happened, and then
  // takes the last millisecond. After the 1 s delay the count is 1, after the 2 s delay 2 and
  // after the 4 s delay 3.
  for (int delay : {1, 2, 4}) {
    show_box(ffi, offline(), tag);
    clock_->advance(std::chrono::milliseconds(delay * 1000 - 1));
    EXPECT_EQ(reconnects(ffi), expected) << "before " << delay << " s";
    clock_->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(reconnects(ffi), ++expected) << "at " << delay << " s";
    EXPECT_FALSE(shown(ffi, tag)) << "the loading box replaces the offline box";
  }
  // 7 s since the first box; the next box 30 s after it is not retried.
  clock_->advance(std::chrono::seconds(23));
  show_box(ffi, offline(), tag);
  clock_->advance(std::chrono::seconds(60));
  EXPECT_EQ(reconnects(ffi), expected);
  // Giving up sets the delay back to 1 s, so a later series starts from the beginning. The offline
  // box stays, as no loading box has taken its place.
  EXPECT_EQ(ffi.ffiModel().sessionState().reconnectDelaySeconds(), 1);
  EXPECT_TRUE(shown(ffi, tag));
}

TEST_F(SessionMsgBox, AnOfflineBoxBeforeAnyPeerInfoIsNotRetried) {
  // The session is started but gets no peer info, unlike one from connected(). That alone keeps
  // the same box from being retried, even after 60 s.
  auto& ffi = started(QStringLiteral("scripted-never-met"));
  show_box(ffi, offline(), box_tag(ffi, offline()));
  clock_->advance(std::chrono::seconds(60));
  EXPECT_EQ(reconnects(ffi), 0u);
}

TEST_F(SessionMsgBox, TwoRestartingBoxesGiveOneReconnect) {
  for (bool readyInTime : {true, false}) {
    SCOPED_TRACE(readyInTime ? "connection ready within 5 s" : "no connection within 5 s");
    // Each round has its own peer, so the second one begins without a guard or a reconnect left by
    // the first.
    auto& ffi = connected(readyInTime ? QStringLiteral("scripted-restart-a") : QStringLiteral("scripted-restart-b"));
    const auto restarting = msgbox(QStringLiteral("restarting"), QStringLiteral("Restarting remote device"),
                                   QStringLiteral("remote_restarting_tip"));
    inject(ffi, restarting);
    // The first box starts the guard timer. Waiting for it before the clock moves makes the 5 s
    // count from a known moment.
    ASSERT_TRUE(crv_test::run_until([&] { return ffi.ffiModel().sessionState().restartTimerHeld(); }));
    clock_->advance(std::chrono::seconds(2));
    inject(ffi, restarting);
    // A later box shows that both were taken.
    const auto marker = msgbox(QStringLiteral("info"), QStringLiteral("Marker"), QStringLiteral("after"));
    show_box(ffi, marker, box_tag(ffi, marker));
    // The first box reconnects at once; the second finds the guard held and adds nothing.
    EXPECT_EQ(reconnects(ffi), 1u);
    if (readyInTime) {
      inject(ffi, QJsonObject{{"name", "connection_ready"}, {"secure", "true"}, {"direct", "true"}, {"stream_type", ""}});
      // The new connection takes the guard down, so the 10 s that follow, twice its time, bring no
      // further reconnect.
      ASSERT_TRUE(crv_test::run_until([&] { return !ffi.ffiModel().sessionState().restartTimerHeld(); }));
      clock_->advance(std::chrono::seconds(10));
      EXPECT_EQ(reconnects(ffi), 1u);
    } else {
      // 2 s have passed since the first box, so 3 s more complete the 5 s. Had the second box
      // started the guard anew, it would not fire until 7 s.
      clock_->advance(std::chrono::seconds(3));
      EXPECT_EQ(reconnects(ffi), 2u) << "the restart guard reconnects once more after 5 s";
      // The guard fires once and does not start itself again.
      clock_->advance(std::chrono::seconds(30));
      EXPECT_EQ(reconnects(ffi), 2u);
    }
  }
}

TEST_F(SessionMsgBox, BoxesGoToTheirDialogs) {
  struct Row {
    const char* name;
    QJsonObject box;
    QString tagSuffix;  // after the session ID; empty: the message box's own tag
  };
  // The type alone does not choose the dialog's tag: the plain error keeps the tag built from its
  // texts, while the others get a fixed one.
  const std::vector<Row> rows = {
      {"plain error", msgbox("error", "Connection Error", "Connection refused"), {}},
      {"relay hint", msgbox("relay-hint", "Connection Error", "Failed to connect via rendezvous server"),
       "-relay-hint"},
      {"relay hint 2", msgbox("relay-hint2", "Connection Error", "Failed to connect: 10054"), "-relay-hint2"},
      {"waiting for image", msgbox("success", "Successful", "Connected, waiting for image..."),
       "-waiting-for-image"},
      {"wait for UAC", msgbox("wait-uac", "Prompt", "Please wait for confirmation of UAC..."), "-wait-uac"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& ffi = started(QStringLiteral("scripted-box-") + QString::fromLatin1(row.name).replace(' ', '-'));
    const QString tag = row.tagSuffix.isEmpty() ? box_tag(ffi, row.box) : prefixed(ffi, row.tagSuffix);
    show_box(ffi, row.box, tag);
    // The core takes the box down by its own tag.
    const QString own = tag.mid(ffi.sessionId().toString(QUuid::WithoutBraces).size() + 1);
    inject(ffi, QJsonObject{{"name", "cancel_msgbox"}, {"tag", own}});
    EXPECT_TRUE(crv_test::run_until([&] { return !shown(ffi, tag); }));
  }
}

TEST_F(SessionMsgBox, RelayHintsOfferRelayAndCarryTheTipUnlessTheErrorIsAReset) {
  auto& ffi = started(QStringLiteral("scripted-relay"));
  show_box(ffi, msgbox("relay-hint", "Connection Error", "Failed to connect"), prefixed(ffi, "-relay-hint"));
  auto* dialog = alert(ffi, prefixed(ffi, "-relay-hint"));
  ASSERT_TRUE(dialog);
  // The order of the buttons is part of the check: the first kind of hint has the relay before
  // "Retry", the second has it last.
  EXPECT_EQ(std_dialogs_test::action_keys(dialog),
            (std::vector<std::string>{"Close", "Connect via relay", "Retry"}));
  // Collects the text of all labels at any depth, so the check does not depend on which label
  // holds the tip.
  auto text_of = [](QWidget* w) {
    QString all;
    for (auto* label : w->findChildren<QLabel*>()) all += label->text();
    return all;
  };
  EXPECT_TRUE(text_of(dialog).contains(QStringLiteral("A direct connection may not be possible; you can try connecting through the relay server.")));
  ASSERT_TRUE(std_dialogs_test::press(dialog, QStringLiteral("Connect via relay")));
  // The count is read without waiting, so the press itself must make the call. Its second
  // argument, true, is what sets this reconnect apart as one over the relay.
  ASSERT_EQ(reconnects(ffi), 1u);
  EXPECT_EQ(calls_of("wire_session_reconnect").back().args[1], true);

  // The text names error 10054, a connection reset on Windows. The dialog then still offers the
  // relay but leaves out the tip about it.
  show_box(ffi, msgbox("relay-hint2", "Connection Error", "os error 10054"), prefixed(ffi, "-relay-hint2"));
  dialog = alert(ffi, prefixed(ffi, "-relay-hint2"));
  ASSERT_TRUE(dialog);
  EXPECT_EQ(std_dialogs_test::action_keys(dialog),
            (std::vector<std::string>{"Close", "Retry", "Connect via relay"}));
  EXPECT_FALSE(text_of(dialog).contains(QStringLiteral("A direct connection may not be possible; you can try connecting through the relay server.")));
}

TEST_F(SessionMsgBox, TheWaitingBoxSendsAnEmptyOsPasswordUnlessTheRenderModeSwitched) {
  auto os_passwords = [] { return calls_of("wire_session_input_os_password").size(); };
  auto& ffi = started(QStringLiteral("scripted-waiting"));
  show_box(ffi, msgbox("success", "Successful", "Connected, waiting for image..."), prefixed(ffi, "-waiting-for-image"));
  EXPECT_EQ(calls_of("wire_session_on_waiting_for_image_dialog_show").size(), 1u);
  // The sending is timed on the window's clock; after 1.5 s there has been exactly one.
  clock_->advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(os_passwords(), 1u);
  EXPECT_EQ(calls_of("wire_session_input_os_password").back().args[1], "");

  inject(ffi, QJsonObject{{"name", "use_texture_render"}, {"v", "Y"}});
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.ffiModel().textureRenderSwitched; }));
  EXPECT_TRUE(shown(ffi, prefixed(ffi, "-waiting-for-image")));
  // The box is still up, yet 3 s more bring no second password, because the switch of the render
  // mode has stopped the sending.
  clock_->advance(std::chrono::seconds(3));
  EXPECT_EQ(os_passwords(), 1u);

  // After the first frame the box is gone and a late waiting event shows nothing.
  frame_round_trip(ffi, 0);
  ASSERT_TRUE(crv_test::run_until([&] { return !shown(ffi, prefixed(ffi, "-waiting-for-image")); }));
  const auto marker = msgbox("info", "Marker", "after");
  // The marker is sent after this late event. Once the marker is shown, the waiting box had its
  // chance to appear and did not.
  inject(ffi, msgbox("success", "Successful", "Connected, waiting for image..."));
  show_box(ffi, marker, box_tag(ffi, marker));
  EXPECT_FALSE(shown(ffi, prefixed(ffi, "-waiting-for-image")));
}

TEST_F(SessionMsgBox, ARefusedKeyboardLeavesRelativeMouseModeOnceAndOnlyRemoteDesktopTracksIt) {
  auto& ffi = connected(QStringLiteral("scripted-perm"));
  // The shared state has to exist before the permission arrives, since the test reads it by peer
  // ID afterwards.
  ui::KeyboardEnabledState::init(ctx(), QStringLiteral("scripted-perm"));
  ffi.inputModel().setRelativeMouseMode(true);
  inject(ffi, QJsonObject{{"name", "permission"}, {"keyboard", "false"}});
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.ffiModel().permissions().contains("keyboard"); }));
  EXPECT_FALSE(ffi.ffiModel().permissions().at("keyboard"));
  // The event's name travels in the same object as the permissions and must not be stored as one
  // of them.
  EXPECT_FALSE(ffi.ffiModel().permissions().contains("name"));
  EXPECT_FALSE(ui::KeyboardEnabledState::find(ctx(), QStringLiteral("scripted-perm"))->value());
  EXPECT_FALSE(ffi.inputModel().relativeMouseMode.value());

  // A camera window stores the permission in its own model but leaves the shared keyboard state as
  // it was, which is true from the start.
  auto& camera = make_ffi();
  camera.start(QStringLiteral("scripted-perm-camera"), {.isViewCamera = true});
  ui::KeyboardEnabledState::init(ctx(), QStringLiteral("scripted-perm-camera"));
  inject(camera, QJsonObject{{"name", "permission"}, {"keyboard", "false"}});
  ASSERT_TRUE(crv_test::run_until([&] { return camera.ffiModel().permissions().contains("keyboard"); }));
  EXPECT_TRUE(ui::KeyboardEnabledState::find(ctx(), QStringLiteral("scripted-perm-camera"))->value());
}

TEST_F(SessionMsgBox, TheKeyboardModeBecomesOneThePeerSupports) {
  // The modes are set before the session starts, and "map" is not among them.
  corvalis_core::test::simulated_peer_settings().keyboard_modes = {"translate", "legacy"};
  auto& ffi = started(QStringLiteral("scripted-kbd"));
  ASSERT_TRUE(session_test::run_task(ffi.ffiModel().checkDesktopKeyboardMode()));
  QString mode;
  ASSERT_TRUE(session_test::run_task([](ui::CorvalisImpl& b, QUuid id, QString* out) -> QCoro::Task<void> {
    auto m = co_await b.sessionGetKeyboardMode(id);
    // Two layers may be empty, the answer of the call and the mode inside it. If either is, mode
    // stays empty and the comparison below fails instead of reading a missing value.
    if (m && m->has_value()) *out = **m;
  }(bridge(), ffi.sessionId(), &mode)));
  // The core captures the keys here: "map" is unsupported, "translate" comes next.
  EXPECT_EQ(mode, QStringLiteral("translate"));
}

// An audit server on loopback that answers each request with the next reply.
class AuditServer {
 public:
  explicit AuditServer(std::vector<std::pair<int, std::string>> replies) : replies_(std::move(replies)) {
    // The handler runs on the server's thread while the test reads from its own, so each access to
    // the requests takes the lock.
    server_.Get("/api/audit/conn/active", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      requests.push_back({req.params, req.get_header_value("Authorization")});
      // The request is stored first, so the first one takes reply 0. Once the replies run out the
      // last one repeats: with two replies, the fifth request gives min(5, 2) - 1 = 1. The list
      // must hold at least one reply, or the index would wrap around.
      const auto& [status, body] = replies_[std::min(requests.size(), replies_.size()) - 1];
      res.status = status;
      res.set_content(body, "application/json");
    });
    // Binding takes place before the thread starts, so url() has the real port as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~AuditServer() {
    // Stopping ends the listening call and lets the thread finish. The join is needed because
    // destroying a thread that can still be joined ends the program.
    server_.stop();
    thread_.join();
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return requests.size();
  }
  struct Seen {
    httplib::Params params;
    std::string authorization;
    std::string param(const std::string& key) const {
      auto it = params.find(key);
      return it == params.end() ? std::string() : it->second;
    }
  };
  // Returns a copy made under the lock, so the test can read it while the server goes on. An index
  // past the last request throws.
  Seen request(std::size_t i) {
    std::lock_guard lock(mutex_);
    return requests.at(i);
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> requests;
  std::vector<std::pair<int, std::string>> replies_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

class AuditQuery : public SessionMsgBox {
 protected:
  // Has to run before the session connects, because the query starts once the peer info is in. The
  // tests then find this token in the request header after "Bearer ".
  void configure(const QString& apiServer) {
    set_local(QStringLiteral("enable-ui-http-on-core"), QStringLiteral("N"));
    set_local(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y"));
    set_local(QStringLiteral("access_token"), QStringLiteral("tok-1"));
    set_option(QStringLiteral("api-server"), apiServer);
  }
  void TearDown() override {
    // The options outlast the session, so they are cleared here, while the base fixture and its
    // bridge still exist.
    set_local(QStringLiteral("enable-ui-http-on-core"), QString());
    set_local(QStringLiteral("allow-ask-for-note"), QString());
    set_local(QStringLiteral("access_token"), QString());
    set_option(QStringLiteral("api-server"), QString());
    SessionMsgBox::TearDown();
  }
};

TEST_F(AuditQuery, A404MakesOneRequestWithTheEscapedPeerIdAndTheToken) {
  AuditServer server({{404, "not found"}});
  configure(server.url());
  ui_test::LogCapture log;
  // The ID holds characters with a meaning of their own in a query string. Unescaped, "&x=1" would
  // arrive as a separate parameter x and cut the ID short.
  const QString peer = QStringLiteral("scripted&x=1 #+");
  auto& ffi = connected(peer);
  ASSERT_TRUE(crv_test::run_until([&] { return log.mentions(QStringLiteral("Failed to query audit GUID. Status: 404")); }));
  // A 404 is final: 30 s on the clock, enough for further attempts at one a second, bring neither
  // a second log line nor a second request.
  clock_->advance(std::chrono::seconds(30));
  EXPECT_FALSE(log.mentions(QStringLiteral("attempt 2/6")));
  ASSERT_EQ(server.count(), 1u);
  const auto req = server.request(0);
  EXPECT_EQ(req.param("id"), peer.toStdString());
  EXPECT_EQ(req.params.count("x"), 0u);
  // The session ID is followed by the number of the connection, 1 for the first one.
  EXPECT_EQ(req.param("session_id"), sid(ffi) + "-1");
  EXPECT_EQ(req.param("conn_type"), "0");
  EXPECT_EQ(req.authorization, "Bearer tok-1");
}

TEST_F(AuditQuery, AnEmptyAnswerIsAskedAgainAfterASecondUntilTheGuidComes) {
  // The first reply is valid JSON but an empty text, which counts as no answer yet; the second
  // holds the ID.
  AuditServer server({{200, "\"\""}, {200, "\"guid-7\""}});
  configure(server.url());
  ui_test::LogCapture log;
  auto& ffi = connected(QStringLiteral("scripted-guid"));
  ASSERT_TRUE(crv_test::run_until([&] { return server.count() == 1 && log.mentions("attempt 1/6"); }));
  // The pause is on the window's clock: wait until the reply has been read.
  ASSERT_TRUE(crv_test::run_until([&] {
    clock_->advance(std::chrono::milliseconds(100));
    return log.mentions(QStringLiteral("Successfully retrieved audit GUID"));
  }));
  // The query ends with the answer it was waiting for and sends no third request.
  EXPECT_EQ(server.count(), 2u);
  EXPECT_EQ(bridge().sessionGetAuditGuid(ffi.sessionId()).value_or(QString()), QStringLiteral("guid-7"));
}

TEST_F(AuditQuery, ANewConnectionStopsTheQueryBeforeTheNextRequest) {
  AuditServer server({{200, "null"}});
  configure(server.url());
  ui_test::LogCapture log;
  auto& ffi = connected(QStringLiteral("scripted-reconnected"));
  ASSERT_TRUE(crv_test::run_until([&] { return server.count() == 1; }));
  // Reconnects while the query pauses after its first, empty answer. When the pause ends the query
  // finds another connection number and stops, so the server has still seen just one request.
  ffi.ffiModel().reconnect(ffi.sessionId(), false);
  ASSERT_TRUE(crv_test::run_until([&] {
    clock_->advance(std::chrono::milliseconds(100));
    return log.mentions(QStringLiteral("connSessionId changed, stopping audit GUID query"));
  }));
  EXPECT_EQ(server.count(), 1u);
}

TEST_F(AuditQuery, TheTokenGoesOnlyToTheAccountServer) {
  AuditServer server({{404, ""}});
  struct Row {
    const char* name;
    QString apiServer;
    std::string auditServer;  // what the core names
  };
  // The account server and the audit server differ by host in the first row and by port in the
  // second. In the third they match, but plain http to another machine is enough to refuse the
  // token.
  const std::vector<Row> rows = {
      {"another host", server.url(), "http://127.0.0.2:1/api/audit"},
      {"another port", server.url(), "http://127.0.0.1:1/api/audit"},
      {"plain http off this machine", QStringLiteral("http://audit.example"), "http://audit.example/api/audit"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    configure(row.apiServer);
    // The core names this address when the session connects, so it has to be set first.
    corvalis_core::test::simulated_peer_settings().audit_server = row.auditServer;
    ui_test::LogCapture log;
    connected(QStringLiteral("scripted-elsewhere-") + QString::fromLatin1(row.name).replace(' ', '-'));
    ASSERT_TRUE(crv_test::run_until([&] { return log.mentions(QStringLiteral("Error in _queryAuditGuid")); }));
    // The refusal comes before the query is logged as started, so no request is made without the
    // token either.
    EXPECT_FALSE(log.mentions(QStringLiteral("Querying audit GUID")));
  }
  EXPECT_EQ(server.count(), 0u);
}

TEST_F(SessionMsgBox, ASelectedPrinterThatIsGoneIsRepairedToTheDefault) {
  corvalis_core::test::simulated_machine().printer_names = {"Office", "Lab"};
  set_local(QStringLiteral("printer-incomming-job-action"), QStringLiteral("selected"));
  // This name is not among the simulated printers, so the stored selection points at nothing.
  set_local(QStringLiteral("printer-selected-name"), QStringLiteral("Gone"));
  const auto options = ui::PrinterOptions::load(ctx());
  EXPECT_EQ(options.action, QString());
  // The repair takes the first printer of the list and gives up the "selected" action in favour of
  // an empty one.
  EXPECT_EQ(options.printerName, QStringLiteral("Office"));
  EXPECT_EQ(options.printerNames, (QStringList{"Office", "Lab"}));
  // The loaded options are right at once, but the corrected values are written back later and have
  // to be waited for.
  ASSERT_TRUE(crv_test::run_until([&] {
    return local(QStringLiteral("printer-incomming-job-action")).isEmpty() &&
           local(QStringLiteral("printer-selected-name")) == QStringLiteral("Office");
  }));

  // An existing selection and an unknown action are read, not written.
  set_local(QStringLiteral("printer-incomming-job-action"), QStringLiteral("bogus"));
  set_local(QStringLiteral("printer-selected-name"), QStringLiteral("Lab"));
  const auto kept = ui::PrinterOptions::load(ctx());
  EXPECT_EQ(kept.action, QString());
  EXPECT_EQ(kept.printerName, QStringLiteral("Lab"));
  // The unknown action is read as empty while the stored text stays as it was, so loading does not
  // overwrite a value it does not know.
  EXPECT_EQ(local(QStringLiteral("printer-incomming-job-action")), QStringLiteral("bogus"));
}

TEST_F(SessionMsgBox, APrintJobIsAnsweredAsTheUserChose) {
  corvalis_core::test::simulated_machine().printer_names = {"Office", "Lab"};
  set_local(QStringLiteral("printer-incomming-job-action"), QStringLiteral("dismiss"));
  set_local(QStringLiteral("printer-selected-name"), QStringLiteral("Lab"));
  auto& ffi = started(QStringLiteral("scripted-printer"));
  // Waits for exactly one dialog, so the one before must be closed by then. The result is null
  // when none came or its content is of another kind, and each caller checks it.
  auto job = [&](int id) {
    inject(ffi, QJsonObject{{"name", "printer_request"}, {"id", id}, {"path", "/tmp/job.pdf"}});
    EXPECT_TRUE(crv_test::run_until([&] { return tags(ffi).size() == 1; }));
    return tags(ffi).empty() ? nullptr : alert(ffi, tags(ffi).front());
  };

  // A stored "dismiss" starts on the default printer; OK with no box ticked changes no option.
  auto* dialog = job(7);
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->findChild<QRadioButton*>(QStringLiteral("printerDefault"))->isChecked());
  ASSERT_TRUE(std_dialogs_test::press(dialog, QStringLiteral("OK")));
  ASSERT_EQ(calls_of("wire_session_printer_response").size(), 1u);
  // The answer carries the session, the number of the job, its path and the printer. An empty
  // printer name means the default one.
  EXPECT_EQ(calls_of("wire_session_printer_response")[0].args,
            (nlohmann::json{sid(ffi), 7, "/tmp/job.pdf", ""}));
  EXPECT_TRUE(tags(ffi).empty());

  // The selected printer, kept for later jobs by "don't show again".
  dialog = job(8);
  ASSERT_TRUE(dialog);
  // "Lab" is already the stored name, so choosing the option for a selected printer is enough to
  // send it.
  dialog->findChild<QRadioButton*>(QStringLiteral("printerSelected"))->click();
  dialog->findChild<QCheckBox*>(QStringLiteral("printerDontShowAgain"))->click();
  ASSERT_TRUE(std_dialogs_test::press(dialog, QStringLiteral("OK")));
  EXPECT_EQ(calls_of("wire_session_printer_response").back().args, (nlohmann::json{sid(ffi), 8, "/tmp/job.pdf", "Lab"}));
  // The answer to the core is recorded at once, while the two options are stored afterwards and
  // have to be waited for.
  ASSERT_TRUE(crv_test::run_until([&] {
    return local(QStringLiteral("printer-incomming-job-action")) == QStringLiteral("selected") &&
           local(QStringLiteral("allow-printer-auto-print")) == QStringLiteral("Y");
  }));

  // Cancel with "don't show again" refuses later jobs and answers nothing.
  dialog = job(9);
  ASSERT_TRUE(dialog);
  dialog->findChild<QCheckBox*>(QStringLiteral("printerDontShowAgain"))->click();
  ASSERT_TRUE(std_dialogs_test::press(dialog, QStringLiteral("Cancel")));
  ASSERT_TRUE(crv_test::run_until(
      [&] { return local(QStringLiteral("printer-incomming-job-action")) == QStringLiteral("dismiss"); }));
  // The two answers are those of jobs 7 and 8; the cancelled job 9 added none.
  EXPECT_EQ(calls_of("wire_session_printer_response").size(), 2u);
  set_local(QStringLiteral("allow-printer-auto-print"), QString());
}

// Adds what the screenshot tests share: the tag of the choice dialog, a way to answer the file
// panel and the list of actions sent to the core. The panel answer must be armed before the button
// is pressed, as it polls for a panel that is not there yet.
class Screenshot : public SessionMsgBox {
 protected:
  // The tag of the dialog for an event with an empty message. It has no session ID in front, so it
  // is the same for each session.
  static constexpr const char* kTag = "custom-nook-nocancel-hasclose-Take screenshot-Take screenshot";
  // Answers the save panel that opens next with `path` (empty: cancels it); the folder it
  // opened in goes to `opened_in` when given.
  void answer_save_panel(const QString& path, QString* opened_in = nullptr) {
    auto* poll = new QTimer(engine_->window());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, path, opened_in] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* panel = qobject_cast<QFileDialog*>(w);
        // Other windows and hidden panels are passed over; the timer keeps polling every 10 ms
        // until a visible one turns up.
        if (!panel || !panel->isVisible()) continue;
        // The timer stops before the panel is touched, so that events handled while it closes
        // cannot answer it a second time.
        poll->stop();
        poll->deleteLater();
        if (opened_in) *opened_in = panel->directory().absolutePath();
        if (path.isEmpty()) {
          panel->reject();
        } else {
          // As a person types it: selectFile leaves the name field as it is once that has the
          // focus, which the panel may already have been given.
          auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
          if (name) {
            name->setText(path);
          } else {
            panel->selectFile(path);
          }
          // QFileDialog keeps accept() protected, so it is called by name as a slot.
          QMetaObject::invokeMethod(panel, "accept");
        }
        return;
      }
    });
    poll->start(10);
  }
  std::vector<nlohmann::json> actions() {
    // The calls are not filtered by session, so a test that runs several sessions clears the
    // recorded calls before each.
    std::vector<nlohmann::json> out;
    for (const auto& call : calls_of("wire_session_handle_screenshot")) out.push_back(call.args[1]);
    return out;
  }
};

TEST_F(Screenshot, AFailedScreenshotShowsOnlyItsMessage) {
  auto& ffi = started(QStringLiteral("scripted-shot-failed"));
  // This box is built for its tag alone and is not sent. A screenshot event with a message shows
  // an ordinary message box, so its tag starts with the session ID, unlike the choice dialog's.
  const auto box = msgbox("custom-nook-nocancel-hasclose", "Take screenshot", "No display");
  show_box(ffi, QJsonObject{{"name", "screenshot"}, {"msg", "No display"}}, box_tag(ffi, box));
  EXPECT_EQ(tags(ffi).size(), 1u);
}

// "Save as..." opens its panel in the user's pictures folder, or the home folder without one,
// never in whatever folder the process was started from.
TEST_F(Screenshot, TheSavePanelOpensInThePicturesFolderOrTheHomeFolder) {
  const QString home = QDir::homePath();
  const QString pictures = QDir(home).filePath(QStringLiteral("Pictures"));
  // Removes what an earlier run may have left, so that the first round really starts without the
  // folder.
  QDir(pictures).removeRecursively();
  for (const bool withPictures : {false, true}) {
    SCOPED_TRACE(withPictures ? "with a pictures folder" : "without one");
    if (withPictures) ASSERT_TRUE(QDir().mkpath(pictures));
    corvalis_core::test::clear_recorded_calls();
    auto& ffi = started(QStringLiteral("scripted-shot-folder-%1").arg(withPictures));
    show_box(ffi, QJsonObject{{"name", "screenshot"}, {"msg", ""}}, QString::fromLatin1(kTag));
    QString opened;
    // An empty path cancels the panel; the test is after the folder it opened in.
    answer_save_panel(QString(), &opened);
    ASSERT_TRUE(std_dialogs_test::press(alert(ffi, QString::fromLatin1(kTag)), QStringLiteral("Save as...")));
    // Cancelling the panel is reported to the core too. The folder was noted before the cancel, so
    // once an action is recorded it can be compared.
    ASSERT_TRUE(crv_test::run_until([&] { return !actions().empty(); }));
    // Both sides are resolved to their real paths, since a home folder reached through a link
    // could otherwise be spelled in two ways.
    EXPECT_EQ(QDir(opened).canonicalPath().toStdString(), QDir(withPictures ? pictures : home).canonicalPath().toStdString());
  }
  QDir(pictures).removeRecursively();
}

TEST_F(Screenshot, EachChoiceReachesTheCore) {
  // A folder of its own: a picture left by an earlier run at the same path
  // would have the panel ask whether to replace it.
  const QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString saved = folder.filePath(QStringLiteral("shot.png"));
  struct Row {
    const char* name;
    QString button;
    // No value means that the choice opens no panel, an empty text means that the panel is
    // cancelled, and other text is the file to save to.
    std::optional<QString> panelAnswer;
    std::string action;
    // The core's reason the window shows in a box of its own, if any: the box here is put up
    // by the test, so the core holds no screenshot to save.
    const char* coreReason;
  };
  // Copying sends "1" and cancelling "2". Saving sends "0:" followed by the path, and a cancelled
  // save panel ends as "2", just like the Cancel button.
  const std::vector<Row> rows = {
      {"copy", QStringLiteral("Copy to clipboard"), std::nullopt, "1", nullptr},
      {"cancel", QStringLiteral("Cancel"), std::nullopt, "2", nullptr},
      {"save cancelled", QStringLiteral("Save as..."), QString(), "2", nullptr},
      {"save", QStringLiteral("Save as..."), saved, "0:" + saved.toStdString(), "No screenshot is waiting"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    corvalis_core::test::clear_recorded_calls();
    auto& ffi = started(QStringLiteral("scripted-shot-") + QString::fromLatin1(row.name).replace(' ', '-'));
    show_box(ffi, QJsonObject{{"name", "screenshot"}, {"msg", ""}}, QString::fromLatin1(kTag));
    if (row.panelAnswer) answer_save_panel(*row.panelAnswer);
    ASSERT_TRUE(std_dialogs_test::press(alert(ffi, QString::fromLatin1(kTag)), row.button));
    ASSERT_TRUE(crv_test::run_until([&] { return !actions().empty(); }));
    // Comparing the whole list also catches a choice that would reach the core twice.
    EXPECT_EQ(actions(), (std::vector<nlohmann::json>{row.action}));
    std::vector<QString> left;
    // The failed save brings one box whose type ends in "-error". The other choices must leave no
    // box, so the expected list stays empty for them.
    if (row.coreReason) {
      left.push_back(box_tag(ffi, QJsonObject{{"type", "custom-nook-nocancel-hasclose-error"},
                                              {"title", "Take screenshot"},
                                              {"text", row.coreReason},
                                              {"link", ""}}));
    }
    // The choice dialog closes and the core's reason appears a little later, so the comparison is
    // repeated until both have happened.
    EXPECT_TRUE(crv_test::run_until([&] { return tags(ffi) == left; })) << tags(ffi).size() << " boxes";
  }
}

}  // namespace
