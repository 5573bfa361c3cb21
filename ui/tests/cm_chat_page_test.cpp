// The chat page: the current conversation as bubbles with their times, the input row and its
// send button, and the read-only page of a connection that ended.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>

#include "cm_test_support.h"
#include "models/model.h"
#include "widgets/chat_page.h"

using app_test::calls_of;
using cm_test::client_record;
using cm_test::CmPageFixture;
using cm_test::run_task;
using nlohmann::json;

namespace {

using ChatSide = CmPageFixture;

// "9:05" shows both rules at once, "0:00" that midnight keeps one digit for the hour, and "10:10"
// that zeros inside a number are left alone.
TEST(ChatTime, TheHourHasNoLeadingZeroTheMinutesHaveOne) {
  struct Row {
    QTime time;
    const char* shown;
  };
  for (const Row row : {Row{QTime(14, 7), "14:07"}, Row{QTime(9, 5), "9:05"}, Row{QTime(0, 0), "0:00"},
                        Row{QTime(23, 59), "23:59"}, Row{QTime(10, 10), "10:10"}}) {
    EXPECT_EQ(ui::chatTimeText(row.time), QString::fromLatin1(row.shown));
  }
}

TEST_F(ChatSide, AnEmptyConversationShowsNoBubbleButTheInputRow) {
  open_page(QSize(700, 490));
  connect_client(client_record(1, "111", true));
  // The page is there for a connected client before any message has come, so a missing bubble is
  // not a missing page.
  auto* page = engine_->window()->findChild<ui::ChatPage*>();
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->bubbles().empty());
  ASSERT_TRUE(page->input());
  EXPECT_EQ(page->input()->placeholderText(), QStringLiteral("Write a message"));
  EXPECT_FALSE(page->isReadOnly());
}

TEST_F(ChatSide, BubblesShowTheirTimeAndTheSendButtonOnlyWithText) {
  open_page(QSize(700, 490));
  connect_client(client_record(1, "111", true));
  // A conversation is found by the peer's ID together with the connection's id, so both must match
  // the client connected above.
  const ui::MessageKey key{QStringLiteral("111"), 1};
  chat().changeCurrentKey(key);
  chat().insertMessage(key, {ui::ChatUser{"111", "User 1"}, "hello", QDateTime(QDate(2026, 3, 2), QTime(9, 5))});
  chat().insertMessage(key, {chat().me(), "hi", QDateTime(QDate(2026, 3, 2), QTime(14, 7))});
  // Chosen again once both messages are in, so that the page shows the filled conversation.
  chat().changeCurrentKey(key);
  ui::ChatPage* page = nullptr;
  ASSERT_TRUE(crv_test::run_until([&] {
    // Looked up afresh on each try, because the page found earlier may have been replaced by then.
    page = engine_->window()->findChild<ui::ChatPage*>();
    return page && page->bubbles().size() == 2;
  }));
  const auto bubbles = page->bubbles();
  EXPECT_EQ(bubbles[0]->findChild<QLabel*>(QStringLiteral("chatText"))->text(), QStringLiteral("hello"));
  EXPECT_EQ(bubbles[0]->findChild<QLabel*>(QStringLiteral("chatTime"))->text(), QStringLiteral("9:05"));
  EXPECT_EQ(bubbles[1]->findChild<QLabel*>(QStringLiteral("chatTime"))->text(), QStringLiteral("14:07"));

  auto* input = page->input();
  ASSERT_TRUE(input && page->sendButton());
  // isHidden tells whether the button itself was hidden, whatever the state of the widgets around
  // it; isVisible would also be false if one of its parents were not shown.
  EXPECT_TRUE(page->sendButton()->isHidden());
  input->setPlainText(QStringLiteral("x"));
  EXPECT_FALSE(page->sendButton()->isHidden());
  input->setPlainText(QString());
  EXPECT_TRUE(page->sendButton()->isHidden());

  // Sent through the click guard to the connection; the simulated user answers the same words.
  input->setPlainText(QStringLiteral("  see you  "));
  page->sendButton()->click();
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_cm_send_chat").empty(); }));
  // The spaces around "  see you  " are dropped before sending, and the 1 is the connection's id,
  // not the peer's ID.
  EXPECT_EQ(calls_of("wire_cm_send_chat")[0].args, json::array({1, "see you"}));
  EXPECT_EQ(chat().inputText(), QString());
}

// The own messages take the accent colour and the peer's blue-grey, by whether the author is
// the model's own user (whose id is no blank); a peer's text is shown as it was typed, markup
// and all.
TEST_F(ChatSide, OwnBubblesTakeTheAccentAndAPeersTextIsShownAsTyped) {
  open_page(QSize(700, 490));
  connect_client(client_record(1, "111", true));
  const ui::MessageKey key{QStringLiteral("111"), 1};
  chat().changeCurrentKey(key);
  chat().insertMessage(key, {ui::ChatUser{"111", "User 1"}, "<b>bold</b> &amp;", QDateTime(QDate(2026, 3, 2), QTime(9, 5))});
  chat().insertMessage(key, {chat().me(), "hi", QDateTime(QDate(2026, 3, 2), QTime(9, 6))});
  chat().changeCurrentKey(key);
  // Makes sure the test really covers an own user with an id; with a blank one the colours would
  // prove nothing about telling the two authors apart.
  ASSERT_FALSE(chat().me().id.trimmed().isEmpty()) << "the case the colours were wrong in";
  ui::ChatPage* page = nullptr;
  ASSERT_TRUE(crv_test::run_until([&] {
    page = engine_->window()->findChild<ui::ChatPage*>();
    return page && page->bubbles().size() == 2;
  }));
  const auto bubbles = page->bubbles();
  auto fill = [](QWidget* bubble) {
    const QImage image = bubble->grab().toImage();
    // Takes a pixel 4 units from the left edge at half height, beside the text and not on it. The
    // grabbed image is in device pixels, so at a ratio of 2 the column is 8.
    return image.pixelColor(qRound(4 * image.devicePixelRatio()), image.height() / 2).rgb();
  };
  EXPECT_EQ(fill(bubbles[1]), QColor(234, 73, 40).rgb()) << "the own message";
  EXPECT_NE(fill(bubbles[0]), QColor(234, 73, 40).rgb()) << "the peer's message";
  auto* text = bubbles[0]->findChild<QLabel*>(QStringLiteral("chatText"));
  // text() returns the string as it was set, even if the label draws it as markup, so the format
  // has to be checked as well.
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  EXPECT_EQ(text->text(), QStringLiteral("<b>bold</b> &amp;"));
}

TEST_F(ChatSide, AnEndedConnectionsChatKeepsItsMessagesWithoutTheInputRow) {
  open_page(QSize(700, 490));
  connect_client(client_record(1, "111", true));
  const ui::MessageKey key{QStringLiteral("111"), 1};
  chat().insertMessage(key, {ui::ChatUser{"111", "User 1"}, "bye", QDateTime::currentDateTime()});
  chat().changeCurrentKey(key);
  // The message is put in before the connection ends, so the page must carry it over into its
  // read-only form.
  ASSERT_TRUE(corvalis_core::test::remove_incoming_connection(1, false));
  ASSERT_TRUE(crv_test::run_until([&] { return server().clients()[0].disconnected; }));
  ui::ChatPage* page = nullptr;
  ASSERT_TRUE(crv_test::run_until([&] {
    page = engine_->window()->findChild<ui::ChatPage*>();
    // Waits for both signs of the ended state, since the page may first be found as it was while
    // connected.
    return page && page->isReadOnly() && !page->input();
  }));
  EXPECT_EQ(page->bubbles().size(), 1u);
}


// A flood of messages: each new one adds its own bubble to those shown, the conversation keeps
// its newest messages up to a bound, and a message keeps its beginning up to a length.
class ChatFlood : public CmPageFixture {
 protected:
  const ui::MessageKey key_{QStringLiteral("111"), 1};
  void SetUp() override {
    CmPageFixture::SetUp();
    // A fatal failure in the base SetUp only returns from that function; without this check the
    // set-up would go on with a fixture that is not ready.
    if (HasFatalFailure()) return;
    open_page(QSize(700, 490));
    connect_client(client_record(1, "111", true));
  }
  // The page once it shows `count` bubbles.
  ui::ChatPage* page_with(std::size_t count) {
    ui::ChatPage* page = nullptr;
    // The count must match exactly, so a page with too many bubbles fails as well. A null result
    // means that the time ran out, and callers assert on it before using the page.
    const bool shown = crv_test::run_until([&] {
      page = engine_->window()->findChild<ui::ChatPage*>();
      return page && page->bubbles().size() == count;
    });
    return shown ? page : nullptr;
  }
  static QString text_of(QWidget* bubble) { return bubble->findChild<QLabel*>(QStringLiteral("chatText"))->text(); }
  // `count` messages of the peer, "m1" oldest, put in at once and then shown.
  void fill(std::size_t count) {
    for (std::size_t i = 1; i <= count; ++i) {
      chat().insertMessage(key_, {ui::ChatUser{"111", "User 1"}, QStringLiteral("m%1").arg(i),
                                  QDateTime(QDate(2026, 3, 2), QTime(9, 5))});
    }
    chat().changeCurrentKey(key_);
  }
  // Runs the model's receive task to its end. A failed ASSERT leaves only this helper and not the
  // test that called it.
  void receive(const QString& text) { ASSERT_TRUE(run_task(chat().receive(1, text))); }
};

TEST_F(ChatFlood, ANewMessageAddsOneBubbleAndKeepsTheShownOnes) {
  chat().changeCurrentKey(key_);
  // The two messages are from different days, 1 and 2 March, so each has its own date line. The
  // received one is stamped with the current day and brings the third.
  chat().insertMessage(key_, {ui::ChatUser{"111", "User 1"}, "first", QDateTime(QDate(2026, 3, 1), QTime(9, 5))});
  chat().insertMessage(key_, {chat().me(), "second", QDateTime(QDate(2026, 3, 2), QTime(9, 6))});
  chat().changeCurrentKey(key_);
  ui::ChatPage* page = page_with(2);
  ASSERT_TRUE(page);
  // A QPointer becomes null when its widget is deleted, so a new bubble that happens to get the
  // old address cannot pass for the kept one.
  std::vector<QPointer<QWidget>> before;
  for (QWidget* bubble : page->bubbles()) before.emplace_back(bubble);
  const auto separators = page->findChildren<QLabel*>(QStringLiteral("dateSeparator"));
  ASSERT_EQ(separators.size(), 2);

  receive(QStringLiteral("third"));
  // The page must be the same object too: adding a message may not rebuild it.
  ASSERT_EQ(page_with(3), page);
  const auto after = page->bubbles();
  for (std::size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(before[i]) << "the bubble was taken down";
    EXPECT_EQ(after[i], before[i].data());
  }
  EXPECT_EQ(text_of(after[2]), QStringLiteral("third"));
  EXPECT_EQ(page->findChildren<QLabel*>(QStringLiteral("dateSeparator")).size(), 3) << "today begins a day";

  // A change that brings no message leaves every bubble as it is.
  QPointer<QWidget> newest = after[2];
  emit chat().changed();
  ASSERT_TRUE(newest);
  EXPECT_EQ(page->bubbles().back(), newest.data());
}

TEST_F(ChatFlood, TheConversationKeepsItsNewestMessagesUpToTheBound) {
  const std::size_t bound = ui::kMaxKeptChatMessages;
  SCOPED_TRACE("at the bound");
  fill(bound);
  ui::ChatPage* page = page_with(bound);
  ASSERT_TRUE(page);
  // A conversation exactly at the bound loses nothing, so "m1" is still its first bubble.
  EXPECT_EQ(chat().conversation(key_)->messages.size(), bound);
  EXPECT_EQ(text_of(page->bubbles().front()), QStringLiteral("m1"));
  // This is the bubble of "m2", which must move to the front unchanged once "m1" has been dropped.
  QPointer<QWidget> second = page->bubbles()[1];

  SCOPED_TRACE("one past the bound");
  receive(QStringLiteral("m%1").arg(bound + 1));
  // The number of bubbles is the same before and after, so page_with could not tell when the new
  // message is shown; the text of the last bubble can.
  ASSERT_TRUE(crv_test::run_until([&] { return text_of(page->bubbles().back()) == QStringLiteral("m%1").arg(bound + 1); }));
  EXPECT_EQ(chat().conversation(key_)->messages.size(), bound);
  // The model keeps its messages newest first while the page lists its bubbles oldest first, so
  // the back here and the front there are the same "m2".
  EXPECT_EQ(chat().conversation(key_)->messages.back().text, QStringLiteral("m2"));
  const auto bubbles = page->bubbles();
  ASSERT_EQ(bubbles.size(), bound);
  EXPECT_EQ(text_of(bubbles.front()), QStringLiteral("m2"));
  EXPECT_EQ(bubbles.front(), second.data()) << "the kept bubbles stay";
  // The oldest shown message keeps the date line of its day.
  const auto separators = page->findChildren<QLabel*>(QStringLiteral("dateSeparator"));
  // One date line stands for 2 March and one for the day of the received message. The first used
  // to stand above "m1" and must now be directly above "m2".
  ASSERT_EQ(separators.size(), 2);
  QLayout* list = bubbles.front()->parentWidget()->layout();
  EXPECT_EQ(list->indexOf(separators[0]), 0);
  EXPECT_EQ(list->indexOf(bubbles.front()), 1);
}

TEST_F(ChatFlood, AMessageKeepsItsBeginningUpToTheLength) {
  const qsizetype length = ui::kMaxChatMessageLength;
  // This character lies outside the basic plane, so a QString holds it as two units, a surrogate
  // pair, and counts it as 2.
  const QString smile = QString::fromUcs4(U"\U0001F600");
  struct Row {
    const char* name;
    QString text;
    QString kept;
  };
  // In the last row length - 1 letters and the pair make length + 1 units. A cut at the length
  // would leave half a pair, so the whole pair goes and length - 1 units remain.
  const Row rows[] = {
      {"at the length", QString(length, QLatin1Char('a')), QString(length, QLatin1Char('a'))},
      {"one past", QString(length, QLatin1Char('b')) + QLatin1Char('c'), QString(length, QLatin1Char('b'))},
      {"a pair across the edge", QString(length - 1, QLatin1Char('d')) + smile, QString(length - 1, QLatin1Char('d'))},
  };
  chat().changeCurrentKey(key_);
  std::size_t count = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    receive(row.text);
    // Each row adds one message, so the expected number of bubbles grows with the rows.
    ui::ChatPage* page = page_with(++count);
    ASSERT_TRUE(page);
    EXPECT_EQ(chat().conversation(key_)->messages.front().text, row.kept);
    EXPECT_EQ(text_of(page->bubbles().back()), row.kept);
  }
  SCOPED_TRACE("sent");
  // Sends the text that is one unit too long; it has to be cut both in the call to the core and in
  // the stored copy.
  chat().send({chat().me(), rows[1].text, QDateTime::currentDateTime()});
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_cm_send_chat").empty(); }));
  // The size is in UTF-8 bytes, which equals the number of units here because the kept text is
  // only the letter b.
  EXPECT_EQ(calls_of("wire_cm_send_chat")[0].args[1].get<std::string>().size(), static_cast<std::size_t>(length));
  EXPECT_EQ(chat().conversation(key_)->messages.front().text, rows[1].kept);
}

}  // namespace
