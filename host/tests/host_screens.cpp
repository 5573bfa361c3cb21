// The window host's main window as the user first sees it and once its home
// page has filled in, rendered offscreen in both themes.
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QWindow>

#include <memory>

#include "bridge/corvalis_impl.h"
#include "engine/engine.h"
#include "host_app.h"
#include "main.h"
#include "qt_test_support.h"
// The theme is an option in the user's configuration: a home of its own.
#include "temp_home.h"

namespace {


void set_theme(const char* theme) {
  engine::Engine engine(-1, 0, engine::Engine::Entry{});
  auto core = std::move(*ui::CorvalisImpl::create(engine));
  ASSERT_TRUE(crv_test::await_task(core->mainSetLocalOption(QStringLiteral("theme"), QString::fromLatin1(theme))));
}

struct ScreenCase {
  const char* name;
  const char* theme;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }


// Grabs the main window when it is first exposed: the first frame's content.
class FirstFrameGrab : public QObject {
 public:
  explicit FirstFrameGrab(host::HostApp& app) : app_(app) { qApp->installEventFilter(this); }
  ~FirstFrameGrab() override { qApp->removeEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Expose || !first_frame.isNull()) return false;
    QWidget* window = app_.main_window().engine().window();
    if (watched == window->windowHandle() && window->windowHandle()->isExposed()) first_frame = window->grab();
    return false;
  }

  QPixmap first_frame;

 private:
  host::HostApp& app_;
};

class HostScreens : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(HostScreens, Renders) {
  const auto& c = GetParam();
  set_theme(c.theme);
  host::HostApp app(&ui::app_main, {});
  FirstFrameGrab grab(app);
  app.start({});
  ASSERT_TRUE(crv_test::run_until([&] { return !grab.first_frame.isNull(); }, std::chrono::seconds(30)));
  // Once the machine's ID is shown.
  ASSERT_TRUE(crv_test::run_until(
      [&] {
        auto* field = app.main_window().engine().window()->findChild<QLineEdit*>(QStringLiteral("idField"));
        return field && !field->text().isEmpty();
      },
      std::chrono::seconds(30)));
  crv_test::drain_events(std::chrono::milliseconds(300));
  ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
  const QString first = QStringLiteral(SCREENS_DIR "/host_%1_first_frame.png").arg(QLatin1String(c.name));
  const QString filled = QStringLiteral(SCREENS_DIR "/host_%1.png").arg(QLatin1String(c.name));
  EXPECT_TRUE(grab.first_frame.save(first)) << first.toStdString();
  EXPECT_TRUE(app.main_window().engine().window()->grab().save(filled)) << filled.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Themes, HostScreens,
                         ::testing::Values(ScreenCase{"main_window_light", "light"},
                                           ScreenCase{"main_window_dark", "dark"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
