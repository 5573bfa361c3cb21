// The keyboard-shortcut page with bindings, and the recording dialog in each
// of its notices, for people to look at.
#include <gtest/gtest.h>

#include <QDir>

#include "shortcut_settings_support.h"

namespace {

using namespace shortcut_settings_test;

// Stores a fixed set of bindings, builds the desktop page over them and writes one picture of the
// window, then reopens the recording dialog once per table entry, sends that entry's presses and
// writes another. Checks cover the dialog opening and closing and the files being saved; no
// picture is compared with a reference, so a wrong notice still passes.
class ShortcutSettingsScreens : public ShortcutSettingsFixture {
 protected:
  // A failed ASSERT here returns from this helper alone, so the test carries on with its next
  // step.
  void save(const QString& name) {
    crv_test::drain_events(std::chrono::milliseconds(30));
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QPixmap picture = engine_->window()->grab();
    ASSERT_FALSE(picture.isNull());
    const QString path = QStringLiteral(SCREENS_DIR "/shortcut_settings_%1.png").arg(name);
    EXPECT_TRUE(picture.save(path)) << path.toStdString();
  }
};

TEST_F(ShortcutSettingsScreens, ThePageAndTheDialogInEachNotice) {
  engine_->window()->resize(760, 620);
  set_local_option(
      kOption,
      QStringLiteral(
          R"({"enabled":true,"bindings":[{"action":"switch_display_next","key":"arrow_right","mods":["primary","alt"]},)"
          R"({"action":"switch_display_prev","key":"arrow_left","mods":["primary","alt"]},)"
          R"({"action":"refresh","key":"f5","mods":["shift","primary"]},)"
          R"({"action":"screenshot","key":"digit4","mods":["primary","ctrl","shift"]},)"
          R"({"action":"toggle_fullscreen","key":"f","mods":["primary","ctrl"]},)"
          R"({"action":"close_tab","key":"w","mods":["primary","alt"]}]})"));
  desktop_page();
  save(QStringLiteral("page"));

  struct Notice {
    const char* name;
    std::vector<Press> presses;
  };
  // The W entry repeats the key of the close_tab binding stored above, so the two must change
  // together. An empty list sends nothing and pictures the dialog as it opens.
  const std::vector<Notice> notices = {
      {"dialog_press_keys", {}},
      {"dialog_modifier_missing", {{Qt::Key_K, scan::kK}}},
      {"dialog_key_not_supported",
       {{Qt::Key_Minus, scan::kMinus, Qt::MetaModifier, QStringLiteral("-")}}},
      {"dialog_already_bound", {{Qt::Key_W, scan::kW, Qt::MetaModifier | Qt::AltModifier}}},
      {"dialog_valid", {{Qt::Key_K, scan::kK, Qt::MetaModifier | Qt::ShiftModifier}}},
  };
  for (const auto& n : notices) {
    SCOPED_TRACE(n.name);
    row_button(QStringLiteral("toggle_view_only"), QStringLiteral("edit"))->click();
    ASSERT_TRUE(crv_test::run_until([&] { return recording() != nullptr; }));
    keys(n.presses);
    save(QString::fromLatin1(n.name));
    // Waiting for the old dialog to go keeps the next round's wait from being met by it at once.
    manager_->dismissAll();
    ASSERT_TRUE(crv_test::run_until([&] { return recording() == nullptr; }));
  }
}

}  // namespace
