// Sessions opened from launch arguments and links, and the messages that
// reach every window: each test runs real windows against the core library.
#include <QPointer>

#include <mutex>

#include "app_shell.h"
#include "app_test_support.h"
#include "bridge/platform_ffi.h"
#include "shell/multi_window_manager.h"
#include "shell/uni_links.h"
#include "window_support.h"

using app_test::AppFixture;
using app_test::calls_of;
using nlohmann::json;

namespace {

using app_test::multi_window;
using app_test::started;
using app_test::window_argument;

// Every log line of the test, to check that no secret reaches one.
class LogCapture {
 public:
  // Qt takes a plain function as message handler, so the lambda cannot capture `this` and finds
  // the object through instance(). The pointer is set before the handler is installed because a
  // message may arrive from another thread at once.
  LogCapture() {
    instance() = this;
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
      // Qt calls the handler on whichever thread logs, so the list is guarded here and in lines().
      std::lock_guard lock(instance()->mutex_);
      instance()->lines_ << text;
    });
  }
  // The old handler goes back first and the pointer is cleared after it; the other way round, a
  // message logged in between would be written through a null pointer.
  ~LogCapture() {
    qInstallMessageHandler(previous_);
    instance() = nullptr;
  }
  // Gives a copy taken under the lock, so a test can loop over it while messages still come in.
  QStringList lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Holds one capture at a time. Captures must not nest: the inner one's destructor would clear
  // the pointer while the outer one's handler is installed again.
  static LogCapture*& instance() {
    static LogCapture* current = nullptr;
    return current;
  }
  // The handler to put back at the end. Messages are not passed on to it during the capture, so
  // they do not show in the usual output.
  QtMessageHandler previous_ = nullptr;
  std::mutex mutex_;
  QStringList lines_;
};

// ---- the link grammar -----------------------------------------------------------------------

struct LinkCase {
  const char* label;
  const char* link;
  std::optional<QStringList> args;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }


class LinkToArguments : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkToArguments, TranslatesTheLink) {
  const auto& c = GetParam();
  // Parsing has to succeed even for the rows that expect nullopt; it is the translation that turns
  // those links down. ASSERT stops the test before an empty optional is dereferenced.
  const auto link = ui::UriLink::parse(QString::fromUtf8(c.link));
  ASSERT_TRUE(link) << c.link;
  EXPECT_EQ(ui::urlLinkToCmdArgs(*link), c.args) << c.link;
}

// The rows fix the order of the switches as well as their values. "relay" and "relay=" both become
// a bare "--relay", a "key" parameter is joined to the id ("42?key=abc"), and a bare authority
// counts as an id from three characters on: "abc" connects, "ab" does not. The labels become test
// names, so they must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Links, LinkToArguments,
    ::testing::Values(
        LinkCase{"password_and_relay", "amberlyn://connect/123456789?password=pw&relay=",
                 QStringList{"--connect", "123456789", "--password", "pw", "--relay"}},
        LinkCase{"approval_drops_password", "amberlyn://connect/123456789?password=pw&request-approval=true&relay",
                 QStringList{"--connect", "123456789", "--request-approval", "--relay"}},
        LinkCase{"upper_case_key", "amberlyn://file-transfer/42?Password=a%20b",
                 QStringList{"--file-transfer", "42", "--password", "a b"}},
        LinkCase{"key_joins_id", "amberlyn://connect/42?key=abc&switch_uuid=u1",
                 QStringList{"--connect", "42?key=abc", "--switch_uuid", "u1"}},
        LinkCase{"bare_id_relay_mark", "amberlyn://123456789/r", QStringList{"--connect", "123456789/r"}},
        LinkCase{"bare_id_relay_server", "amberlyn://123456789/r@relay.example",
                 QStringList{"--connect", "123456789/r@relay.example"}},
        LinkCase{"bare_id_other_path", "amberlyn://123456789/x1", std::nullopt},
        LinkCase{"short_authority", "amberlyn://ab", std::nullopt},
        LinkCase{"kind_without_id", "amberlyn://terminal/", std::nullopt},
        LinkCase{"new_connection", "amberlyn://connection/new/42", QStringList{"--connect", "42"}},
        LinkCase{"config", "amberlyn://config/abc", std::nullopt},
        LinkCase{"scheme_only", "amberlyn://", QStringList{}},
        LinkCase{"scheme_and_slashes", "amberlyn:///", QStringList{}},
        LinkCase{"plus_is_a_blank", "amberlyn://connect/42?password=a+b", QStringList{"--connect", "42", "--password", "a b"}},
        LinkCase{"fragment_dropped", "amberlyn://connect/42?password=pw#x=1", QStringList{"--connect", "42", "--password", "pw"}},
        LinkCase{"fragment_after_id", "amberlyn://connect/42#frag", QStringList{"--connect", "42"}},
        LinkCase{"authority_case", "amberlyn://Port-Forward/42", QStringList{"--port-forward", "42"}},
        LinkCase{"password_authority", "amberlyn://password", std::nullopt},
        LinkCase{"config_authority", "amberlyn://config", std::nullopt},
        LinkCase{"three_character_id", "amberlyn://abc", QStringList{"--connect", "abc"}},
        LinkCase{"play", "amberlyn://play/42", QStringList{"--play", "42"}},
        LinkCase{"terminal_admin", "amberlyn://terminal-admin/42", QStringList{"--terminal-admin", "42"}},
        LinkCase{"rdp", "amberlyn://rdp/42", QStringList{"--rdp", "42"}}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- launch arguments and links open sessions ----------------------------------------------

struct OpenCase {
  const char* label;
  ui::UriLinkRequest request;
  bool handled;
  // The argument map of the session window it opens; none when none opens.
  std::optional<std::string> window;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.label; }


// Fills in the argument list alone; link() below fills in the text alone. Each row thus exercises
// one way into handleUriLink.
ui::UriLinkRequest args(QStringList list) { return {.cmdArgs = std::move(list), .uri = {}, .uriString = {}}; }

// AppFixture is already a gtest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second ::testing::Test base.
class HandleUriLink : public AppFixture, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(HandleUriLink, OpensTheSessionTheArgumentsName) {
  const auto& c = GetParam();
  auto& main_window = start_hosted({});
  // Start-up is finished before the request is sent, so a window that appears afterwards comes
  // from the request and not from the launch.
  ASSERT_TRUE(crv_test::run_until([&] { return started(main_window); }));
  auto& mw = multi_window(main_window);

  EXPECT_EQ(ui::handleUriLink(ctx(main_window), c.request), c.handled) << c.label;
  if (!c.window) {
    // Nothing opened is seen behind a later request: the window that request
    // opens must be the only one.
    ASSERT_TRUE(ui::handleUriLink(ctx(main_window), args({"--connect", "7"})));
    ASSERT_TRUE(crv_test::run_until([&] { return !mw.sub_window_ids().empty(); }));
    ASSERT_EQ(mw.sub_window_ids().size(), 1u);
    // No row that expects no window names the id "7", so this id shows that the window belongs to
    // the second request and not to a late effect of the first.
    EXPECT_EQ(json::parse(window_argument(*mw.engine_for(mw.sub_window_ids().front())))["id"], "7");
    return;
  }
  ASSERT_TRUE(crv_test::run_until([&] { return !mw.sub_window_ids().empty(); }));
  const qint64 id = mw.sub_window_ids().front();
  auto& sub = *mw.engine_for(id);
  // Parsed objects compare without regard to key order, so a failure here means wrong content.
  // When just the text comparison below fails, the order or the spacing of the keys has changed.
  EXPECT_EQ(json::parse(window_argument(sub)), json::parse(*c.window));
  EXPECT_EQ(window_argument(sub), *c.window) << "keys in the order the window reads them";
  // Id 0 is the main window: a request that reaches it while it runs leaves it active beside the
  // new session window, unlike a launch for a session, where it is hidden.
  EXPECT_EQ(ui::corvalisWinManager(ctx(main_window)).activeIds(), (std::vector<qint64>{0, id}));
  // The window runs its own start-up and shows itself.
  EXPECT_TRUE(crv_test::run_until([&] { return started(sub); }));
}

ui::UriLinkRequest link(const char* text) { return {.cmdArgs = {}, .uri = {}, .uriString = QString::fromUtf8(text)}; }

// The expected maps are compared as text, so their spacing and key order matter. A switch that was
// not given shows as null, not as false or a missing key: without "--relay", "forceRelay" is null.
// RDP and port forwarding share type 4 and differ in "isRDP". One switch without its value, as in
// "password_without_value", fails the whole request.
INSTANTIATE_TEST_SUITE_P(
    Requests, HandleUriLink,
    ::testing::Values(
        OpenCase{"one_argument", args({"--connect"}), false, std::nullopt},
        OpenCase{"no_arguments", args({}), false, std::nullopt},
        OpenCase{"password", args({"--connect", "123456789", "--password", "x"}), true,
                 R"({"type":1,"id":"123456789","password":"x","forceRelay":null})"},
        OpenCase{"later_switch_wins", args({"--file-transfer", "111", "--connect", "222"}), true,
                 R"({"type":1,"id":"222","password":null,"forceRelay":null})"},
        OpenCase{"password_without_value", args({"--connect", "123", "--password"}), false, std::nullopt},
        OpenCase{"approval_drops_password", args({"--connect", "123", "--password", "x", "--request-approval"}), true,
                 R"({"type":1,"id":"123","password":null,"forceRelay":null,"loginMethod":"request-approval"})"},
        OpenCase{"rdp_relay", args({"--rdp", "9", "--relay"}), true,
                 R"({"type":4,"id":"9","password":null,"forceRelay":true,"isRDP":true})"},
        OpenCase{"terminal", args({"--terminal", "5", "--switch_uuid", "u"}), true,
                 R"({"type":5,"id":"5","password":null,"forceRelay":null,"isSharedPassword":null,"connToken":null})"},
        OpenCase{"switch_uuid", args({"--connect", "5", "--switch_uuid", "u"}), true,
                 R"({"type":1,"id":"5","password":null,"forceRelay":null,"switch_uuid":"u"})"},
        OpenCase{"no_kind", args({"--password", "x", "--relay"}), false, std::nullopt},
        OpenCase{"play", args({"--play", "42"}), true, R"({"type":1,"id":"42","password":null,"forceRelay":null})"},
        OpenCase{"port_forward", args({"--port-forward", "9"}), true,
                 R"({"type":4,"id":"9","password":null,"forceRelay":null,"isRDP":false})"},
        OpenCase{"terminal_admin", args({"--terminal-admin", "5"}), true,
                 R"({"type":5,"id":"5","password":null,"forceRelay":null,"isSharedPassword":null,"connToken":null})"},
        // A launch link among further arguments is read as a link, and alone.
        OpenCase{"launch_link", args({"amberlyn://connect/42?password=x", "--relay"}), true,
                 R"({"type":1,"id":"42","password":"x","forceRelay":null})"},
        OpenCase{"link_of_another_scheme", args({"other://connect/42", "--connect", "7"}), true,
                 R"({"type":1,"id":"7","password":null,"forceRelay":null})"},
        OpenCase{"link", link("amberlyn://view-camera/42?password=x&relay="), true,
                 R"({"type":3,"id":"42","password":"x","forceRelay":true})"},
        OpenCase{"link_for_the_main_window", link("amberlyn://"), true, std::nullopt},
        OpenCase{"config_link", link("amberlyn://config/abc"), false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AppFixture, TerminalAdminSetsTheCoreEnvironmentEvenWhenTheArgumentsFail) {
  auto& main_window = start_hosted({});
  ASSERT_TRUE(crv_test::run_until([&] { return started(main_window); }));
  // Alone, the switch is not read at all: only the next request below sets it.
  EXPECT_FALSE(ui::handleUriLink(ctx(main_window), args({"--terminal-admin"})));
  // "--password" has no value here, so the request fails, yet the environment was set while the
  // arguments before it were read.
  EXPECT_FALSE(ui::handleUriLink(ctx(main_window), args({"--terminal-admin", "5", "--password"})));
  // The count covers both requests: none from the first, one from the second. It would be two if
  // the lone switch were read as well.
  EXPECT_EQ(calls_of("wire_main_set_env").size(), 1u);
}

// ---- the main window at start -----------------------------------------------------------------

TEST_F(AppFixture, AMainWindowStartedForASessionStaysHiddenYetIsReady) {
  const QString secret = "s3cret-pw";
  // Created before the windows start, so that their start-up messages are caught too.
  LogCapture log;
  // The window is given the opposite of what is checked later, opacity 0 and a fixed size, so
  // those checks pass only if the start-up has changed both.
  auto& e = start_hosted({"--connect", "123456789", "--password", secret}, [](engine::Engine& w) {
    w.window()->setWindowOpacity(0);
    w.window()->setFixedSize(400, 300);
  });
  auto& mw = multi_window(e);
  ASSERT_TRUE(crv_test::run_until([&] { return !mw.sub_window_ids().empty(); }));
  auto& sub = *mw.engine_for(mw.sub_window_ids().front());
  EXPECT_EQ(window_argument(sub), R"({"type":1,"id":"123456789","password":"s3cret-pw","forceRelay":null})");
  // The window stays hidden, so its visibility cannot tell when start-up is over; the opacity
  // going from 0 to 1 can. The hidden state is checked after this wait, since before it the window
  // might simply not have been shown yet.
  ASSERT_TRUE(crv_test::run_until([&] { return e.window()->windowOpacity() == 1.0; }));
  ASSERT_TRUE(crv_test::run_until([&] { return started(sub); }));

  EXPECT_FALSE(e.window()->isVisible());
  EXPECT_EQ(e.window()->windowTitle(), (*ui::bind(ctx(e)))->mainGetAppNameSync().value());
  // setFixedSize made both limits 400 by 300; they differ again once the window can be resized.
  EXPECT_NE(e.window()->minimumSize(), e.window()->maximumSize()) << "resizable";
  // The hidden main window is not active; the session window is.
  EXPECT_EQ(ui::corvalisWinManager(ctx(e)).activeIds(), (std::vector<qint64>{1}));
  const auto streams = calls_of("wire_start_global_event_stream");
  ASSERT_EQ(streams.size(), 2u);
  // The second stream is the session window's: the number in "remote,1" is the window id that
  // activeIds() gives above.
  EXPECT_EQ(streams[1].args, json::array({"remote,1"}));
  // Read last, when both windows have started, so that what either logged on the way is included.
  // The password does reach the window's argument, as checked above, but must not show in a log
  // line.
  for (const auto& line : log.lines()) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

TEST_F(AppFixture, TheLaunchLinkOpensItsSessionAndIsLoggedWithoutItsPassword) {
  LogCapture log;
  auto& e = start_hosted({"amberlyn://connect/42?password=s3cret-pw&relay="}, [](engine::Engine& w) {
    // The same link arrives twice, as launch argument and as the plugin's initial link, yet must
    // open a single session window.
    w.plugin<engine::DeepLinksPlugin>()->set_initial_link("amberlyn://connect/42?password=s3cret-pw&relay=");
  });
  auto& mw = multi_window(e);
  ASSERT_TRUE(crv_test::run_until([&] { return !mw.sub_window_ids().empty(); }));
  auto& sub = *mw.engine_for(mw.sub_window_ids().front());
  EXPECT_EQ(window_argument(sub), R"({"type":1,"id":"42","password":"s3cret-pw","forceRelay":true})");
  ASSERT_TRUE(crv_test::run_until([&] { return started(sub); }));
  EXPECT_FALSE(e.window()->isVisible());
  EXPECT_EQ(mw.sub_window_ids().size(), 1u) << "the argument itself is not dispatched again";
  bool logged = false;
  for (const auto& line : log.lines()) {
    EXPECT_FALSE(line.contains("s3cret-pw")) << line.toStdString();
    // Without this flag the password check would also pass on an empty log. The prefix ends at
    // "?", which leaves open how the parameters are written.
    logged = logged || line.startsWith("initialLink: amberlyn://connect/42?");
  }
  EXPECT_TRUE(logged);
}

TEST_F(AppFixture, ALaunchLinkThatNamesNoSessionBringsTheMainWindowUp) {
  auto& e = start_hosted({"amberlyn://"}, [](engine::Engine& w) {
    w.plugin<engine::DeepLinksPlugin>()->set_initial_link("amberlyn://");
  });
  ASSERT_TRUE(crv_test::run_until([&] { return e.window()->isVisible(); }));
  // The wait above ends the moment the window shows. Running the loop a little longer gives a late
  // hide or a late session window time to happen before the checks.
  crv_test::drain_events(std::chrono::milliseconds(20));
  EXPECT_TRUE(e.window()->isVisible()) << "not hidden again by the start-up";
  EXPECT_TRUE(multi_window(e).sub_window_ids().empty());
  EXPECT_EQ(ui::corvalisWinManager(ctx(e)).activeIds(), (std::vector<qint64>{0}));
}

TEST_F(AppFixture, AMainWindowWithoutSessionArgumentsShowsItselfAndBecomesActive) {
  // Neither switch names a session, so the launch must end with the main window shown and no
  // session window.
  auto& e = start_hosted({"--verbose", "--cm"});
  ASSERT_TRUE(crv_test::run_until([&] { return e.window()->isVisible(); }));
  crv_test::drain_events(std::chrono::milliseconds(20));
  EXPECT_TRUE(multi_window(e).sub_window_ids().empty());
  EXPECT_EQ(ui::corvalisWinManager(ctx(e)).activeIds(), (std::vector<qint64>{0}));
}

// ---- the connection manager forwards links to the core ------------------------------------------

TEST_F(AppFixture, TheConnectionManagerForwardsLinksToTheCore) {
  // This test registers the links plugin itself, because it needs the plugin's object below to
  // deliver a link by hand.
  auto& e = start({"--cm"}, 0, [](engine::Engine& w) {
    w.registrar_for("DeepLinksPlugin").add_plugin(std::make_unique<engine::DeepLinksPlugin>());
  });
  auto* links = e.plugin<engine::DeepLinksPlugin>();
  // Listening starts last, once the window is no longer resizable.
  ASSERT_TRUE(crv_test::run_until([&] {
    // Equal minimum and maximum sizes mean that the window can no longer be resized.
    return ctx(e).cmWindowInitialized && e.window()->minimumSize() == e.window()->maximumSize();
  }));
  links->deliver("amberlyn://connect/42?password=x");
  ASSERT_TRUE(wait_for_call("wire_send_url_scheme"));
  // The core gets the link exactly as delivered, its password included.
  EXPECT_EQ(calls_of("wire_send_url_scheme")[0].args, json::array({"amberlyn://connect/42?password=x"}));
  EXPECT_TRUE(calls_of("wire_main_uri_prefix_sync").empty()) << "not handled by the UI";
}

// ---- "language" rebuilds every window ---------------------------------------------------------

TEST_F(AppFixture, LanguageRebuildsTheWindowAndAsksEverySessionWindowToRebuild) {
  auto& main_window = start_hosted({});
  ASSERT_TRUE(crv_test::run_until([&] { return started(main_window); }));
  auto& mw = multi_window(main_window);
  const qint64 a = mw.create_window(R"({"type": 1, "id": "1"})");
  const qint64 b = mw.create_window(R"({"type": 2, "id": "2"})");
  auto& sub_a = *mw.engine_for(a);
  auto& sub_b = *mw.engine_for(b);
  // Both windows must be through their own start-up before their channel handlers are replaced
  // below.
  ASSERT_TRUE(crv_test::run_until([&] { return started(sub_a) && started(sub_b); }));

  // The handlers outlive this body (the windows go in the fixture's tear-down):
  // what they record is shared with them, not on this stack.
  auto seen_calls = std::make_shared<std::vector<std::pair<qint64, engine::MethodCall>>>();
  auto& seen = *seen_calls;
  for (auto* sub : {&sub_a, &sub_b}) {
    const qint64 id = sub->window_id();
    // Takes the place of the window's own handler, so a "rebuild" call is recorded with the window
    // it reached and is not carried out.
    sub->messenger().set_handler(engine::ChannelEnd::app, engine::MultiWindowPlugin::kChannel,
                                 [seen_calls, id](const engine::MethodCall& call, engine::ReplyFn reply) {
                                   seen_calls->emplace_back(id, call);
                                   // Answers at once, so that a sender waiting for the reply can
                                   // go on.
                                   reply(engine::MethodReply::success());
                                 });
  }
  // A QPointer turns null when its widget is deleted, which shows that the old page is gone and
  // not merely covered. Since the handlers above just record, the page must be replaced by the
  // handling of the event itself.
  QPointer<QWidget> before = ui::appShell(ctx(sub_a))->page();
  // The event goes to session window a, not to the main window: a session window too must pass the
  // change on to the others.
  EXPECT_TRUE(crv_test::await_task(ui::platformFFI(ctx(sub_a)).tryHandle(nlohmann::json{{"name", "language"}})));
  EXPECT_TRUE(before.isNull()) << "this window is rebuilt";
  // Two calls are expected because window a is asked as well as b, although a sent them. ASSERT
  // also guards the indexed reads below.
  ASSERT_TRUE(crv_test::run_until([&] { return seen.size() == 2; }));
  for (const auto& [target, call] : seen) {
    EXPECT_EQ(call.method, "rebuild");
    EXPECT_TRUE(call.arguments.isNull());
    EXPECT_EQ(call.sender_window_id, a);
  }
  // The windows are asked in the order they were created.
  EXPECT_EQ(seen[0].first, a);
  EXPECT_EQ(seen[1].first, b);
}

}  // namespace
