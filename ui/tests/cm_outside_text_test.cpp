// What the connection-manager window shows of text that the peer chose: its name on the card
// and the tab, its chat and the names in its file log, each as typed and never as markup.
#include <QLabel>
#include <QTemporaryDir>

#include "cm_test_support.h"
#include "models/cm_file_model.h"
#include "outside_text_support.h"
#include "widgets/chat_page.h"

using cm_test::client_record;
using nlohmann::json;

namespace {

class OutsideTextIsPlain : public cm_test::CmPageFixture {
 protected:
  // Set before any page exists: a label that took a row for markup would load its image at
  // its first layout already.
  outside_text::ResourceWatch watch_;
  QTemporaryDir dir_;
};

TEST_F(OutsideTextIsPlain, OnTheCardAndTabOfAPendingPeer) {
  open_page(QSize(700, 490));
  int32_t id = 1;
  for (const auto& row : outside_text::rows(dir_)) {
    SCOPED_TRACE(row.name);
    connect_client(client_record(id, "10000000" + std::to_string(id), false, {{"name", row.text.toStdString()}}));
    ASSERT_TRUE(card(id));
    crv_test::drain_events(std::chrono::milliseconds(20));
    outside_text::expect_shown_plain(*engine_->window(), row.text, watch_);
    ++id;
  }
}

TEST_F(OutsideTextIsPlain, InTheChatOfAPeer) {
  open_page(QSize(700, 490));
  connect_client(client_record(1, "111", true));
  const ui::MessageKey key{QStringLiteral("111"), 1};
  chat().changeCurrentKey(key);
  std::size_t sent = 0;
  for (const auto& row : outside_text::rows(dir_)) {
    SCOPED_TRACE(row.name);
    chat().insertMessage(key, {ui::ChatUser{"111", row.text}, row.text, QDateTime::currentDateTime()});
    chat().changeCurrentKey(key);
    ++sent;
    ui::ChatPage* page = nullptr;
    ASSERT_TRUE(crv_test::run_until([&] {
      page = engine_->window()->findChild<ui::ChatPage*>();
      return page && page->bubbles().size() == sent;
    }));
    outside_text::expect_shown_plain(*page, row.text, watch_);
  }
}

TEST_F(OutsideTextIsPlain, InTheFileLogOfAPeer) {
  open_page();
  connect_client(client_record(1, "111", true, {{"is_file_transfer", true}}));
  ASSERT_TRUE(crv_test::run_until([&] { return ffi().cmFileModel().jobTable(1) != nullptr; }));
  int id = 1;
  for (const auto& row : outside_text::rows(dir_)) {
    SCOPED_TRACE(row.name);
    const json job = {{"connId", 1}, {"id", id}, {"dataSource", row.text.toStdString()}, {"isRemote", true},
                      {"totalSize", 10}, {"finishedSize", 5}, {"error", row.text.toStdString()}};
    ASSERT_TRUE(corvalis_core::test::send_incoming_file_log("transfer", job));
    ASSERT_TRUE(crv_test::run_until([&] {
      for (auto* label : engine_->window()->findChildren<QLabel*>(QStringLiteral("fileName"))) {
        if (label->text() == row.text) return true;
      }
      return false;
    }));
    outside_text::expect_shown_plain(*engine_->window(), row.text, watch_);
    ++id;
  }
}

}  // namespace
