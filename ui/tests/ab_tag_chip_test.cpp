// The address-book tag chip against a signed-in book on the loopback account
// server: what it shows, when it offers its menu, and what the menu's rename
// and colour dialogs send.
#include <gtest/gtest.h>

#include <QImage>

#include "app_test_support.h"
#include "peer_pages_support.h"
#include "widgets/address_book_tag.h"

namespace {

using std_dialogs_test::press;
using namespace std::chrono_literals;

// Each test starts signed in to an account whose personal book holds two tags, with a stored
// colour for one of them. Chips are built directly, without a page around them, and menu entries
// are fired by index instead of being clicked. The dialogs they open are then driven by the test,
// and the outcome is read from two sides: the requests in the server's journal and the tags in the
// book model. Replies arrive through the event loop, so an expected change is waited for with a
// limit.
APP_TEST_TEMP_HOME();

class AbTagChip : public peer_pages_test::PeerPagesFixture {
 protected:
  // The book goes into the server's state before signing in, so that a load triggered by the
  // sign-in already finds it.
  void SetUp() override {
    PeerPagesFixture::SetUp();
    with_state([](auto& s) {
      account_test::Book personal;
      personal.guid = "personal-alice";
      personal.name = "My address book";
      personal.personal = true;
      personal.tags = {"work", "home"};
      personal.tagColors = {{"work", 0xFF2196F3}};
      s.books.push_back(personal);
    });
    sign_in();
  }
  // The selection callback reads the fixture's list at each call, so a test changes the state of
  // an existing chip by assigning that list.
  ui::AddressBookTag* chip(const char* name, bool menu = true) {
    auto* made = new ui::AddressBookTag(ctx(), QString::fromLatin1(name), [this] { return selected; }, [] {}, menu,
                                        engine_->window());
    made->adjustSize();
    made->show();
    return made;
  }
  // The index follows the order of the menu: 0 renames, 1 changes the colour, 2 deletes. A failed
  // size check returns from this helper only, not from the test that called it.
  void activate(ui::AddressBookTag* tag, int entry) {
    auto entries = tag->menuEntries();
    ASSERT_GT(entries.size(), static_cast<size_t>(entry));
    static_cast<ui::MenuEntryButton*>(entries[entry].get())->onActivate();
    crv_test::drain_events(5ms);
  }
  QStringList selected;
};

TEST_F(AbTagChip, UntaggedShowsItsTranslatedNameWithoutDotOrMenu) {
  auto* untagged = chip("Untagged");
  EXPECT_TRUE(untagged->isUntagged());
  EXPECT_FALSE(untagged->offersMenu());
  EXPECT_TRUE(untagged->menuEntries().empty());
  EXPECT_EQ(untagged->label(), QStringLiteral("Untagged"));
  auto* work = chip("work");
  EXPECT_TRUE(work->offersMenu());
  EXPECT_EQ(peer_pages_test::entry_texts(work->menuEntries()),
            (std::vector<std::string>{"Rename", "Change Color", "Delete"}));
  EXPECT_FALSE(chip("work", false)->offersMenu());
  // The chip is wider than its label by the dot only when it has one.
  EXPECT_EQ(work->sizeHint().width() - untagged->sizeHint().width(),
            work->fontMetrics().horizontalAdvance(QStringLiteral("work")) -
                untagged->fontMetrics().horizontalAdvance(QStringLiteral("Untagged")) + 12);
}

TEST_F(AbTagChip, ASelectedChipIsFilledWithTheTagColour) {
  auto* work = chip("work");
  // The point has to lie on the background: on the dot of the unselected chip it would already
  // show the tag colour and fail the first check.
  const QPoint inside(6, work->height() / 2);
  EXPECT_NE(work->grab().toImage().pixelColor(inside).rgb(), QColor(0xFF2196F3).rgb());
  selected = {QStringLiteral("work")};
  EXPECT_TRUE(work->selected());
  EXPECT_EQ(work->grab().toImage().pixelColor(inside).rgb(), QColor(0xFF2196F3).rgb());
}

TEST_F(AbTagChip, RenameChecksTheNewName) {
  struct Case {
    const char* to;
    std::optional<QString> error;
  };
  // The own name passes although the book holds it, while another tag's name is refused.
  for (const Case& c : {Case{"work", std::nullopt}, Case{"home", QStringLiteral("Already exists")},
                        Case{"", QStringLiteral("Can not be empty")}, Case{"office", std::nullopt}}) {
    EXPECT_EQ(ui::validateTagRename(ctx(), QStringLiteral("work"), QString::fromLatin1(c.to)), c.error) << c.to;
  }
  // Renaming to its own name is accepted and sends nothing.
  server->clearJournal();
  activate(chip("work"), 0);
  ASSERT_TRUE(newest_dialog());
  ASSERT_TRUE(press(newest_dialog(), QStringLiteral("OK")));
  EXPECT_TRUE(no_dialog());
  // Gives a request sent by mistake time to reach the server; without this wait the empty journal
  // would prove little.
  crv_test::drain_events(50ms);
  EXPECT_TRUE(sent("PUT", "/api/ab/tag/rename/personal-alice").empty());
  activate(chip("work"), 0);
  auto* field = newest_dialog()->findChild<ui::DialogTextField*>(QStringLiteral("renameField"));
  std_dialogs_test::type_into(field, QStringLiteral("home"));
  press(newest_dialog(), QStringLiteral("OK"));
  // The refused name keeps the dialog open, so the field found above is still valid for the next
  // attempt.
  EXPECT_EQ(dialogs().tags().size(), 1u);
  std_dialogs_test::type_into(field, QStringLiteral("office"));
  press(newest_dialog(), QStringLiteral("OK"));
  EXPECT_TRUE(no_dialog());
  EXPECT_TRUE(crv_test::run_until([&] { return ab().current().tags.contains(QStringLiteral("office")); }, 10s));
  const auto renames = sent("PUT", "/api/ab/tag/rename/personal-alice");
  // One entry also proves that the refused name was not sent.
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].json()["old"], "work");
  EXPECT_EQ(renames[0].json()["new"], "office");
}

TEST_F(AbTagChip, TheSameColourWritesNothingAnotherIsSent) {
  server->clearJournal();
  activate(chip("work"), 1);
  ASSERT_TRUE(newest_dialog());
  ASSERT_TRUE(newest_dialog()->findChild<QWidget*>(QStringLiteral("colorWheel")));
  ASSERT_TRUE(press(newest_dialog(), QStringLiteral("OK")));
  EXPECT_TRUE(no_dialog());
  crv_test::drain_events(50ms);
  EXPECT_TRUE(sent("PUT", "/api/ab/tag/update/personal-alice").empty());
  activate(chip("work"), 1);
  // The first primary colour, red.
  auto* red = newest_dialog()->findChild<QWidget*>(QStringLiteral("primary_0"));
  ASSERT_TRUE(red);
  QTest::mouseClick(red, Qt::LeftButton);
  ASSERT_TRUE(press(newest_dialog(), QStringLiteral("OK")));
  EXPECT_TRUE(no_dialog());
  EXPECT_TRUE(crv_test::run_until([&] { return !sent("PUT", "/api/ab/tag/update/personal-alice").empty(); }, 10s));
  // The journal and the model change at different moments, so the model gets a wait of its own.
  EXPECT_TRUE(crv_test::run_until([&] { return ab().getCurrentAbTagColor(QStringLiteral("work")) == 0xFFF44336; }, 10s));
}

TEST_F(AbTagChip, DeleteRemovesTheTagAtOnce) {
  activate(chip("home"), 2);
  // No dialog asks for confirmation; the removal starts with the menu entry itself.
  EXPECT_TRUE(dialogs().tags().empty());
  EXPECT_TRUE(crv_test::run_until([&] { return !ab().current().tags.contains(QStringLiteral("home")); }, 10s));
}

}  // namespace
