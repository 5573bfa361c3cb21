// The chat page: the current conversation as bubbles with their times, the input row and its
// send button, and the read-only page of a connection that ended.
#include <QLabel>
#include <QPlainTextEdit>

#include "cm_test_support.h"
#include "models/model.h"
#include "widgets/chat_page.h"

using app_test::calls_of;
using cm_test::client_record;
using cm_test::CmPageFixture;
using nlohmann::json;

namespace {

using ChatSide = CmPageFixture;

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
  const ui::MessageKey key{QStringLiteral("111"), 1};
  chat().changeCurrentKey(key);
  chat().insertMessage(key, {ui::ChatUser{"111", "User 1"}, "hello", QDateTime(QDate(2026, 3, 2), QTime(9, 5))});
  chat().insertMessage(key, {chat().me(), "hi", QDateTime(QDate(2026, 3, 2), QTime(14, 7))});
  chat().changeCurrentKey(key);
  ui::ChatPage* page = nullptr;
  ASSERT_TRUE(crv_test::run_until([&] {
    page = engine_->window()->findChild<ui::ChatPage*>();
    return page && page->bubbles().size() == 2;
  }));
  const auto bubbles = page->bubbles();
  EXPECT_EQ(bubbles[0]->findChild<QLabel*>(QStringLiteral("chatText"))->text(), QStringLiteral("hello"));
  EXPECT_EQ(bubbles[0]->findChild<QLabel*>(QStringLiteral("chatTime"))->text(), QStringLiteral("9:05"));
  EXPECT_EQ(bubbles[1]->findChild<QLabel*>(QStringLiteral("chatTime"))->text(), QStringLiteral("14:07"));

  auto* input = page->input();
  ASSERT_TRUE(input && page->sendButton());
  EXPECT_TRUE(page->sendButton()->isHidden());
  input->setPlainText(QStringLiteral("x"));
  EXPECT_FALSE(page->sendButton()->isHidden());
  input->setPlainText(QString());
  EXPECT_TRUE(page->sendButton()->isHidden());

  // Sent through the click guard to the connection; the simulated user answers the same words.
  input->setPlainText(QStringLiteral("  see you  "));
  page->sendButton()->click();
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_cm_send_chat").empty(); }));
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
  ASSERT_FALSE(chat().me().id.trimmed().isEmpty()) << "the case the colours were wrong in";
  ui::ChatPage* page = nullptr;
  ASSERT_TRUE(crv_test::run_until([&] {
    page = engine_->window()->findChild<ui::ChatPage*>();
    return page && page->bubbles().size() == 2;
  }));
  const auto bubbles = page->bubbles();
  auto fill = [](QWidget* bubble) {
    const QImage image = bubble->grab().toImage();
    return image.pixelColor(qRound(4 * image.devicePixelRatio()), image.height() / 2).rgb();
  };
  EXPECT_EQ(fill(bubbles[1]), QColor(234, 73, 40).rgb()) << "the own message";
  EXPECT_NE(fill(bubbles[0]), QColor(234, 73, 40).rgb()) << "the peer's message";
  auto* text = bubbles[0]->findChild<QLabel*>(QStringLiteral("chatText"));
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  EXPECT_EQ(text->text(), QStringLiteral("<b>bold</b> &amp;"));
}

TEST_F(ChatSide, AnEndedConnectionsChatKeepsItsMessagesWithoutTheInputRow) {
  open_page(QSize(700, 490));
  connect_client(client_record(1, "111", true));
  const ui::MessageKey key{QStringLiteral("111"), 1};
  chat().insertMessage(key, {ui::ChatUser{"111", "User 1"}, "bye", QDateTime::currentDateTime()});
  chat().changeCurrentKey(key);
  ASSERT_TRUE(corvalis_core::test::remove_incoming_connection(1, false));
  ASSERT_TRUE(crv_test::run_until([&] { return server().clients()[0].disconnected; }));
  ui::ChatPage* page = nullptr;
  ASSERT_TRUE(crv_test::run_until([&] {
    page = engine_->window()->findChild<ui::ChatPage*>();
    return page && page->isReadOnly() && !page->input();
  }));
  EXPECT_EQ(page->bubbles().size(), 1u);
}

}  // namespace
