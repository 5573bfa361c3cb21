// The account models: the cached address book and groups, and the current
// user refreshed from an account server on loopback.
#include <httplib.h>

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/http_service.h"
#include "log_capture.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/user_model.h"
#include "models_test_support.h"

using app_test::calls_of;
using models_test::ModelsFixture;
using models_test::run_task;
using ui_test::LogCapture;
using nlohmann::json;

namespace {

// The expected status doubles as the outcome switch: 0 sends the test down the refusal branch, so
// a row cannot expect a reply that really carries status 0.
struct CoreReply {
  const char* label;
  const char* text;
  int status;  // 0: the reply is refused
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const CoreReply& c, std::ostream* os) { *os << c.label; }


class CoreReplyParse : public ::testing::TestWithParam<CoreReply> {};

// One body covers both outcomes. A refused reply must give an error with a fixed first line and
// then returns early; an accepted one must give the number from "status_code" and no reason
// phrase, since the envelopes carry none.
TEST_P(CoreReplyParse, ReadsTheCoresReplyOrNamesIt) {
  // Declared ahead of the parse, so that what the parse logs can be searched for the token.
  LogCapture log;
  auto response = ui::_parseHttpResponse(QString::fromUtf8(GetParam().text));
  if (GetParam().status == 0) {
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().startsWith(QStringLiteral("Failed to parse response.\n")));
    // This has force for the status_as_text row, whose body holds the token. The other refused
    // rows do not contain it and pass here regardless.
    EXPECT_FALSE(response.error().contains(QStringLiteral("tok-1"))) << "a token in the reply is masked";
    EXPECT_FALSE(log.mentions("tok-1"));
    return;
  }
  ASSERT_TRUE(response) << response.error().toStdString();
  EXPECT_EQ(response->statusCode, GetParam().status);
  EXPECT_FALSE(response->reasonPhrase);
}

// The refused rows fix how strict the parser is about types: the text "200" is not taken as the
// number 200, and one header value of 1 instead of a string refuses the whole reply.
INSTANTIATE_TEST_SUITE_P(
    Replies, CoreReplyParse,
    ::testing::Values(
        CoreReply{"not_found", R"({"status_code": 404, "headers": {}, "body": ""})", 404},
        CoreReply{"with_headers", R"({"status_code": 200, "headers": {"a": "b"}, "body": "{}"})", 200},
        CoreReply{"status_as_text", R"({"status_code": "200", "headers": {}, "body": "{\"access_token\": \"tok-1\"}"})", 0},
        CoreReply{"header_as_number", R"({"status_code": 200, "headers": {"n": 1}, "body": ""})", 0},
        CoreReply{"not_json", "<html>", 0}),
    [](const auto& info) { return std::string(info.param.label); });

using AbCache = ModelsFixture;

// The model's single read attempt is used up by the first loadCache call even when no token is
// stored. Storing the token afterwards does not bring it back, so the rest of the test needs a new
// model.
TEST_F(AbCache, ReadOnceAndOnlyWithAStoredToken) {
  auto& ab = ffi().abModel();
  save_ab_cache(R"({"access_token": "t1", "ab_entries": []})");
  ASSERT_TRUE(run_task(ab.loadCache()));
  EXPECT_EQ(calls_of("wire_main_load_ab").size(), 0u) << "no token, no read";
  set_local_option("access_token", "t1");
  ASSERT_TRUE(run_task(ab.loadCache()));
  EXPECT_EQ(calls_of("wire_main_load_ab").size(), 0u) << "the one try is spent";

  // A second model on the same context has its own attempt, and the token is now in place. The
  // expected count of 1 covers the whole test: 0 reads from the first model and 1 from two loads
  // here.
  ui::AbModel fresh(ctx());
  ASSERT_TRUE(run_task(fresh.loadCache()));
  ASSERT_TRUE(run_task(fresh.loadCache()));
  EXPECT_EQ(calls_of("wire_main_load_ab").size(), 1u);
}

TEST_F(AbCache, RebuildsTheBooksSavedUnderTheCurrentToken) {
  set_local_option("access_token", "t1");
  // The chosen book name has to be stored before loadCache runs, because the load picks the
  // current book. The lambda's captures live in the temporary closure and not in the coroutine, so
  // the task is run within the same expression.
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
    co_await bridge().setLocalUiOption(QStringLiteral("current-ab-name"), QStringLiteral("Team"));
  }()));
  // Nested pairs with a string first become JSON objects, other lists become arrays, and
  // json::array() is spelled out because bare braces would give null. "tag_colors" is a string
  // that itself holds JSON, so it is parsed a second time. Its value 4278190335 is above
  // 2147483647 and would not fit a signed 32-bit integer.
  const json cache = {
      {"access_token", "t1"},
      {"ab_entries",
       {{{"guid", "g1"},
         {"name", "My address book"},
         {"tags", {"work", 5}},
         {"peers", {{{"id", "111"}, {"alias", "desk"}, {"hash", "h1"}}}},
         {"tag_colors", R"({"work": 4278190335})"}},
        {{"guid", "g2"}, {"name", "Team"}, {"tags", json::array()}, {"peers", json::array()}},
        {{"name", "No guid"}, {"peers", {{{"id", "222"}}}}}}}};
  save_ab_cache(cache.dump());
  auto& ab = ffi().abModel();
  int peer_updates = 0;
  // Registered before the load so the notification is counted. The whole cache must give one
  // update, although two books are rebuilt.
  ab.addPeerUpdateListener([&] { ++peer_updates; });

  ASSERT_TRUE(run_task(ab.loadCache()));
  ASSERT_EQ(ab.addressBooks().size(), 2u) << "an entry without a GUID is skipped";
  EXPECT_EQ(ab.addressBooks()[0].first, "My address book");
  EXPECT_EQ(ab.addressBooks()[1].first, "Team");
  const auto* personal = ab.book(QStringLiteral("My address book"));
  ASSERT_TRUE(personal);
  EXPECT_TRUE(personal->isPersonal());
  // The number 5 among the tags is kept as the text "5" and not dropped.
  EXPECT_EQ(personal->tags, QStringList({"work", "5"}));
  ASSERT_EQ(personal->peers.size(), 1u);
  EXPECT_EQ(personal->peers[0].id, "111");
  EXPECT_EQ(personal->peers[0].hash, "h1");
  EXPECT_EQ(personal->tagColors.at(QStringLiteral("work")), 4278190335);
  EXPECT_FALSE(ab.book(QStringLiteral("Team"))->isPersonal());
  EXPECT_EQ(ab.currentName(), "Team") << "the book the user last chose";
  EXPECT_FALSE(ab.legacyMode());
  EXPECT_EQ(peer_updates, 1);
  // The clearing call may still be on its way when loadCache has finished, so it is waited for
  // instead of checked once.
  EXPECT_TRUE(crv_test::run_until([] { return !calls_of("wire_main_clear_ab").empty(); }))
      << "a cache put into the model starts with a reset";
}

struct IgnoredCache {
  const char* label;
  const char* text;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const IgnoredCache& c, std::ostream* os) { *os << c.label; }


class AbCacheIgnored : public ModelsFixture, public ::testing::WithParamInterface<IgnoredCache> {};

// The stored token is t1 in every row, so the missing-token exit is not what is tested here: the
// text alone must cause the cache to be ignored.
TEST_P(AbCacheIgnored, LeavesTheModelAsItWas) {
  set_local_option("access_token", "t1");
  save_ab_cache(GetParam().text);
  LogCapture log;
  auto& ab = ffi().abModel();
  ASSERT_TRUE(run_task(ab.loadCache()));
  // Lets pending work run first. Otherwise a late clearing call would go unseen and the check for
  // none would pass too early.
  crv_test::drain_events();
  EXPECT_TRUE(ab.addressBooks().empty());
  EXPECT_TRUE(calls_of("wire_main_clear_ab").empty());
}

// The first two rows hold a usable entry, so only the token can rule them out: t2 differs from the
// stored t1, or is absent. The text "null" parses as valid JSON but is not an object, which is a
// different path from "{ab".
INSTANTIATE_TEST_SUITE_P(
    Texts, AbCacheIgnored,
    ::testing::Values(IgnoredCache{"other_token", R"({"access_token": "t2", "ab_entries": [{"guid": "g", "name": "A"}]})"},
                      IgnoredCache{"no_token", R"({"ab_entries": [{"guid": "g", "name": "A"}]})"},
                      IgnoredCache{"empty", ""}, IgnoredCache{"not_json", "{ab"}, IgnoredCache{"null", "null"}),
    [](const auto& info) { return std::string(info.param.label); });

// This entry has no GUID either, yet it yields a book, unlike the entry called "No guid" in the
// test above.
TEST_F(AbCache, ALegacyEntryTurnsLegacyModeOn) {
  set_local_option("access_token", "t1");
  save_ab_cache(
      R"({"access_token": "t1", "ab_entries": [{"name": "Legacy address book", "peers": [{"id": "5"}]}]})");
  auto& ab = ffi().abModel();
  ASSERT_TRUE(run_task(ab.loadCache()));
  ASSERT_EQ(ab.addressBooks().size(), 1u);
  // The list holds books through a base type, so the cast is what shows which concrete class was
  // built; it gives null for any other.
  EXPECT_TRUE(dynamic_cast<ui::LegacyAb*>(ab.addressBooks()[0].second.get()));
  EXPECT_TRUE(ab.legacyMode());
}

using GroupCache = ModelsFixture;

TEST_F(GroupCache, ReadOnceUnderTheCurrentToken) {
  auto& group = ffi().groupModel();
  ASSERT_TRUE(run_task(group.loadCache()));
  EXPECT_EQ(calls_of("wire_main_load_group").size(), 0u) << "no token, no read";

  set_local_option("access_token", "t1");
  // The peer's "username" is x while its "login_name" is u1, so the loginName check below shows
  // which key is read. The user has no "status", and must come out as kNormal.
  save_group_cache(R"({"access_token": "t1",
      "device_groups": [{"name": "lab"}],
      "users": [{"name": "u1", "display_name": "User One"}],
      "peers": [{"id": "9", "username": "x", "login_name": "u1", "device_group_name": "lab"}]})");
  ui::GroupModel fresh(ctx());
  int peer_updates = 0;
  fresh.addPeerUpdateListener(QStringLiteral("AllPeersLoader"), [&] { ++peer_updates; });
  ASSERT_TRUE(run_task(fresh.loadCache()));
  // The repeated load must add neither a read nor a notification: both counts stay at 1.
  ASSERT_TRUE(run_task(fresh.loadCache()));
  EXPECT_EQ(calls_of("wire_main_load_group").size(), 1u);
  ASSERT_EQ(fresh.deviceGroups().size(), 1u);
  EXPECT_EQ(fresh.deviceGroups()[0].name, "lab");
  ASSERT_EQ(fresh.users().size(), 1u);
  EXPECT_EQ(fresh.users()[0].displayName, "User One");
  EXPECT_EQ(fresh.users()[0].status, ui::UserStatus::kNormal);
  ASSERT_EQ(fresh.peers().size(), 1u);
  EXPECT_EQ(fresh.peers()[0].loginName, "u1");
  EXPECT_EQ(fresh.peers()[0].deviceGroupName, "lab");
  EXPECT_EQ(peer_updates, 1);

  // A new model is needed because the previous one has already used its read. The stored token is
  // still t1, so the cache saved under t2 does not match.
  ui::GroupModel other_account(ctx());
  save_group_cache(R"({"access_token": "t2", "device_groups": [{"name": "lab"}]})");
  ASSERT_TRUE(run_task(other_account.loadCache()));
  EXPECT_TRUE(other_account.deviceGroups().empty()) << "a copy of another account is ignored";
}

// An account server on loopback that answers "/api/currentUser" as told.
class AccountServer {
 public:
  // The handler runs on a server thread and records the request before it waits, so a test can see
  // a request whose reply is still held back. The port is bound before the thread starts, so url()
  // is valid once the constructor returns.
  AccountServer() {
    server_.Post("/api/currentUser", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      ++requests_;
      authorization_ = req.get_header_value("Authorization");
      content_type_ = req.get_header_value("Content-Type");
      body_ = req.body;
      changed_.notify_all();
      // Waiting gives up the mutex, so the accessors and answer() keep working meanwhile. Status
      // and reply are read after the wait, so a change made during hold() still applies to this
      // request.
      changed_.wait(lock, [this] { return !held_; });
      res.status = status_;
      res.set_content(reply_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // The order matters. A handler still waiting would keep the server thread from ending and join()
  // would hang, so replies are released first; stop() then ends the listen loop. The join is
  // required because destroying a joinable std::thread terminates the program.
  ~AccountServer() {
    release();
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(int status, std::string reply) {
    std::lock_guard lock(mutex_);
    status_ = status;
    reply_ = std::move(reply);
  }
  // Keeps every reply back until release().
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // The flag changes under the mutex, so a handler cannot miss the wake-up between testing held_
  // and going to sleep.
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // This and the accessors below lock and return copies, because the handler may be writing the
  // same fields on another thread.
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string authorization() {
    std::lock_guard lock(mutex_);
    return authorization_;
  }
  std::string content_type() {
    std::lock_guard lock(mutex_);
    return content_type_;
  }
  std::string body() {
    std::lock_guard lock(mutex_);
    return body_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Guards held_ and the fields below it. port_ stays outside, as it is written before the thread
  // starts and not changed later.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  // A test that never calls answer() gets status 200 with an empty JSON object.
  int status_ = 200;
  std::string reply_ = "{}";
  int requests_ = 0;
  std::string authorization_;
  std::string content_type_;
  std::string body_;
};

// The log checks search for this exact text, so it must not occur in unrelated messages.
constexpr const char* kToken = "secret-token-4711";

class RefreshCurrentUser : public ModelsFixture {
 protected:
  // The base set-up comes first because the options are written through what it prepares. The
  // server is a member and so is already bound when its address is stored here.
  void SetUp() override {
    ModelsFixture::SetUp();
    set_api_server(server.url());
    // The UI's own client carries the request.
    set_local_option("enable-ui-http-on-core", "N");
  }
  ui::UserModel& user() { return ffi().userModel(); }

  AccountServer server;
  LogCapture log;
};

// Besides the request itself, looking up the server address and the device id must not happen
// either, so the refresh has to stop before it gathers its inputs.
TEST_F(RefreshCurrentUser, WithoutATokenNothingIsAsked) {
  ASSERT_TRUE(run_task(user().refreshCurrentUser()));
  EXPECT_EQ(server.requests(), 0);
  EXPECT_TRUE(calls_of("wire_main_get_api_server").empty());
  EXPECT_TRUE(calls_of("wire_main_get_my_id").empty());
  EXPECT_FALSE(user().isLogin());
  EXPECT_TRUE(user().networkError().isEmpty());
}

TEST_F(RefreshCurrentUser, AGoodReplyUpdatesTheUser) {
  set_local_option("access_token", kToken);
  server.answer(200, R"({"name": "alice", "display_name": "Alice", "avatar": "a.png", "status": 1,
                         "is_admin": true, "email": "a@example.org"})");
  ASSERT_TRUE(run_task(user().refreshCurrentUser()));

  EXPECT_EQ(server.requests(), 1);
  EXPECT_EQ(server.authorization(), std::string("Bearer ") + kToken);
  EXPECT_EQ(server.content_type(), "application/json");
  const json body = json::parse(server.body());
  EXPECT_TRUE(body.at("id").is_string());
  EXPECT_TRUE(body.at("uuid").is_string());

  EXPECT_EQ(user().userName(), "alice");
  EXPECT_EQ(user().displayName(), "Alice");
  EXPECT_EQ(user().avatar(), "a.png");
  EXPECT_TRUE(user().isAdmin());
  EXPECT_TRUE(user().networkError().isEmpty());
  EXPECT_FALSE(user().refreshFailed());
  // The user is stored asynchronously, so the option is polled before its exact text is compared.
  EXPECT_TRUE(crv_test::run_until([&] { return !local_option("user_info").empty(); }));
  // Compared as text, so key order and the lack of spaces count. "is_admin" and "email" from the
  // reply are not written, although isAdmin() does reflect the former.
  EXPECT_EQ(local_option("user_info"), R"({"name":"alice","display_name":"Alice","avatar":"a.png","status":1})");
  EXPECT_EQ(local_option("access_token"), kToken);
  EXPECT_FALSE(log.mentions(kToken)) << "the token is never logged";
}

// Both statuses sign the user out, but 401 also clears the address book and groups, while 400
// leaves them alone.
struct Rejection {
  int status;
  bool resets_other_models;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const Rejection& c, std::ostream* os) { *os << c.status; }


class RefreshRejected : public RefreshCurrentUser, public ::testing::WithParamInterface<Rejection> {};

TEST_P(RefreshRejected, SignsTheUserOut) {
  set_local_option("access_token", kToken);
  // Gives the sign-out something to erase; with no stored user the checks for empty values would
  // prove nothing.
  set_local_option("user_info", R"({"name": "bob", "display_name": "Bob", "avatar": "", "status": 1})");
  server.answer(GetParam().status, R"({"error": "Invalid token"})");
  ASSERT_TRUE(run_task(user().refreshCurrentUser()));
  EXPECT_TRUE(crv_test::run_until([&] { return !user().isLogin() && local_option("access_token").empty(); }));
  EXPECT_EQ(local_option("user_info"), "");
  EXPECT_TRUE(user().displayName().isEmpty());
  // Needed for the 400 row, which expects 0 calls: a late clearing call has to get its chance to
  // show up before the count.
  crv_test::drain_events();
  EXPECT_EQ(calls_of("wire_main_clear_ab").size(), GetParam().resets_other_models ? 1u : 0u);
  EXPECT_EQ(calls_of("wire_main_clear_group").size(), GetParam().resets_other_models ? 1u : 0u);
  EXPECT_FALSE(log.mentions(kToken));
}

INSTANTIATE_TEST_SUITE_P(Statuses, RefreshRejected, ::testing::Values(Rejection{401, true}, Rejection{400, false}),
                         [](const auto& info) { return std::to_string(info.param.status); });

// A reply that is not a user leaves the stored one in place and shows why.
struct Unread {
  const char* label;
  int status;
  const char* reply;
  const char* network_error;
  bool refresh_failed;  // the server named an error of its own
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const Unread& c, std::ostream* os) { *os << c.label; }


class RefreshUnread : public RefreshCurrentUser, public ::testing::WithParamInterface<Unread> {};

// The name bob can only come from the stored "user_info", as neither reply contains it. The token
// must survive too, so the user stays signed in.
TEST_P(RefreshUnread, KeepsTheStoredUserAndShowsTheError) {
  set_local_option("access_token", kToken);
  set_local_option("user_info", R"({"name": "bob", "display_name": "Bob", "avatar": "", "status": 1})");
  server.answer(GetParam().status, GetParam().reply);
  ASSERT_TRUE(run_task(user().refreshCurrentUser()));
  EXPECT_EQ(user().userName(), "bob") << "the stored user shows";
  EXPECT_EQ(user().refreshFailed(), GetParam().refresh_failed);
  EXPECT_EQ(user().networkError(), GetParam().network_error);
  EXPECT_EQ(local_option("access_token"), kToken);
}

// With status 200 the "error" text from the body is shown as it is and marks the refresh as
// failed. With 502 the body's "message" is passed over, the text is built from the status, and the
// flag stays false.
INSTANTIATE_TEST_SUITE_P(
    Replies, RefreshUnread,
    ::testing::Values(Unread{"ServerError", 200, R"({"error": "account locked"})", "account locked", true},
                      Unread{"AnotherFailureStatus", 502, R"({"message": "bad gateway"})", "HTTP 502", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RefreshCurrentUser, AnUnreachableServerIsANetworkError) {
  set_local_option("access_token", kToken);
  // Replaces the address set in SetUp, so the running server gets no request and the connection
  // attempt itself must fail. The message wording is left open, and only its presence is checked.
  set_api_server("http://127.0.0.1:1");
  ASSERT_TRUE(run_task(user().refreshCurrentUser()));
  EXPECT_FALSE(user().networkError().isEmpty());
  EXPECT_FALSE(user().refreshFailed());
  EXPECT_EQ(local_option("access_token"), kToken);
  EXPECT_FALSE(log.mentions(kToken));
}

TEST_F(RefreshCurrentUser, GoesThroughTheCoreUnlessTheOptionSaysNo) {
  set_local_option("access_token", kToken);
  // An empty value is not "N", so the request takes the route through the core.
  set_local_option("enable-ui-http-on-core", "");
  ASSERT_TRUE(run_task(user().refreshCurrentUser()));
  EXPECT_EQ(server.requests(), 1) << "the core carried it";
  const auto handed = calls_of("wire_main_http_request");
  ASSERT_EQ(handed.size(), 1u);
  // Named by a fragment of its own, which is never sent.
  EXPECT_TRUE(handed[0].args[0].get<std::string>().starts_with(server.url() + "/api/currentUser#"));
  EXPECT_EQ(handed[0].args[1], "post");
  EXPECT_TRUE(json::parse(handed[0].args[2].get<std::string>()).contains("uuid"));
  // The headers travel as JSON text. Parsing them before the comparison makes key order
  // irrelevant.
  EXPECT_EQ(json::parse(handed[0].args[3].get<std::string>()),
            json({{"Content-Type", "application/json"}, {"Authorization", std::string("Bearer ") + kToken}}));
  // The number of status reads may vary with timing, so only a lower bound is checked.
  EXPECT_GE(calls_of("wire_main_get_http_status").size(), 1u);
  EXPECT_FALSE(log.mentions(kToken));
}

TEST_F(RefreshCurrentUser, ASecondRefreshWhileOneRunsReturnsAtOnce) {
  set_local_option("access_token", kToken);
  server.answer(200, R"({"name": "alice"})");
  server.hold();
  bool first_done = false;
  // Kept in a named variable because the coroutine reaches its captures through the closure, which
  // must outlive it across the suspension.
  auto first_runner = [&]() -> QCoro::Task<void> {
    co_await user().refreshCurrentUser();
    first_done = true;
  };
  auto first = first_runner();
  // Waits until the server has counted the request. Its reply is held, so the first refresh is
  // certain to be unfinished when the second one starts.
  ASSERT_TRUE(crv_test::run_until([&] { return server.requests() == 1; }));
  // Has to complete while the reply is still held back: a second refresh that waited for the first
  // could not finish here, and one that sent its own request would raise the count to 2.
  ASSERT_TRUE(run_task(user().refreshCurrentUser()));
  EXPECT_EQ(server.requests(), 1);
  server.release();
  EXPECT_TRUE(crv_test::run_until([&] { return first_done; }));
  EXPECT_EQ(user().userName(), "alice");
}

}  // namespace
