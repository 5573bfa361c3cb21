// The themes, the theme-mode preference and who stores it, with windows
// offscreen and the core in this process.
#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

#include "app_shell.h"
#include "base/common.h"
#include "base/platform_channel.h"
#include "base/shell_requests.h"
#include "base/theme.h"
#include "base_support.h"

using app_test::calls_of;
using helpers_test::HelpersFixture;
using helpers_test::started_window;

namespace {

// Text stored under "theme" decides the mode: "light" and "dark" name one, and other text leaves
// the choice to the platform.
APP_TEST_TEMP_HOME();

using ThemePreference = HelpersFixture;

// Each stored text is read in two ways. getThemeModePreference gives the choice itself, system
// included, while currentThemeMode resolves system to light or dark by asking platformIsDark. The
// rows "Light" and "dark " show that the text is neither case-folded nor trimmed before it is
// compared.
TEST_F(ThemePreference, OnlyExactlyLightOrDarkIsAChoice) {
  struct Case {
    const char* stored;
    ui::ThemeMode mode;
  };
  const Case cases[] = {{"light", ui::ThemeMode::light}, {"dark", ui::ThemeMode::dark},
                        {"Light", ui::ThemeMode::system}, {"dark ", ui::ThemeMode::system},
                        {"", ui::ThemeMode::system},      {"system", ui::ThemeMode::system}};
  for (const auto& c : cases) {
    set_local_option(QStringLiteral("theme"), QString::fromUtf8(c.stored));
    EXPECT_EQ(ui::MyTheme::getThemeModePreference(ctx()), c.mode) << c.stored;
    const auto current = ui::MyTheme::currentThemeMode(ctx());
    if (c.mode != ui::ThemeMode::system) {
      EXPECT_EQ(current, c.mode) << c.stored;
    } else {
      EXPECT_EQ(current, ui::MyTheme::platformIsDark() ? ui::ThemeMode::dark : ui::ThemeMode::light) << c.stored;
    }
  }
  // TearDown resets the build kind and the machine but no local options, so the test empties the
  // one it wrote.
  set_local_option(QStringLiteral("theme"), QString());
}

// A window's theme change by its kind and the build: what is stored, what the
// core and the host hear.
struct ChangeCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores,
  // and no two rows may share one.
  const char* label;
  ui::DesktopType kind;
  bool custom;
  ui::ThemeMode mode;
  // An empty text is an expectation of its own: "main_system" must replace the earlier value with
  // "", while nullptr means that the earlier value is still there.
  const char* stored;  // nullptr: nothing stored
  const char* host;    // nullptr: the host hears nothing
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing row
// instead of the struct's raw bytes.
void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.label; }

class ThemeChange : public HelpersFixture, public ::testing::WithParamInterface<ChangeCase> {
 protected:
  void SetUp() override {
    // Set before the base SetUp starts the window, so whatever start-up reads of the build kind
    // already sees the row's value. The base TearDown puts the default back.
    corvalis_core::test::build_flavour().custom_client = GetParam().custom;
    HelpersFixture::SetUp();
  }
};

TEST_P(ThemeChange, OnlyTheMainWindowStoresAndReportsTheMode) {
  const auto& c = GetParam();
  // A value that no row expects to be written tells "left alone" apart from "overwritten with an
  // empty text".
  set_local_option(QStringLiteral("theme"), QStringLiteral("before"));
  // The fixture started this window as main; only the kind in its context changes here, and the
  // bridge keeps its subscription as "main".
  ctx().currentDesktopType = c.kind;
  QStringList host_calls;
  QVariantList host_args;
  // The test plays the host's end of the channel. It answers each call with success, so a theme
  // change that waits for the host's reply can finish.
  engine_->messenger().set_handler(engine::ChannelEnd::host, ui::CrvPlatformChannel::kChannelName,
                                   [&](const engine::MethodCall& call, engine::ReplyFn reply) {
                                     host_calls << call.method;
                                     host_args << call.arguments;
                                     reply(engine::MethodReply::success(QVariant()));
                                   });
  int heard = 0;
  QObject listening;  // ends the connection with the locals it writes: a late notice reaches no one
  QObject::connect(&ui::shellRequests(ctx()), &ui::ShellRequests::themeModeChanged, &listening, [&](ui::ThemeMode mode) {
    EXPECT_EQ(mode, c.mode);
    ++heard;
  });
  // Drops the calls made while preparing, so that the record holds only what the change itself
  // causes.
  corvalis_core::test::clear_recorded_calls();

  await(ui::MyTheme::changeDarkMode(ctx(), c.mode));
  // The mode in the context and the single notice to the shell are expected of every row, also of
  // the windows that store and report nothing.
  EXPECT_EQ(ctx().themeMode, c.mode);
  EXPECT_EQ(heard, 1) << "the window's shell follows";

  const auto reported = calls_of("wire_main_change_theme");
  if (!c.stored) {
    // changeDarkMode has finished: nothing more follows it.
    EXPECT_EQ(local_option(QStringLiteral("theme")), "before");
    EXPECT_TRUE(reported.empty());
    EXPECT_TRUE(host_calls.isEmpty());
    return;
  }
  // A custom client stores "system" by name where the plain build stores an empty text; for dark
  // and light the mode's own name is stored.
  EXPECT_EQ(local_option(QStringLiteral("theme")), QString::fromUtf8(c.stored));
  // Must stop the test on a mismatch, because the next line indexes the first entry.
  ASSERT_EQ(reported.size(), 1u);
  // The core is told the mode's name even where the stored text is empty, as in "main_system".
  EXPECT_EQ(reported[0].args.at(0), ui::MyTheme::modeName(c.mode).toStdString());
  if (c.host) {
    EXPECT_EQ(host_calls, QStringList{"setWindowTheme"});
    EXPECT_EQ(host_args.value(0).toMap().value("themeName"), QString::fromUtf8(c.host));
  } else {
    EXPECT_TRUE(host_calls.isEmpty()) << "the host follows the system by itself";
  }
}

// The first four rows cover the main window with both builds, the last two a remote and a cm
// window. The final lambda turns the label into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThemeChange,
    ::testing::Values(
        ChangeCase{"main_dark", ui::DesktopType::main, false, ui::ThemeMode::dark, "dark", "dark"},
        ChangeCase{"main_light_custom", ui::DesktopType::main, true, ui::ThemeMode::light, "light", "light"},
        ChangeCase{"main_system", ui::DesktopType::main, false, ui::ThemeMode::system, "", nullptr},
        ChangeCase{"main_system_custom", ui::DesktopType::main, true, ui::ThemeMode::system, "system", nullptr},
        ChangeCase{"remote_dark", ui::DesktopType::remote, false, ui::ThemeMode::dark, nullptr, nullptr},
        ChangeCase{"cm_light", ui::DesktopType::cm, true, ui::ThemeMode::light, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

using ThemeEvents = HelpersFixture;

// The remote window is never told directly: the main window's change goes into the core and comes
// back to the other bridge as a global event. That arrives later on the event loop, hence the
// waiting instead of a plain comparison.
TEST_F(ThemeEvents, OtherWindowsFollowTheMainWindowsChoiceThroughTheCore) {
  other_ = started_window(ui::DesktopType::remote, QStringLiteral("remote"), 4);
  auto& remote = ui::window_context(*other_);
  ui::_registerEventHandler(remote);
  // Starts from a mode that neither wait looks for first, so the wait for dark cannot succeed
  // before the event has arrived.
  remote.themeMode = ui::ThemeMode::light;

  await(ui::MyTheme::changeDarkMode(ctx(), ui::ThemeMode::dark));
  ASSERT_TRUE(crv_test::run_until([&] { return remote.themeMode == ui::ThemeMode::dark; }));
  await(ui::MyTheme::changeDarkMode(ctx(), ui::ThemeMode::system));
  ASSERT_TRUE(crv_test::run_until([&] { return remote.themeMode == ui::ThemeMode::system; }));
  // Both bridges talk to the same core, so its record covers both windows. Two changes give two
  // stores; a third would mean that the remote window had written the mode back.
  EXPECT_EQ(calls_of("wire_main_set_local_option").size(), 2u) << "the other window stored nothing";
}

TEST(ColorThemeExtension, BlendsFromLightToDarkAndStaysWithoutAnOtherSet) {
  const auto& light = ui::ColorThemeExtension::light;
  const auto& dark = ui::ColorThemeExtension::dark;
  EXPECT_EQ(light.lerp(&dark, 0), light);
  EXPECT_EQ(light.lerp(&dark, 1), dark);
  EXPECT_EQ(light.lerp(nullptr, 0.5), light);
  // Halfway the border must differ from both ends, which rules out a lerp that merely switches
  // from one set to the other.
  const auto half = light.lerp(&dark, 0.5);
  EXPECT_NE(half.windowBorder, light.windowBorder);
  EXPECT_NE(half.windowBorder, dark.windowBorder);
  EXPECT_EQ(half.toastBg.alpha(), 0x99) << "alpha is blended as well";
}

TEST(MyTheme, AppliedToARootReachesEveryWidgetBelowItAndItsDialogs) {
  QWidget root;
  auto* layout = new QVBoxLayout(&root);
  auto* inner = new QWidget;
  auto* label = new QLabel(QStringLiteral("text"), inner);
  layout->addWidget(inner);
  // Declared after root and so destroyed before it, which takes it out of root's children; in the
  // opposite order root would delete an object on the stack.
  QDialog dialog(&root);  // a window of its own, parented to the root

  struct Step {
    ui::ThemeMode mode;
    const ui::ThemeData& expected;
  };
  // Dark comes twice, so that each application has to replace what the one before left on the
  // label and the dialog.
  for (const auto& step : {Step{ui::ThemeMode::dark, ui::MyTheme::darkTheme()},
                           Step{ui::ThemeMode::light, ui::MyTheme::lightTheme()},
                           Step{ui::ThemeMode::dark, ui::MyTheme::darkTheme()}}) {
    ui::MyTheme::apply(root, step.mode);
    EXPECT_EQ(label->palette().color(QPalette::Window), step.expected.scaffoldBackground);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), step.expected.colorScheme.onSurface);
    EXPECT_EQ(ui::MyTheme::color(*label), step.expected.colors);
    EXPECT_EQ(ui::MyTheme::tabbar(*label), step.expected.tabbar);
    EXPECT_EQ(ui::MyTheme::color(dialog), step.expected.colors);
  }
  QWidget unthemed;
  // Compares addresses, not values: a widget without an applied theme gets the very object that
  // theme() returns for the platform's setting.
  EXPECT_EQ(&ui::MyTheme::of(unthemed), &ui::MyTheme::theme(ui::MyTheme::platformIsDark()));
}

TEST(MyTheme, TheTwoThemesDifferWhereTheScreensRelyOnThem) {
  const auto& light = ui::MyTheme::lightTheme();
  const auto& dark = ui::MyTheme::darkTheme();
  EXPECT_FALSE(light.dark);
  EXPECT_TRUE(dark.dark);
  EXPECT_EQ(light.colorScheme.secondary, QColor(0xEA, 0x49, 0x28)) << "the accent";
  EXPECT_EQ(dark.colorScheme.secondary, light.colorScheme.secondary);
  EXPECT_EQ(light.palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_EQ(dark.palette().color(QPalette::Window), QColor(0x18, 0x19, 0x1E));
  EXPECT_EQ(light.palette().color(QPalette::Base), QColor(0xEF, 0xEF, 0xF2)) << "text fields are filled";
  EXPECT_EQ(dark.palette().color(QPalette::Base), QColor(0x24, 0x25, 0x2B));
  EXPECT_EQ(ui::TabbarTheme::light.unSelectedTabIconColor, QColor(0xA2, 0xCB, 0xF1));
  // Built with fromRgba because the QColor constructor taking a QRgb ignores its alpha; this is
  // black with alpha 0x42.
  EXPECT_EQ(ui::TabbarTheme::dark.hoverColor, QColor::fromRgba(0x42000000));
}

}  // namespace
