// A popup menu with an open sub-menu, check entries and the toolbar's check
// and radio rows, light and dark, for people to look at.
#include <QDir>

#include "desktop/session/toolbar/toolbar_menu_items.h"
#include "widgets_menus_support.h"

namespace {

// Builds a popup menu with plain, checked, unchecked and disabled rows, hovers one row until its
// sub-menu opens, and saves a picture of the window. It runs once per theme. The assertions make
// sure that the menu really is open and that a file was written; how it looks is left to the
// viewer.
class MenuScreens : public menus_test::MenusFixture, public ::testing::WithParamInterface<ui::ThemeMode> {
 protected:
  // Creates the directory with its parents when needed. A failed ASSERT leaves this helper but not
  // the calling test.
  void save(const QString& name) {
    // Lets pending layout and paint events run before the window is grabbed.
    crv_test::drain_events(std::chrono::milliseconds(30));
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QPixmap picture = window()->grab();
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(QStringLiteral(SCREENS_DIR "/%1.png").arg(name)));
  }
};

TEST_P(MenuScreens, PopupWithAnOpenSubMenuChecksAndRadios) {
  const bool dark = GetParam() == ui::ThemeMode::dark;
  // The theme is set on the shell and in the context before any entry is built, so that both agree
  // when the menu is created.
  ui::appShell(ctx())->setThemeMode(GetParam());
  ctx().themeMode = GetParam();
  auto& ffi = make_ffi();

  auto shown = std::make_shared<ui::Observable<bool>>(true);
  auto hidden = std::make_shared<ui::Observable<bool>>(false);
  auto noop = [](bool) -> QCoro::Task<void> { co_return; };
  auto showCursor = std::make_shared<ui::MenuEntrySwitchSync>(ui::SwitchType::scheckbox,
                                                              QStringLiteral("Show remote cursor"), shown, noop);
  // The same margins as the fixture's button() entries, so that the rows line up.
  showCursor->padding = QMargins(8, 0, 5, 0);
  auto lockAfter = std::make_shared<ui::MenuEntrySwitchSync>(ui::SwitchType::scheckbox,
                                                             QStringLiteral("Lock after session end"), hidden, noop);
  lockAfter->padding = QMargins(8, 0, 5, 0);

  // The sub-menu holds the toolbar's radio and check rows.
  struct Display : ui::MenuEntryBase {
    // Not owned, and set before the menu is shown, because build() dereferences it.
    ui::FFI* ffi;
    std::vector<ui::PopupMenuEntry*> build(ui::WindowContext&, const ui::MenuConfig&) override {
      return {new ui::RdoMenuButton<int>(*ffi, 0, 1, [](int) {}, new QLabel("Scale original"), true),
              new ui::RdoMenuButton<int>(*ffi, 1, 1, [](int) {}, new QLabel("Scale adaptive"), true),
              new ui::PopupMenuDivider(12),
              new ui::CkbMenuButton(*ffi, true, [](bool) {}, new QLabel("Show quality monitor")),
              new ui::CkbMenuButton(*ffi, false, {}, new QLabel("Privacy mode"))};
    }
  };
  auto display = std::make_shared<Display>();
  display->ffi = &ffi;
  auto sub = std::make_shared<ui::MenuEntrySubMenu>(QStringLiteral("Display"), ui::MenuEntries{display},
                                                    QMargins(8, 0, 5, 0));
  auto disabled = button("Restart remote device", [] {});
  // An observable that holds false greys the row out.
  disabled->enabled = std::make_shared<ui::Observable<bool>>(false);
  bool done = false;
  show_at({button("Copy Fingerprint", [] {}), sub, showCursor, lockAfter, std::make_shared<ui::MenuEntryDivider>(),
           disabled, button("Close", [] {})},
          {60, 40}, done, ui::MenuConfig{20, 12, std::nullopt});
  auto* item = qobject_cast<ui::PopupSubMenuItem*>(row(route()->body(), "Display"));
  ASSERT_TRUE(item);
  // The sub-menu opens by hovering, after a delay on the manual clock, so the pointer move alone
  // is not enough.
  move_onto(item);
  advance(200);
  // Stops here if the sub-menu is closed, since the picture would then lack its main subject.
  ASSERT_TRUE(item->submenuOpen());
  // A name per theme keeps the second run from overwriting the first.
  save(dark ? QStringLiteral("menus_popup_submenu_dark") : QStringLiteral("menus_popup_submenu_light"));
}

// The lambda names the runs "light" and "dark" in place of gtest's default numbers.
INSTANTIATE_TEST_SUITE_P(Themes, MenuScreens, ::testing::Values(ui::ThemeMode::light, ui::ThemeMode::dark),
                         [](const auto& info) { return info.param == ui::ThemeMode::dark ? "dark" : "light"; });

}  // namespace
