// Secrets the core keeps for the UI: remembered peer passwords, the peer's operating-system
// password and the account caches. They survive a restart and never reach a file in clear.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace bridge_test {
namespace {

constexpr const char* kPeer = "password-peer";

// The files under HOME that hold `text` anywhere in their bytes.
std::vector<std::string> files_holding(const std::string& text) {
  // Searches raw bytes of every regular file, so text stored in a sealed or encoded form is not
  // found. An empty result therefore means that the text is nowhere in clear.
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(core_test::temp_home->home())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.find(text) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

// A file that cannot be opened reads as an empty string, so callers check that they found what
// they look for.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PeerPasswords : public CoreLibrary {
 protected:
  // The names of the session events on `port` so far.
  std::vector<std::string> event_names(int64_t port) {
    std::vector<std::string> names;
    for (const json& item : posted_to(port))
      if (item[0] == 0 && item[1][0] == 0) names.push_back(session_event_name(item));
    return names;
  }
  // Looks once and does not wait. Wrap it in eventually() to wait for an event, and before relying
  // on a false answer wait for something known to come later.
  bool saw(int64_t port, const std::string& name) {
    auto names = event_names(port);
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  void login(const char* session, const char* password, bool remember) {
    reply_of(wire_session_login, raw::session_id(session), raw::text(""), raw::text(""), raw::text(password), remember);
  }
  // Returned as JSON because there are three answers: true, false, and null for a session that
  // does not exist.
  json remember_box(const char* session) {
    return reply_of(wire_session_get_remember, raw::session_id(session));
  }
  json has_password(const char* peer) {
    return reply_of(wire_main_peer_has_password, raw::text(peer));
  }
  void close_session(const char* session) {
    reply_of(wire_session_close, raw::session_id(session));
  }
};

TEST_F(PeerPasswords, ARememberedPasswordLogsInAfterARestartUntilItIsForgotten) {
  int64_t first = start_session(kSession, kPeer);
  // With nothing stored the session has to ask, and the box starts unticked.
  ASSERT_TRUE(eventually([&] { return saw(first, "msgbox"); }));
  EXPECT_EQ(remember_box(kSession), false);
  login(kSession, "correct horse 7", true);
  ASSERT_TRUE(eventually([&] { return saw(first, "peer_info"); }));
  EXPECT_EQ(has_password(kPeer), true);
  EXPECT_EQ(files_holding("correct horse 7"), std::vector<std::string>{});
  close_session(kSession);

  // No password is typed from here until the peer is forgotten, so the second session can reach
  // peer_info only with the stored one.
  core_test_api::reset();
  int64_t second = start_session(kSession, kPeer);
  ASSERT_TRUE(eventually([&] { return saw(second, "peer_info"); }));
  EXPECT_FALSE(saw(second, "msgbox")) << "the remembered password logged in";
  EXPECT_EQ(remember_box(kSession), true);
  close_session(kSession);

  reply_of(wire_main_forget_password, raw::text(kPeer));
  EXPECT_EQ(has_password(kPeer), false);
  int64_t third = start_session(kSession, kPeer);
  ASSERT_TRUE(eventually([&] { return saw(third, "msgbox"); }));
  // The peer posts under its session lock until it waits for a login, so an event injected now
  // comes after anything it would have posted without one.
  ASSERT_TRUE(core_test_api::inject_session_event(kSession, R"({"name":"later"})"));
  ASSERT_TRUE(eventually([&] { return saw(third, "later"); }));
  // Means something only because "later" has been seen: a login without a password would have
  // posted its event before it.
  EXPECT_FALSE(saw(third, "peer_info"));
  // Forgetting a peer that was never stored stores nothing.
  reply_of(wire_main_forget_password, raw::text("never-seen"));
  EXPECT_EQ(has_password("never-seen"), false);
  // Checked besides the password, since forgetting could have left an empty record for the peer
  // behind.
  EXPECT_EQ(reply_of(wire_main_peer_exists, raw::text("never-seen")), false);
}

// Both sessions use one peer and so share one stored password. The first stores it, the second
// then tries an empty password, which is refused, and a good one without remember, which removes
// what the first had stored.
TEST_F(PeerPasswords, ALoginWithoutRememberForgetsTheStoredPasswordAndAFailedOneKeepsIt) {
  int64_t a = start_session(kSession, kPeer);
  int64_t b = start_session(kOtherSession, kPeer);
  ASSERT_TRUE(eventually([&] { return saw(a, "msgbox") && saw(b, "msgbox"); }));
  login(kSession, "pw-first-991", true);
  // Read straight after the login call without polling, so the password must be stored by the time
  // the call replies.
  EXPECT_EQ(has_password(kPeer), true);
  login(kOtherSession, "", false);
  EXPECT_EQ(has_password(kPeer), true) << "a refused login changes nothing";
  login(kOtherSession, "second", false);
  EXPECT_EQ(has_password(kPeer), false);
  // The first session logged in with remember on, yet its box now reads false: the answer follows
  // what is stored for the peer, not what this session once chose.
  EXPECT_EQ(remember_box(kSession), false);
  EXPECT_EQ(files_holding("pw-first-991"), std::vector<std::string>{});
  // No such session: the box has no state.
  EXPECT_EQ(remember_box("2a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9"), nullptr);
}

TEST_F(PeerPasswords, TheOperatingSystemPasswordIsSealedAndStaysSoWhileUnchanged) {
  // The session is added but not started, so the options are set and read without a connection.
  ASSERT_EQ(sync_payload(add_session(kSession, "123456789")), "");
  auto get_option = [](const char* key) {
    return reply_of(wire_session_get_option, raw::session_id(kSession), raw::text(key));
  };
  auto set_option = [](const char* key, const char* value) {
    reply_of(wire_session_peer_option, raw::session_id(kSession), raw::text(key), raw::text(value));
  };
  EXPECT_EQ(get_option("os-password"), nullptr) << "unset reads as absent";
  set_option("os-password", "hunter2 pw");
  // This option's name is written in clear, which lets the search below find the one file that
  // holds the peer's record.
  set_option("auto-login", "Y");
  EXPECT_EQ(files_holding("hunter2 pw"), std::vector<std::string>{});
  std::vector<std::string> peer_files = files_holding("auto-login");
  ASSERT_EQ(peer_files.size(), 1u);
  std::string before = read_file(peer_files[0]);

  // Another change of the record keeps the sealed text as it was.
  reply_of(wire_main_set_peer_alias, raw::text("123456789"), raw::text("office"));
  // The alias change rewrites the same file. Sealing the password anew could give other text for
  // the same value, and the comparison of the two lines would show it.
  std::string after = read_file(peer_files[0]);
  // Cuts from the option's name to the end of its line. On a last line without a newline the count
  // becomes huge and substr stops at the end of the text.
  auto sealed_line = [](const std::string& text) {
    size_t at = text.find("os-password");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  };
  // Without this check two missing lines, both empty, would compare as equal.
  EXPECT_FALSE(sealed_line(before).empty());
  EXPECT_EQ(sealed_line(after), sealed_line(before));

  core_test_api::reset();
  ASSERT_EQ(sync_payload(add_session(kSession, "123456789")), "");
  EXPECT_EQ(get_option("os-password"), "hunter2 pw");
  EXPECT_EQ(get_option("auto-login"), "Y");
  // The same value must come back unsealed through the call that takes a peer id as well as
  // through the session.
  EXPECT_EQ(sync_payload(wire_main_get_peer_option_sync(raw::text("123456789"), raw::text("os-password"))),
            "hunter2 pw");
  // This call reads an unset option as an empty string, where the one behind get_option gives
  // null.
  EXPECT_EQ(reply_of(wire_session_get_peer_option, raw::session_id(kSession), raw::text("local_dir")), "");
}

TEST_F(CoreLibrary, AccountCachesSurviveARestartSealedAndClearing) {
  // Both caches have calls of the same form, so one table of function pointers runs them through
  // the same steps.
  struct Cache {
    const char* what;
    void (*save)(int64_t, wire_uint_8_list*);
    void (*load)(int64_t);
    void (*clear)(int64_t);
    const char* json;
  };
  const Cache caches[] = {
      {"address book", &wire_main_save_ab, &wire_main_load_ab, &wire_main_clear_ab,
       R"({"access_token":"tok-ab-5521","ab_entries":[{"guid":"g1","name":"My address book","peers":[{"id":"42","hash":"h4sh-x"}]}]})"},
      {"groups", &wire_main_save_group, &wire_main_load_group, &wire_main_clear_group,
       R"({"access_token":"tok-group-8812","device_groups":[{"name":"lab"}],"users":[],"peers":[]})"},
  };
  auto load = [](const Cache& cache) { return reply_of(cache.load); };
  for (const Cache& cache : caches) EXPECT_EQ(reply_of(cache.save, raw::text(cache.json)), nullptr) << cache.what;
  // Both access tokens start with "tok-", so one search covers the two caches. The hash sits
  // deeper, inside a peer entry, and is searched for separately.
  EXPECT_EQ(files_holding("tok-"), std::vector<std::string>{});
  EXPECT_EQ(files_holding("h4sh-x"), std::vector<std::string>{});

  core_test_api::reset();
  // Compared as text, so the cache must come back exactly as it was saved, with the same key order
  // and spacing.
  for (const Cache& cache : caches) EXPECT_EQ(load(cache), cache.json) << cache.what;

  reply_of(caches[0].clear);
  // A cleared cache loads as an empty string and not as null.
  EXPECT_EQ(load(caches[0]), "");
  EXPECT_EQ(load(caches[1]), caches[1].json) << "clearing one cache leaves the other";
}

}  // namespace
}  // namespace bridge_test
