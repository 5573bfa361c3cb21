// The connection manager's server model against the core library's scripted incoming
// connections: the client list and its tabs, the window's ticks, the password state and the
// click guard.
#include <QDateTime>

#include "engine/engine.h"
#include "incoming_test_support.h"
#include "log_capture.h"
#include "models/model.h"

using app_test::calls_of;
using incoming_test::client_record;
using incoming_test::CmFixture;
using incoming_test::run_task;
using nlohmann::json;

namespace {

using ClientList = CmFixture;

// Records with an ID already listed update the entry in place. The names First, Second and Third
// tell which record a field was taken from: the name stays that of the first throughout, while the
// privacy mode follows the later ones.
TEST_F(ClientList, APendingIdAnnouncedAgainChangesOnlyItsPrivacyMode) {
  connect_client(client_record(3, "300300300", false, {{"name", "First"}}));
  connect_client(client_record(3, "300300300", false, {{"name", "Second"}, {"privacy_mode", true}}));
  ASSERT_EQ(client_ids(), std::vector<int64_t>{3});
  EXPECT_EQ(server().clients()[0].name, "First");
  EXPECT_TRUE(server().clients()[0].privacyMode);
  EXPECT_FALSE(server().clients()[0].authorized);
  EXPECT_EQ(tab_keys(), std::vector<QString>{"3"});

  // Accepted by the core (the remote side gave the password): the same record turns authorised.
  connect_client(client_record(3, "300300300", true, {{"name", "Third"}}));
  ASSERT_EQ(client_ids(), std::vector<int64_t>{3});
  EXPECT_EQ(server().clients()[0].name, "First");
  // The third record does not mention the privacy mode, and the entry's goes from true back to
  // false.
  EXPECT_FALSE(server().clients()[0].privacyMode);
  EXPECT_EQ(tab_keys(), std::vector<QString>{"3"});
}

// Peer 111222333 comes back as connection 7 after connection 1 has dropped. The list goes from 1,
// 2 to 2, 7: the stale entry leaves and the new one is put at the end, with the tabs in the same
// order.
TEST_F(ClientList, AReconnectReplacesThePeersOlderDisconnectedEntryAndItsTab) {
  connect_client(client_record(1, "111222333", true));
  connect_client(client_record(2, "444555666", true));
  ASSERT_TRUE(corvalis_core::test::remove_incoming_connection(1, false));
  ASSERT_TRUE(crv_test::run_until([&] { return server().clients()[0].disconnected; }));
  EXPECT_EQ(tab_keys(), (std::vector<QString>{"1", "2"})) << "a disconnected entry keeps its tab";

  connect_client(client_record(7, "111222333", true));
  EXPECT_EQ(client_ids(), (std::vector<int64_t>{2, 7}));
  EXPECT_EQ(tab_keys(), (std::vector<QString>{"2", "7"}));
  // The returning client's tab is selected, like that of any newly connected client in these
  // tests.
  EXPECT_EQ(server().tabs().selectedKey(), QStringLiteral("7"));
}

// The rows build on one another, so their order matters: client 4 is marked disconnected by the
// first and is still expected that way in the two that follow.
TEST_F(ClientList, RemovalClosesTheEntryOnlyWhenCloseIsTrue) {
  connect_client(client_record(4, "400", true));
  connect_client(client_record(5, "500", true));
  ui_test::LogCapture log;
  struct Row {
    const char* what;
    json event;
    std::vector<int64_t> ids;
    std::vector<bool> disconnected;
  };
  // "yes" is not "true", so client 4 stays in the list as disconnected. "five" cannot be read as a
  // number, so that event changes nothing. The last row takes client 5 out and leaves 4.
  const Row rows[] = {
      {"close other than true", {{"name", "on_client_remove"}, {"id", "4"}, {"close", "yes"}}, {4, 5}, {true, false}},
      {"not a number", {{"name", "on_client_remove"}, {"id", "five"}, {"close", "true"}}, {4, 5}, {true, false}},
      {"close true", {{"name", "on_client_remove"}, {"id", "5"}, {"close", "true"}}, {4}, {true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(corvalis_core::test::inject_global_event("cm", row.event.dump()));
    // A later event shows that this one has been handled.
    ASSERT_TRUE(corvalis_core::test::inject_global_event("cm", R"({"name":"show_elevation","show":"true"})"));
    ASSERT_TRUE(crv_test::run_until([&] { return server().showElevation(); }));
    // Lowers the flag again; otherwise the next row's wait would end at once on the old value,
    // before its event had been handled.
    server().setShowElevation(false);
    EXPECT_EQ(client_ids(), row.ids);
    std::vector<bool> disconnected;
    for (const auto& c : server().clients()) disconnected.push_back(c.disconnected);
    EXPECT_EQ(disconnected, row.disconnected);
    // A disconnected entry still has its tab, so the number of tabs follows the list's length and
    // not the number of live clients.
    EXPECT_EQ(server().tabs().length(), static_cast<int>(row.ids.size()));
  }
  // The row with the ID "five" is the one that fails; the failure is logged and the events after
  // it are still handled.
  EXPECT_TRUE(log.mentions(QStringLiteral("onClientRemove failed,error:")));
}

// The same unreadable record meets two paths, the event that announces a client and the reload of
// the core's whole list. Each has its own log text, and neither lets the bad record keep client 9
// out.
TEST_F(ClientList, ARecordWithoutRecordingIsIgnoredAsAnEventAndSkippedInAReload) {
  ui_test::LogCapture log;
  auto broken = client_record(8, "800", true, {{"recording", nullptr}});
  // No entry appears for this record, so there is nothing to wait for here. Client 9, connected
  // next, shows by its arrival that the broken one has been dealt with.
  ASSERT_TRUE(corvalis_core::test::add_incoming_connection(broken));
  connect_client(client_record(9, "900", true));
  EXPECT_EQ(client_ids(), std::vector<int64_t>{9});
  EXPECT_TRUE(log.mentions(QStringLiteral("Failed to call loginRequest,error:")));

  // The core lists both: the reload keeps the readable one.
  ASSERT_TRUE(run_task(server().updateClientState()));
  EXPECT_EQ(client_ids(), std::vector<int64_t>{9});
  EXPECT_EQ(tab_keys(), std::vector<QString>{"9"});
  EXPECT_TRUE(log.mentions(QStringLiteral("Failed to decode clientJson '")));
}

// One call goes from asked for, to accepted, to closed. The steps are taken in the core and
// through the bridge, and the model's flags follow from what the core reports, hence a wait after
// each step.
TEST_F(ClientList, VoiceCallStateFollowsTheCore) {
  connect_client(client_record(6, "600", true));
  ASSERT_TRUE(corvalis_core::test::request_incoming_voice_call(6));
  ASSERT_TRUE(crv_test::run_until([&] { return server().clients()[0].incomingVoiceCall; }));
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { co_await bridge().cmHandleIncomingVoiceCall(6, true); }()));
  ASSERT_TRUE(crv_test::run_until([&] { return server().clients()[0].inVoiceCall; }));
  // The two flags take turns: a call that has been accepted is no longer an incoming one.
  EXPECT_FALSE(server().clients()[0].incomingVoiceCall);
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { co_await bridge().cmCloseVoiceCall(6); }()));
  ASSERT_TRUE(crv_test::run_until([&] { return !server().clients()[0].inVoiceCall; }));
}

// Clients waiting for an answer are bounded: the one past the bound is refused in the core and
// said so in the log, while clients already let in still come.
using PendingFlood = CmFixture;

TEST_F(PendingFlood, TheClientPastTheBoundIsRefusedAndLogged) {
  const int32_t bound = static_cast<int32_t>(ui::ServerModel::kMaxPendingClients);
  ui_test::LogCapture log;
  // A client the core let in counts toward no bound.
  connect_client(client_record(1, "100", true));
  // IDs 2 to bound + 1 are exactly bound waiting clients. With a bound of 3, for example, they
  // would be 2, 3 and 4.
  for (int32_t id = 2; id <= bound + 1; ++id) connect_client(client_record(id, std::to_string(id * 100), false));
  SCOPED_TRACE("at the bound");
  EXPECT_EQ(server().pendingClientCount(), ui::ServerModel::kMaxPendingClients);
  // The client already let in has a tab too, which makes bound + 1.
  EXPECT_EQ(server().tabs().length(), bound + 1);
  EXPECT_TRUE(calls_of("wire_cm_login_res").empty());
  EXPECT_FALSE(log.mentions("Refused incoming client"));

  // The first trace is still in scope, so a failure from here on prints both texts.
  SCOPED_TRACE("one past the bound");
  const int32_t past = bound + 2;
  ASSERT_TRUE(corvalis_core::test::add_incoming_connection(client_record(past, "7700", false)));
  // The refused client gets no entry to wait for; the answer recorded in the core is the sign that
  // it has been handled.
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_cm_login_res").empty(); }));
  const auto answers = calls_of("wire_cm_login_res");
  ASSERT_EQ(answers.size(), 1u);
  // The answer names the connection past the bound with false, so none of the clients already
  // waiting was turned away in its place.
  EXPECT_EQ(answers[0].args, json::array({past, false}));
  EXPECT_TRUE(log.mentions(QStringLiteral("Refused incoming client %1 (7700)").arg(past)));
  // A later client the core let in arrives; the refused one never did.
  connect_client(client_record(past + 1, "7800", true));
  const auto ids = client_ids();
  EXPECT_EQ(std::ranges::count(ids, past), 0);
  EXPECT_EQ(server().pendingClientCount(), ui::ServerModel::kMaxPendingClients);
  // One client let in at the start, bound waiting ones and the one let in last: 1 + bound + 1.
  EXPECT_EQ(server().tabs().length(), bound + 2);
  // The core's list read again keeps the bound too.
  ASSERT_TRUE(run_task(server().updateClientState()));
  EXPECT_EQ(server().pendingClientCount(), ui::ServerModel::kMaxPendingClients);
}

// Accepting keeps the entry and marks it authorised; refusing removes entry and tab and ends the
// connection in the core. Closing all then deals with what is left.
TEST_F(ClientList, TheUsersAnswersReachTheCoreAndTheList) {
  connect_client(client_record(11, "1100", false));
  connect_client(client_record(12, "1200", false));
  ASSERT_TRUE(run_task(server().sendLoginResponse(server().clients()[0], true)));
  EXPECT_TRUE(server().clients()[0].authorized);
  // Accepting client 11 did not take it out of the list, so index 1 is still client 12.
  ASSERT_TRUE(run_task(server().sendLoginResponse(server().clients()[1], false)));
  EXPECT_EQ(client_ids(), std::vector<int64_t>{11});
  EXPECT_EQ(tab_keys(), std::vector<QString>{"11"});
  const auto answers = calls_of("wire_cm_login_res");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].args, json::array({11, true}));
  EXPECT_EQ(answers[1].args, json::array({12, false}));
  EXPECT_EQ(corvalis_core::test::incoming_connections().size(), 1u) << "the refused connection ended in the core";

  ASSERT_TRUE(run_task(server().closeAll()));
  EXPECT_TRUE(server().clients().empty());
  EXPECT_EQ(server().tabs().length(), 0);
  // Just one call: client 12 was already gone through its refusal, which left client 11 to close.
  EXPECT_EQ(calls_of("wire_cm_close_connection").size(), 1u);
}

using CmTicks = CmFixture;

// A tick counts as empty when neither the list nor the core has a client. The count has to reach
// thirteen without a break before the window closes.
TEST_F(CmTicks, ThirteenEmptyTicksInStepWithTheCoreCloseTheWindowAndAClientResetsTheCount) {
  int closed = 0;
  QObject listening;  // ends the connection with the locals it writes: a late notice reaches no one
  QObject::connect(ctx().engine.window(), &engine::EngineWindow::closed, &listening, [&] { ++closed; });
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(tick());
  EXPECT_EQ(server().emptyClientTicks(), 5);

  connect_client(client_record(1, "100", true));
  ASSERT_TRUE(tick());
  EXPECT_EQ(server().emptyClientTicks(), 0) << "a listed client resets the count";
  // With true the entry itself goes. A merely disconnected one would still be listed, and the wait
  // for an empty list would not end.
  ASSERT_TRUE(corvalis_core::test::remove_incoming_connection(1, true));
  ASSERT_TRUE(crv_test::run_until([&] { return server().clients().empty(); }));

  // The count starts again from 0. Had the client not reset it, the 5 ticks from before would make
  // the thirteenth come at the eighth of these.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(tick());
  EXPECT_EQ(closed, 0) << "twelve empty ticks leave the window";
  ASSERT_TRUE(tick());
  EXPECT_EQ(closed, 1) << "the thirteenth closes it";
}

// Each tick sends the length of the model's list to the core, and a difference leads to one log
// line and one reload. Of the three ticks here the first and the third differ: 0 against 1 and 1
// against 2.
TEST_F(CmTicks, EachMismatchLogsAndReloadsOnce) {
  ui_test::LogCapture log;
  // The core's list changes without an event, so the length check of the tick is the one way for
  // the model to notice.
  corvalis_core::test::set_incoming_connections_silently({client_record(21, "2100", true)});
  ASSERT_TRUE(tick());
  ASSERT_TRUE(crv_test::run_until([&] { return server().clients().size() == 1; }));
  EXPECT_EQ(calls_of("wire_cm_get_clients_state").size(), 1u);
  EXPECT_EQ(log.lines().count(QStringLiteral("clients not match!")), 1);
  EXPECT_EQ(tab_keys(), std::vector<QString>{"21"});

  // In step: no reload. The next mismatch's reload shows that this tick asked for none.
  ASSERT_TRUE(tick());
  corvalis_core::test::set_incoming_connections_silently(
      {client_record(21, "2100", true), client_record(22, "2200", false)});
  ASSERT_TRUE(tick());
  ASSERT_TRUE(crv_test::run_until([&] { return server().clients().size() == 2; }));
  // Two reloads for three ticks: the one in step asked for none.
  EXPECT_EQ(calls_of("wire_cm_get_clients_state").size(), 2u);
  EXPECT_EQ(log.lines().count(QStringLiteral("clients not match!")), 2);
  EXPECT_EQ(calls_of("wire_cm_check_clients_length").size(), 3u);
  // Index 1 is the tick in step; it reported the one client that the first reload had brought.
  EXPECT_EQ(calls_of("wire_cm_check_clients_length")[1].args, json::array({1}));
}

using PasswordState = CmFixture;

// Each of the three options is enough by itself to hide the password. It is hidden and not
// replaced: once the option is cleared, the very same password shows again.
TEST_F(PasswordState, TheFieldShowsADashWhenNoOneTimePasswordApplies) {
  ASSERT_TRUE(run_task(server().updatePasswordModel()));
  // Kept as the reference for the comparisons below, which is why it must be neither empty nor the
  // dash itself.
  const QString password = server().serverPasswd();
  ASSERT_FALSE(password.isEmpty());
  EXPECT_NE(password, QStringLiteral("-"));
  struct Row {
    const char* key;
    const char* value;
  };
  const Row rows[] = {{"stop-service", "Y"},
                      {"verification-method", "use-permanent-password"},
                      {"approve-mode", "click"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    set_option(row.key, row.value);
    ASSERT_TRUE(run_task(server().updatePasswordModel()));
    EXPECT_EQ(server().serverPasswd(), QStringLiteral("-"));
    // Clears the option before the next row, so that one cause at a time is tested.
    set_option(row.key, "");
    ASSERT_TRUE(run_task(server().updatePasswordModel()));
    EXPECT_EQ(server().serverPasswd(), password);
  }
  // Approve by password shows it.
  set_option("approve-mode", "password");
  ASSERT_TRUE(run_task(server().updatePasswordModel()));
  EXPECT_EQ(server().serverPasswd(), password);
}

// The model compares the length it reads with the one it knew before. At the first read there is
// none to compare with, so 8 is just learnt; going from 8 to 10 is a change and asks for a new
// password.
TEST_F(PasswordState, ALengthChangeAsksForOneNewPasswordButTheFirstReadDoesNot) {
  // A session aggregate of the window polls as well, but leaves the password to the window's.
  ui::FFI session(ctx());
  set_option("temporary-password-length", "8");
  // The session is polled ahead of the window in both rounds, so a request made by it would be
  // counted as well.
  ASSERT_TRUE(run_task(session.serverModel().timerCallback()));
  ASSERT_TRUE(tick());
  ASSERT_TRUE(crv_test::run_until([&] { return server().temporaryPasswordLength() == QStringLiteral("8"); }));
  EXPECT_TRUE(calls_of("wire_main_update_temporary_password").empty()) << "the first read only learns the length";

  set_option("temporary-password-length", "10");
  ASSERT_TRUE(run_task(session.serverModel().timerCallback()));
  ASSERT_TRUE(tick());
  ASSERT_TRUE(crv_test::run_until([&] { return server().temporaryPasswordLength() == QStringLiteral("10"); }));
  // The core answers in order: once this read is back, every step started before it is done.
  ASSERT_TRUE(run_task(server().updatePasswordModel()));
  // Two models saw the change from 8 to 10, yet there is one request: the window's own.
  EXPECT_EQ(calls_of("wire_main_update_temporary_password").size(), 1u);
}

TEST_F(PasswordState, UnsetOrUnknownOptionsReadAsTheirDefaults) {
  struct Row {
    const char* method;
    const char* length;
    const char* shownMethod;
    const char* shownLength;
  };
  // An empty option and an unknown value read alike: "use-any" becomes "use-both-passwords", and a
  // length of 7 becomes 6. Values that are known, such as 10 and 8, pass through unchanged.
  const Row rows[] = {
      {"", "", "use-both-passwords", "6"},
      {"use-any", "7", "use-both-passwords", "6"},
      {"use-temporary-password", "10", "use-temporary-password", "10"},
      {"use-permanent-password", "8", "use-permanent-password", "8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method);
    set_option("verification-method", row.method);
    set_option("temporary-password-length", row.length);
    ASSERT_TRUE(run_task(server().updatePasswordModel()));
    EXPECT_EQ(server().verificationMethod(), row.shownMethod);
    EXPECT_EQ(server().temporaryPasswordLength(), row.shownLength);
  }
}

// The model is read again after the setters, so the values checked have been through the stored
// options and back.
TEST_F(PasswordState, TheSettersStoreTheServerOptions) {
  ASSERT_TRUE(run_task(server().setApproveMode(QStringLiteral("click"))));
  ASSERT_TRUE(run_task(server().setTemporaryPasswordLength(QStringLiteral("10"))));
  // A switch and not a setter: it turns the current value round, here from unset to on.
  ASSERT_TRUE(run_task(server().switchAllowNumericOneTimePassword()));
  ASSERT_TRUE(run_task(server().updatePasswordModel()));
  EXPECT_EQ(server().approveMode(), QStringLiteral("click"));
  EXPECT_EQ(server().temporaryPasswordLength(), QStringLiteral("10"));
  EXPECT_TRUE(server().allowNumericOneTimePassword());
}

using ClickGuard = CmFixture;

// The guard compares the time of the click with the remote user's last one for that connection.
// The action runs if the remote click lies far enough back, and is dropped if it is too close or
// later.
TEST_F(ClickGuard, AClickRunsOnlyWhenTheRemoteUsersLastClickLiesFurtherBack) {
  connect_client(client_record(31, "3100", true));
  struct Row {
    const char* what;
    std::optional<double> clickAgo;  // how long before the click the remote user last clicked
    bool runs;
  };
  // The times are in milliseconds before the click. A negative one lies after it: now - (-60000)
  // is one minute ahead, and that blocks the action just as a click at the same moment does.
  const Row rows[] = {
      {"no remote click", std::nullopt, true},
      {"long ago", 10000, true},
      {"just now", 0, false},
      {"later than the click", -60000, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    // A missing time is passed as 0, which the guard takes as no remote click at all.
    corvalis_core::test::set_incoming_click_time(31, row.clickAgo ? now - *row.clickAgo : 0);
    bool ran = false;
    ASSERT_TRUE(run_task(server().checkClickTime(31, [&] { ran = true; })));
    EXPECT_EQ(ran, row.runs);
  }
  // One check for each row: the core is asked even when the action ends up not running.
  EXPECT_EQ(calls_of("wire_cm_check_click_time").size(), 4u);
}

TEST_F(ClickGuard, RemoteModificationAllowedRunsAtOnceWithoutAskingTheCore) {
  connect_client(client_record(32, "3200", true));
  // A remote click at this very moment would block the action if the guard were consulted, so
  // running it proves that the option goes round the guard.
  corvalis_core::test::set_incoming_click_time(32, static_cast<double>(QDateTime::currentMSecsSinceEpoch()));
  set_local_option("allow-remote-cm-modification", "Y");
  bool ran = false;
  // The task is deliberately not waited for. A QCoro task starts running when it is called, so
  // without a suspension the action has been carried out by the time the call returns.
  auto task = server().checkClickTime(32, [&] { ran = true; });
  EXPECT_TRUE(ran) << "no wait at all";
  EXPECT_TRUE(calls_of("wire_cm_check_click_time").empty());
  EXPECT_TRUE(calls_of("wire_cm_get_click_time").empty());

  // The comparison is exact: a lower-case "y" leaves the guard in force.
  set_local_option("allow-remote-cm-modification", "y");
  // A remote click that lies after the check blocks it however slowly this test reaches it.
  corvalis_core::test::set_incoming_click_time(32, static_cast<double>(QDateTime::currentMSecsSinceEpoch()) + 60000);
  ran = false;
  ASSERT_TRUE(run_task(server().checkClickTime(32, [&] { ran = true; })));
  EXPECT_FALSE(ran) << "only \"Y\" allows it";
}

}  // namespace
