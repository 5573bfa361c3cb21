// The main window with its home page, rendered offscreen in both themes and
// in the incoming-only and outgoing-only builds, against the core library.
#include <QDir>

#include "app_test_support.h"
#include "base/theme.h"
#include "desktop/pages/desktop_home_page.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/widgets/online_status_widget.h"
#include "ground/window_context.h"
#include "models/global_ffi.h"
#include "models/server_model.h"
#include "widgets/remote_block.h"

using namespace std::chrono_literals;

namespace {

APP_TEST_TEMP_HOME();

struct ScreenCase {
  const char* name;
  const char* theme;
  bool incomingOnly;
  bool outgoingOnly;
  // Controlled from afar at the moment of the picture: the page is frozen and dimmed.
  bool frozen = false;
  // A build that came with a preset password and asks for the warning.
  bool presetWarning = false;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }


class HomeScreens : public app_test::AppFixture, public ::testing::WithParamInterface<ScreenCase> {
 protected:
  void TearDown() override {
    AppFixture::TearDown();
    corvalis_core::test::build_flavour() = {};
    corvalis_core::test::set_preset_setting("password", "");
    corvalis_core::test::set_buildin_option("remove-preset-password-warning", "");
  }
};

TEST_P(HomeScreens, Renders) {
  const auto& c = GetParam();
  corvalis_core::test::build_flavour().incoming_only = c.incomingOnly;
  corvalis_core::test::build_flavour().outgoing_only = c.outgoingOnly;
  crv_test::await_task(core().mainSetLocalOption(QStringLiteral("theme"), QString::fromLatin1(c.theme)));
  if (c.presetWarning) {
    corvalis_core::test::set_preset_setting("password", "preset-secret");
    corvalis_core::test::set_buildin_option("remove-preset-password-warning", "N");
  }
  auto& e = start_hosted({}, [](engine::Engine& w) {
    ui::window_context(w).state<ui::HomePageSettings>().resizeDelay = 10ms;
  });
  auto home = [&]() -> ui::DesktopHomePage* {
    auto* registration = ctx(e).lookup<ui::MainTabRegistration>();
    if (!registration || !registration->page) return nullptr;
    return static_cast<ui::DesktopHomePage*>(registration->page->page(QStringLiteral("Home")));
  };
  ASSERT_TRUE(crv_test::run_until([&] { return e.window()->isVisible() && home() != nullptr; }, 30s));
  if (!c.incomingOnly) e.window()->resize(800, 600);
  // Shown once the machine's ID and password are there (not in an outgoing-only build).
  ASSERT_TRUE(crv_test::run_until(
      [&] {
        auto* page = home();
        return c.outgoingOnly || (page->idField() && !page->idField()->text().isEmpty() &&
                                  !page->passwordField()->text().isEmpty());
      },
      30s));
  if (c.presetWarning) {
    ASSERT_TRUE(crv_test::run_until(
        [&] { return home()->findChild<QWidget*>(QStringLiteral("presetPasswordAlert")) != nullptr; }, 30s));
  }
  if (!c.incomingOnly) {
    // The peer area under the ID field, with its tab bar.
    auto* peers = home()->findChild<QWidget*>(QStringLiteral("PeerTabPage"));
    ASSERT_NE(peers, nullptr);
    EXPECT_TRUE(crv_test::run_until(
        [&] { return peers->findChild<QWidget*>(QStringLiteral("peerTabTopBar")) != nullptr; }, 30s));
  }
  if (c.frozen) home()->remoteBlock()->block()->set(true);
  crv_test::drain_events(300ms);
  ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
  const QString path = QStringLiteral(SCREENS_DIR "/%1.png").arg(QLatin1String(c.name));
  EXPECT_TRUE(e.window()->grab().save(path)) << path.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Builds, HomeScreens,
                         ::testing::Values(ScreenCase{"main_window_light", "light", false, false},
                                           ScreenCase{"main_window_dark", "dark", false, false},
                                           ScreenCase{"main_window_incoming_only", "light", true, false},
                                           ScreenCase{"main_window_outgoing_only", "light", false, true},
                                           ScreenCase{"main_window_controlled_from_afar", "light", false, false, true},
                                           ScreenCase{"main_window_preset_password", "dark", false, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
