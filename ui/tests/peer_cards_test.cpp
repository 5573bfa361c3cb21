// The peer cards and their menus against the core in this process and the
// loopback account server: which entries each kind offers, what each action
// leaves in the core and on the server, and what the card shows.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QToolTip>

#include <cstdlib>

#include "base/theme.h"
#include "outside_text_support.h"
#include "peer_cards_support.h"
#include "widgets/dialog_inputs.h"
#include "widgets/popup_menu.h"

namespace {

using ab_dialogs_test::book_peer;
using ab_dialogs_test::shared_book;
using peer_cards_test::make_peer;
using peer_cards_test::PeerCardsFixture;
using std_dialogs_test::press;
using std_dialogs_test::type_into;
using namespace std::chrono_literals;
using ui::PeerTabIndex;

APP_TEST_TEMP_HOME();

// These are the strings describe gives for a divider, a sub-menu and a switch, so they compare
// directly with menu_texts.
const QString kDiv = QStringLiteral("-");
const QString kApproval = QStringLiteral("Request approval >");
const QString kRelay = QStringLiteral("[ ] Always connect via relay");

// Builds the entries expected at the top of a menu, down to the relay switch. Windows gets both
// the administrator terminal and tunneling, Android gets neither, and Linux or Mac OS gets
// tunneling alone. A test adds the tail that depends on the card's kind.
QStringList head(const QString& connect, const QString& platform) {
  QStringList h{connect, "Transfer file", "View camera", "Terminal (beta)"};
  if (platform == "Windows") h << "Terminal (Run as administrator) (beta)";
  if (platform != "Android") h << "TCP tunneling";
  return h << kDiv << kApproval << kRelay;
}

// One card and the state around it: its tab, platform and alias, whether its id is a stored
// favourite, whether an account is signed in and whether the core keeps a password. The tail holds
// what is expected after head().
struct MenuRow {
  const char* label;
  PeerTabIndex tab;
  const char* platform;
  const char* alias;
  bool favourite;
  bool signedIn;
  bool passwordStored;
  QStringList tail;
};

[[maybe_unused]] void PrintTo(const MenuRow& r, std::ostream* os) {
  *os << r.label;
}

TEST_F(PeerCardsFixture, EachKindOffersItsEntriesInOrder) {
  // Some rows set a condition that makes no difference to their kind. "favourite mac" is not among
  // the stored favourites and still offers the removal, and "discovered linux" has a stored
  // password and still offers no "Forget Password".
  const MenuRow rows[] = {
      {"recent windows with alias",
       PeerTabIndex::recent,
       "Windows",
       "Office",
       false,
       false,
       false,
       {kDiv, "Rename", "Add to Favorites", kDiv, "Delete"}},
      {"recent android favourite with password",
       PeerTabIndex::recent,
       "Android",
       "",
       true,
       true,
       true,
       {kDiv, "Rename", "Forget Password", "Remove from Favorites", "Add to address book", kDiv,
        "Delete"}},
      {"favourite mac",
       PeerTabIndex::fav,
       "Mac OS",
       "",
       false,
       false,
       false,
       {kDiv, "Rename", "Remove from Favorites", kDiv, "Delete"}},
      {"favourite linux signed in with password",
       PeerTabIndex::fav,
       "Linux",
       "",
       true,
       true,
       true,
       {kDiv, "Rename", "Forget Password", "Remove from Favorites", "Add to address book", kDiv,
        "Delete"}},
      {"discovered linux",
       PeerTabIndex::lan,
       "Linux",
       "",
       false,
       false,
       true,
       {kDiv, "WOL", "Add to Favorites", kDiv, "Delete"}},
      {"discovered favourite signed in",
       PeerTabIndex::lan,
       "Windows",
       "",
       true,
       true,
       false,
       {kDiv, "WOL", "Remove from Favorites", "Add to address book", kDiv, "Delete"}},
      {"group signed out", PeerTabIndex::group, "Windows", "Lab", false, false, true, {}},
      {"group signed in",
       PeerTabIndex::group,
       "Android",
       "",
       false,
       true,
       false,
       {kDiv, "Add to address book"}},
  };
  // Follows the account's state from row to row, so that signing in or out happens just where a
  // row differs from the one before. After the first row, each one here does.
  bool signedIn = false;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const QString id = QStringLiteral("123456789");
    if (row.signedIn && !signedIn) {
      sign_in();
      signedIn = true;
    } else if (!row.signedIn && signedIn) {
      // Signing out goes through the user model and is awaited, so the menu below is built after
      // it has finished.
      await(ui::globalFFI(ctx())->userModel().reset(true));
      signedIn = false;
    }
    // The id "5" stays in the list either way, so a row whose peer is no favourite still runs
    // against a list that is not empty.
    await(store_favs(row.favourite ? QStringList{"5", id} : QStringList{"5"}));
    // The rows share one id, so what the row before stored has to be overwritten. An empty string
    // stands for no password here.
    corvalis_core::test::remember_peer_password(id.toStdString(),
                                                row.passwordStored ? "secret" : "");
    const auto card = ui::makePeerCard(make_peer(id, row.platform, row.alias), row.tab);
    // With an alias the menu names the id, in plain digits and without the spaces of a card title.
    // Without an alias it says just "Connect".
    const QString connect = QString::fromLatin1(row.alias).isEmpty()
                                ? QStringLiteral("Connect")
                                : QStringLiteral("Connect 123456789");
    EXPECT_EQ(menu_texts(card), head(connect, row.platform) + row.tail);
  }
}

TEST_F(PeerCardsFixture, RequestApprovalOffersTheSameKindsWithABareConnect) {
  const std::pair<const char*, QStringList> rows[] = {
      {"Windows",
       {"Connect", "Transfer file", "View camera", "Terminal (beta)",
        "Terminal (Run as administrator) (beta)", "TCP tunneling"}},
      {"Android", {"Connect", "Transfer file", "View camera", "Terminal (beta)"}},
      {"Mac OS", {"Connect", "Transfer file", "View camera", "Terminal (beta)", "TCP tunneling"}},
  };
  for (const auto& [platform, expected] : rows) {
    SCOPED_TRACE(platform);
    // The peer has an alias on purpose: in the main menu that turns the first entry into "Connect
    // 123456789", while the sub-menu has to keep the bare "Connect".
    const auto card =
        ui::makePeerCard(make_peer("123456789", platform, "Named"), PeerTabIndex::recent);
    auto sub = std::dynamic_pointer_cast<ui::MenuEntrySubMenu>(entry(menu_of(card), kApproval));
    // The cast gives null if the entry is absent or no sub-menu, and the next line would then read
    // through it.
    ASSERT_TRUE(sub);
    EXPECT_EQ(peer_cards_test::describe(sub->entries, ctx()), expected);
  }
}

// ------------------------------------------------------------ address books

class BookCards : public PeerCardsFixture {
 protected:
  // Fills the server with three books before signing in. The id 111222333 is in two of them, with
  // a hash in the personal book and a password in Team, so the same peer can be opened under both.
  // 444555666 has neither, and View, made with 1 where Team has 2, is the book whose peers get no
  // editing entries.
  void SetUp() override {
    PeerCardsFixture::SetUp();
    with_state([](auto& s) {
      account_test::Book personal;
      personal.guid = "personal-alice";
      personal.name = "My address book";
      personal.owner = "alice";
      personal.personal = true;
      auto hashed = book_peer("111222333", "Desk");
      hashed["hash"] = "stored-hash";
      personal.peers = {hashed, book_peer("444555666")};
      personal.tags = nlohmann::ordered_json::array({"work"});
      s.books.push_back(personal);
      auto team = shared_book("g-team", "Team", 2);
      auto shared = book_peer("111222333", "Team desk");
      shared["password"] = "team-secret";
      team.peers = {shared};
      s.books.push_back(team);
      auto view = shared_book("g-view", "View", 1);
      view.peers = {book_peer("777888999")};
      s.books.push_back(view);
    });
    sign_in();
    tabs().setCurrentTab(static_cast<int>(PeerTabIndex::ab));
  }
  // Looks the peer up in the book that is open, so open_book has to come first. ASSERT_TRUE cannot
  // be used in a function that returns a value; a peer that is not found therefore fails the test
  // here and goes on as an empty one instead of reading through null.
  std::shared_ptr<ui::BasePeerCard> book_card(const QString& id) {
    const ui::Peer* found = ab().find(id);
    EXPECT_TRUE(found) << id.toStdString();
    return ui::makePeerCard(found ? *found : ui::Peer{}, PeerTabIndex::ab);
  }
  // Waits until the switch to the book has settled, so that book_card finds the new book's peers.
  // A failure leaves this helper and not the calling test.
  void open_book(const char* name) {
    await(ab().setCurrentName(QString::fromLatin1(name)));
    ASSERT_TRUE(settled());
  }
};

TEST_F(BookCards, TheBookKindAndRuleDecideTheEntries) {
  struct Row {
    const char* book;
    const char* id;
    QStringList tail;
  };
  // The same id appears under two books. In the personal book its hash brings "Forget Password";
  // in Team its password brings "Change Password". The second row has no hash and so no password
  // entry, and View keeps just the entries that leave the book as it is.
  const Row rows[] = {
      {"My address book",
       "111222333",
       {kDiv, "Rename", "Forget Password", "Edit Tag", "Edit note", "Add to address book",
        "Exist in", kDiv, "Delete"}},
      {"My address book",
       "444555666",
       {kDiv, "Rename", "Edit Tag", "Edit note", "Add to address book", "Exist in", kDiv,
        "Delete"}},
      {"Team",
       "111222333",
       {kDiv, "Rename", "Change Password", "Edit note", "Add to address book", "Exist in", kDiv,
        "Delete"}},
      {"View", "777888999", {kDiv, "Add to address book", "Exist in"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.book) + " " + row.id);
    open_book(row.book);
    const auto card = book_card(QString::fromLatin1(row.id));
    const QString connect =
        card->peer().alias.isEmpty() ? QStringLiteral("Connect") : "Connect " + card->peer().id;
    // Both lists are joined into one line, so a failure prints the two menus whole and easy to
    // compare.
    EXPECT_EQ(menu_texts(card).join(" | "), (head(connect, "Linux") + row.tail).join(" | "));
  }
  // A shared peer without its own password is offered one.
  open_book("Team");
  // This is a copy, so clearing its password leaves the peer in the open book as it was.
  ui::Peer bare = *ab().find("111222333");
  bare.password.clear();
  EXPECT_TRUE(menu_texts(ui::makePeerCard(bare, PeerTabIndex::ab)).contains("Set shared password"));
}

// The card is opened from Team, yet the dialog has to name the personal book as well, as both hold
// the id. View does not hold it and must be absent.
TEST_F(BookCards, ExistInNamesEveryBookHoldingThePeer) {
  open_book("Team");
  const auto card = book_card("111222333");
  ASSERT_TRUE(click(card, "Exist in"));
  auto* dialog = newest_global();
  ASSERT_TRUE(dialog);
  auto* text = dialog->findChild<QLabel*>("existInText");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), "My address book, Team");
  EXPECT_EQ(dialog->findChild<QLabel*>("existInTitle")->text(), "Exist in");
  EXPECT_EQ(std_dialogs_test::action_keys(dialog), std::vector<std::string>{"OK"});
  key(dialog, Qt::Key_Escape);
  // The dialog may leave the manager some time after the key press, so its tags are polled instead
  // of read at once.
  EXPECT_TRUE(crv_test::run_until([&] { return dialogs().tags().empty(); }));
}

TEST_F(BookCards, RenameChangesTheBookAndTheCoreWithoutAToast) {
  open_book("Team");
  ASSERT_TRUE(click(book_card("111222333"), "Rename"));
  ASSERT_TRUE(crv_test::run_until([&] { return newest_global() != nullptr; }));
  auto* field = newest_global()->findChild<ui::DialogTextField*>();
  ASSERT_TRUE(field);
  EXPECT_EQ(field->field().text(), "Team desk") << "the book's alias is offered";
  type_into(field, "  Front desk  ");
  ASSERT_TRUE(press(newest_global(), "OK"));
  // The core's call is expected last: once it is recorded, the update to the server must be there
  // already, and it is read below without another wait.
  ASSERT_TRUE(crv_test::run_until(
      [&] { return !app_test::calls_of("wire_main_set_peer_alias").empty(); }, 10s));
  const auto updates = sent("PUT", "/api/ab/peer/update/g-team");
  ASSERT_EQ(updates.size(), 1u);
  // The spaces typed around the name are gone in both places, in the request to the server and in
  // the core's alias.
  EXPECT_EQ(updates[0].json().at("alias"), "Front desk");
  EXPECT_EQ(app_test::calls_of("wire_main_set_peer_alias")[0].args,
            nlohmann::json({"111222333", "Front desk"}));
  EXPECT_TRUE(prompts->toasts.isEmpty());
}

// A peer without an alias is named by its id in groups of three, so 444555666 reads as "444 555
// 666". The request still carries the plain id, inside a list.
TEST_F(BookCards, DeleteFromABookAsksAndShowsNoSuccess) {
  open_book("My address book");
  ASSERT_TRUE(click(book_card("444555666"), "Delete"));
  ASSERT_TRUE(newest_global());
  EXPECT_EQ(newest_global()->findChild<QLabel*>("deleteTitle")->text(), "Delete \"444 555 666\"?");
  ASSERT_TRUE(press(newest_global(), "OK"));
  ASSERT_TRUE(crv_test::run_until(
      [&] { return !sent("DELETE", "/api/ab/peer/personal-alice").empty(); }, 10s));
  EXPECT_EQ(sent("DELETE", "/api/ab/peer/personal-alice")[0].json(), nlohmann::json({"444555666"}));
  // A toast that must not come can be looked for only when the action is over, so the test first
  // waits for the book to settle and the dialog to go.
  ASSERT_TRUE(settled());
  ASSERT_TRUE(crv_test::run_until([&] { return dialogs().tags().empty(); }, 10s));
  EXPECT_FALSE(prompts->toasts.contains("Successful"));
}

TEST_F(BookCards, NoteTagsAndSharedPasswordOpenTheirDialogs) {
  open_book("Team");
  const auto card = book_card("111222333");
  ASSERT_TRUE(click(card, "Edit note"));
  // Read right after the click: this dialog has to open within it, while the one for "Rename" is
  // waited for in the tests above.
  ASSERT_TRUE(newest_global());
  EXPECT_TRUE(newest_global()->findChild<QWidget*>("abNoteField"));
  // The old dialog has to be gone before the next click, or newest_global could return it and the
  // next check would look at the wrong one.
  dialogs().dismissAll();
  crv_test::drain_events(5ms);
  ASSERT_TRUE(click(card, "Change Password"));
  ASSERT_TRUE(newest_global());
  EXPECT_TRUE(newest_global()->findChild<ui::DialogTextField*>());
  dialogs().dismissAll();
  crv_test::drain_events(5ms);
  open_book("My address book");
  ASSERT_TRUE(click(book_card("111222333"), "Edit Tag"));
  ASSERT_TRUE(newest_global());
  EXPECT_EQ(std_dialogs_test::action_keys(newest_global()),
            (std::vector<std::string>{"Cancel", "OK"}));
}

TEST_F(BookCards, ForgetPasswordClearsTheHashAndTheCoresPassword) {
  open_book("My address book");
  // Sets up the second of two stores. The book already holds "stored-hash" for this peer and the
  // core now keeps a password of its own; one action has to clear both.
  corvalis_core::test::remember_peer_password("111222333", "kept");
  ASSERT_TRUE(click(book_card("111222333"), "Forget Password"));
  ASSERT_TRUE(toasted("Successful"));
  const auto updates = sent("PUT", "/api/ab/peer/update/personal-alice");
  ASSERT_EQ(updates.size(), 1u);
  // The hash goes out as an empty string; a request that left the field out would make at() throw.
  EXPECT_EQ(updates[0].json().at("hash"), "");
  // A query that fails counts as a password still kept, so it cannot let the test pass.
  EXPECT_FALSE(await(bridge().mainPeerHasPassword("111222333")).value_or(true));
}

TEST_F(PeerCardsFixture, TheOnlyWritableBookOffersNoCopy) {
  // View is made with 1 and cannot be written to, which leaves the personal book as the only
  // possible target. The card is opened in that same book, so there is nowhere to copy the peer
  // to.
  with_state([](auto& s) { s.books.push_back(shared_book("g-view", "View", 1)); });
  sign_in();
  tabs().setCurrentTab(static_cast<int>(PeerTabIndex::ab));
  await(ab().setCurrentName("My address book"));
  ASSERT_TRUE(settled());
  const auto card = ui::makePeerCard(make_peer("123", "Linux"), PeerTabIndex::ab);
  EXPECT_FALSE(menu_texts(card).contains("Add to address book"));
}

// ------------------------------------------------------------ other actions

TEST_F(PeerCardsFixture, RenameSkipsTheSameNameAndBlanksClearOnlyAnAlias) {
  corvalis_core::test::store_connected_peer("100200300", "ann", "pc", "Linux", 1);
  corvalis_core::test::store_connected_peer("400500600", "bo", "pc", "Linux", 1);
  // The alias is set before the record is cleared, so this call is not counted among those the
  // renames make.
  await(bridge().mainSetPeerAlias("100200300", "Desk"));
  corvalis_core::test::clear_recorded_calls();
  auto named = ui::makePeerCard(make_peer("100200300", "Linux", "Desk"), PeerTabIndex::recent);
  auto plain = ui::makePeerCard(make_peer("400500600", "Linux"), PeerTabIndex::recent);
  // The second argument is the name before and the third the new one. Neither "Desk" to "Desk" nor
  // blank to blank is a change, so both must end without a call to the core.
  await(named->rename(ctx(), "Desk", "Desk"));
  await(plain->rename(ctx(), "", ""));
  // The one real change, after which nothing else may have been sent.
  await(named->rename(ctx(), "Desk", ""));
  ASSERT_TRUE(toasted("Successful"));
  const auto aliases = app_test::calls_of("wire_main_set_peer_alias");
  // One call in the record shows that the two renames before sent nothing. Its blank name clears
  // the alias.
  ASSERT_EQ(aliases.size(), 1u);
  EXPECT_EQ(aliases[0].args, nlohmann::json({"100200300", ""}));
  EXPECT_EQ(prompts->toasts.count("Successful"), 1);
  EXPECT_EQ(app_test::calls_of("wire_main_load_recent_peers").size(), 1u)
      << "the recent list reloads";
  // A failed read would give "?", so an empty result means that the alias was read and is blank.
  EXPECT_EQ(await(bridge().mainGetPeerOption("100200300", "alias")).value_or("?"), "");
}

TEST_F(PeerCardsFixture, TheRenameDialogOffersTheCoresAliasAndTrims) {
  corvalis_core::test::store_connected_peer("100200300", "ann", "pc", "Linux", 1);
  await(bridge().mainSetPeerAlias("100200300", "Desk"));
  await(store_favs({"100200300"}));
  // The card carries the alias "stale" while the core holds "Desk". The dialog has to offer the
  // core's, so that a card drawn from old data does not bring an old name back.
  ASSERT_TRUE(click(ui::makePeerCard(make_peer("100200300", "Linux", "stale"), PeerTabIndex::fav),
                    "Rename"));
  ASSERT_TRUE(crv_test::run_until([&] { return newest_global() != nullptr; }));
  auto* field = newest_global()->findChild<ui::DialogTextField*>();
  ASSERT_TRUE(field);
  EXPECT_EQ(field->field().text(), "Desk");
  type_into(field, "  Lab  ");
  ASSERT_TRUE(press(newest_global(), "OK"));
  ASSERT_TRUE(toasted("Successful"));
  EXPECT_EQ(await(bridge().mainGetPeerOption("100200300", "alias")).value_or("?"), "Lab");
  // The reload is polled for, since it may be recorded after the toast. A card of the favourites
  // reloads that list, where a recent card reloads the recent peers.
  EXPECT_TRUE(
      crv_test::run_until([&] { return !app_test::calls_of("wire_main_load_fav_peers").empty(); }));
}

TEST_F(PeerCardsFixture, DeleteActsByTab) {
  corvalis_core::test::store_connected_peer("100200300", "ann", "pc", "Linux", 1);
  // Both ids are favourites, though just the second is deleted from that tab. The first is deleted
  // as a recent peer, which shows later whether that touches its mark.
  await(store_favs({"100200300", "700800900"}));
  // Ties a tab to the core call that removes its peer and to the call that reloads its list.
  struct Row {
    PeerTabIndex tab;
    const char* id;
    const char* removeCall;
    const char* reloadCall;
  };
  const Row rows[] = {
      {PeerTabIndex::recent, "100200300", "wire_main_remove_peer", "wire_main_load_recent_peers"},
      {PeerTabIndex::fav, "700800900", "wire_main_store_fav", "wire_main_load_fav_peers"},
      {PeerTabIndex::lan, "418263950", "wire_main_remove_discovered", "wire_main_load_lan_peers"},
  };
  // Counts the toasts expected so far. They are not cleared between rows, so the second row waits
  // for two "Successful" and the third for three.
  int done = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.removeCall);
    // Clears what the setup and the row before recorded, so the counts of 1 below belong to this
    // row.
    corvalis_core::test::clear_recorded_calls();
    await(ui::makePeerCard(make_peer(row.id, "Linux"), row.tab)->remove(ctx()));
    ASSERT_TRUE(toasted("Successful", ++done));
    EXPECT_EQ(app_test::calls_of(row.removeCall).size(), 1u);
    EXPECT_TRUE(
        crv_test::run_until([&] { return app_test::calls_of(row.reloadCall).size() == 1u; }));
  }
  EXPECT_FALSE(await(bridge().mainPeerExists("100200300")).value_or(true))
      << "recent forgets the peer";
  // The first id is still marked although the core no longer knows the peer, and 700800900 is gone
  // from the list.
  EXPECT_EQ(favs(), QStringList{"100200300"}) << "favourites drop only the mark";
  // A favourite card whose peer is no longer a favourite stores and reloads nothing.
  corvalis_core::test::clear_recorded_calls();
  await(ui::makePeerCard(make_peer("700800900", "Linux"), PeerTabIndex::fav)->remove(ctx()));
  ASSERT_TRUE(toasted("Successful", ++done));
  EXPECT_TRUE(app_test::calls_of("wire_main_store_fav").empty());
  EXPECT_TRUE(app_test::calls_of("wire_main_load_fav_peers").empty());
}

// The dialog is opened and dismissed for each row, never confirmed. The title shows the alias if
// there is one, otherwise 123456789 as "123 456 789".
TEST_F(PeerCardsFixture, DeleteConfirmationNamesTheAliasOrTheGroupedId) {
  const std::pair<ui::Peer, QString> rows[] = {
      {make_peer("123456789", "Linux", "Lab"), "Delete \"Lab\"?"},
      {make_peer("123456789", "Linux"), "Delete \"123 456 789\"?"}};
  for (const auto& [peer, title] : rows) {
    ASSERT_TRUE(click(ui::makePeerCard(peer, PeerTabIndex::recent), "Delete"));
    ASSERT_TRUE(newest_global());
    EXPECT_EQ(newest_global()->findChild<QLabel*>("deleteTitle")->text(), title);
    dialogs().dismissAll();
    // Lets the dismissed dialog go before the next row opens its own.
    crv_test::drain_events(5ms);
  }
  EXPECT_TRUE(app_test::calls_of("wire_main_remove_peer").empty()) << "nothing before confirming";
}

// Walks through three outcomes for a peer that no book holds: nothing shown for a recent card
// while signed out, an error for a book card, and a success for the recent card once signed in.
TEST_F(PeerCardsFixture, ForgetPasswordTellsOnlyWhatABookConfirmed) {
  corvalis_core::test::remember_peer_password("100200300", "kept");
  auto card = ui::makePeerCard(make_peer("100200300", "Linux"), PeerTabIndex::recent);
  // Signed out: no book holds a hash; the core still forgets, and nothing is shown.
  await(card->forgetPassword(ctx()));
  EXPECT_EQ(app_test::calls_of("wire_main_forget_password").size(), 1u);
  // A failed query would count as a password still kept.
  EXPECT_FALSE(await(bridge().mainPeerHasPassword("100200300")).value_or(true));
  EXPECT_TRUE(prompts->toasts.isEmpty());
  EXPECT_TRUE(prompts->errors.isEmpty());
  // The same on a book card is reported as a failure.
  await(ui::makePeerCard(make_peer("100200300", "Linux"), PeerTabIndex::ab)->forgetPassword(ctx()));
  EXPECT_EQ(prompts->errors, QStringList{"Failed"});
  EXPECT_TRUE(prompts->toasts.isEmpty());
  // Signed in, the personal book does not hold the peer: that counts as done.
  sign_in();
  // The same card object as before is used, so the different outcome comes from the account and
  // not from the card.
  await(card->forgetPassword(ctx()));
  ASSERT_TRUE(toasted("Successful"));
  // The success is told without a request, as the personal book has no entry to update.
  EXPECT_TRUE(sent("PUT", "/api/ab/peer/update/personal-alice").empty());
}

TEST_F(PeerCardsFixture, FavouritesAreAddedOnceAndRemovedWithTheCardsReload) {
  // One favourite is stored beforehand, so the test can tell a list that was extended from one
  // that was replaced.
  await(store_favs({"1"}));
  auto recent = ui::makePeerCard(make_peer("2", "Linux"), PeerTabIndex::recent);
  ASSERT_TRUE(click(recent, "Add to Favorites"));
  ASSERT_TRUE(toasted("Successful"));
  EXPECT_EQ(favs(), (QStringList{"1", "2"}));
  // click builds the menu again, and by now the peer is a favourite, so the same card offers the
  // removal.
  ASSERT_TRUE(click(recent, "Remove from Favorites"));
  ASSERT_TRUE(toasted("Successful", 2));
  EXPECT_EQ(favs(), QStringList{"1"});
  EXPECT_TRUE(app_test::calls_of("wire_main_load_fav_peers").empty())
      << "the recent card reloads nothing";
  ASSERT_TRUE(
      click(ui::makePeerCard(make_peer("1", "Linux"), PeerTabIndex::fav), "Remove from Favorites"));
  ASSERT_TRUE(toasted("Successful", 3));
  // A failed read would give one "<error>" entry, so an empty list means that the last favourite
  // is really gone.
  EXPECT_TRUE(favs().isEmpty());
  EXPECT_EQ(app_test::calls_of("wire_main_load_fav_peers").size(), 1u);
}

TEST_F(PeerCardsFixture, TheRelaySwitchWritesTheOptionAndReadsItBack) {
  auto card = ui::makePeerCard(make_peer("100200300", "Linux"), PeerTabIndex::recent);
  auto relay = std::dynamic_pointer_cast<ui::MenuEntrySwitch>(entry(menu_of(card), kRelay));
  ASSERT_TRUE(relay);
  // Sets the option the way the switch would, without a menu on screen. It is stored under
  // "force-always-relay" as "Y".
  await(relay->setOption(true));
  ASSERT_TRUE(toasted("Successful"));
  EXPECT_EQ(await(bridge().mainGetPeerOption("100200300", "force-always-relay")).value_or(""), "Y");
  // The switch reads its value back from the core on its own time, so it is polled until it shows
  // the new state.
  EXPECT_TRUE(crv_test::run_until([&] { return relay->currentValue()->value(); }));
  // A new menu loads the stored value.
  auto again = std::dynamic_pointer_cast<ui::MenuEntrySwitch>(entry(menu_of(card), kRelay));
  EXPECT_TRUE(crv_test::run_until([&] { return again->currentValue()->value(); }));
}

// A UDP socket on a free loopback port, as a machine on the network listens.
class UdpListener {
 public:
  UdpListener() {
    // The socket must not block: take() is polled from the thread that also runs the event loop,
    // and a waiting recv would stop the very work that sends the packet.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    // The port is left at 0 for bind, so the system picks a free one, and getsockname then writes
    // it back into the address. A step runs only if those before it worked, so port() means
    // something just when ok() is true.
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) == 0;
    port_ = ntohs(at.sin_port);
  }
  ~UdpListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  // The next datagram; empty while none has come.
  QByteArray take() {
    // Large enough for the packet awaited here, which has 6 + 16 * 6 = 102 bytes. recv gives -1
    // while nothing has arrived, and that is returned as an empty array, as an empty datagram
    // would be.
    char buffer[512];
    const auto got = ::recv(fd_, buffer, sizeof buffer, 0);
    return got > 0 ? QByteArray(buffer, static_cast<int>(got)) : QByteArray();
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  uint16_t port_ = 0;
};

TEST_F(PeerCardsFixture, WakeOnLanSendsTheMagicPacketOfADiscoveredMachine) {
  UdpListener machine;
  ASSERT_TRUE(machine.ok());
  // The simulated machine normally wakes others through a broadcast address. Here it is pointed at
  // the listener, and this has to be done before the first "WOL".
  corvalis_core::test::simulated_machine().wol_address = "127.0.0.1";
  corvalis_core::test::simulated_machine().wol_port = machine.port();
  corvalis_core::test::reset_discovered_peers();
  // A wake-up needs the hardware address that a discovery round stores for a peer, so one is run
  // to its end before the menu is used.
  await(bridge().mainDiscover());
  ASSERT_TRUE(click(ui::makePeerCard(make_peer("735102864", "Windows"), PeerTabIndex::lan), "WOL"));
  QByteArray packet;
  // The condition also stores the datagram: once take() returns something the polling stops and
  // the packet is kept for the checks below.
  ASSERT_TRUE(crv_test::run_until([&] { return !(packet = machine.take()).isEmpty(); }, 5s));
  // A magic packet is six FF bytes followed by the hardware address sixteen times over. Both sides
  // are compared as hex, so a difference can be read in the output.
  QByteArray expected(6, '\xFF');
  for (int i = 0; i < 16; ++i) expected += QByteArray::fromHex("5254004d5e6f");
  EXPECT_EQ(packet.toHex(), expected.toHex());
  // A peer no discovery round found has no address to wake; the listener hears nothing of it
  // by the time a second wake-up of the known machine arrives.
  ASSERT_TRUE(click(ui::makePeerCard(make_peer("999", "Windows"), PeerTabIndex::lan), "WOL"));
  ASSERT_TRUE(click(ui::makePeerCard(make_peer("418263950", "Linux"), PeerTabIndex::lan), "WOL"));
  ASSERT_TRUE(crv_test::run_until([&] { return !(packet = machine.take()).isEmpty(); }, 5s));
  // The first copy of the address starts after the six FF bytes. Had the unknown peer caused a
  // packet, that one would have been read first and would not match here.
  EXPECT_EQ(packet.mid(6, 6).toHex(), "5254001a2b3c");
  // These settings belong to the simulated machine and not to the fixture, so they are put back
  // for the tests that run after this one.
  corvalis_core::test::simulated_machine().wol_address = "255.255.255.255";
  corvalis_core::test::simulated_machine().wol_port = 9;
  corvalis_core::test::reset_discovered_peers();
}

TEST_F(PeerCardsFixture, AddToBookGoesStraightToTheOnlyBookWithoutPasswords) {
  sign_in();
  ui::Peer peer = make_peer("100200300", "Linux", "Desk");
  // Both secrets are filled in, so their absence from the request shows that they were left out
  // and not that there was nothing to send.
  peer.hash = "h";
  peer.password = "p";
  ASSERT_TRUE(click(ui::makePeerCard(peer, PeerTabIndex::recent), "Add to address book"));
  // The personal book is the only one here, so the request has to follow from the click alone,
  // with no dialog to choose a book.
  ASSERT_TRUE(crv_test::run_until(
      [&] { return !sent("POST", "/api/ab/peer/add/personal-alice").empty(); }, 10s));
  const auto added = sent("POST", "/api/ab/peer/add/personal-alice")[0].json();
  EXPECT_EQ(added.at("id"), "100200300");
  EXPECT_EQ(added.at("alias"), "Desk");
  EXPECT_FALSE(added.contains("password"));
  EXPECT_FALSE(added.contains("hash"));
}

TEST_F(PeerCardsFixture, TheAdministratorTerminalMarksTheCoreBeforeItConnects) {
  ::unsetenv("IS_TERMINAL_ADMIN");
  // The platform matters: head() expects the administrator entry for Windows alone, and click
  // would return false for another.
  auto card = ui::makePeerCard(make_peer("100200300", "Windows"), PeerTabIndex::recent);
  ASSERT_TRUE(click(card, "Terminal (Run as administrator) (beta)"));
  ASSERT_TRUE(crv_test::run_until(
      [&] { return !app_test::calls_of("wire_main_handle_relay_id").empty(); }));
  // The core runs in this process, so what it sets in its environment can be read here. The
  // variable was removed above, so a value left by something else cannot pass for it.
  EXPECT_STREQ(std::getenv("IS_TERMINAL_ADMIN"), "Y");
  // The mark has to come before the connection, since a terminal started first would not see it.
  // The positions in the record show that order.
  EXPECT_LT(app_test::position_of("wire_main_set_env"),
            app_test::position_of("wire_main_handle_relay_id"));
  ::unsetenv("IS_TERMINAL_ADMIN");
}

// ------------------------------------------------------------ the card widget

class CardWidgets : public PeerCardsFixture {
 protected:
  // Builds a card in the fixture's window at the size its layout has: 220 by 140 in the grid, 220
  // by 42 as a tile, 500 by 45 in a list. The layout is a setting shared by the window, so it is
  // set before the card is built. The fixture owns the card, and the returned pointer is good
  // until TearDown.
  ui::PeerCardWidget* show(const ui::Peer& peer, PeerTabIndex tab,
                           ui::PeerUiType type = ui::PeerUiType::grid) {
    ui::peerViewGlobals(ctx()).peerCardUiType.set(type);
    auto* w = static_cast<ui::PeerCardWidget*>(
        ui::makePeerCard(peer, tab)->build(ctx(), engine_->window()));
    w->resize(type == ui::PeerUiType::grid ? QSize(220, 140)
                                           : QSize(type == ui::PeerUiType::tile ? 220 : 500,
                                                   type == ui::PeerUiType::tile ? 42 : 45));
    w->move(20, 20);
    w->show();
    owned_.emplace_back(w);
    return w;
  }
  // Delivers a mouse event straight to the widget. The left button is the cause of the event in
  // each case, but on a release it is no longer held, so the set of held buttons is empty then.
  void mouse(QWidget* w, QEvent::Type type, QPoint at) {
    QMouseEvent event(type, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &event);
  }
  std::vector<std::unique_ptr<QWidget>> owned_;
  void TearDown() override {
    // The cards are children of the window and also owned here. Deleting them first, while the
    // window stands, takes them off it, so they are not deleted twice.
    owned_.clear();
    PeerCardsFixture::TearDown();
  }
};

TEST_F(CardWidgets, TitleAndUserLine) {
  struct Row {
    const char* alias;
    const char* user;
    const char* host;
    const char* title;
    const char* line;
  };
  // The title falls back from the alias to the grouped id. The line joins user and host with "@"
  // only if both are there; with one missing it is the other alone, and with neither it is empty.
  const Row rows[] = {{"", "ann", "pc", "123 456 789", "ann@pc"},
                      {"Desk", "", "pc", "Desk", "pc"},
                      {"", "ann", "", "123 456 789", "ann"},
                      {"", "", "", "123 456 789", ""}};
  for (const auto& row : rows) {
    ui::Peer peer = make_peer("123456789", "Linux", row.alias);
    peer.username = row.user;
    peer.hostname = row.host;
    auto* card = show(peer, PeerTabIndex::recent);
    EXPECT_EQ(card->title(), row.title);
    EXPECT_EQ(card->subtitle(), row.line);
  }
}

TEST_F(CardWidgets, TheBuildCanHideTheUserName) {
  corvalis_core::test::set_buildin_option("hide-username-on-card", "Y");
  ui::Peer peer = make_peer("1", "Linux");
  EXPECT_EQ(show(peer, PeerTabIndex::recent)->subtitle(), "office-pc");
  // With the host gone, the line could show nothing but the user name, so a card that stopped
  // hiding it would read "ann".
  peer.hostname.clear();
  // The option is switched off before the second card is built. That card still hides the name, as
  // the window keeps the value it read for the first.
  corvalis_core::test::set_buildin_option("hide-username-on-card", "");
  EXPECT_EQ(show(peer, PeerTabIndex::recent)->subtitle(), "") << "read once for the window";
}

TEST_F(CardWidgets, TagsNoteAndOnlineDot) {
  ui::Peer peer = make_peer("1", "Linux");
  peer.note = "by the door";
  nlohmann::json tags = nlohmann::json::array();
  QStringList names;
  // Makes t1 to t30, more tags than a card draws. 25 colours are expected on the card, while the
  // tooltip has to name all thirty.
  for (int i = 1; i <= 30; ++i) {
    tags.push_back("t" + std::to_string(i));
    names << QStringLiteral("t%1").arg(i);
  }
  peer.tags = tags;
  for (auto type : {ui::PeerUiType::grid, ui::PeerUiType::tile, ui::PeerUiType::list}) {
    auto* card = show(peer, PeerTabIndex::ab, type);
    EXPECT_EQ(card->tagColors().size(), 25u);
    EXPECT_EQ(card->tagsToolTip(), "Tags: " + names.join(", "));
    EXPECT_EQ(card->shownNote(), "by the door");
    // The peer was not marked online, so this is the offline colour and the dot's tooltip agrees
    // with it.
    EXPECT_EQ(card->onlineColor(), QColor(0xF5, 0x85, 0x3B));
    EXPECT_EQ(card->toolTipAt(card->onlineDotRect().center()), "Offline");
    EXPECT_EQ(card->toolTipAt(card->subtitleRect().center()), "ann@office-pc");
  }
  peer.tags = nlohmann::json::array({"a"});
  peer.online = true;
  // The same peer, now online and with one tag, is shown on a recent card: tags are drawn there
  // too, but the note is not.
  auto* recent = show(peer, PeerTabIndex::recent);
  EXPECT_EQ(recent->shownNote(), "") << "only book and group cards show notes";
  EXPECT_EQ(recent->tagColors().size(), 1u);
  EXPECT_EQ(recent->toolTipAt(recent->onlineDotRect().center()), "Online");
  peer.tags = nlohmann::json::array();
  auto* bare = show(peer, PeerTabIndex::group);
  EXPECT_TRUE(bare->tagColors().empty());
  // Without tags the tooltip is empty, with no bare "Tags: " left over.
  EXPECT_EQ(bare->tagsToolTip(), "");
  EXPECT_EQ(bare->shownNote(), "by the door");
}

// A card paints its peer's name, user and host as text; what its tooltips show of them and of
// the note and tags the account server keeps is what they hold, never markup.
class OutsideTextIsPlain : public CardWidgets {
 protected:
  // What the card's tooltip shows at `at`; empty when it shows none.
  QString tooltip_at(ui::PeerCardWidget* card, QPoint at) {
    // Sends the event Qt would send after the pointer had rested there, so the card takes its
    // usual path to a tooltip without a wait or a real pointer.
    QHelpEvent help(QEvent::ToolTip, at, card->mapToGlobal(at));
    QApplication::sendEvent(card, &help);
    // The text counts only while a tooltip is up, so a place that shows none reads as empty.
    const QString tip = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return tip;
  }
  // As a member it is made before SetUp and destroyed after TearDown, so it watches the cards for
  // as long as they exist. It replaces a default shared by the whole process and puts the previous
  // one back at the end.
  outside_text::ResourceWatch watch_;
  QTemporaryDir dir_;
};

TEST_F(OutsideTextIsPlain, OnPeerCardsAndListRows) {
  for (const auto& row : outside_text::rows(dir_)) {
    SCOPED_TRACE(row.name);
    ui::Peer peer = make_peer("123456789", "Linux", row.text);
    peer.username = row.text;
    // With no host, the user line is the user name alone and can be compared with the row's text
    // as it is.
    peer.hostname.clear();
    peer.note = row.text;
    peer.tags = nlohmann::json::array({row.text.toStdString()});
    for (auto type : {ui::PeerUiType::grid, ui::PeerUiType::list}) {
      auto* card = show(peer, PeerTabIndex::ab, type);
      (void)card->grab();
      EXPECT_EQ(card->title(), row.text);
      // shownToolTip gives what a person would read. If the card passed "<h1>x</h1>" on unchanged,
      // Qt would take it for markup and the result would be "x", so equality with the row proves
      // that it was shown as text.
      EXPECT_EQ(outside_text::shownToolTip(tooltip_at(card, card->subtitleRect().center())), row.text);
      // Away from the dot, the user line and the note, the card's tooltip lists its tags.
      EXPECT_EQ(outside_text::shownToolTip(tooltip_at(card, QPoint(3, 3))), "Tags: " + row.text);
    }
  }
  // Asked once after the last row: a resource requested by some card or tooltip on the way would
  // still be listed, with its address in the message.
  EXPECT_TRUE(watch_.asked().isEmpty()) << watch_.asked().join(QLatin1Char(' ')).toStdString();
}

TEST_F(CardWidgets, TheKeyMarksASharedBooksPasswordOnly) {
  with_state([](auto& s) { s.books.push_back(shared_book("g-team", "Team", 2)); });
  sign_in();
  ui::Peer peer = make_peer("1", "Linux");
  peer.password = "team-secret";
  // The hash is set as well and stays when the password is cleared below, which shows that the
  // hash alone does not bring the key.
  peer.hash = "h";
  tabs().setCurrentTab(static_cast<int>(PeerTabIndex::ab));
  await(ab().setCurrentName("Team"));
  EXPECT_TRUE(show(peer, PeerTabIndex::ab)->showsPasswordKey());
  ui::Peer hashOnly = peer;
  hashOnly.password.clear();
  EXPECT_FALSE(show(hashOnly, PeerTabIndex::ab)->showsPasswordKey());
  await(ab().setCurrentName("My address book"));
  EXPECT_FALSE(show(peer, PeerTabIndex::ab)->showsPasswordKey()) << "never in the personal book";
  // The shared book is chosen again first, so that in the next check the tab is the one thing that
  // differs from the case that showed the key.
  await(ab().setCurrentName("Team"));
  tabs().setCurrentTab(static_cast<int>(PeerTabIndex::recent));
  EXPECT_FALSE(show(peer, PeerTabIndex::recent)->showsPasswordKey()) << "never on other tabs";
}

TEST_F(CardWidgets, DoubleClickConnectsOnlyOutsideMultiSelection) {
  auto* first = show(make_peer("111", "Linux"), PeerTabIndex::recent, ui::PeerUiType::list);
  auto* second = show(make_peer("222", "Linux"), PeerTabIndex::recent, ui::PeerUiType::list);
  tabs().setMultiSelectionMode(true);
  EXPECT_TRUE(first->showsCheckBox());
  const QPoint at(60, 10);
  // Follows the order in which Qt delivers a double click: press, release, double click, release.
  // The first pair selects the card and the second clears it again, so the two clicks cancel out
  // and nothing connects.
  mouse(first, QEvent::MouseButtonPress, at);
  mouse(first, QEvent::MouseButtonRelease, at);
  EXPECT_TRUE(tabs().isPeerSelected("111")) << "a click selects";
  mouse(first, QEvent::MouseButtonDblClick, at);
  mouse(first, QEvent::MouseButtonRelease, at);
  EXPECT_FALSE(tabs().isPeerSelected("111")) << "the second click of a pair selects again";
  tabs().setMultiSelectionMode(false);
  EXPECT_FALSE(second->showsCheckBox());
  mouse(second, QEvent::MouseButtonPress, at);
  mouse(second, QEvent::MouseButtonRelease, at);
  mouse(second, QEvent::MouseButtonDblClick, at);
  mouse(second, QEvent::MouseButtonRelease, at);
  ASSERT_TRUE(crv_test::run_until(
      [&] { return !app_test::calls_of("wire_main_handle_relay_id").empty(); }));
  const auto opened = app_test::calls_of("wire_main_handle_relay_id");
  // A single call for 222 covers two things: the double click on the first card opened nothing,
  // and the four events on the second did not connect twice.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].args, nlohmann::json({"222"}));
}

TEST_F(CardWidgets, TheShiftAnchorIsFramed) {
  auto* first = show(make_peer("111", "Linux"), PeerTabIndex::recent, ui::PeerUiType::tile);
  auto* second = show(make_peer("222", "Linux"), PeerTabIndex::recent, ui::PeerUiType::tile);
  // The model needs the tab's list in order, as a range chosen with Shift runs over it from an
  // anchor.
  tabs().setCurrentTabCachedPeers({make_peer("111", "Linux"), make_peer("222", "Linux")});
  crv_test::drain_events(5ms);
  tabs().setMultiSelectionMode(true);
  tabs().select(first->card().peer());
  tabs().setShiftDown(true);
  // The frame marks the card selected last while Shift is down. The other card has none, and it
  // disappears from the first when Shift is let go.
  EXPECT_TRUE(first->checkBoxFramed());
  EXPECT_FALSE(second->checkBoxFramed());
  tabs().setShiftDown(false);
  EXPECT_FALSE(first->checkBoxFramed());
}

TEST_F(CardWidgets, TheMenuOpensWhereTheMoreButtonWasPressed) {
  auto* card = show(make_peer("111", "Linux"), PeerTabIndex::recent);
  // The press is a little off the centre and the release far from it, so the menu's corner tells
  // which of the two points was used.
  const QPoint pressAt = card->actionRect().center() + QPoint(-3, -2);
  mouse(card, QEvent::MouseButtonPress, pressAt);
  mouse(card, QEvent::MouseButtonRelease, card->actionRect().center() + QPoint(40, 30));
  ASSERT_TRUE(crv_test::run_until([&] { return ui::currentPopupMenu(ctx()) != nullptr; }, 5s));
  auto* route = ui::currentPopupMenu(ctx());
  QWidget* overlay = ui::popupMenuOverlay(ctx());
  // The menu's geometry is in the overlay's coordinates, so the point goes from the card to the
  // screen and from there to the overlay.
  const QPoint expected = overlay->mapFromGlobal(card->mapToGlobal(pressAt));
  crv_test::drain_events(20ms);
  EXPECT_EQ(route->body()->geometry().topLeft(), expected);
  // The menu is closed here, so that none is open when TearDown deletes the card it came from.
  route->pop();
  crv_test::drain_events(5ms);
}

}  // namespace

namespace {

// The circle's colour at its edge (the dots sit in its middle).
QColor circle_colour(ui::MoreButton& button) {
  // Grabbing renders the button as it is now, hover included, even though its page was not shown.
  // The pixel is taken 9 to the right of the middle, at half height.
  const QImage image = button.grab().toImage();
  return image.pixelColor(image.width() / 2 + 9, image.height() / 2);
}

TEST_F(CardWidgets, TheMoreButtonSwapsItsBackgroundsOnHoverAndWhenInverted) {
  QWidget page;
  ui::MyTheme::apply(page, ui::ThemeMode::light);
  const auto& theme = ui::MyTheme::of(page);
  auto* plain = new ui::MoreButton(false, &page);
  auto* inverted = new ui::MoreButton(true, &page);
  const QColor background = theme.colorScheme.background;
  const QColor scaffold = theme.scaffoldBackground;
  // Were the two colours the same, the checks below would pass without a swap, so the test stops
  // here in that case.
  ASSERT_NE(background, scaffold);
  EXPECT_EQ(circle_colour(*plain), background);
  EXPECT_EQ(circle_colour(*inverted), scaffold);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  // Each button gets its own enter event, so both can be hovered at once, which a real pointer
  // could not do.
  QApplication::sendEvent(plain, &enter);
  QApplication::sendEvent(inverted, &enter);
  EXPECT_TRUE(plain->hovered());
  EXPECT_EQ(circle_colour(*plain), scaffold);
  EXPECT_EQ(circle_colour(*inverted), background);
}

}  // namespace
