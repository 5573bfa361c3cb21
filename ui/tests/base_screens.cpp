// Standard widgets and the app's own colour set in both themes, as a window's
// shell draws them, for people to look at; one more after switching a shown
// window from light to dark.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app_shell.h"
#include "base/theme.h"
#include "engine/engine.h"
#include "qt_test_support.h"

namespace {

// The eleven colours of the theme in effect, looked up when painted.
class Swatches : public QWidget {
 public:
  // With the 2 pixel margins above and below, this leaves bars at least 32 pixels high.
  Swatches() { setMinimumHeight(36); }

 protected:
  // Asking for the theme on each paint lets a switched window show the new colours at its next
  // repaint, with nothing stored here to update.
  void paintEvent(QPaintEvent*) override {
    const auto& c = ui::MyTheme::color(*this);
    const QColor colours[] = {c.windowBorder, c.comboBorder, c.toolbarBorder, c.selectedBg,
                              c.dragIndicator, c.shadow,     c.errorBannerBg, c.selfMarker,
                              c.toastBg,      c.toastText,   c.divider};
    QPainter p(this);
    const int w = width() / int(std::size(colours));
    // Integer division gives equal slots: at a width of 400, eleven colours get 36 pixels each,
    // painted as bars of 32 with gaps of 4, and 4 pixels stay free on the right.
    for (int i = 0; i < int(std::size(colours)); ++i) p.fillRect(i * w + 2, 2, w - 4, height() - 4, colours[i]);
  }
};

// The caller receives a page without a parent. The layout makes the added widgets children of the
// page, so they are deleted with it.
QWidget* sample_page() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(new QLabel(QStringLiteral("Theme sample")));
  auto* field = new QLineEdit;
  field->setPlaceholderText(QStringLiteral("Placeholder"));
  layout->addWidget(field);
  layout->addWidget(new QLineEdit(QStringLiteral("Entered text")));
  auto* check = new QCheckBox(QStringLiteral("Check box"));
  check->setChecked(true);
  layout->addWidget(check);
  auto* combo = new QComboBox;
  combo->addItems({QStringLiteral("Combo box"), QStringLiteral("Second")});
  layout->addWidget(combo);
  auto* list = new QListWidget;
  list->addItems({QStringLiteral("Selected row"), QStringLiteral("Other row")});
  // A current row puts the selection colours into the picture.
  list->setCurrentRow(0);
  list->setMaximumHeight(60);
  layout->addWidget(list);
  layout->addWidget(new QPushButton(QStringLiteral("Button")));
  auto* disabled = new QPushButton(QStringLiteral("Disabled button"));
  disabled->setEnabled(false);
  layout->addWidget(disabled);
  layout->addWidget(new Swatches);
  return page;
}

// Pending events are handled first, so that outstanding layout and style changes are in the
// picture. A failed ASSERT leaves this function but not the calling test.
void save(engine::Engine& e, const char* name) {
  crv_test::drain_events(std::chrono::milliseconds(20));
  ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
  const QString path = QStringLiteral(SCREENS_DIR "/%1.png").arg(QLatin1String(name));
  EXPECT_TRUE(e.window()->grab().save(path)) << path.toStdString();
}

TEST(ThemeScreens, BothThemesAndASwitch) {
  for (auto [mode, name] : {std::pair{ui::ThemeMode::light, "theme_light"}, std::pair{ui::ThemeMode::dark, "theme_dark"}}) {
    engine::Engine e(7, 0, {});
    ui::_runApp(ui::window_context(e), QStringLiteral("Theme"), sample_page, mode);
    e.window()->resize(420, 380);
    save(e, name);
  }
  // The switch gets a window of its own that has been shown in light before it changes, unlike the
  // loop's windows, which start in their final theme.
  engine::Engine e(8, 0, {});
  auto& shell = ui::_runApp(ui::window_context(e), QStringLiteral("Theme"), sample_page, ui::ThemeMode::light);
  e.window()->resize(420, 380);
  e.window()->show();
  crv_test::drain_events(std::chrono::milliseconds(20));
  shell.setThemeMode(ui::ThemeMode::dark);
  save(e, "theme_switched_to_dark");
}

}  // namespace
