// The address-book dialogs as a window shows them, for people to look at.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QPainter>
#include <QDir>
#include <QPlainTextEdit>

#include "ab_dialogs_support.h"
#include "app_test_support.h"

namespace {

using ab_dialogs_test::book_peer;
using ab_dialogs_test::shared_book;
using std_dialogs_test::type_into;

APP_TEST_TEMP_HOME();

// Books are put on the server before the sign-in that pulls them. Each save() then takes one
// picture and closes the dialogs, so a test can open the next state from an empty window.
class AbDialogScreens : public ab_dialogs_test::AbDialogsFixture {
 protected:
  void SetUp() override {
    AbDialogsFixture::SetUp();
    // A set size keeps every picture the same shape, whatever size the window starts with.
    engine_->window()->resize(820, 640);
    with_state([](auto& s) {
      account_test::Book personal;
      personal.guid = "personal-alice";
      personal.name = "My address book";
      personal.personal = true;
      auto noted = book_peer("123456789");
      noted["note"] = "Front desk, ask Maria before connecting";
      personal.peers = {noted};
      s.books.push_back(personal);
      auto team = shared_book("g-team", "Support team", 2);
      auto locked = book_peer("987654321");
      // This peer has a stored password and 555000111 has none, which gives the shared-password
      // dialog its two forms, change and set.
      locked["password"] = "secret";
      team.peers = {locked, book_peer("555000111")};
      s.books.push_back(team);
      s.books.push_back(shared_book("g-lab", "Lab machines", 3));
    });
    sign_in();
  }
  // A failed ASSERT here leaves only save(), not the test that called it. The test then runs on,
  // with the dialog still open.
  void save(const char* name) {
    ASSERT_FALSE(manager_->tags().empty()) << name;
    // A dialog re-measures itself a turn after its content changed; ASan on a busy machine is slow.
    crv_test::drain_events(std::chrono::milliseconds(300));
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    QPixmap picture = engine_->window()->grab();
    ASSERT_FALSE(picture.isNull());
    // Open drop-downs are windows of their own; draw them where they show.
    QPainter painter(&picture);
    for (QWidget* top : QApplication::topLevelWidgets()) {
      // A popup's global corner is turned into window coordinates. With the window at (100, 50), a
      // popup at (300, 200) is drawn at (200, 150).
      if (!top->isVisible() || top->windowType() != Qt::Popup) continue;
      painter.drawPixmap(engine_->window()->mapFromGlobal(top->mapToGlobal(QPoint())), top->grab());
    }
    // The painter must let go of the pixmap before it is written to disk.
    painter.end();
    EXPECT_TRUE(picture.save(QStringLiteral(SCREENS_DIR "/ab_dialogs_%1.png").arg(QLatin1String(name)))) << name;
    manager_->dismissAll();
    crv_test::drain_events(std::chrono::milliseconds(10));
  }
};

TEST_F(AbDialogScreens, AddToBook) {
  ui::Peer peer;
  peer.id = QStringLiteral("123456789");
  await(ui::addPeersToAbDialog(*manager_, {peer}));
  save("add_to_book");
  await(ui::addPeersToAbDialog(*manager_, {peer}));
  auto* choice = in_newest<QComboBox>(QStringLiteral("abChoice"));
  ASSERT_TRUE(choice);
  choice->setFocus();
  choice->setEditText(QStringLiteral("team"));
  // Text set from code does not start the completer as typing does, so the prefix is set and the
  // list opened by hand.
  choice->completer()->setCompletionPrefix(QStringLiteral("team"));
  choice->completer()->complete();
  save("add_to_book_search");
}

TEST_F(AbDialogScreens, EditNote) {
  ui::editAbPeerNoteDialog(*manager_, QStringLiteral("123456789"));
  save("edit_note");
  ui::editAbPeerNoteDialog(*manager_, QStringLiteral("123456789"));
  auto* note = in_newest<QPlainTextEdit>(QStringLiteral("abNoteField"));
  ASSERT_TRUE(note);
  // Four lines are one more than the field grows to, so the picture shows it at full height with
  // text left to scroll.
  note->setPlainText(QStringLiteral("Front desk, ask Maria before connecting.\nThe printer is on the second display.\n"
                                    "Weekends: call the on-duty number first.\nOld line scrolled away."));
  save("edit_note_long");
}

TEST_F(AbDialogScreens, SharedPassword) {
  // The peers are looked up in the current book, so the team book must be current and pulled
  // before find() is dereferenced below.
  await(ab().setCurrentName(QStringLiteral("Support team")));
  ASSERT_TRUE(settled());
  ui::setSharedAbPasswordDialog(*manager_, ab().currentName(), *ab().find(QStringLiteral("555000111")));
  save("set_shared_password");
  ui::setSharedAbPasswordDialog(*manager_, ab().currentName(), *ab().find(QStringLiteral("987654321")));
  auto* widget = in_newest<ui::PasswordWidget>(QStringLiteral("sharedPassword"));
  ASSERT_TRUE(widget);
  type_into(&widget->textField(), QStringLiteral("n3w-secret"));
  // The signal is raised directly, without a mouse event, once the text is in the field.
  emit widget->revealButton().clicked();
  save("change_shared_password");
}

}  // namespace
