// The address-book dialogs against the loopback account server: which books
// they offer, what reaches the server (and what never does), and what the
// user is told.
#include <gtest/gtest.h>

#include <QCompleter>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>

#include "ab_dialogs_support.h"
#include "app_test_support.h"
#include "base/common.h"
#include "log_capture.h"
#include "widgets/dialog_inputs.h"

namespace {

using ab_dialogs_test::AbDialogsFixture;
using ab_dialogs_test::book_peer;
using ab_dialogs_test::shared_book;
using std_dialogs_test::action_keys;
using std_dialogs_test::press;
using std_dialogs_test::type_into;
using namespace std::chrono_literals;

APP_TEST_TEMP_HOME();

// A peer as a list shows it, with both password forms a book may hold.
ui::Peer listed_peer(const QString& id) {
  ui::Peer peer;
  peer.id = id;
  peer.alias = QStringLiteral("desk ") + id;
  peer.username = QStringLiteral("carol");
  // Both forms are filled in so that a test can prove neither of them is sent.
  peer.password = QStringLiteral("plain-secret");
  peer.hash = QStringLiteral("hash-secret");
  peer.note = QStringLiteral("by the window");
  return peer;
}

// A null root gives an empty list, so a dialog that failed to open shows up as a failed
// expectation and not as a crash.
QStringList labels(QWidget* root) {
  QStringList texts;
  if (!root) return texts;
  for (auto* l : root->findChildren<QLabel*>()) texts << l->text();
  return texts;
}

QStringList items(QComboBox* combo) {
  QStringList texts;
  // The null check sits in the loop condition: without a combo box the result is simply empty.
  for (int i = 0; combo && i < combo->count(); ++i) texts << combo->itemText(i);
  return texts;
}

// Beside the personal book, which the server supplies without being given one, alice sees Team,
// which she may write to, and View, which she may only read.
class AddToBook : public AbDialogsFixture {
 protected:
  void SetUp() override {
    AbDialogsFixture::SetUp();
    with_state([](auto& s) {
      s.books.push_back(shared_book("g-team", "Team", 2));
      s.books.push_back(shared_book("g-view", "View", 1));
    });
    sign_in();
  }
  // Returns null when no dialog came up, which one test below expects. The await covers the
  // opening, or the whole add when no dialog is needed.
  QComboBox* open(std::vector<ui::Peer> peers, bool abTabShown = false) {
    await(ui::addPeersToAbDialog(*manager_, std::move(peers), abTabShown));
    return in_newest<QComboBox>(QStringLiteral("abChoice"));
  }
};

TEST_F(AddToBook, TheChosenBookGetsEveryPeerWithoutEitherPasswordForm) {
  auto* choice = open({listed_peer("501"), listed_peer("502")});
  ASSERT_TRUE(choice);
  EXPECT_TRUE(labels(newest()).contains("Add to address book"));
  EXPECT_EQ(action_keys(newest()), (std::vector<std::string>{"Cancel", "OK"}));
  choice->setCurrentIndex(choice->findText(QStringLiteral("Team")));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  // The dialog closes only after the adds were answered, so the journal is complete from here on.
  ASSERT_TRUE(dialogs_closed());

  const auto adds = sent("POST", "/api/ab/peer/add/g-team");
  // One request goes out per peer, in the order given: 501, then 502.
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_EQ(adds[0].json().at("id"), "501");
  EXPECT_EQ(adds[1].json().at("alias"), "desk 502");
  EXPECT_EQ(adds[1].json().at("note"), "by the window");
  for (const auto& add : adds) {
    // The keys must be missing altogether; an empty password in the request would fail this too.
    EXPECT_FALSE(add.json().contains("password")) << add.body;
    EXPECT_FALSE(add.json().contains("hash")) << add.body;
  }
  EXPECT_TRUE(sent("POST", "/api/ab/peer/add/personal-alice").empty());
  // Two peers were added, yet success is told once.
  EXPECT_EQ(prompts->toasts, QStringList{"Successful"});
  EXPECT_TRUE(prompts->errors.isEmpty());
}

struct OfferRow {
  const char* label;
  const char* current;
  bool abTabShown;
  QStringList offered;
  const char* chosen;
};

// The rows are walked in a plain loop and nothing here prints one, hence the attribute that keeps
// the compiler quiet.
[[maybe_unused]] void PrintTo(const OfferRow& r, std::ostream* os) { *os << r.label; }

// Each row makes one book current, opens the dialog and compares the offered list and the first
// choice. View is missing from every list because it is read-only, even when it is the current
// book; the choice then falls on the first book offered.
TEST_F(AddToBook, OnlyWritableBooksAreOfferedAndTheCurrentOneIsChosenFirst) {
  const OfferRow rows[] = {
      {"personal current", "My address book", false, {"My address book", "Team"}, "My address book"},
      {"shared current", "Team", false, {"My address book", "Team"}, "Team"},
      {"read-only current", "View", false, {"My address book", "Team"}, "My address book"},
      {"copying out of the shown book", "Team", true, {"My address book"}, "My address book"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    await(ab().setCurrentName(QString::fromLatin1(row.current)));
    // Switching books may start a pull, and the offer is only compared once that has ended.
    ASSERT_TRUE(settled());
    auto* choice = open({listed_peer("501")}, row.abTabShown);
    ASSERT_TRUE(choice);
    EXPECT_EQ(items(choice), row.offered);
    EXPECT_EQ(choice->currentText(), row.chosen);
    // Without this the next row would open its dialog on top of this one.
    manager_->dismissAll();
    crv_test::drain_events(5ms);
  }
}

TEST_F(AddToBook, ATypedNameMustBeChosenFromTheListBeforeItCounts) {
  auto* choice = open({listed_peer("501")});
  ASSERT_TRUE(choice);
  // Typed, not chosen: the choice stays on the personal book.
  choice->setEditText(QStringLiteral("tea"));
  // The press itself succeeds, since the button is enabled; it is the handler that turns the name
  // down and keeps the dialog open.
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  EXPECT_EQ(prompts->errors, QStringList{"illegal address book name: tea"});
  ASSERT_EQ(manager_->tags().size(), 1u);
  // The search offers Team for "tea"; choosing it makes it the book.
  QCompleter* search = choice->completer();
  search->setCompletionPrefix(QStringLiteral("tea"));
  // "tea" finds "Team" whatever the case, and no other offered name contains it.
  ASSERT_EQ(search->completionCount(), 1);
  // Stands in for a click on the first search result, which is what changes the chosen book,
  // unlike the typed text above.
  emit search->activated(search->completionModel()->index(0, 0));
  EXPECT_EQ(choice->currentText(), "Team");
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  ASSERT_TRUE(dialogs_closed());
  EXPECT_EQ(sent("POST", "/api/ab/peer/add/g-team").size(), 1u) << "only the accepted OK sent the peer";
  EXPECT_TRUE(sent("POST", "/api/ab/peer/add/personal-alice").empty());
}

TEST_F(AddToBook, ARefusedAddIsShownInRedAndTheDialogStaysForAnotherTry) {
  // The override answers one request only: the second OK below reaches the server's normal
  // handling without anything being reset.
  server->override("POST", "/api/ab/peer/add/g-team",
                   account_test::Override{.status = 200, .body = R"({"error": "book is locked"})"});
  auto* choice = open({listed_peer("501")});
  ASSERT_TRUE(choice);
  choice->setCurrentIndex(choice->findText(QStringLiteral("Team")));
  auto* bar = in_newest<QProgressBar>();
  ASSERT_TRUE(bar);
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  // Looked at straight after the press, before the events that would bring the answer are run. The
  // same bar must be hidden again once the error is shown.
  EXPECT_FALSE(bar->isHidden()) << "busy while the server answers";
  ASSERT_TRUE(crv_test::run_until([&] { return !prompts->errors.isEmpty(); }, 10s));
  EXPECT_EQ(prompts->errors, QStringList{"book is locked"});
  EXPECT_TRUE(prompts->toasts.isEmpty());
  ASSERT_EQ(manager_->tags().size(), 1u);
  EXPECT_TRUE(bar->isHidden());

  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  ASSERT_TRUE(dialogs_closed());
  EXPECT_EQ(prompts->toasts, QStringList{"Successful"});
  EXPECT_EQ(sent("POST", "/api/ab/peer/add/g-team").size(), 2u);
}

TEST_F(AddToBook, ASecondOkWhileTheFirstWaitsSendsNothingMore) {
  // Without a body the server gives its normal answer, only late. The delay is longer than the
  // ten-second waits, so the answer cannot slip in before releaseDelays().
  server->override("POST", "/api/ab/peer/add/g-team", account_test::Override{.status = 200, .body = std::nullopt, .delay = 20s});
  auto* choice = open({listed_peer("501")});
  ASSERT_TRUE(choice);
  choice->setCurrentIndex(choice->findText(QStringLiteral("Team")));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  // Waiting for the first request to arrive makes sure the second OK falls while it is still
  // unanswered.
  ASSERT_TRUE(crv_test::run_until([&] { return sent("POST", "/api/ab/peer/add/g-team").size() == 1; }, 10s));
  // This press must succeed as well: the button stays enabled, so it is the dialog's own handling
  // that keeps a second request from going out.
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  server->releaseDelays();
  ASSERT_TRUE(dialogs_closed());
  EXPECT_EQ(sent("POST", "/api/ab/peer/add/g-team").size(), 1u);
  EXPECT_EQ(prompts->toasts, QStringList{"Successful"});
}

TEST_F(AddToBook, WithNoBookLeftToOfferNothingShows) {
  with_state([](auto& s) { std::erase_if(s.books, [](const auto& b) { return b.name == "Team"; }); });
  // The server's state was changed behind the models' back, so a pull is forced; until then Team
  // would still be offered.
  await(ab().pullAb(ui::ForcePullAb::listAndCurrent));
  ASSERT_TRUE(settled());
  // View is read-only; the personal book is the one shown.
  ASSERT_EQ(ab().addressBookNames(), (QStringList{"My address book", "View"}));
  // The capture has to exist before the dialog is asked for, or the message would be missed.
  ui_test::LogCapture log;
  EXPECT_EQ(open({listed_peer("501")}, true), nullptr);
  EXPECT_TRUE(manager_->tags().empty());
  EXPECT_TRUE(log.mentions("no address book to add peers to, should not happen"));
}

TEST_F(AbDialogsFixture, WithThePersonalBookAloneThePeersGoThereAtOnce) {
  sign_in();
  ASSERT_EQ(ab().addressBookNames(), QStringList{"My address book"});
  await(ui::addPeersToAbDialog(*manager_, {listed_peer("601")}));
  // With a single book to choose from the question is skipped, and the await above returns only
  // when the add is done. The journal can therefore be read at once.
  EXPECT_TRUE(manager_->tags().empty()) << "no dialog";
  const auto adds = sent("POST", "/api/ab/peer/add/personal-alice");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].json().at("id"), "601");
  EXPECT_FALSE(adds[0].json().contains("hash")) << "a copy never carries the hash of the book it came from";
  EXPECT_FALSE(adds[0].json().contains("password"));
  EXPECT_EQ(prompts->toasts, QStringList{"Successful"});
}

// A window closed while its add still waits for the server: what waited for
// the add ends with that window and the process goes on.
TEST_F(AbDialogsFixture, AWindowClosedWhileItsAddWaitsTakesNothingWithIt) {
  sign_in();
  // A second window with its own aggregate, so that it can be destroyed while the fixture's window
  // lives on.
  other_ = helpers_test::started_window(ui::DesktopType::main, QStringLiteral("main"), 0);
  auto& second = ui::window_context(*other_);
  await(ui::initGlobalFFI(second));
  // The guarded pointer turns null when the aggregate is destroyed, without keeping it alive. That
  // is how its end is proved below.
  QPointer<ui::FFI> ffi = ui::globalFFI(second).get();
  // The token that sign_in() stored is still set, so this aggregate signs in with it too.
  await(ffi->userModel().refreshCurrentUser());
  ASSERT_TRUE(crv_test::run_until([&] { return ffi->abModel().current().initialized; }, 10s));
  server->override("POST", "/api/ab/peer/add/personal-alice",
                   account_test::Override{.status = 200, .body = std::nullopt, .delay = 20s});
  auto dialogs = std::make_unique<ui::OverlayDialogManager>(second);
  // Kept but not awaited: awaiting it would block on the delayed answer, and the point is to leave
  // it hanging.
  [[maybe_unused]] auto adding = ui::addPeersToAbDialog(*dialogs, {listed_peer("602")});
  ASSERT_TRUE(crv_test::run_until([&] { return sent("POST", "/api/ab/peer/add/personal-alice").size() == 1; }, 10s));
  // The manager was built on the second window's context, so it goes before that window.
  dialogs.reset();
  other_.reset();
  EXPECT_FALSE(ffi) << "the window's aggregate went with it";
  server->releaseDelays();
  // The first window still adds, after whatever the closed one left.
  await(ui::addPeersToAbDialog(*manager_, {listed_peer("603")}));
  // The two are the delayed add of 602 and the new one of 603.
  ASSERT_EQ(sent("POST", "/api/ab/peer/add/personal-alice").size(), 2u);
  // Only the first window's prompts are recorded, so this is the success of 603 alone.
  EXPECT_EQ(prompts->toasts, QStringList{"Successful"});
}

// Peer 200 starts with a note and 201 without one. The personal book is the current one after the
// sign-in, so no test has to switch.
class EditNote : public AbDialogsFixture {
 protected:
  void SetUp() override {
    AbDialogsFixture::SetUp();
    with_state([](auto& s) {
      account_test::Book personal;
      personal.guid = "personal-alice";
      personal.name = "My address book";
      personal.personal = true;
      auto withNote = book_peer("200");
      withNote["note"] = "old note";
      personal.peers = {withNote, book_peer("201")};
      s.books.push_back(personal);
    });
    sign_in();
  }
  QPlainTextEdit* open(const QString& id) {
    ui::editAbPeerNoteDialog(*manager_, id);
    return in_newest<QPlainTextEdit>(QStringLiteral("abNoteField"));
  }
  // Empty when there is no counter, so a comparison fails instead of crashing.
  QString counter() {
    auto* label = in_newest<QLabel>(QStringLiteral("abNoteCounter"));
    return label ? label->text() : QString();
  }
  std::vector<account_test::JournalEntry> updates() { return sent("PUT", "/api/ab/peer/update/personal-alice"); }
};

TEST_F(EditNote, TheNoteIsShownAndSentAsTyped) {
  auto* note = open(QStringLiteral("200"));
  ASSERT_TRUE(note);
  EXPECT_TRUE(labels(newest()).contains("Edit note"));
  EXPECT_TRUE(labels(newest()).contains("Note"));
  EXPECT_EQ(note->toPlainText(), "old note");
  // "old note" has eight characters.
  EXPECT_EQ(counter(), "8/300");
  note->setPlainText(QStringLiteral("  ring first\nthen wait  "));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  ASSERT_TRUE(dialogs_closed());
  const auto sentNotes = updates();
  ASSERT_EQ(sentNotes.size(), 1u);
  // Comparing the whole object proves that nothing but the id and the note is sent, and that the
  // outer spaces and the line break survive.
  EXPECT_EQ(sentNotes[0].json(), (nlohmann::json{{"id", "200"}, {"note", "  ring first\nthen wait  "}}));
  EXPECT_EQ(ab().getPeerNote(QStringLiteral("200")), "  ring first\nthen wait  ") << "pulled again after the change";
}

// The escaped text comes first and the kept text second, so a single request holding "kept" shows
// that Escape sent nothing.
TEST_F(EditNote, EnterSubmitsAndEscapeSendsNothing) {
  auto* note = open(QStringLiteral("201"));
  ASSERT_TRUE(note);
  EXPECT_EQ(note->toPlainText(), "") << "a peer without a note";
  note->setPlainText(QStringLiteral("discarded"));
  key(note, Qt::Key_Escape);
  ASSERT_TRUE(dialogs_closed());
  note = open(QStringLiteral("201"));
  ASSERT_TRUE(note);
  note->setPlainText(QStringLiteral("kept"));
  // Return submits although the field takes several lines; it does not add a line break.
  key(note, Qt::Key_Return);
  ASSERT_TRUE(dialogs_closed());
  const auto sentNotes = updates();
  ASSERT_EQ(sentNotes.size(), 1u) << "only the note sent with Enter";
  EXPECT_EQ(sentNotes[0].json().at("note"), "kept");
}

TEST_F(EditNote, TheFieldGrowsFromOneToThreeLinesAndKeeps300Characters) {
  auto* note = open(QStringLiteral("201"));
  ASSERT_TRUE(note);
  // The first layout needs longer than the later ones. Only heights measured here are compared
  // with each other, so the font does not matter.
  crv_test::drain_events(50ms);
  const int oneLine = note->height();
  note->setPlainText(QStringLiteral("a\nb"));
  crv_test::drain_events(5ms);
  const int twoLines = note->height();
  note->setPlainText(QStringLiteral("a\nb\nc"));
  crv_test::drain_events(5ms);
  const int threeLines = note->height();
  note->setPlainText(QStringLiteral("a\nb\nc\nd\ne\nf"));
  crv_test::drain_events(5ms);
  EXPECT_LT(oneLine, twoLines);
  EXPECT_LT(twoLines, threeLines);
  EXPECT_EQ(note->height(), threeLines) << "beyond three lines the field scrolls";

  note->setPlainText(QString(300, QLatin1Char('x')));
  EXPECT_EQ(note->toPlainText().size(), 300);
  EXPECT_EQ(counter(), "300/300");
  // One character over the limit. The switch from x to y shows that the new text is cut to 300,
  // and not refused with the old one left in place.
  note->setPlainText(QString(301, QLatin1Char('y')));
  EXPECT_EQ(note->toPlainText(), QString(300, QLatin1Char('y')));
  EXPECT_EQ(counter(), "300/300");
}

// Peer 300 has a stored password and 301 has none. Team is made current because open() looks peers
// up in the current book.
class SharedPassword : public AbDialogsFixture {
 protected:
  void SetUp() override {
    AbDialogsFixture::SetUp();
    with_state([](auto& s) {
      auto team = shared_book("g-team", "Team", 2);
      auto locked = book_peer("300");
      locked["password"] = "old-secret";
      team.peers = {locked, book_peer("301")};
      s.books.push_back(team);
    });
    sign_in();
    await(ab().setCurrentName(QStringLiteral("Team")));
    ASSERT_TRUE(settled());
  }
  ui::DialogTextField* open(const QString& id) {
    const ui::Peer* peer = ab().find(id);
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the null return stops the caller at its own ASSERT.
    EXPECT_TRUE(peer);
    if (!peer) return nullptr;
    ui::setSharedAbPasswordDialog(*manager_, ab().currentName(), *peer);
    auto* widget = in_newest<ui::PasswordWidget>(QStringLiteral("sharedPassword"));
    return widget ? &widget->textField() : nullptr;
  }
  std::vector<account_test::JournalEntry> updates() { return sent("PUT", "/api/ab/peer/update/g-team"); }
};

TEST_F(SharedPassword, OkWaitsForTextAndSendsItToTheNamedBook) {
  auto* field = open(QStringLiteral("301"));
  ASSERT_TRUE(field);
  EXPECT_TRUE(labels(newest()).contains("Set shared password"));
  EXPECT_EQ(action_keys(newest()), (std::vector<std::string>{"Cancel", "OK"}));
  EXPECT_EQ(field->field().echoMode(), QLineEdit::Password);
  EXPECT_TRUE(in_newest<QWidget>(QStringLiteral("shareWarning"))) << "a shared book warns";
  EXPECT_TRUE(labels(newest()).contains(ui::translate(ctx(), QStringLiteral("share_warning_tip"))));

  // press() answers false for a disabled button, which is how the state of OK is read here.
  EXPECT_FALSE(press(newest(), QStringLiteral("OK"))) << "disabled while empty";
  key(&field->field(), Qt::Key_Return);
  ASSERT_EQ(manager_->tags().size(), 1u) << "Enter does nothing either";
  // Filled and emptied again, to show that OK follows the text both ways and does not stay enabled
  // after the first input.
  type_into(field, QStringLiteral(" new secret "));
  type_into(field, QString());
  EXPECT_FALSE(press(newest(), QStringLiteral("OK"))) << "disabled again once emptied";
  type_into(field, QStringLiteral(" new secret "));
  key(&field->field(), Qt::Key_Return);
  ASSERT_TRUE(dialogs_closed());

  const auto sentPasswords = updates();
  ASSERT_EQ(sentPasswords.size(), 1u) << "only the Enter with text sent";
  // The spaces around the password are part of it and must reach the server untouched.
  EXPECT_EQ(sentPasswords[0].json(), (nlohmann::json{{"id", "301"}, {"password", " new secret "}}));
  EXPECT_EQ(prompts->toasts, QStringList{"Successful"});
}

TEST_F(SharedPassword, AStoredPasswordIsChangedOrRemoved) {
  auto* field = open(QStringLiteral("300"));
  ASSERT_TRUE(field);
  EXPECT_TRUE(labels(newest()).contains("Change Password"));
  EXPECT_EQ(action_keys(newest()), (std::vector<std::string>{"Cancel", "Remove", "OK"}));
  EXPECT_EQ(field->field().text(), "") << "the stored password is never shown";
  // Removing is an update with an empty password, not a request of its own kind.
  ASSERT_TRUE(press(newest(), QStringLiteral("Remove")));
  ASSERT_TRUE(dialogs_closed());
  const auto sentPasswords = updates();
  ASSERT_EQ(sentPasswords.size(), 1u);
  EXPECT_EQ(sentPasswords[0].json(), (nlohmann::json{{"id", "300"}, {"password", ""}}));
  // Looked up afresh, as the pull after the change may have replaced the peer that open() found.
  const ui::Peer* peer = ab().find(QStringLiteral("300"));
  ASSERT_TRUE(peer);
  EXPECT_TRUE(peer->password.isEmpty()) << "pulled again after the change";
}

// Unlike a refused add, which keeps its dialog for another try, a refusal here still closes the
// dialog. The error is shown and the success toast is left out.
TEST_F(SharedPassword, ARefusalClosesWithoutSuccess) {
  server->override("PUT", "/api/ab/peer/update/g-team",
                   account_test::Override{.status = 200, .body = R"({"error": "read only now"})"});
  auto* field = open(QStringLiteral("301"));
  ASSERT_TRUE(field);
  type_into(field, QStringLiteral("pw"));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  ASSERT_TRUE(dialogs_closed());
  EXPECT_EQ(prompts->errors, QStringList{"read only now"});
  EXPECT_TRUE(prompts->toasts.isEmpty());
}

TEST_F(SharedPassword, ThePersonalBookShowsNoSharingWarning) {
  await(ab().setCurrentName(QStringLiteral("My address book")));
  ui::Peer peer = listed_peer("401");
  // The name given is Team while the personal book is current. No warning appears, so it depends
  // on the current book and not on the name passed in.
  ui::setSharedAbPasswordDialog(*manager_, QStringLiteral("Team"), peer);
  ASSERT_TRUE(newest());
  EXPECT_EQ(in_newest<QWidget>(QStringLiteral("shareWarning")), nullptr);
  // The peer comes with a password already filled in, so the title is the one for a change even
  // though the peer is in no book.
  EXPECT_TRUE(labels(newest()).contains("Change Password"));
}

}  // namespace
