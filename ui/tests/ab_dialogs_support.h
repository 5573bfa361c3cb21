/*
 * Starts each test with cleared account options and caches, a new loopback server that knows the
 * user alice, and prompts that record instead of showing. A test first shapes the server's books
 * through with_state(), then calls sign_in(), which pulls them into the window's models; later
 * changes on the server need another pull to be seen. Dialogs are then driven through the UI, and
 * the outcome is read from three places: the server's request journal, the recorded toasts and
 * errors, and the models.
 */
#pragma once
// The address-book dialogs in a shown window whose global aggregate is signed
// in at the loopback account server (the UI's own client), with the window's
// toasts recorded.

#include <QComboBox>
#include <QStringList>

#include <memory>
#include <string>

#include "account_server.h"
#include "models/ab_model.h"
#include "models/global_ffi.h"
#include "models/group_model.h"
#include "models/user_model.h"
#include "std_dialogs_support.h"
#include "widgets/dialog/address_book_dialogs.h"

namespace ab_dialogs_test {

using namespace std::chrono_literals;

// Texts pile up in the order they were shown and are not cleared during a test, so comparing a
// whole list also proves that nothing else was said.
class RecordingPrompts : public ui::SessionPrompts {
 public:
  void toast(const QString& text, std::optional<QPointF>) override { toasts << text; }
  void errorToast(const QString& text) override { errors << text; }
  QStringList toasts;
  QStringList errors;
};

// The names derive from the id: "200" gives user "u200" on host "h200". There is no note or
// password key; tests add those they need.
inline nlohmann::ordered_json book_peer(const std::string& id, const std::string& alias = "") {
  return nlohmann::ordered_json{{"id", id},      {"username", "u" + id}, {"hostname", "h" + id},
                                {"platform", "Linux"}, {"alias", alias},  {"tags", nlohmann::json::array()}};
}

// The owner is bob, not the alice who signs in. The tests count on rule 2 being writable and rule
// 1 being read-only.
inline account_test::Book shared_book(const std::string& guid, const std::string& name, int rule = 2) {
  account_test::Book book;
  book.guid = guid;
  book.name = name;
  book.owner = "bob";
  book.rule = rule;
  return book;
}

class AbDialogsFixture : public std_dialogs_test::StdDialogsFixture {
 protected:
  void SetUp() override {
    StdDialogsFixture::SetUp();
    // HOME is shared by the whole process: nothing of an earlier test's account stays.
    for (const char* key : {"access_token", "user_info", "sync-ab-with-recent-sessions"}) {
      set_local_option(QString::fromLatin1(key), QString());
    }
    // Done before the aggregate is made, so it cannot start from books an earlier test cached.
    await(clear_caches());
    await(ui::initGlobalFFI(ctx()));
    server = std::make_unique<account_test::AccountServer>();
    set_option(QStringLiteral("api-server"), QString::fromStdString(server->base()));
    set_local_option(QStringLiteral("enable-ui-http-on-core"), QStringLiteral("N"));
    auto owned = std::make_unique<RecordingPrompts>();
    // The aggregate takes ownership on the next line; this plain pointer is for reading only and
    // is reset in TearDown before the window goes.
    prompts = owned.get();
    ui::globalFFI(ctx())->setPrompts(std::move(owned));
    server->addUser({.name = "alice", .password = "pw-1", .displayName = "Alice", .email = "", .status = 1, .isAdmin = false, .emailCode = ""});
  }
  void TearDown() override {
    // Dialogs go first, while the server and the aggregate they use still exist.
    manager_->dismissAll();
    crv_test::drain_events(std::chrono::milliseconds(10));
    prompts = nullptr;
    set_local_option(QStringLiteral("access_token"), QString());
    set_local_option(QStringLiteral("enable-ui-http-on-core"), QString());
    set_option(QStringLiteral("api-server"), QString());
    server.reset();
    StdDialogsFixture::TearDown();
  }

  ui::AbModel& ab() { return ui::globalFFI(ctx())->abModel(); }

  // Signs in with a stored token and lets the refresh pull the books.
  void sign_in() {
    set_local_option(QStringLiteral("access_token"), QString::fromStdString(server->tokenFor("alice")));
    await(ui::globalFFI(ctx())->userModel().refreshCurrentUser());
    ASSERT_TRUE(settled());
    ASSERT_TRUE(ab().current().initialized);
  }
  // False after ten seconds of waiting. No books at all also counts as settled, which is why
  // sign_in() checks `initialized` as well.
  bool settled() {
    return crv_test::run_until(
        [&] {
          if (ui::globalFFI(ctx())->groupModel().groupLoading()) return false;
          for (const auto& [name, book] : ab().addressBooks()) {
            if (book->pulling) return false;
          }
          return true;
        },
        10s);
  }
  void with_state(const std::function<void(account_test::AccountState&)>& change) {
    // The lock is held while `change` runs, so keep that to plain edits of the state.
    auto guard = server->lock();
    change(server->state());
  }
  // A request is listed once it has arrived, even while its answer is still being delayed.
  std::vector<account_test::JournalEntry> sent(const std::string& method, const std::string& path) {
    return server->requests(method, path);
  }
  bool dialogs_closed() {
    return crv_test::run_until([&] { return manager_->tags().empty(); }, 10s);
  }

  std::unique_ptr<account_test::AccountServer> server;
  RecordingPrompts* prompts = nullptr;

 private:
  QCoro::Task<void> clear_caches() {
    co_await bridge().mainClearAb();
    co_await bridge().mainClearGroup();
  }
};

}  // namespace ab_dialogs_test
