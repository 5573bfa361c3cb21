// The core library as one UI engine uses it: entry points reached by name, replies and stream
// items through the post function, options in real files under a temporary HOME.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core_fixture.h"

namespace bridge_test {
namespace {

TEST_F(CoreLibrary, OptionsOfEveryStoreSurviveARestart) {
  struct Case {
    const char* what;
    std::function<void(int64_t)> set;
    std::function<json()> get;
  };
  std::vector<Case> cases = {
      {"option", [](int64_t p) { wire_main_set_option(p, raw::text("audio-input"), raw::text("Mic 2")); },
       [] { return reply_of(wire_main_get_option, raw::text("audio-input")); }},
      {"local option", [](int64_t p) { wire_main_set_local_option(p, raw::text("theme"), raw::text("dark")); },
       [] { return sync_payload(wire_main_get_local_option(raw::text("theme"))); }},
      {"user default option",
       [](int64_t p) { wire_main_set_user_default_option(p, raw::text("view_style"), raw::text("adaptive")); },
       [] { return sync_payload(wire_main_get_user_default_option(raw::text("view_style"))); }},
      {"local UI option", [](int64_t p) { wire_set_local_ui_option(p, raw::text("last-tab"), raw::text("3")); },
       [] { return sync_payload(wire_get_local_ui_option(raw::text("last-tab"))); }},
      {"peer option",
       [](int64_t p) { wire_main_set_peer_option(p, raw::text("123456789"), raw::text("view-only"), raw::text("Y")); },
       [] { return sync_payload(wire_main_get_peer_option_sync(raw::text("123456789"), raw::text("view-only"))); }},
      {"peer UI option",
       [](int64_t p) {
         sync_payload(wire_main_set_peer_ui_option_sync(raw::text("123456789"), raw::text("zoom"), raw::text("2")));
         wire_main_set_peer_alias(p, raw::text("123456789"), raw::text("office"));
       },
       [] { return sync_payload(wire_main_get_peer_ui_option_sync(raw::text("123456789"), raw::text("zoom"))); }},
  };
  const json expected[] = {"Mic 2", "dark", "adaptive", "3", "Y", "2"};
  for (const Case& c : cases) {
    int64_t port = next_port();
    c.set(port);
    EXPECT_EQ(reply_on(port), nullptr) << c.what;
  }
  reply_of(wire_main_store_fav, raw::text_list({"123456789", "peer@host"}));

  core_test_api::reset();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].get(), expected[i]) << cases[i].what;
  EXPECT_EQ(reply_of(wire_main_get_fav), json::array({"123456789", "peer@host"}));
  EXPECT_EQ(json::parse(reply_of(wire_main_get_options).get<std::string>()).value("audio-input", ""), "Mic 2");
  // The file is really there, and the peer's alias went with its other fields.
  int toml_files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(core_test::temp_home->home()))
    toml_files += entry.path().extension() == ".toml";
  EXPECT_GE(toml_files, 4);
  EXPECT_EQ(json::parse(sync_payload(wire_main_get_peer_sync(raw::text("123456789"))).get<std::string>())["alias"],
            "office");
}

TEST_F(CoreLibrary, AnEmptyValueRemovesTheOption) {
  for (const char* value : {"Y", ""}) {
    reply_of(wire_main_set_peer_option, raw::text("55"), raw::text("k"), raw::text(value));
    reply_of(wire_main_set_user_default_option, raw::text("custom-fps"), raw::text(value));
  }
  core_test_api::reset();
  EXPECT_EQ(sync_payload(wire_main_get_peer_option_sync(raw::text("55"), raw::text("k"))), "");
  EXPECT_EQ(sync_payload(wire_main_get_user_default_option(raw::text("custom-fps"))), "");
}

// Where nothing is stored, the per-session defaults are what a new session starts with, so that
// the settings page ticks one of each; a stored value wins, and erasing it brings the default back.
TEST_F(CoreLibrary, TheSessionDefaultsAnswerWhatANewSessionStartsWith) {
  const std::pair<const char*, const char*> rows[] = {
      {"view_style", "original"}, {"scroll_style", "scrollauto"}, {"image_quality", "balanced"},
      {"codec-preference", "auto"}, {"custom-fps", ""}};
  for (const auto& [key, value] : rows) {
    SCOPED_TRACE(key);
    EXPECT_EQ(sync_payload(wire_main_get_user_default_option(raw::text(key))), value);
    reply_of(wire_main_set_user_default_option, raw::text(key), raw::text("stored"));
    EXPECT_EQ(sync_payload(wire_main_get_user_default_option(raw::text(key))), "stored");
    reply_of(wire_main_set_user_default_option, raw::text(key), raw::text(""));
    EXPECT_EQ(sync_payload(wire_main_get_user_default_option(raw::text(key))), value);
  }
}

// The account server is the "api-server" option as the server settings store it, read anew by
// every call, and nothing when the option is unset.
TEST_F(CoreLibrary, TheApiServerIsTheStoredOptionOrNothing) {
  core_test_api::set_call_recording(true);
  auto api_server = [] {
    return reply_of(wire_main_get_api_server);
  };
  auto set_api_server = [](const char* url) {
    reply_of(wire_main_set_option, raw::text("api-server"), raw::text(url));
  };
  EXPECT_EQ(api_server(), "");
  EXPECT_EQ(core_test_api::default_answers(), std::vector<std::string>{}) << "the core answers it itself";

  set_api_server("https://accounts.example.org:21114");
  EXPECT_EQ(api_server(), "https://accounts.example.org:21114");
  set_api_server("http://10.0.0.7:8080");
  EXPECT_EQ(api_server(), "http://10.0.0.7:8080") << "a changed server is seen at once";
  core_test_api::reset();
  EXPECT_EQ(api_server(), "http://10.0.0.7:8080") << "kept across a restart";
  set_api_server("");
  EXPECT_EQ(api_server(), "");
}

TEST_F(CoreLibrary, APeerIdNeverNamesAFileOutsideThePeersFolder) {
  reply_of(wire_main_set_peer_option, raw::text("../../escape"), raw::text("k"), raw::text("v"));
  EXPECT_EQ(sync_payload(wire_main_get_peer_option_sync(raw::text("../../escape"), raw::text("k"))), "v");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(core_test::temp_home->home())) {
    if (entry.path().filename().string().find("escape") != std::string::npos) {
      EXPECT_EQ(entry.path().parent_path().filename(), "peers") << entry.path();
    }
  }
}

// Versions compare part by part as numbers, not as text: 1.10 is later than 1.9.
TEST_F(CoreLibrary, SeveralUiSessionsStartWithTheirFirstVersionAndVersionsCompareAsNumbers) {
  const std::pair<const char*, bool> cases[] = {
      {"1.2.4", true},    {"1.2.3", false}, {"1.2.10", true}, {"1.10.0", true}, {"1.2.4-beta", true},
      {"1.2.3.9999", false}, {"2", true},   {"", false},      {"x.y", false},
  };
  for (const auto& [version, multi] : cases) {
    EXPECT_EQ(sync_payload(wire_is_support_multi_ui_session(raw::text(version))), multi) << version;
  }
  EXPECT_GT(sync_payload(wire_version_to_number(raw::text("1.10.0"))).get<int64_t>(),
            sync_payload(wire_version_to_number(raw::text("1.9.99"))).get<int64_t>());
}

// What the UI leaves in the core's environment is there for the next read; a key that cannot be
// one is refused rather than stored under a different name.
TEST_F(CoreLibrary, TheEnvironmentKeepsWhatTheUiSetsAndRefusesMalformedKeys) {
  EXPECT_EQ(sync_payload(wire_main_get_env(raw::text("AMBERLYN_TEST_UNSET_KEY"))), "");
  sync_payload(wire_main_set_env(raw::text("AMBERLYN_TEST_TERMINAL_ADMIN"), raw::text("Y")));
  EXPECT_EQ(sync_payload(wire_main_get_env(raw::text("AMBERLYN_TEST_TERMINAL_ADMIN"))), "Y");
  EXPECT_EQ(take_sync_result(wire_main_set_env(raw::text("A=B"), raw::text("Y")))[1], false);
  EXPECT_EQ(sync_payload(wire_main_get_env(raw::text("A"))), "");
  ::unsetenv("AMBERLYN_TEST_TERMINAL_ADMIN");
}

// The start-up of a main window and of a connection-manager window, in the loader's and the
// runners' order: every call gets one answer of the core's own, none the generated default.
TEST_F(CoreLibrary, TheStartUpCallsOfTheWindowsAreAnsweredByTheCoreItself) {
  core_test_api::set_call_recording(true);
  int64_t main_events = next_port(), cm_events = next_port();
  wire_start_global_event_stream(main_events, raw::text("main"));
  wire_start_global_event_stream(cm_events, raw::text("cm"));
  std::vector<std::pair<std::function<void(int64_t)>, json>> calls = {
      {[](int64_t p) { wire_main_start_ipc_url_server(p); }, nullptr},
      {[](int64_t p) { wire_cm_init(p); }, nullptr},
      {[](int64_t p) { wire_main_device_id(p, raw::text("4C4C4544-0042")); }, nullptr},
      {[](int64_t p) { wire_main_device_name(p, raw::text("desk")); }, nullptr},
      {[](int64_t p) { wire_main_set_home_dir(p, raw::text("")); }, nullptr},
      {[](int64_t p) { wire_main_init(p, raw::text("/tmp/docs"), raw::text("")); }, nullptr},
      {[](int64_t p) { wire_main_get_software_update_url(p); }, nullptr},
      {[](int64_t p) { wire_main_check_connect_status(p); }, nullptr},
      {[](int64_t p) { wire_option_synced(p); }, true},
      {[](int64_t p) { wire_main_start_service(p); }, nullptr},
      {[](int64_t p) { wire_cm_get_clients_state(p); }, "[]"},
      {[](int64_t p) { wire_main_load_ab(p); }, ""},
      {[](int64_t p) { wire_main_load_group(p); }, ""},
      {[](int64_t p) { wire_cm_get_config(p, raw::text("hide_cm")); }, "false"},
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    int64_t port = next_port();
    calls[i].first(port);
    EXPECT_EQ(reply_on(port), calls[i].second) << "call " << i;
  }
  EXPECT_EQ(sync_payload(wire_main_get_buildin_option(raw::text("main-window-always-on-top"))), "");
  EXPECT_EQ(sync_payload(wire_is_incoming_only()), false);
  EXPECT_EQ(sync_payload(wire_is_custom_client()), false);
  EXPECT_FALSE(sync_payload(wire_main_get_app_name_sync()).get<std::string>().empty());
  EXPECT_EQ(sync_payload(wire_main_uri_prefix_sync()), "amberlyn://");
  EXPECT_EQ(sync_payload(wire_main_get_new_version()), "");
  EXPECT_EQ(sync_payload(wire_translate(raw::text("Connection in progress"), raw::text("fr"))), "Connection in progress");
  EXPECT_EQ(core_test_api::default_answers(), std::vector<std::string>{});

  // The update check finishes on the main window's stream without a newer version.
  auto main_items = posted_to(main_events);
  ASSERT_EQ(main_items.size(), 1u);
  EXPECT_EQ(json::parse(main_items[0][1].get<std::string>()),
            (json{{"name", "check_software_update_finish"}, {"url", ""}}));
  EXPECT_TRUE(posted_to(cm_events).empty()) << "the connection manager's stream stays open and quiet";
  EXPECT_FALSE(reply_of(wire_main_get_my_id).get<std::string>().empty());
  EXPECT_EQ(json::parse(reply_of(wire_main_get_connect_status).get<std::string>())["status_num"], 1);
}

TEST_F(CoreLibrary, GlobalEventsReachTheirAppTypeAndBroadcastsReachEveryWindowOfAKind) {
  int64_t main_port = next_port(), remote1 = next_port(), remote2 = next_port(), files = next_port();
  wire_start_global_event_stream(main_port, raw::text("main"));
  wire_start_global_event_stream(remote1, raw::text("remote,1"));
  wire_start_global_event_stream(remote2, raw::text("remote,2"));
  wire_start_global_event_stream(files, raw::text("file transfer"));

  EXPECT_TRUE(core_test_api::inject_global_event("remote,2", R"({"name":"theme","dark":"Y"})"));
  EXPECT_TRUE(core_test_api::inject_global_broadcast("remote", R"({"name":"language"})"));
  EXPECT_FALSE(core_test_api::inject_global_event("cm", R"({"name":"theme"})"));

  auto texts = [](int64_t port) {
    std::vector<std::string> names;
    for (const json& item : posted_to(port)) names.push_back(json::parse(item[1].get<std::string>())["name"]);
    return names;
  };
  EXPECT_EQ(texts(remote1), std::vector<std::string>{"language"});
  EXPECT_EQ(texts(remote2), (std::vector<std::string>{"theme", "language"}));
  EXPECT_TRUE(posted_to(main_port).empty());
  EXPECT_TRUE(posted_to(files).empty());

  // Peer lists: the stored peers arrive on the main window's stream, discovered ones are none.
  reply_of(wire_main_set_peer_option, raw::text("987654321"), raw::text("k"), raw::text("v"));
  for (auto load : {&wire_main_load_recent_peers, &wire_main_load_lan_peers}) reply_of(load);
  auto items = posted_to(main_port);
  ASSERT_EQ(items.size(), 2u);
  json recent = json::parse(items[0][1].get<std::string>());
  EXPECT_EQ(recent["name"], "load_recent_peers");
  EXPECT_EQ(json::parse(recent["peers"].get<std::string>())[0]["id"], "987654321");
  EXPECT_EQ(recent["ids"], "987654321");
  json lan = json::parse(items[1][1].get<std::string>());
  EXPECT_EQ(lan["name"], "load_lan_peers");
  EXPECT_EQ(json::parse(lan["peers"].get<std::string>()), json::array());
}

// A headless client of one session stream: it handles each frame notice as the UI does (size,
// raw read, release) and counts what it saw.
struct FrameClient {
  int64_t port;
  std::string session;
  size_t seen = 0;  // stream items handled so far
  int frames = 0;
  std::vector<std::string> events = {};

  // Handles items until `frame_limit` frames were taken.
  void handle_new_items(int frame_limit) {
    auto items = posted_to(port);
    for (; seen < items.size() && frames < frame_limit; ++seen) {
      const json& item = items[seen];
      ASSERT_EQ(item[0], 0) << item;
      int kind = item[1][0];
      if (kind == 0) events.push_back(session_event_name(item));
      if (kind != 1) continue;
      int32_t display = item[1][1];
      uint64_t size = sync_payload(wire_session_get_rgba_size(raw::session_id(session), display));
      ASSERT_EQ(size, 1920u * 1080u * 4u) << item;
      const uint8_t* pixels = session_get_rgba(session.c_str(), display);
      ASSERT_NE(pixels, nullptr);
      EXPECT_EQ(pixels[3], 255);
      EXPECT_EQ(pixels[size - 1], 255);
      sync_payload(wire_session_next_rgba(raw::session_id(session), display));
      ++frames;
    }
  }
};

TEST_F(CoreLibrary, AClientReceivesFramesWithTheOneFrameHandshakeAndNothingAfterClose) {
  int64_t port = start_session(kSession, "123456789");
  FrameClient client{.port = port, .session = kSession};
  ASSERT_TRUE(eventually([&] {
    client.handle_new_items(100);
    return client.frames >= 100 || ::testing::Test::HasFatalFailure();
  }));
  ASSERT_FALSE(HasFatalFailure()) << "a frame notice came before the last frame was released";
  ASSERT_GE(client.events.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(client.events.begin(), client.events.begin() + 4),
            (std::vector<std::string>{"peer_info", "connection_ready", "permission", "cursor_id"}));

  EXPECT_EQ(reply_of(wire_session_close, raw::session_id(kSession)), nullptr);
  // The one frame made after the last release may still be announced, then "close" ends it all.
  // The close has ended the peer's worker before it replied, so the stream holds all it ever will.
  auto items = posted_to(port);
  ASSERT_GE(items.size(), client.seen + 2);
  size_t rest = items.size() - client.seen;
  EXPECT_LE(rest, 3u);
  if (rest == 3) {
    EXPECT_EQ(items[client.seen][1][0], 1);
  }
  EXPECT_EQ(session_event_name(items[items.size() - 2]), "close");
  EXPECT_EQ(items.back(), json::array({2}));
  EXPECT_EQ(session_get_rgba(kSession, 0), nullptr);
}

TEST_F(CoreLibrary, NoPendingFrameReadsAsNullAndSizeZero) {
  EXPECT_EQ(session_get_rgba(kSession, 0), nullptr);
  EXPECT_EQ(session_get_rgba("not a session", 0), nullptr);
  EXPECT_EQ(sync_payload(add_session(kSession, "123456789")), "");
  EXPECT_EQ(session_get_rgba(kSession, 0), nullptr) << "not started yet";
  EXPECT_EQ(sync_payload(wire_session_get_rgba_size(raw::session_id(kSession), 0)), 0);
  // The peer's next frame is due long after the first: released, nothing is pending.
  core_test_api::simulated_peer_settings().frame_interval = std::chrono::seconds(30);
  int64_t port = next_port();
  wire_session_start(port, raw::session_id(kSession), raw::text("123456789"));
  ASSERT_TRUE(eventually([&] { return session_get_rgba(kSession, 0) != nullptr; }));
  EXPECT_EQ(session_get_rgba(kSession, 7), nullptr) << "the peer has one display";
  sync_payload(wire_session_next_rgba(raw::session_id(kSession), 0));
  EXPECT_EQ(session_get_rgba(kSession, 0), nullptr);
  EXPECT_EQ(sync_payload(wire_session_get_rgba_size(raw::session_id(kSession), 0)), 0);
}

TEST_F(CoreLibrary, APeerThatAsksForAPasswordWaitsForALogin) {
  int64_t port = start_session(kSession, "password-peer");
  auto names = [&] {
    std::vector<std::string> result;
    for (const json& item : posted_to(port))
      if (item[0] == 0 && item[1][0] == 0) result.push_back(session_event_name(item));
    return result;
  };
  auto msgbox_type = [&](size_t index) {
    return json::parse(posted_to(port)[index][1][1].get<std::string>())["type"];
  };
  ASSERT_TRUE(eventually([&] { return !posted_to(port).empty(); }));
  EXPECT_EQ(msgbox_type(0), "input-password");

  // An empty password is refused with a second prompt, posted once the peer waits for a login:
  // anything the peer sent without one would come before it.
  reply_of(wire_session_login, raw::session_id(kSession), raw::text(""), raw::text(""), raw::text(""), false);
  ASSERT_TRUE(eventually([&] { return posted_to(port).size() >= 2; }));
  EXPECT_EQ(msgbox_type(1), "re-input-password");
  EXPECT_EQ(names(), (std::vector<std::string>{"msgbox", "msgbox"})) << "nothing before the login";
  // So is a password that is not the peer's own.
  reply_of(wire_session_login, raw::session_id(kSession), raw::text(""), raw::text(""), raw::text("wrong"), false);
  ASSERT_TRUE(eventually([&] { return posted_to(port).size() >= 3; }));
  EXPECT_EQ(msgbox_type(2), "re-input-password");
  EXPECT_EQ(names(), (std::vector<std::string>{"msgbox", "msgbox", "msgbox"})) << "nothing before the login";

  reply_of(wire_session_login, raw::session_id(kSession), raw::text(""), raw::text(""), raw::text("secret"), false);
  ASSERT_TRUE(eventually([&] { return names().size() >= 4; }));
  EXPECT_EQ(names()[3], "peer_info");
}

// A peer with a password of its own asks for it even without "password" in its ID, and refuses
// every other one, also one that differs only by a trailing blank.
TEST_F(CoreLibrary, APeerWithAPasswordOfItsOwnTakesOnlyThatOne) {
  core_test_api::simulated_peer_settings().passwords = {{"office-pc", "Tr0ub4dor"}};
  int64_t port = start_session(kSession, "office-pc");
  auto event = [&](size_t index) { return json::parse(posted_to(port)[index][1][1].get<std::string>()); };
  ASSERT_TRUE(eventually([&] { return !posted_to(port).empty(); }));
  EXPECT_EQ(event(0)["type"], "input-password");
  size_t posted = 1;
  for (const char* refused : {"secret", "Tr0ub4dor ", "tr0ub4dor"}) {
    SCOPED_TRACE(refused);
    reply_of(wire_session_login, raw::session_id(kSession), raw::text(""), raw::text(""), raw::text(refused), false);
    ASSERT_TRUE(eventually([&] { return posted_to(port).size() > posted; }));
    EXPECT_EQ(event(posted)["name"], "msgbox");
    EXPECT_EQ(event(posted)["type"], "re-input-password");
    ++posted;
  }
  reply_of(wire_session_login, raw::session_id(kSession), raw::text(""), raw::text(""), raw::text("Tr0ub4dor"), false);
  ASSERT_TRUE(eventually([&] { return posted_to(port).size() > posted; }));
  EXPECT_EQ(event(posted)["name"], "peer_info");
}

// A password given with the session (the command line's, a remembered one) is checked as a typed one.
TEST_F(CoreLibrary, APasswordGivenWithTheSessionLogsInOnlyWhenThePeerTakesIt) {
  core_test_api::simulated_peer_settings().passwords = {{"office-pc", "Tr0ub4dor"}};
  struct Row {
    const char* peer;
    const char* given;
    const char* first;  // the first event the peer sends
  };
  for (const Row& row : {Row{"office-pc", "secret", "msgbox"}, Row{"office-pc", "Tr0ub4dor", "peer_info"},
                         Row{"password-peer", "secret", "peer_info"}}) {
    SCOPED_TRACE(std::string(row.peer) + " " + row.given);
    ASSERT_EQ(sync_payload(add_session(kSession, row.peer, row.given)), "");
    int64_t port = next_port();
    wire_session_start(port, raw::session_id(kSession), raw::text(row.peer));
    ASSERT_TRUE(eventually([&] { return !posted_to(port).empty(); }));
    EXPECT_EQ(session_event_name(posted_to(port)[0]), row.first);
    reply_of(wire_session_close, raw::session_id(kSession));
  }
}

TEST_F(CoreLibrary, ADisplayInAWindowOfItsOwnJoinsTheConnectionAndGetsItsFrames) {
  int64_t first = start_session(kSession, "dual-screen");
  ASSERT_TRUE(eventually([&] { return !posted_to(first).empty(); }));
  json peer_info = json::parse(posted_to(first)[0][1][1].get<std::string>());
  EXPECT_EQ(json::parse(peer_info["displays"].get<std::string>()).size(), 2u);

  EXPECT_NE(sync_payload(wire_session_add_existed_sync(raw::text("nobody"), raw::session_id(kOtherSession),
                                                       raw::int32_list({1}), false)),
            "");
  EXPECT_EQ(sync_payload(wire_session_add_existed_sync(raw::text("dual-screen"), raw::session_id(kOtherSession),
                                                       raw::int32_list({1}), false)),
            "");
  EXPECT_EQ(sync_payload(wire_peer_get_sessions_count(raw::text("dual-screen"), 0)), 2);
  int64_t second = next_port();
  wire_session_start_with_displays(second, raw::session_id(kOtherSession), raw::text("dual-screen"),
                                   raw::int32_list({1}));
  ASSERT_TRUE(eventually([&] {
    for (const json& item : posted_to(second))
      if (item[1][0] == 1) return true;
    return false;
  }));
  for (const json& item : posted_to(second))
    if (item[1][0] == 1) {
      EXPECT_EQ(item[1][1], 1) << "only the display of this window";
    }
  EXPECT_NE(session_get_rgba(kOtherSession, 1), nullptr);
}

TEST_F(CoreLibrary, StartingAnUnknownSessionEndsTheStreamWithAnError) {
  int64_t port = next_port();
  wire_session_start(port, raw::session_id(kSession), raw::text("123"));
  auto items = posted_to(port);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0][0], 1);
}

// A terminal closed as soon as it opens ends its shell, however early in the
// shell's start the close comes, and the close returns; every shell is reaped.
TEST_F(CoreLibrary, ATerminalClosedAsItOpensEndsItsShell) {
  constexpr const char* kTerminalSession = "7a4c2e10-5b3d-4f6e-9a8b-1c2d3e4f5a6b";
  ASSERT_EQ(sync_payload(wire_session_add_sync(raw::session_id(kTerminalSession), raw::text("123456789"), false, false,
                                               false, false, true, raw::text(""), false, raw::text(""), false, nullptr,
                                               raw::text(""))),
            "");
  wire_session_start(next_port(), raw::session_id(kTerminalSession), raw::text("123456789"));
  for (int32_t id = 1; id <= 60; ++id) {
    reply_of(wire_session_open_terminal, raw::session_id(kTerminalSession), id, 24, 80);
    reply_of(wire_session_close_terminal, raw::session_id(kTerminalSession), id);
  }
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace bridge_test
