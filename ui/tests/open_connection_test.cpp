// Opening sessions for a peer from the main window and from session windows,
// and the requests a session window sends the main window.
#include <QJsonDocument>
#include <QJsonObject>

#include "app_shell.h"
#include "app_test_support.h"
#include "models/state_model.h"
#include "shell/multi_window_manager.h"
#include "shell/open_connection.h"
#include "window_support.h"

using app_test::AppFixture;
using nlohmann::json;

namespace {

// Exercises ui::connect and ui::openMonitorInNewTabOrWindow through a hosted app, and the wording
// of ui::getConnectionText. The engine whose context is passed decides the route: from the main
// window, connect creates a session window, whose start argument is then read back as JSON; from a
// session window, the request travels as a method call, which the fixture records on the main
// window's messenger. Each test waits for the engine to have started before it acts, and waits
// again for the window or message to appear.
APP_TEST_TEMP_HOME();

using app_test::multi_window;
using app_test::started;

// Reads back the JSON text a session window was started with. Malformed text throws and so fails
// the test.
json window_arguments(engine::Engine& sub) { return json::parse(app_test::window_argument(sub)); }

using app_test::await;

// ---- from the main window ---------------------------------------------------------------------

struct ConnectCase {
  // Also used as the test name's suffix, so it must be unique among the rows and made of letters,
  // digits and underscores.
  const char* label;
  // The ID as a user might type it, before blanks and the relay mark are removed.
  const char* id;
  ui::ConnectOptions options;
  // Fields the new session window's argument map must hold.
  json expected;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.label; }


// Joins the app fixture with a row parameter, so each row runs as its own test with a freshly set
// up fixture.
class ConnectFromMain : public AppFixture, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectFromMain, OpensTheKindForTheCleanedId) {
  const auto& c = GetParam();
  auto& main_window = start_hosted({});
  ASSERT_TRUE(crv_test::run_until([&] { return started(main_window); }));
  auto& mw = multi_window(main_window);

  await(ui::connect(ctx(main_window), QString::fromUtf8(c.id), c.options));
  ASSERT_TRUE(crv_test::run_until([&] { return !mw.sub_window_ids().empty(); })) << c.label;
  const json argument = window_arguments(*mw.engine_for(mw.sub_window_ids().front()));
  // Compares just the keys the row lists; other fields in the argument are ignored. A missing key
  // reads as null, which differs from the expected values and so fails.
  for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(argument.value(key, json()), value) << c.label << " " << key;
  EXPECT_FALSE(argument.contains("connToken")) << "main-window callers carry no token";
}

// Removing blanks alone doesn't force the relay, while removing "/r" does. When file transfer and
// terminal are both asked for, file transfer wins and gives type 2. RDP and plain tunnelling share
// type 4 and are told apart by isRDP. The token row passes a token so that the test's check for
// its absence has something to catch.
INSTANTIATE_TEST_SUITE_P(
    Requests, ConnectFromMain,
    ::testing::Values(
        ConnectCase{"blanks_removed", "123 456 789", {}, {{"type", 1}, {"id", "123456789"}, {"forceRelay", false}}},
        // The core strips the relay mark: the ID changed, so the relay is forced.
        ConnectCase{"relay_mark", "123456789/r", {}, {{"type", 1}, {"id", "123456789"}, {"forceRelay", true}}},
        ConnectCase{"file_transfer_before_terminal",
                    "42",
                    {.isFileTransfer = true, .isTerminal = true},
                    {{"type", 2}, {"id", "42"}}},
        ConnectCase{"rdp_alone", "42", {.isRDP = true}, {{"type", 4}, {"isRDP", true}}},
        ConnectCase{"tcp_tunnel", "42", {.isTcpTunneling = true}, {{"type", 4}, {"isRDP", false}}},
        ConnectCase{"camera_with_password",
                    "42",
                    {.isViewCamera = true, .password = QStringLiteral("pw"), .loginMethod = QStringLiteral("request-approval")},
                    {{"type", 3}, {"password", "pw"}, {"loginMethod", "request-approval"}}},
        ConnectCase{"token_dropped", "42", {.connToken = QStringLiteral("tok")}, {{"type", 1}, {"id", "42"}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AppFixture, AnEmptyIdOpensNothing) {
  auto& main_window = start_hosted({});
  ASSERT_TRUE(crv_test::run_until([&] { return started(main_window); }));
  // Forgets the calls made during start-up, so the count below covers just the two connects.
  corvalis_core::test::clear_recorded_calls();
  await(ui::connect(ctx(main_window), QString()));
  // A later connect shows that the empty one asked the core nothing.
  await(ui::connect(ctx(main_window), QStringLiteral("42")));
  ASSERT_TRUE(crv_test::run_until([&] { return !multi_window(main_window).sub_window_ids().empty(); }));
  // One call for two connects: it belongs to "42", so the empty ID returned before asking the
  // core.
  EXPECT_EQ(app_test::calls_of("wire_main_handle_relay_id").size(), 1u);
  EXPECT_EQ(multi_window(main_window).sub_window_ids().size(), 1u);
}

// ---- from a session window ----------------------------------------------------------------------

// A main window whose inter-window messages are recorded rather than handled.
class FromSessionWindow : public AppFixture {
 protected:
  // The base set-up comes first because start_hosted relies on the fixture it prepares. If the
  // wait fails, the fatal assertion makes gtest skip the test body.
  void SetUp() override {
    AppFixture::SetUp();
    main_ = &start_hosted({});
    ASSERT_TRUE(crv_test::run_until([&] { return started(*main_); }));
  }
  // Opens a session window with the given JSON argument, then puts the recorder in place on the
  // main window. Recording begins after the new window has started, so messages sent during its
  // start-up are not in seen_.
  engine::Engine& session_window(const char* argument) {
    auto& mw = multi_window(*main_);
    auto& sub = *mw.engine_for(mw.create_window(QString::fromUtf8(argument)));
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and can't be
    // used in a function that returns a reference.
    EXPECT_TRUE(crv_test::run_until([&] { return started(sub); }));
    main_->messenger().set_handler(engine::ChannelEnd::app, engine::MultiWindowPlugin::kChannel,
                                   [this](const engine::MethodCall& call, engine::ReplyFn reply) {
                                     seen_.push_back(call);
                                     // Answers success at once, so a sender that awaits the reply
                                     // can carry on.
                                     reply(engine::MethodReply::success());
                                   });
    return sub;
  }
  // Picks the recorded calls of one method in order of arrival. The result is a copy, so it stays
  // valid when later messages make seen_ grow.
  std::vector<engine::MethodCall> calls(const char* method) const {
    std::vector<engine::MethodCall> out;
    for (const auto& call : seen_) {
      if (call.method == QLatin1String(method)) out.push_back(call);
    }
    return out;
  }
  engine::Engine* main_ = nullptr;
  std::vector<engine::MethodCall> seen_;
};

TEST_F(FromSessionWindow, ConnectAsksTheMainWindowWithTheWholeRequest) {
  auto& sub = session_window(R"({"type": 1, "id": "7"})");
  // "42 /r" needs both clean-ups: the blank goes and the relay mark is stripped, leaving "42" with
  // the relay forced.
  await(ui::connect(ctx(sub), QStringLiteral("42 /r"), {.isTerminal = true, .connToken = QStringLiteral("tok")}));
  const auto sent = calls("connect");
  ASSERT_EQ(sent.size(), 1u);
  const QVariantMap request = sent[0].arguments.toMap();
  EXPECT_EQ(request.value("id").toString(), "42");
  EXPECT_EQ(request.value("forceRelay"), QVariant(true));
  EXPECT_EQ(request.value("isTerminal"), QVariant(true));
  // Options that are off are sent as false rather than left out: an absent key would give an
  // invalid QVariant, which is not equal to false.
  EXPECT_EQ(request.value("isFileTransfer"), QVariant(false));
  EXPECT_EQ(request.value("connToken").toString(), "tok");
  // Checked apart from the value, since a missing key would also read as an empty string below.
  EXPECT_TRUE(request.contains("loginMethod"));
  EXPECT_EQ(request.value("loginMethod").toString(), "") << "empty when none was given";
  EXPECT_TRUE(request.value("password").isNull());
  EXPECT_EQ(multi_window(*main_).sub_window_ids().size(), 1u) << "the session window opens nothing itself";
}

TEST_F(FromSessionWindow, OpenMonitorNamesTheWindowKindAndTheScreenOnlyWhenGiven) {
  auto& sub = session_window(R"({"type": 3, "id": "7"})");
  const qint64 id = sub.window_id();
  ui::openMonitorInNewTabOrWindow(ctx(sub), 1, QStringLiteral("7"), 3);
  // The second point is the bottom right corner, not a size: the rectangle runs from 800 to 1600
  // and is 800 wide.
  ui::openMonitorInNewTabOrWindow(ctx(sub), -1, QStringLiteral("7"), 3, QRectF(QPointF(800, 0), QPointF(1600, 600)));
  // The two calls above are not awaited, so the test waits until both messages have been recorded
  // before indexing them.
  ASSERT_TRUE(crv_test::run_until([&] { return calls("open_monitor_session").size() == 2; }));
  auto request = [&](std::size_t i) {
    return json::parse(calls("open_monitor_session")[i].arguments.toString().toStdString());
  };
  // Compares the whole object, which also proves that no screen_rect key is sent when no rectangle
  // was given.
  EXPECT_EQ(request(0), json({{"window_id", id}, {"peer_id", "7"}, {"display", 1}, {"display_count", 3},
                              {"window_type", 3}}));
  EXPECT_EQ(request(1)["display"], -1);
  // JSON equality treats 800 and 800.0 as the same number, so this checks values alone; the text
  // comparison below settles how they are written.
  EXPECT_EQ(request(1)["screen_rect"], json({{"l", 800.0}, {"t", 0.0}, {"r", 1600.0}, {"b", 600.0}}));
  // The text as the main window and older builds read it: keys in order, whole numbers without a fraction.
  EXPECT_EQ(calls("open_monitor_session")[1].arguments.toString().toStdString(),
            R"({"display":-1,"display_count":3,"peer_id":"7","screen_rect":{"b":600,"l":800,"r":1600,"t":0},"window_id":)" +
                std::to_string(id) + R"(,"window_type":3})");
}

// ---- connection description ------------------------------------------------------------------------

TEST_F(AppFixture, TheConnectionTextNamesRouteEncryptionAndStream) {
  auto& e = start_hosted({});
  ASSERT_TRUE(crv_test::run_until([&] { return started(e); }));
  struct Case {
    bool secure, direct;
    const char* stream;
    const char* text;
  };
  // The rows cover all four pairs of secure and direct. An empty stream type leaves out the
  // brackets, and the type "Relay" is shown as TCP.
  for (const auto& c : {Case{true, false, "Relay", "Relayed and encrypted connection (TCP)"},
                        Case{false, true, "", "Direct and unencrypted connection"},
                        Case{true, true, "UDP", "Direct and encrypted connection (UDP)"},
                        Case{false, false, "", "Relayed and unencrypted connection"}}) {
    EXPECT_EQ(ui::getConnectionText(ctx(e), c.secure, c.direct, QString::fromUtf8(c.stream)), c.text);
  }
}

}  // namespace
