// The account models against the loopback account server, over the core's
// transport and the UI's own client: sign-in, the address books (server,
// legacy, placeholder) and their changes, the device groups, the sync from
// recent sessions, and sign-out. What reached the server is read from its
// journal.
#include <QElapsedTimer>

#include <chrono>
#include <memory>
#include <optional>

#include "ab_dialogs_support.h"
#include "account_server.h"
#include "base/common.h"
#include "log_capture.h"
#include "models/account_requests.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/user_model.h"
#include "models_test_support.h"

using account_test::AccountServer;
using account_test::Book;
using account_test::JournalEntry;
using account_test::Override;
using models_test::ModelsFixture;
using models_test::Transport;
using ab_dialogs_test::shared_book;
using models_test::run_task;
using nlohmann::json;
using nlohmann::ordered_json;
using ui_test::LogCapture;
using namespace std::chrono_literals;

namespace {

// A change that ran and answered no error.
const std::optional<std::optional<QString>> kAdded{std::in_place};

// The window's toasts and busy boxes, as the user would see them.
class RecordingPrompts : public ui::SessionPrompts {
 public:
  void toast(const QString& text, std::optional<QPointF>) override { toasts << text; }
  void errorToast(const QString& text) override { errors << text; }
  QString showLoading(const QString& text, std::function<void()>) override {
    loading << text;
    return QStringLiteral("busy-1");
  }
  void dismiss(const QString& tag) override { dismissed << tag; }

  QStringList toasts;
  QStringList errors;
  QStringList loading;
  QStringList dismissed;
};

ordered_json peer(const std::string& id, const std::string& username = "", const std::string& alias = "") {
  return ordered_json{{"id", id}, {"username", username}, {"hostname", ""}, {"platform", ""}, {"alias", alias},
                      {"tags", json::array()}};
}

// Each TEST_P on this fixture runs once per transport, with a new AccountServer each time. The
// models are reached through ffi() on every call and not kept as references, because one test
// closes the window and opens another halfway. server is owned here, while prompts is a borrowed
// pointer.
class AccountModels : public ModelsFixture, public ::testing::WithParamInterface<Transport> {
 protected:
  // The server has to exist before its address can be set, and the options are in place before a
  // test makes its first request. N in the first option selects the UI's own client. Alice is an
  // admin, which the login and reset tests rely on.
  void SetUp() override {
    ModelsFixture::SetUp();
    server = std::make_unique<AccountServer>();
    set_api_server(server->base());
    set_local_option("enable-ui-http-on-core", GetParam() == Transport::core ? "" : "N");
    set_local_option("sync-ab-with-recent-sessions", "");
    auto owned = std::make_unique<RecordingPrompts>();
    // The raw pointer is taken before the move, since owned is null afterwards. A test that closes
    // the window has to clear it first.
    prompts = owned.get();
    ffi().setPrompts(std::move(owned));
    server->addUser({.name = "alice", .password = "pw-1", .displayName = "Alice", .isAdmin = true});
  }
  void TearDown() override {
    prompts = nullptr;
    // Nothing of this account reaches the next test through HOME.
    set_local_option("access_token", "");
    set_local_option("sync-ab-with-recent-sessions", "");
    server.reset();
    ModelsFixture::TearDown();
  }

  ui::AbModel& ab() { return ffi().abModel(); }
  ui::GroupModel& groups() { return ffi().groupModel(); }
  ui::UserModel& user() { return ffi().userModel(); }

  // Signs in with a stored token and lets the refresh pull both models. The refresh waits for
  // every book and group page in turn, each polled through the core: a loaded sanitizer build
  // needs seconds for them, and each wait ends as soon as its event arrives.
  void sign_in() {
    token = server->tokenFor("alice");
    set_local_option("access_token", token);
    ASSERT_TRUE(run_task(user().refreshCurrentUser(), 20s));
    ASSERT_TRUE(settled());
  }
  // Every pull the refresh started has ended.
  bool settled() {
    // Polls for up to 20 s and returns false when the time runs out, so callers assert the result.
    // The group model and each address book have their own loading flag, and a single one still
    // set keeps the wait going.
    return crv_test::run_until([&] {
      if (groups().groupLoading()) return false;
      for (const auto& [name, book] : ab().addressBooks()) {
        if (book->pulling) return false;
      }
      return true;
    }, 20s);
  }
  // Returns the task's result, or an empty optional when the wait ran out, which also fails the
  // test. Where T is itself an optional or can hold an error, callers check two levels: the outer
  // says that the task ended, the inner says how. kAdded is such a value, with the outer set and
  // the inner empty.
  template <class T>
  std::optional<T> run(QCoro::Task<T> task, std::chrono::milliseconds limit = 10s) {
    std::optional<T> out;
    // The lambda has a name because a coroutine lambda reaches its captures through the closure
    // object, not through its own frame. The closure must outlive the coroutine, and here it lasts
    // until run returns.
    auto runner = [&]() -> QCoro::Task<void> { out = co_await task; };
    EXPECT_TRUE(run_task(runner(), limit));
    return out;
  }
  std::vector<JournalEntry> sent(const std::string& method, const std::string& path) {
    return server->requests(method, path);
  }
  std::string personal_guid() { return "personal-alice"; }
  void with_state(const std::function<void(account_test::AccountState&)>& change) {
    auto guard = server->lock();
    change(server->state());
  }
  // Reads the core's saved address-book text. A failed read and an empty copy both come back as an
  // empty string, so callers can wait for text to appear or to go, but cannot tell those two cases
  // apart.
  QString ab_cache() {
    std::optional<QString> out;
    EXPECT_TRUE(run_task([&]() -> QCoro::Task<void> {
      auto text = co_await bridge().mainLoadAb();
      out = text.value_or(QString());
    }()));
    return out.value_or(QString());
  }

  std::unique_ptr<AccountServer> server;
  RecordingPrompts* prompts = nullptr;
  std::string token;
  LogCapture log;
};

INSTANTIATE_TEST_SUITE_P(BothTransports, AccountModels, ::testing::Values(Transport::core, Transport::client),
                         [](const auto& info) { return info.param == Transport::core ? "core" : "client"; });

// Follows a sign-in from the password to the filled models. The refresh needs a stored token and
// login leaves storing it to its caller, so the test does that step itself, where sign_in would
// start from a token made by the server.
TEST_P(AccountModels, LogInThenUserBooksAndGroupsArePulledInTurn) {
  with_state([](auto& s) {
    s.maxPeerOneAb = 7;
    s.books.push_back(shared_book("g-team", "Team"));
    s.books.back().peers = {peer("200", "tom")};
    s.groups = {ordered_json{{"name", "zeta"}}, ordered_json{{"name", "alpha"}}};
    s.devices = {ordered_json{{"id", "300"}, {"info", {{"username", "u"}}}, {"user_name", "alice"}}};
  });
  ui::LoginRequest request;
  request.username = QStringLiteral("alice");
  request.password = QStringLiteral("pw-1");
  auto reply = run(user().login(request));
  ASSERT_TRUE(reply && *reply) << (reply && !*reply ? reply->error().toString().toStdString() : "");
  ASSERT_TRUE((*reply)->access_token);
  EXPECT_EQ(user().userName(), "alice") << "the reply's user fills the model";
  EXPECT_TRUE(user().isAdmin());
  EXPECT_TRUE(local_option("access_token").empty()) << "the token is the dialog's to store";

  token = (*reply)->access_token->toStdString();
  set_local_option("access_token", token);
  ASSERT_TRUE(run_task(user().refreshCurrentUser()));
  ASSERT_TRUE(settled());

  // The account first, then the books in turn (the group pull runs meanwhile).
  const auto journal = server->journal();
  ASSERT_GE(journal.size(), 2u);
  EXPECT_EQ(journal[0].path, "/api/login");
  EXPECT_FALSE(journal[0].has_header("Authorization")) << "a login carries no token";
  EXPECT_EQ(journal[1].path, "/api/currentUser");
  std::vector<std::string> books;
  for (const auto& entry : journal) {
    // Group requests run at the same time and may land between the book requests, so the journal
    // is narrowed to the book paths before the order is compared.
    if (entry.path.starts_with("/api/ab")) books.push_back(entry.method + " " + entry.path);
  }
  // One peers request and one tags request are expected although there are two books. The list
  // brings both names, but only the current book, here the personal one, has its contents pulled.
  const std::vector<std::string> expected{"POST /api/ab/personal", "POST /api/ab/settings",
                                          "POST /api/ab/shared/profiles", "POST /api/ab/peers",
                                          "POST /api/ab/tags/personal-alice"};
  EXPECT_EQ(books, expected);

  ASSERT_EQ(ab().addressBookNames(), (QStringList{"My address book", "Team"}));
  EXPECT_EQ(ab().currentName(), "My address book");
  EXPECT_FALSE(ab().legacyMode());
  EXPECT_EQ(ab().maxPeerOneAb(), 7);
  EXPECT_TRUE(ab().current().initialized);
  EXPECT_EQ(ab().addressBooksCanWrite(), (QStringList{"My address book", "Team"}));

  ASSERT_EQ(groups().deviceGroups().size(), 2u);
  EXPECT_EQ(groups().deviceGroups()[0].name, "alpha") << "sorted by name";
  ASSERT_EQ(groups().users().size(), 1u);
  ASSERT_EQ(groups().peers().size(), 1u);
  EXPECT_EQ(groups().peers()[0].id, "300");
  EXPECT_TRUE(groups().initialized());
  for (const auto& entry : sent("GET", "/api/users")) {
    EXPECT_NE(entry.target.find("current=1&pageSize=100&accessible=&status=1"), std::string::npos) << entry.target;
  }
  EXPECT_FALSE(log.mentions(QString::fromStdString(token))) << "tokens are never logged";
}

TEST_P(AccountModels, AServerWithoutPersonalBookGivesTheLegacyBookAndItsGzipBlobRoundTrips) {
  // tag_colors is JSON text inside the JSON book, so it has to be parsed a second time. The colour
  // 4278190335 is 0xFF0000FF, above the signed 32-bit maximum of 2147483647, so a colour squeezed
  // through such an integer would fail the check below.
  const ordered_json blob = {{"tags", {"work"}},
                             {"peers", {ordered_json{{"id", "111"}, {"alias", "desk"}, {"tags", {"work"}},
                                                     {"hash", "h-1"}}}},
                             {"tag_colors", R"({"work": 4278190335})"}};
  with_state([&](auto& s) {
    s.legacyOnly = true;
    s.legacyAb = blob.dump();
  });
  // The override changes the encoding and leaves the body to the server. It has to last for the
  // pull at sign-in and for the read back at the end, hence times = 0.
  server->override("GET", "/api/ab", Override{.gzip = true, .times = 0});
  sign_in();

  ASSERT_EQ(ab().addressBookNames(), QStringList{"Legacy address book"});
  EXPECT_TRUE(ab().legacyMode());
  EXPECT_TRUE(ab().listPullError().isEmpty()) << "a 404 is legacy mode, not an error";
  EXPECT_EQ(ab().currentName(), "Legacy address book");
  ASSERT_EQ(ab().current().peers.size(), 1u);
  EXPECT_EQ(ab().current().peers[0].alias, "desk");
  EXPECT_EQ(ab().current().tagColors.at("work"), 4278190335);
  const auto get = sent("GET", "/api/ab");
  ASSERT_FALSE(get.empty());
  EXPECT_EQ(get.back().header("Accept-Encoding"), "gzip");

  EXPECT_EQ(run(ab().changeAlias(QStringLiteral("laptop"), QStringLiteral("111"))), true);
  const auto pushes = sent("POST", "/api/ab");
  ASSERT_EQ(pushes.size(), 1u);
  // The push carries the book as a string in the data field, so the request is parsed first and
  // that string after it. The push holds the whole book, so a field dropped while changing the
  // alias would be lost on the server.
  const json pushed = json::parse(pushes[0].json().at("data").get<std::string>());
  EXPECT_EQ(pushed.at("peers")[0].at("alias"), "laptop");
  EXPECT_EQ(pushed.at("peers")[0].at("hash"), "h-1") << "the legacy book keeps its hashes";
  EXPECT_EQ(prompts->toasts, QStringList{"Successful"});

  // Read back through the gzip reply.
  ASSERT_TRUE(run_task(ab().pullAb(ui::ForcePullAb::current)));
  EXPECT_EQ(ab().current().peers[0].alias, "laptop");
  EXPECT_TRUE(ab().current().initialized);
}

TEST_P(AccountModels, AFailedLegacyPullLeavesEditsUnpushed) {
  with_state([](auto& s) {
    s.legacyOnly = true;
    s.legacyAb = R"({"tags": [], "peers": [{"id": "111", "alias": "server-copy"}]})";
  });
  // The pull at sign-in gets this error in place of the book, so the model knows that there is a
  // legacy book but has not read it. Adding a peer must then fail: a push sends the whole book,
  // and one holding just 222 would wipe out server-copy.
  server->override("GET", "/api/ab", Override{.status = 500, .body = R"({"error": "db down"})"});
  sign_in();
  ASSERT_EQ(ab().addressBookNames(), QStringList{"Legacy address book"});
  EXPECT_FALSE(ab().current().initialized);
  EXPECT_TRUE(ab().current().pullError.startsWith(ui::translate(ctx(), "pull_ab_failed_tip")));

  auto added = run(ab().addIdToCurrent("222", "", "", {}, ""));
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, QStringLiteral("Failed to push to server"));
  // The pull that follows arrives after any push would have.
  ASSERT_TRUE(run_task(ab().pullAb(ui::ForcePullAb::current)));
  EXPECT_TRUE(sent("POST", "/api/ab").empty()) << "the server's book was never read, so it is not replaced";
  std::string legacy;
  with_state([&](auto& s) { legacy = s.legacyAb; });
  EXPECT_NE(legacy.find("server-copy"), std::string::npos);
}

// A legacy server that keeps no book yet answers "null" (or nothing): that is
// an empty book, and the first peer added is pushed to it. A pull that failed
// read nothing, and nothing is pushed over what the server may keep.
TEST_P(AccountModels, TheLegacyBookTakesItsFirstPeerUnlessItsPullFailed) {
  struct Row {
    const char* name;
    int status;
    std::string body;
    std::vector<std::string> pushed;  // ids in the pushed book (the row's own is 201, 202, ...); empty: no push
  };
  const ordered_json server_book = {{"tags", json::array()}, {"peers", {peer("111", "", "server-copy")}}};
  // With status 200, null in small or capital letters and an empty body all count as a book that
  // was read and is empty. With status 500 the same bodies count as not read. The ids follow the
  // row number, since n starts at 200 and grows before use: the second row adds 202 and the sixth
  // 206.
  const Row rows[] = {
      {"500 with an empty body", 500, "", {}},
      {"null", 200, "null", {"202"}},
      {"NULL in capitals", 200, "NULL", {"203"}},
      {"an empty body", 200, "", {"204"}},
      {"500 with null", 500, "null", {}},
      {"a real book", 200, ordered_json{{"data", server_book.dump()}}.dump(), {"111", "206"}},
      {"500 with an error", 500, R"({"error": "db down"})", {}},
  };
  with_state([](auto& s) { s.legacyOnly = true; });
  int n = 200;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string id = std::to_string(++n);
    server->clearOverrides();
    server->override("GET", "/api/ab", Override{.status = row.status, .body = row.body, .times = 0});
    // The token is empty on the first row alone. That row signs in, and the later ones keep the
    // session and force a pull, because a plain pull would not read a loaded book again.
    if (token.empty()) {
      sign_in();
    } else {
      ASSERT_TRUE(run_task(ab().pullAb(ui::ForcePullAb::current)));
      ASSERT_TRUE(settled());
    }
    ASSERT_EQ(ab().addressBookNames(), QStringList{"Legacy address book"});
    EXPECT_EQ(ab().current().initialized, !row.pushed.empty());
    server->clearJournal();
    auto added = run(ab().addIdToCurrent(QString::fromStdString(id), "", "", {}, ""));
    ASSERT_TRUE(added);
    const auto pushes = sent("POST", "/api/ab");
    if (row.pushed.empty()) {
      EXPECT_EQ(*added, QStringLiteral("Failed to push to server"));
      EXPECT_TRUE(pushes.empty());
      continue;
    }
    EXPECT_EQ(*added, std::nullopt);
    EXPECT_EQ(pushes.size(), 1u);
    // The lines below index the first push, so a wrong count has to stop here. The failure is
    // already recorded, and continue lets the remaining rows run where an ASSERT would end the
    // test.
    if (pushes.size() != 1u) continue;
    std::vector<std::string> ids;
    const json book = json::parse(pushes[0].json().at("data").get<std::string>());
    for (const auto& p : book.at("peers")) {
      ids.push_back(p.at("id").get<std::string>());
    }
    // The row with a real book sends 111 from the server and then the new 206. The peer 204 from
    // an earlier row is missing there because the pull replaced the local peers.
    EXPECT_EQ(ids, row.pushed);
  }
}

struct PageRow {
  const char* label;
  int shared;  // shared books the server keeps
  std::optional<std::string> firstPage;  // the first profile page's reply in place of the server's own
  size_t requests;
};

[[maybe_unused]] void PrintTo(const PageRow& r, std::ostream* os) { *os << r.label; }

// At 100 books a page, 250 books take three requests, 101 take two and 100 take one. In the last
// row the total would mean a million pages, but only the first reply is replaced. The second comes
// from the server, which has no shared books in that row, and its empty page ends the paging.
const PageRow kPageRows[] = {
    {"total_250_three_pages", 250, std::nullopt, 3},
    {"total_100_one_page", 100, std::nullopt, 1},
    {"total_101_two_pages", 101, std::nullopt, 2},
    {"total_0_one_page", 0, R"({"total": 0, "data": []})", 1},
    {"no_total_one_page", 0, R"({"data": [{"guid": "x", "name": "X"}]})", 1},
    {"huge_total_stops_at_the_empty_page", 0, R"({"total": 100000000, "data": [{"guid": "x", "name": "X"}]})", 2},
};

TEST_P(AccountModels, SharedProfilesArePagedByTheFirstTotalAndStopAtAnEmptyPage) {
  for (const auto& row : kPageRows) {
    SCOPED_TRACE(row.label);
    with_state([&](auto& s) {
      s.books.clear();
      for (int i = 0; i < row.shared; ++i) s.books.push_back(shared_book("g" + std::to_string(i), "B" + std::to_string(i)));
    });
    if (row.firstPage) server->override("POST", "/api/ab/shared/profiles", Override{.body = *row.firstPage});
    if (token.empty()) {
      sign_in();
    } else {
      server->clearJournal();
      ASSERT_TRUE(run_task(ab().pullAb(ui::ForcePullAb::listAndCurrent)));
      ASSERT_TRUE(settled());
    }
    const auto pages = sent("POST", "/api/ab/shared/profiles");
    ASSERT_EQ(pages.size(), row.requests);
    // Pages count from 1 while the vector counts from 0. The & in the searched text keeps
    // current=1 from also matching current=10.
    for (size_t i = 0; i < pages.size(); ++i) {
      EXPECT_NE(pages[i].target.find("current=" + std::to_string(i + 1) + "&pageSize=100"), std::string::npos);
    }
    if (row.shared > 0) {
      EXPECT_EQ(ab().addressBooks().size(), static_cast<size_t>(row.shared) + 1);
    }
  }
}

// Books are looked up by name, so two cannot share one. The model must end with a single entry,
// and its guid shows that the share was kept. The cast is needed because book() returns the base
// type.
TEST_P(AccountModels, ASharedProfileNamedLikeThePersonalBookTakesItsPlace) {
  with_state([](auto& s) { s.books.push_back(shared_book("g-mine", "My address book", 1)); });
  sign_in();
  ASSERT_EQ(ab().addressBookNames(), QStringList{"My address book"});
  const auto* book = dynamic_cast<const ui::Ab*>(ab().book("My address book"));
  ASSERT_TRUE(book);
  EXPECT_EQ(book->profile().guid, "g-mine");
  EXPECT_FALSE(book->personal());
  EXPECT_TRUE(ab().addressBooksCanWrite().isEmpty()) << "a read-only share";
}

// A list request that fails says nothing about which books exist, so the names and the current
// book stay. A list that arrives without Team does remove it, and the current name then moves to
// the personal book.
TEST_P(AccountModels, ARemovedCurrentBookFallsBackAndAFailedListKeepsTheBooks) {
  with_state([](auto& s) {
    s.books.push_back(shared_book("g-team", "Team"));
    s.books.push_back(shared_book("g-ops", "Ops"));
  });
  sign_in();
  ASSERT_TRUE(run_task(ab().setCurrentName("Team")));
  EXPECT_EQ(ab().currentName(), "Team");

  server->override("POST", "/api/ab/shared/profiles", Override{.status = 500, .body = "boom"});
  ASSERT_TRUE(run_task(ab().pullAb(ui::ForcePullAb::listAndCurrent)));
  ASSERT_TRUE(settled());
  EXPECT_EQ(ab().addressBookNames(), (QStringList{"My address book", "Team", "Ops"})) << "a failed page removes no book";
  EXPECT_EQ(ab().listPullError(), ui::translate(ctx(), "pull_ab_failed_tip") + ": HTTP 500, boom");
  EXPECT_EQ(ab().currentName(), "Team");

  with_state([](auto& s) { std::erase_if(s.books, [](const Book& b) { return b.name == "Team"; }); });
  ASSERT_TRUE(run_task(ab().pullAb(ui::ForcePullAb::listAndCurrent)));
  ASSERT_TRUE(settled());
  EXPECT_EQ(ab().addressBookNames(), (QStringList{"My address book", "Ops"}));
  EXPECT_EQ(ab().currentName(), "My address book");
}

TEST_P(AccountModels, APullWithoutForceRunsOnceAndTheCacheFollowsTheToken) {
  with_state([](auto& s) { s.books.push_back(shared_book("g-team", "Team")); });
  sign_in();
  // Sign-in has already pulled the books, so the model is emptied first. Otherwise the first plain
  // pull would have nothing to do, and the single request counted below would not be sent.
  ASSERT_TRUE(run_task(ab().reset()));
  server->clearJournal();
  ASSERT_TRUE(run_task(ab().pullAb()));
  ASSERT_TRUE(settled());
  ASSERT_TRUE(run_task(ab().pullAb()));
  EXPECT_EQ(sent("POST", "/api/ab/personal").size(), 1u);
  ASSERT_TRUE(crv_test::run_until([&] { return ab_cache().contains("My address book"); }));

  ui::AbModel sameToken(ctx());
  ASSERT_TRUE(run_task(sameToken.loadCache()));
  EXPECT_EQ(sameToken.addressBookNames(), QStringList{"My address book"}) << "only the personal and current books are kept";

  save_ab_cache(ab_cache().toStdString());  // the cache load dropped the core's copy
  // This is another token for the same user, so the user's name alone must not be enough to accept
  // the copy. The cache was put back just above, so an empty result comes from the token and not
  // from a missing copy.
  set_local_option("access_token", server->tokenFor("alice"));
  ui::AbModel otherToken(ctx());
  ASSERT_TRUE(run_task(otherToken.loadCache()));
  EXPECT_TRUE(otherToken.addressBooks().empty()) << "a copy saved under token A is not read under token B";
}

// The stored colour and the shown one differ here. tagColors keeps the server's 5 for Untagged,
// but the getter answers 0xFFEA4928, while red-team comes through unchanged as 4294901760, which
// is 0xFFFF0000.
TEST_P(AccountModels, UntaggedKeepsItsColourWhateverTheBookSays) {
  with_state([](auto& s) {
    Book personal;
    personal.guid = "personal-alice";
    personal.name = "My address book";
    personal.personal = true;
    personal.tags = {"Untagged", "red-team"};
    personal.tagColors = {{"Untagged", 5}, {"red-team", 4294901760}};
    s.books.push_back(personal);
  });
  sign_in();
  EXPECT_EQ(ab().current().tagColors.at("Untagged"), 5);
  EXPECT_EQ(ab().getCurrentAbTagColor("Untagged"), 0xFFEA4928);
  EXPECT_EQ(ab().getCurrentAbTagColor("red-team"), 4294901760);
}

struct ActionRow {
  const char* label;
  Override answer;
  bool succeeds;
  const char* toast;  // the red toast, empty: none
};

[[maybe_unused]] void PrintTo(const ActionRow& r, std::ostream* os) { *os << r.label; }

// A 200 reply must have no body to count as success; even an empty object fails. The toast shows
// the error field if there is one, or else the raw body. Other statuses give the number and, when
// there is a body, a comma and the text, as in HTTP 403, denied.
TEST_P(AccountModels, OnlyAnEmptyOkReplySucceeds) {
  with_state([](auto& s) {
    Book personal;
    personal.guid = "personal-alice";
    personal.name = "My address book";
    personal.personal = true;
    personal.peers = {peer("111")};
    s.books.push_back(personal);
  });
  sign_in();
  const ActionRow rows[] = {
      {"empty_200", Override{.status = 200, .body = ""}, true, ""},
      {"object_200", Override{.status = 200, .body = "{}"}, false, "{}"},
      {"error_200", Override{.status = 200, .body = R"({"error": "nope"})"}, false, "nope"},
      {"empty_500", Override{.status = 500, .body = ""}, false, "HTTP 500"},
      {"text_403", Override{.status = 403, .body = "denied"}, false, "HTTP 403, denied"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    prompts->errors.clear();
    server->override("PUT", "/api/ab/peer/update/personal-alice", row.answer);
    EXPECT_EQ(run(ab().changeAlias("a", "111")), row.succeeds);
    EXPECT_EQ(prompts->errors, row.succeeds ? QStringList() : QStringList{row.toast});
  }
}

// Each change of a book sends its own body to its own path, and a change the book refuses
// sends nothing.
TEST_P(AccountModels, EachBookChangeSendsItsOwnBodyToItsBooksPath) {
  with_state([](auto& s) {
    Book personal;
    personal.guid = "personal-alice";
    personal.name = "My address book";
    personal.personal = true;
    personal.peers = {peer("111"), peer("222")};
    personal.tags = ordered_json::array({"work"});
    s.books.push_back(personal);
    s.books.push_back(shared_book("team-7", "Team"));
    s.books.back().peers = {peer("111")};
  });
  sign_in();
  ui::BaseAb* mine = ab().book("My address book");
  ui::BaseAb* team = ab().book("Team");
  ASSERT_TRUE(mine && team);
  // bodies holds one entry per request expected at method and path, in order. Tagging two peers
  // therefore has two entries, while deleting two peers is one request whose body lists both ids.
  struct Row {
    const char* name;
    std::function<std::optional<bool>()> change;
    std::string method, path;
    std::vector<json> bodies;
  };
  // The rows build on each other and cannot be reordered freely. work is renamed to job before job
  // gets its colour and is deleted, and the peers go last because the rows that change them need
  // 111 and 222 in the book.
  const Row rows[] = {
      {"alias", [&] { return run(mine->changeAlias("Bob's pc", "111")); }, "PUT", "/api/ab/peer/update/personal-alice",
       {{{"id", "111"}, {"alias", "Bob's pc"}}}},
      {"note", [&] { return run(mine->changeNote("222", "second note")); }, "PUT",
       "/api/ab/peer/update/personal-alice", {{{"id", "222"}, {"note", "second note"}}}},
      {"shared password", [&] { return run(team->changeSharedPassword("111", "pw 7")); }, "PUT",
       "/api/ab/peer/update/team-7", {{{"id", "111"}, {"password", "pw 7"}}}},
      {"personal hash", [&] { return run(mine->changePersonalHashPassword("222", "h-3")); }, "PUT",
       "/api/ab/peer/update/personal-alice", {{{"id", "222"}, {"hash", "h-3"}}}},
      {"tags of two peers", [&] { return run(mine->changeTagForPeers({"111", "222"}, {"work", "home"})); }, "PUT",
       "/api/ab/peer/update/personal-alice",
       {{{"id", "111"}, {"tags", {"work", "home"}}}, {{"id", "222"}, {"tags", {"work", "home"}}}}},
      {"new tag", [&] { return run(mine->addTags({"red tag"}, {{"red tag", 4279312947}})); }, "POST",
       "/api/ab/tag/add/personal-alice", {{{"name", "red tag"}, {"color", 4279312947}}}},
      {"renamed tag", [&] { return run(mine->renameTag("work", "job")); }, "PUT", "/api/ab/tag/rename/personal-alice",
       {{{"old", "work"}, {"new", "job"}}}},
      {"tag colour", [&] { return run(mine->setTagColor("job", 12345)); }, "PUT", "/api/ab/tag/update/personal-alice",
       {{{"name", "job"}, {"color", 12345}}}},
      {"deleted tag", [&] { return run(mine->deleteTag("job")); }, "DELETE", "/api/ab/tag/personal-alice",
       {json::array({"job"})}},
      {"deleted peers", [&] { return run(mine->deletePeers({"111", "222"})); }, "DELETE", "/api/ab/peer/personal-alice",
       {json::array({"111", "222"})}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server->clearJournal();
    const auto done = row.change();
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(*done) << prompts->errors.join("; ").toStdString();
    const auto requests = sent(row.method, row.path);
    ASSERT_EQ(requests.size(), row.bodies.size());
    for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].json(), row.bodies[i]) << i;
  }

  // What a book refuses is never sent: a password of the other kind, a hash for a peer it does
  // not hold, a new tag name that is taken.
  server->clearJournal();
  EXPECT_EQ(run(mine->changeSharedPassword("111", "pw")), false);
  EXPECT_EQ(run(team->changePersonalHashPassword("111", "h")), false);
  // A hash for a peer that the book lacks answers true, unlike the two refusals above. There is
  // nothing to change, so it counts as done, and the empty journal shows that no request went out.
  EXPECT_EQ(run(mine->changePersonalHashPassword("999", "h")), true);
  // The rows above removed job, so two tags are put straight into the model. Renaming a to b then
  // meets a name that is already taken.
  mine->tags = {"a", "b"};
  EXPECT_EQ(run(mine->renameTag("a", "b")), false);
  EXPECT_TRUE(server->journal().empty());

  // A failed change of several stops at the first failure and says so.
  server->override("PUT", "/api/ab/peer/update/personal-alice", Override{.status = 500, .body = ""});
  // The request for 111 fails. Had the change gone on to 222, the journal would hold a second
  // request. addTags with t1 and t2 is checked the same way, with an error inside a 200 reply.
  EXPECT_EQ(run(mine->changeTagForPeers({"111", "222"}, {"x"})), false);
  EXPECT_EQ(sent("PUT", "/api/ab/peer/update/personal-alice").size(), 1u);
  server->override("POST", "/api/ab/tag/add/personal-alice", Override{.status = 200, .body = R"({"error":"full"})"});
  EXPECT_EQ(run(mine->addTags({"t1", "t2"}, {})), false);
  EXPECT_EQ(sent("POST", "/api/ab/tag/add/personal-alice").size(), 1u);
  EXPECT_EQ(prompts->errors.last(), "full");
}

TEST_P(AccountModels, AddsSendNoForeignSecretAndStopAtTheLimit) {
  with_state([](auto& s) {
    s.books.push_back(shared_book("team/a b", "Team"));
    s.maxPeerOneAb = 2;
  });
  sign_in();
  // The peer carries both kinds of secret, so each add has one to leave out. The personal book
  // takes the hash and drops the password, and the shared book does the reverse.
  const json withBoth = {{"id", "401"}, {"alias", ""}, {"tags", json::array()}, {"hash", "h-9"}, {"password", "p-9"}};

  EXPECT_EQ(run(ab().addPeersTo({withBoth}, "My address book")), kAdded);
  EXPECT_EQ(run(ab().addPeersTo({withBoth}, "Team")), kAdded);
  const auto personalAdd = sent("POST", "/api/ab/peer/add/personal-alice");
  ASSERT_EQ(personalAdd.size(), 1u);
  EXPECT_FALSE(personalAdd[0].json().contains("password"));
  EXPECT_EQ(personalAdd[0].json().at("hash"), "h-9");
  // The guid travels percent-encoded and reaches the server whole.
  const auto sharedAdd = sent("POST", "/api/ab/peer/add/team/a b");
  ASSERT_EQ(sharedAdd.size(), 1u);
  EXPECT_EQ(sharedAdd[0].target, "/api/ab/peer/add/team%2Fa%20b");
  EXPECT_FALSE(sharedAdd[0].json().contains("hash"));
  EXPECT_EQ(sharedAdd[0].json().at("password"), "p-9");

  // One below the limit takes one more; at the limit nothing is sent.
  EXPECT_EQ(ab().current().peers.size(), 1u);
  // The limit is 2 and the personal book holds 401, so 402 still fits and fills it. That add
  // returns no error, yet the limit message has been shown by the time errors is read.
  EXPECT_FALSE(ab().isCurrentAbFull());
  EXPECT_EQ(run(ab().addIdToCurrent("402", "", "", {}, "")), kAdded);
  EXPECT_TRUE(ab().isCurrentAbFull());
  EXPECT_EQ(prompts->errors.last(), ui::translate(ctx(), "exceed_max_devices"));
  server->clearJournal();
  auto refused = run(ab().addIdToCurrent("403", "", "", {}, ""));
  ASSERT_TRUE(refused && *refused);
  EXPECT_EQ(**refused, ui::translate(ctx(), "exceed_max_devices"));
  ASSERT_FALSE(sent("POST", "/api/ab/peers").empty()) << "the pull after the change came";
  EXPECT_TRUE(sent("POST", "/api/ab/peer/add/personal-alice").empty());
  // The book is full and also holds 401. The duplicate message must win, so that check has to come
  // before the one for the limit.
  auto again = run(ab().addIdToCurrent("401", "", "", {}, ""));
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, "401 already exists in address book My address book");
}

TEST_P(AccountModels, TheSyncSendsOnlyPeersWhoseDataDiffer) {
  // Stored peers may outlast one test, so the ids differ by transport: sync-1-1 and sync-1-2 for
  // the core run, sync-0-1 and sync-0-2 for the client run. Neither run then starts from what the
  // other stored.
  const std::string changed = "sync-" + std::to_string(GetParam() == Transport::core) + "-1";
  const std::string same = "sync-" + std::to_string(GetParam() == Transport::core) + "-2";
  corvalis_core::test::store_connected_peer(changed, "new-user", "host-a", "Linux", 100);
  corvalis_core::test::store_connected_peer(same, "same-user", "host-b", "Linux", 90);
  with_state([&](auto& s) {
    Book personal;
    personal.guid = "personal-alice";
    personal.name = "My address book";
    personal.personal = true;
    // This record differs from the stored peer in the username alone, and the second one matches
    // in full. One request must follow, with the new username and the id but without hostname and
    // platform.
    auto p1 = peer(changed, "old-user");
    p1["hostname"] = "host-a";
    p1["platform"] = "Linux";
    auto p2 = peer(same, "same-user");
    p2["hostname"] = "host-b";
    p2["platform"] = "Linux";
    personal.peers = {p1, p2};
    s.books.push_back(personal);
  });
  sign_in();
  // The main window's timer syncs every 3 s once the option is on.
  set_local_option("sync-ab-with-recent-sessions", "Y");
  auto updates = [&] { return sent("PUT", "/api/ab/peer/update/personal-alice"); };
  ASSERT_TRUE(crv_test::run_until([&] { return !updates().empty(); }, 10s));
  ASSERT_EQ(updates().size(), 1u);
  EXPECT_EQ(updates()[0].body, R"({"username":"new-user","id":")" + changed + R"("})");
  EXPECT_EQ(ab().current().peers[0].username, "new-user");

  // Later syncs ask only for what was stored since.
  corvalis_core::test::store_connected_peer(same, "renamed", "", "", 120);
  ASSERT_TRUE(crv_test::run_until([&] { return updates().size() >= 2; }, 10s));
  const auto after = updates();
  ASSERT_EQ(after.size(), 2u) << "the unchanged peer was not sent again";
  EXPECT_EQ(after[1].json().at("id"), same);
  EXPECT_EQ(after[1].json().at("username"), "renamed");
  // The reply reached the book: no request is left waiting as the window goes.
  EXPECT_TRUE(crv_test::run_until([&] {
    for (const auto& p : ab().current().peers) {
      if (p.id == QString::fromStdString(same)) return p.username == "renamed";
    }
    return false;
  }, 10s));
}

struct RejectionRow {
  const char* label;
  int status;
  bool modelsCleared;
};

[[maybe_unused]] void PrintTo(const RejectionRow& r, std::ostream* os) { *os << r.label; }

// Both statuses empty the stored token and user info. A 401 also clears the books, their cached
// copy and the groups, while after a 400 the lists stay filled, which is why each row ends by
// resetting both models.
TEST_P(AccountModels, ARejectedTokenSignsOutAndOnly401ClearsTheModels) {
  for (const RejectionRow& row : {RejectionRow{"unauthorized", 401, true}, RejectionRow{"bad_request", 400, false}}) {
    SCOPED_TRACE(row.label);
    with_state([](auto& s) { s.groups = {ordered_json{{"name", "lab"}}}; });
    sign_in();
    ASSERT_TRUE(user().isLogin());
    ASSERT_FALSE(ab().addressBooks().empty());
    ASSERT_FALSE(groups().deviceGroups().empty());
    // The cache must have been written before the token is refused. Otherwise the empty cache
    // expected after a 401 could simply be one that was not saved yet.
    ASSERT_TRUE(crv_test::run_until([&] { return !ab_cache().isEmpty(); }));

    server->override("POST", "/api/currentUser", Override{.status = row.status, .body = R"({"error": "no"})"});
    ASSERT_TRUE(run_task(user().refreshCurrentUser()));
    ASSERT_TRUE(crv_test::run_until([&] { return !user().isLogin(); }));
    EXPECT_TRUE(local_option("access_token").empty());
    EXPECT_TRUE(local_option("user_info").empty());
    if (row.modelsCleared) {
      ASSERT_TRUE(crv_test::run_until([&] { return ab_cache().isEmpty(); }));
      EXPECT_TRUE(ab().addressBooks().empty());
      EXPECT_TRUE(groups().deviceGroups().empty());
    } else {
      EXPECT_FALSE(ab().addressBooks().empty());
      EXPECT_FALSE(groups().deviceGroups().empty());
    }
    ASSERT_TRUE(run_task(ab().reset()));
    ASSERT_TRUE(run_task(groups().reset()));
  }
}

// The window may close while the account's refresh waits for the server: the reply that lands
// afterwards ends the refresh without reaching into the window that went.
TEST_P(AccountModels, ARefreshWhoseWindowClosedBeforeItsReplyEndsWithoutIt) {
  token = server->tokenFor("alice");
  set_local_option("access_token", token);
  server->override("POST", "/api/currentUser", Override{.delay = 60s});
  // The task is held in a variable and not given to run_task, because the test has to act while it
  // still waits. The window may close only after the request has reached the server; otherwise
  // there would be no late reply to test.
  auto refresh = user().refreshCurrentUser();
  ASSERT_TRUE(crv_test::run_until([&] { return !sent("POST", "/api/currentUser").empty(); }, 10s));
  prompts = nullptr;
  close_window();
  server->releaseDelays();
  // The outcome is kept and asserted after open_window. An ASSERT here would leave the test
  // without a window, which TearDown still needs.
  const bool ended = crv_test::run_until([&] { return refresh.isReady(); }, 10s);
  // The rest of the test, and its end, need a window.
  open_window();
  ASSERT_TRUE(ended);
  EXPECT_EQ(sent("POST", "/api/currentUser").size(), 1u);
}

TEST_P(AccountModels, ABookPullAnswered401SignsOut) {
  with_state([](auto& s) { s.books.push_back(shared_book("g-team", "Team")); });
  sign_in();
  // The refusal is set after sign-in, so the personal book loads normally. Choosing Team then
  // pulls its peers and meets the 401. The sign-out may end after setCurrentName has returned, so
  // it is polled for.
  server->override("POST", "/api/ab/peers", Override{.status = 401, .body = R"({"error": "expired"})", .times = 0});
  ASSERT_TRUE(run_task(ab().setCurrentName("Team")));
  ASSERT_TRUE(crv_test::run_until([&] { return !user().isLogin() && ab().addressBooks().empty(); }));
}

struct GroupErrorRow {
  const char* label;
  std::string error;
  bool listsCleared;
  bool upgradeTip;
};

[[maybe_unused]] void PrintTo(const GroupErrorRow& r, std::ostream* os) { *os << r.label; }

TEST_P(AccountModels, GroupPullErrorsKeepOrClearTheLists) {
  with_state([](auto& s) { s.groups = {ordered_json{{"name", "lab"}}}; });
  sign_in();
  const GroupErrorRow rows[] = {
      {"admin_required", "Admin required!", false, true},
      {"old_schema", "ambiguous column name: status", false, true},
      {"other", "busy", false, false},
      {"disabled", "Account Disabled", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // A pull that succeeds opens each row, so the row starts with one group and does not inherit
    // the error or the emptied list of the row before.
    ASSERT_TRUE(run_task(groups().pull()));
    ASSERT_EQ(groups().deviceGroups().size(), 1u);
    server->override("GET", "/api/users", Override{.body = json{{"error", row.error}}.dump()});
    ASSERT_TRUE(run_task(groups().pull()));
    const QString prefix = ui::translate(ctx(), "pull_group_failed_tip") + ": ";
    // The admin and column-name errors are replaced by the upgrade tip, and the other two texts
    // are shown as they came. Of the four, only Account Disabled empties the device groups.
    EXPECT_EQ(groups().groupLoadError(),
              prefix + (row.upgradeTip ? ui::translate(ctx(), "upgrade_server_for_accessible_users_tip")
                                       : QString::fromStdString(row.error)));
    EXPECT_EQ(groups().deviceGroups().empty(), row.listsCleared);
  }
}

TEST_P(AccountModels, GroupPeersArePagedAndKeepTheirOnlineDots) {
  with_state([](auto& s) {
    for (int i = 0; i < 230; ++i) {
      s.devices.push_back(ordered_json{{"id", "d" + std::to_string(i)}, {"info", json::object()}});
    }
  });
  sign_in();
  EXPECT_EQ(sent("GET", "/api/peers").size(), 3u);
  ASSERT_EQ(groups().peers().size(), 230u);
  groups().peersModel().onOnlines({{"name", "callback_query_onlines"}, {"onlines", "d5"}, {"offlines", ""}});
  ASSERT_TRUE(groups().peers()[5].online);
  // This pull loads the list again from records that hold no online state, so the flag on d5 has
  // to be carried over from the old list. d6 staying offline shows that the flag went to the right
  // peer.
  ASSERT_TRUE(run_task(groups().pull()));
  EXPECT_TRUE(groups().peers()[5].online);
  EXPECT_FALSE(groups().peers()[6].online);
}

TEST_P(AccountModels, LogOutReachesTheFormerServerWithItsTokenAndEndsSoonWhenItIsDead) {
  sign_in();
  // The address is noted before the setting moves to next, because logOut has to reach the server
  // that issued the token. The empty journal of next shows that the token did not go to the new
  // address.
  const std::string former = server->base();
  AccountServer next;
  set_api_server(next.base());
  ASSERT_TRUE(run_task(user().logOut(QString::fromStdString(former))));
  const auto logouts = sent("POST", "/api/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].header("Authorization"), "Bearer " + token);
  EXPECT_TRUE(next.journal().empty());
  EXPECT_FALSE(user().isLogin());
  EXPECT_EQ(prompts->loading, QStringList{"Waiting"});
  EXPECT_EQ(prompts->dismissed, QStringList{"busy-1"});

  sign_in();
  // The reply is held for 20 s, longer than the 10 s the wait allows. Signing out must still end
  // in under 5 s and clear the user, the books and the groups, so the local part cannot depend on
  // the server's answer.
  server->override("POST", "/api/logout", Override{.delay = 20s});
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(run_task(user().logOut(QString::fromStdString(former)), 10s));
  EXPECT_LT(clock.elapsed(), 5000) << "the request gives up after about 2 s";
  EXPECT_FALSE(user().isLogin());
  EXPECT_TRUE(ab().addressBooks().empty());
  EXPECT_TRUE(groups().users().empty());
  server->releaseDelays();
}

// A reply cut short still holds what came before the cut: none of its secrets may reach the log or
// the failure the login dialog shows.
struct BrokenReplyRow {
  const char* label;
  int status;
  std::string body;
};

TEST_P(AccountModels, ABrokenLoginReplyKeepsItsSecretsOutOfTheLogAndTheFailure) {
  const std::string token = "TOKEN-7f3a9c2e51";
  const std::string password = "Pw-9kq2-zz";
  const BrokenReplyRow rows[] = {
      {"cut_inside_the_token", 200, R"({"type":"access_token","access_token":")" + token.substr(0, 9)},
      {"cut_after_the_token", 200, R"({"type":"access_token","access_token":")" + token + "\""},
      {"cut_after_the_token_and_a_comma", 200, R"({"access_token":")" + token + R"(",)"},
      {"long_and_cut_after_the_token", 200,
       R"({"type":"access_token","user":{"name":")" + std::string(150, 'a') + R"("},"access_token":")" + token},
      {"cut_after_a_password", 500, R"({"error":"bad","password":")" + password + "\""},
      {"unquoted_password", 200, R"({"password": )" + password + " ,"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // The captured lines are reached through a static call and outlast a row, so they are emptied
    // first. A secret logged in one row then cannot fail the next.
    LogCapture::lines().clear();
    server->override("POST", "/api/login", Override{.status = row.status, .body = row.body});
    ui::LoginRequest request;
    request.username = QStringLiteral("alice");
    request.password = QStringLiteral("pw-1");
    auto reply = run(user().login(request));
    ASSERT_TRUE(reply);
    ASSERT_FALSE(*reply);
    const QString shown = reply->error().toString();
    EXPECT_FALSE(shown.isEmpty());
    // Only the first nine characters of the token are searched for. One row sends no more than
    // that, and a text with the full token contains them too, so one check serves both cases.
    for (const std::string& secret : {token.substr(0, 9), password}) {
      EXPECT_FALSE(shown.contains(QString::fromStdString(secret))) << shown.toStdString();
      EXPECT_FALSE(log.mentions(QString::fromStdString(secret))) << LogCapture::lines().join("\n").toStdString();
    }
    // What an account model shows of a short reply it cannot read.
    const auto pulled = ui::json_decode_resp_map(QString::fromStdString(row.body), row.status);
    ASSERT_FALSE(pulled);
    EXPECT_FALSE(pulled.error().contains(QString::fromStdString(token.substr(0, 9))) ||
                 pulled.error().contains(QString::fromStdString(password)))
        << pulled.error().toStdString();
  }
}

TEST_P(AccountModels, ResetClearsTheAdminFlag) {
  sign_in();
  ASSERT_TRUE(user().isAdmin());
  ASSERT_TRUE(run_task(user().reset()));
  EXPECT_FALSE(user().isAdmin());
  EXPECT_FALSE(user().isLogin());
}

TEST_P(AccountModels, OidcOptionsComeFromTheServersList) {
  // An entry that starts with oidc/ gives its remainder as the name, and x, which lacks the
  // prefix, is dropped. The three entries become two, a and b.
  server->override("GET", "/api/login-options",
                   Override{.body = R"(["oidc/a", "x", "oidc/b"])"});
  auto plain = run(ui::UserModel::queryOidcLoginOptions(ctx()));
  ASSERT_TRUE(plain && *plain);
  ASSERT_EQ((*plain)->size(), 2u);
  EXPECT_EQ((**plain)[1].at("name"), "b");

  // A common-oidc/ entry carries a JSON list as text after its prefix, which is why its quotes are
  // escaped. When it is present its list is used alone: oidc/a is left out and corp is the single
  // option.
  server->override("GET", "/api/login-options",
                   Override{.body = R"(["oidc/a", "common-oidc/[{\"name\": \"corp\", \"icon\": \"i\"}]"])"});
  auto common = run(ui::UserModel::queryOidcLoginOptions(ctx()));
  ASSERT_TRUE(common && *common);
  ASSERT_EQ((*common)->size(), 1u);
  EXPECT_EQ((**common)[0].at("name"), "corp");

  server->override("GET", "/api/login-options", Override{.status = 502, .body = ""});
  auto failed = run(ui::UserModel::queryOidcLoginOptions(ctx()));
  ASSERT_TRUE(failed && !*failed);
  ASSERT_TRUE(failed->error().request);
  EXPECT_EQ(failed->error().request->statusCode, 502);
}

// A loaded machine may take longer than a wait allows: the test then fails, and the request
// that lands afterwards still finds the frame of the test that waited for it. The server holds
// the reply a second, past the wait's limit.
TEST_P(AccountModels, AReplyPastItsWaitsLimitLandsWhileItsCallerIsThere) {
  server->override("GET", "/api/login-options", Override{.body = R"(["oidc/late"])", .delay = 1s});
  std::optional<QString> late;
  EXPECT_FALSE(run_task(
      [&]() -> QCoro::Task<void> {
        auto options = co_await ui::UserModel::queryOidcLoginOptions(ctx());
        late = options && !options->empty() ? QString::fromStdString((*options)[0].at("name")) : QStringLiteral("?");
      }(),
      100ms));
  // run_task has reported the missed limit, yet late is already set here with no further wait. The
  // task was therefore carried to its end before run_task returned, which matters because the
  // lambda writes to a local of this test.
  EXPECT_EQ(late, QStringLiteral("late"));
}

// --- Without a server.

using AccountNames = ModelsFixture;

TEST_F(AccountNames, DisplayNameAndHandle) {
  struct Row {
    const char* user;
    const char* display;
    const char* shown;
    const char* label;
  };
  // A display name of blanks counts as none, so the user name is shown. The label trims both names
  // and adds the handle when they still differ: Al with spaces around it gives Al (@alice), while
  // alice with spaces equals alice and gives one name. Letter case counts, so Alice gets a handle.
  // Without a user name the label is empty.
  const Row rows[] = {
      {"alice", "  ", "alice", "alice"},
      {"alice", " Al ", " Al ", "Al (@alice)"},
      {"", "Alice", "Alice", ""},
      {" alice ", "alice", "alice", "alice"},
      {"alice", "Alice", "Alice", "Alice (@alice)"},
  };
  auto& user = ffi().userModel();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.user + std::string("/") + row.display);
    ui::UserPayload payload;
    payload.name = row.user;
    payload.displayName = row.display;
    auto body = json{{"type", "access_token"}, {"access_token", "t"}, {"user", json(payload.toJson())}};
    ASSERT_TRUE(user.getLoginResponseFromAuthBody(body));
    EXPECT_EQ(user.displayNameOrUserName(), row.shown);
    EXPECT_EQ(user.accountLabelWithHandle(), row.label);
  }
}

TEST_F(AccountNames, ThePlaceholderAnswersEmptyAndFalse) {
  auto& ab = ffi().abModel();
  // Nothing has filled the model here, so current() answers with a placeholder book. Callers can
  // read or change it without a check first, and they get empty values, false or an error text.
  EXPECT_EQ(ab.current().name(), "dummpy");
  EXPECT_TRUE(ab.currentAbEmpty());
  std::optional<std::optional<QString>> added;
  // The same add is tried in two ways. Through the model, the book is looked up by name and
  // reported as missing; on the placeholder itself, further down, the error is the placeholder's
  // name.
  auto addTask = ab.addPeersTo({json{{"id", "1"}}}, QStringLiteral("dummpy"));
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { added = co_await addTask; }()));
  EXPECT_EQ(*added, std::optional<QString>(QStringLiteral("no such addressbook: dummpy")));
  std::optional<std::optional<QString>> direct;
  auto directTask = ab.current().addPeers({json{{"id", "1"}}});
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { direct = co_await directTask; }()));
  EXPECT_EQ(*direct, std::optional<QString>(QStringLiteral("dummpy")));
  std::optional<bool> changed;
  auto aliasTask = ab.changeAlias(QStringLiteral("a"), QStringLiteral("1"));
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { changed = co_await aliasTask; }()));
  EXPECT_EQ(changed, false);
  EXPECT_TRUE(ab.getPeerTags("1").empty());
  EXPECT_TRUE(ab.getPeerNote("1").isEmpty());
}

TEST_F(AccountNames, TheCoreReportsPeersStoredSinceTheLastAsk) {
  // A failed call turns into a question mark, so it cannot be taken for the empty text that means
  // nothing new was stored.
  auto ask = [&] {
    std::optional<QString> out;
    EXPECT_TRUE(run_task([&]() -> QCoro::Task<void> { auto answer = co_await bridge().mainGetNewStoredPeers();
      out = answer.value_or(QStringLiteral("?")); }()));
    return out.value_or("?");
  };
  // This answer is thrown away. It takes in what was stored earlier, so the next one starts with
  // nothing pending.
  ask();
  // Times of this run: the peers may still be stored from an earlier run of this program.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // The times lie ahead of now and rise with each store. fresh-1 is stored twice, at now + 10 and
  // now + 12, and must still be listed once.
  corvalis_core::test::store_connected_peer("fresh-1", "u", "h", "Linux", now + 10);
  corvalis_core::test::store_connected_peer("fresh-2", "u", "h", "Linux", now + 11);
  corvalis_core::test::store_connected_peer("fresh-1", "u", "h", "Linux", now + 12);
  EXPECT_EQ(ask(), R"(["fresh-1","fresh-2"])");
  EXPECT_EQ(ask(), "") << "each is reported once";

  std::optional<QString> loaded;
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
    const QString filter = QStringLiteral(R"(["fresh-2"])");
    auto answer = co_await bridge().mainLoadRecentPeersForAb(filter);
    loaded = answer.value_or(QStringLiteral("?"));
  }()));
  const json list = json::parse(loaded->toStdString());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("id"), "fresh-2");
  EXPECT_FALSE(list[0].contains("password"));
}

}  // namespace
