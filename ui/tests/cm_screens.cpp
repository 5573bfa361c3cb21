// The connection-manager window for people to look at: each state of a card with the side page
// open (the chat, or the file log of a file transfer), in both themes, and the empty window.
#include <QDir>

#include "cm_test_support.h"
#include "models/model.h"

using cm_test::client_record;
using cm_test::run_task;
using nlohmann::json;

namespace {

// Renders the connection-manager window in a set of states and writes each as a PNG into
// SCREENS_DIR; the pictures are compared with nothing. A ScreenCase describes the second of two
// clients: its approve mode, the fields laid over its record, whether it is authorized and whether
// it then disconnects. The test connects both clients, fills the file log or the chat depending on
// the record, opens the side page and hands the window to save(). CmWaitingScreens draws the
// window with no client connected.
struct ScreenCase {
  const char* name;
  const char* approveMode;
  json changes;
  bool authorized;
  bool disconnect;
  ui::ThemeMode mode;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class CmScreens : public cm_test::CmPageFixture, public ::testing::WithParamInterface<ScreenCase> {
 protected:
  void save(const QString& name) {
    crv_test::drain_events(std::chrono::milliseconds(150));
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QString path = QStringLiteral(SCREENS_DIR "/%1.png").arg(name);
    EXPECT_TRUE(engine_->window()->grab().save(path)) << path.toStdString();
  }
};

TEST_P(CmScreens, Renders) {
  const auto& c = GetParam();
  set_option("approve-mode", c.approveMode);
  ASSERT_TRUE(run_task(server().updatePasswordModel()));
  // This setting lives in the core, not in the page, so CmPageFixture::TearDown sets it back to
  // false.
  corvalis_core::test::set_incoming_can_elevate(true);
  open_page(QSize(300, 490), c.mode);
  server().setShowElevation(true);
  // Connected first, Bea is clients()[0] and client 7 is clients()[1]; the indexes further down
  // rest on this order.
  connect_client(client_record(2, "123456789", true, {{"name", "Bea"}}));
  json changes = c.changes;
  changes["name"] = "Ann Example";
  connect_client(client_record(7, "987654321", c.authorized, changes));
  if (c.disconnect) {
    // With false the client stays in the list, marked as disconnected, so its card can still be
    // drawn.
    ASSERT_TRUE(corvalis_core::test::remove_incoming_connection(7, false));
    ASSERT_TRUE(crv_test::run_until([&] { return server().clients()[1].disconnected; }));
  }
  server().clients()[0].unreadChatCount->set(2);
  const bool file = c.changes.value("is_file_transfer", false);
  const ui::MessageKey key{QStringLiteral("987654321"), 7};
  if (file) {
    // One entry for each kind of action, with the transfers in both directions and at different
    // stages: the first complete, the second at 19 of 52 million bytes.
    for (const auto& [k, record] : std::vector<std::pair<std::string, json>>{
             {"transfer", {{"connId", 7}, {"id", 1}, {"dataSource", "/home/ann/report.pdf"}, {"isRemote", true},
                           {"totalSize", 2400000}, {"finishedSize", 2400000}, {"done", true}}},
             {"transfer", {{"connId", 7}, {"id", 2}, {"dataSource", "/home/ann/video.mp4"}, {"isRemote", false},
                           {"totalSize", 52000000}, {"finishedSize", 19000000}, {"transferred", 19000000}}},
             {"create_dir", {{"connId", 7}, {"id", 3}, {"path", "/home/ann/new folder"}}},
             {"rename", {{"connId", 7}, {"path", "/home/ann/a.txt"}, {"newName", "b.txt"}}},
             {"remove", {{"connId", 7}, {"id", 4}, {"path", "/home/ann/old"}, {"dir", true}}}}) {
      ASSERT_TRUE(corvalis_core::test::send_incoming_file_log(k, record));
    }
    crv_test::drain_events(std::chrono::milliseconds(50));
    ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { (void)co_await chat().toggleCMFilePage(); }()));
  } else {
    // Fixed times of day keep the message times the same from run to run.
    chat().insertMessage(key, {ui::ChatUser{"987654321", "Ann Example"}, "Hello, can you see my screen?",
                               QDateTime(QDate::currentDate(), QTime(9, 5))});
    chat().insertMessage(key, {chat().me(), "Yes, I can.", QDateTime(QDate::currentDate(), QTime(14, 7))});
    ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { co_await chat().toggleCMChatPage(key); }()));
  }
  // A fixed 65 seconds on the window's clock, so that what is counted on it does not depend on how
  // long the test really took.
  clock_->advance(std::chrono::milliseconds(65000));
  // Wide enough for a side page of 400 pixels beside 300 pixels of cards.
  engine_->window()->resize(700, 490);
  save(QString::fromLatin1(c.name));
}

// An empty object, not null: json::value(), which the test calls on the changes, throws for a
// value that is not an object.
const json kNone = json::object();

// The name becomes both the test's suffix and the picture's file name, so it has to be unique and
// made of letters, digits and underscores. The cases come in light and dark pairs that differ in
// nothing else.
INSTANTIATE_TEST_SUITE_P(
    States, CmScreens,
    ::testing::Values(
        ScreenCase{"cm_pending_click_light", "click", kNone, false, false, ui::ThemeMode::light},
        ScreenCase{"cm_pending_click_dark", "click", kNone, false, false, ui::ThemeMode::dark},
        ScreenCase{"cm_pending_password_light", "password", kNone, false, false, ui::ThemeMode::light},
        ScreenCase{"cm_pending_password_dark", "password", kNone, false, false, ui::ThemeMode::dark},
        ScreenCase{"cm_remote_light", "", {{"from_switch", true}, {"in_voice_call", true}}, true, false,
                   ui::ThemeMode::light},
        ScreenCase{"cm_remote_dark", "", {{"from_switch", true}, {"in_voice_call", true}}, true, false,
                   ui::ThemeMode::dark},
        ScreenCase{"cm_camera_light", "", {{"is_view_camera", true}, {"audio", false}}, true, false,
                   ui::ThemeMode::light},
        ScreenCase{"cm_camera_dark", "", {{"is_view_camera", true}, {"audio", false}}, true, false,
                   ui::ThemeMode::dark},
        ScreenCase{"cm_file_transfer_light", "", {{"is_file_transfer", true}, {"port_forward", "8080"}}, true, false,
                   ui::ThemeMode::light},
        ScreenCase{"cm_file_transfer_dark", "", {{"is_file_transfer", true}, {"port_forward", "8080"}}, true, false,
                   ui::ThemeMode::dark},
        ScreenCase{"cm_disconnected_light", "", kNone, true, true, ui::ThemeMode::light},
        ScreenCase{"cm_disconnected_dark", "", kNone, true, true, ui::ThemeMode::dark}),
    [](const auto& info) { return std::string(info.param.name); });

class CmWaitingScreens : public cm_test::CmPageFixture, public ::testing::WithParamInterface<ui::ThemeMode> {};

TEST_P(CmWaitingScreens, Renders) {
  open_page(QSize(300, 490), GetParam());
  crv_test::drain_events(std::chrono::milliseconds(100));
  ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
  const QString path = QStringLiteral(SCREENS_DIR "/cm_waiting_%1.png")
                           .arg(GetParam() == ui::ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light"));
  EXPECT_TRUE(engine_->window()->grab().save(path));
}

// Without a name function the tests are numbered 0 and 1; the pictures take their names from the
// theme instead.
INSTANTIATE_TEST_SUITE_P(Themes, CmWaitingScreens, ::testing::Values(ui::ThemeMode::light, ui::ThemeMode::dark));

}  // namespace
