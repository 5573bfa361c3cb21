// The message box of each kind, the loading box, the input widgets with their
// errors and the small widgets, as a window shows them, for people to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QVBoxLayout>

#include "app_shell.h"
#include "engine/engine.h"
#include "fake_ui_clock.h"
#include "models/user_model.h"
#include "png_support.h"
#include "qt_test_support.h"
#include "shell/toast_layer.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog_inputs.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"
#include "widgets/small_widgets.h"

namespace {

// A window with its shell and a dialog manager, drawn in `mode`.
struct Screen {
  explicit Screen(ui::ThemeMode mode, QSize size = {720, 460}) : engine(11, 0, {}) {
    ui::setUiClock(ctx(), clock);
    ui::_runApp(ctx(), QStringLiteral("Screens"), [] { return new QWidget; }, mode);
    engine.window()->resize(size);
    engine.window()->show();
    manager = std::make_unique<ui::OverlayDialogManager>(ctx());
  }
  ui::WindowContext& ctx() { return ui::window_context(engine); }
  QWidget* page() { return ui::appShell(ctx())->page(); }

  // Saves the window and answers how many dialogs it shows.
  void save(const QString& name) {
    crv_test::drain_events(std::chrono::milliseconds(30));
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QPixmap picture = engine.window()->grab();
    ASSERT_FALSE(picture.isNull());
    ASSERT_GT(picture.width(), 0);
    const QString path = QStringLiteral(SCREENS_DIR "/%1.png").arg(name);
    EXPECT_TRUE(picture.save(path)) << path.toStdString();
  }

  engine::Engine engine;
  std::shared_ptr<dialogs_test::FakeUiClock> clock = std::make_shared<dialogs_test::FakeUiClock>();
  std::unique_ptr<ui::OverlayDialogManager> manager;
};

ui::CustomAlertDialog* shown_alert(Screen& s) {
  const auto tags = s.manager->tags();
  if (tags.size() != 1) return nullptr;
  auto* barrier = s.manager->entry(tags.front());
  return barrier ? qobject_cast<ui::CustomAlertDialog*>(barrier->content()) : nullptr;
}

TEST(DialogScreens, MessageBoxOfEachType) {
  struct Case {
    const char* name;
    const char* type;
    const char* title;
    const char* text;
    const char* link;
    bool reconnect;
    std::optional<int> submit;
    ui::ThemeMode mode;
    int buttons;
  };
  const Case cases[] = {
      {"msgbox_input_password", "input-password", "Password Required", "Please enter the password of the peer.", "",
       false, {}, ui::ThemeMode::light, 2},
      {"msgbox_connecting", "connecting", "Connecting...", "Connection in progress. Please wait.", "", false, {},
       ui::ThemeMode::light, 1},
      {"msgbox_connection_error", "error", "Connection Error", "Failed to connect via relay server: timeout", "", true,
       {}, ui::ThemeMode::light, 2},
      {"msgbox_success", "success", "Successful", "The remote device has been restarted.", "", false, {},
       ui::ThemeMode::light, 1},
      {"msgbox_info_countdown", "custom-nocancel-info", "Info", "The session ends soon, see https://example.com/help.",
       "", false, 5, ui::ThemeMode::light, 1},
      {"msgbox_hasclose", "custom-nook-nocancel-hasclose", "Prompt", "Please wait for the remote side to accept.",
       "", false, {}, ui::ThemeMode::light, 1},
      {"msgbox_wait_uac", "wait-uac", "Prompt", "Please wait for confirmation of UAC...", "", false, {},
       ui::ThemeMode::light, 2},
      {"msgbox_on_uac", "on-uac", "Prompt", "Elevation is being requested.", "", false, {}, ui::ThemeMode::light, 2},
      {"msgbox_full_row_dark", "custom-hasclose-info", "Connection Error",
       "Connection reset by peer; more at https://example.com/faq", "https://example.com/faq", true, {},
       ui::ThemeMode::dark, 5},
      {"msgbox_insecure_connection", "insecure-connection", "Warning",
       "The connection is not encrypted. Continue anyway?", "", false, {}, ui::ThemeMode::light, 2},
      {"msgbox_error_dark", "error", "Error", "Wrong password", "", false, {}, ui::ThemeMode::dark, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(c.mode);
    ui::ReconnectFn reconnect;
    if (c.reconnect) reconnect = [](ui::OverlayDialogManager&, const QUuid&, bool) {};
    ui::msgBox(s.ctx(), QUuid::createUuid(), QString::fromLatin1(c.type), QString::fromLatin1(c.title),
               QString::fromLatin1(c.text), QString::fromLatin1(c.link), *s.manager, {}, reconnect,
               c.reconnect ? std::optional<int>(30) : std::nullopt, c.submit);
    auto* alert = shown_alert(s);
    ASSERT_TRUE(alert);
    EXPECT_EQ(static_cast<int>(alert->actions().size()), c.buttons);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_GT(alert->width(), 200);
    s.save(QString::fromLatin1(c.name));
  }
}

TEST(DialogScreens, LoadingBoxAndToast) {
  Screen s(ui::ThemeMode::light);
  s.manager->showLoading(QStringLiteral("Connecting..."));
  ASSERT_TRUE(shown_alert(s));
  ui::showToast(s.ctx(), QStringLiteral("Successful"));
  EXPECT_EQ(ui::appShell(s.ctx())->toastLayer()->findChildren<QLabel*>(QStringLiteral("toast")).size(), 1);
  s.save(QStringLiteral("loading_box_with_toast"));
}

QWidget* inputs_content(ui::WindowContext& ctx, std::vector<std::unique_ptr<ui::TextEditingController>>& texts) {
  auto* column = new QWidget;
  auto* l = new QVBoxLayout(column);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(12);
  auto text = [&](const char* initial) {
    texts.push_back(std::make_unique<ui::TextEditingController>(QString::fromLatin1(initial)));
    return texts.back().get();
  };
  ui::DialogTextFieldOptions idOptions;
  idOptions.hintText = QStringLiteral("Enter the ID");
  l->addWidget(new ui::DialogTextField(QStringLiteral("ID"), *text("12345"), QStringLiteral("Invalid ID"), idOptions));
  l->addWidget(new ui::PasswordWidget(ctx, *text("secret"), false, std::nullopt, QStringLiteral("Wrong password")));
  auto* code = text("");
  auto* twoFa = new ui::Dialog2FaField(ctx, *code, [] {});
  l->addWidget(twoFa);
  code->setText(QStringLiteral("1234567"));
  auto* mail = text("");
  l->addWidget(new ui::DialogEmailCodeField(ctx, *mail, std::nullopt, [] {}, [] {}));
  mail->setText(QStringLiteral("abc"));
  auto* combos = new QHBoxLayout;
  combos->addWidget(new ui::ComboBox({QStringLiteral("a"), QStringLiteral("b")},
                                     {QStringLiteral("Enabled choice"), QStringLiteral("Other")}, QStringLiteral("a"),
                                     [](const QString&) {}));
  combos->addWidget(new ui::ComboBox({QStringLiteral("a")}, {QStringLiteral("Disabled choice")}, QStringLiteral("a"),
                                     [](const QString&) {}, false));
  l->addLayout(combos);
  return column;
}

TEST(DialogScreens, InputWidgetsWithErrors) {
  for (auto [mode, name] : {std::pair{ui::ThemeMode::light, "dialog_inputs_light"},
                            std::pair{ui::ThemeMode::dark, "dialog_inputs_dark"}}) {
    Screen s(mode, {720, 720});
    std::vector<std::unique_ptr<ui::TextEditingController>> texts;
    auto& ctx = s.ctx();
    auto shown = s.manager->show<bool>([&](auto, auto close, QWidget*) -> QWidget* {
      return ui::CustomAlertDialog::make(
          inputs_content(ctx, texts),
          {ui::dialogButton(ctx, QStringLiteral("Cancel"), [close] { close(false); }, ui::DialogButton::outlined()),
           ui::dialogButton(ctx, QStringLiteral("OK"), [close] { close(true); })},
          {}, {}, ui::dialogTitle(ctx, QStringLiteral("Input widgets")));
    });
    s.clock->advance(std::chrono::milliseconds(60));
    auto* alert = shown_alert(s);
    ASSERT_TRUE(alert);
    // Three lines of errors: the ID, the password and the seven-digit code.
    int errors = 0;
    for (auto* line : alert->findChildren<QLabel*>(QStringLiteral("errorLine"))) errors += !line->text().isEmpty();
    EXPECT_EQ(errors, 3);
    EXPECT_EQ(alert->findChildren<ui::ComboBox*>().size(), 2);
    s.save(QString::fromLatin1(name));
    s.manager->dismissAll();
  }
}

TEST(DialogScreens, SmallWidgets) {
  for (auto [mode, name] : {std::pair{ui::ThemeMode::light, "small_widgets_light"},
                            std::pair{ui::ThemeMode::dark, "small_widgets_dark"}}) {
    Screen s(mode, {720, 520});
    auto& ctx = s.ctx();
    auto* l = new QVBoxLayout(s.page());
    auto* banner = new ui::ErrorBanner(ctx, [] {});
    banner->setErrorText(QStringLiteral("Failed to pull the address book"));
    l->addWidget(banner);

    auto* row = new ui::ResizablePanelRow;
    auto* tags = new QLabel(QStringLiteral("Side panel (tags)"));
    tags->setAutoFillBackground(true);
    tags->setBackgroundRole(QPalette::AlternateBase);
    tags->setAlignment(Qt::AlignCenter);
    row->addWidget(new ui::ResizableSidePanel(ctx, QStringLiteral("ab-tags-panel-width"), 200, tags));
    auto* rest = new QWidget;
    auto* restLayout = new QHBoxLayout(rest);
    auto* dark_box = new QWidget;
    dark_box->setAutoFillBackground(true);
    QPalette pal = dark_box->palette();
    pal.setColor(QPalette::Window, QColor(0x24, 0x25, 0x2B));
    dark_box->setPalette(pal);
    auto* dbl = new QHBoxLayout(dark_box);
    dbl->addWidget(new ui::FixedWidthButton(ctx, QStringLiteral("Install"), [] {}));
    restLayout->addWidget(dark_box);
    restLayout->addWidget(new ui::DraggableDivider([](double) {}, QMargins(4, 0, 4, 0)));
    const QByteArray png = ui_test::solid_png(QSize(64, 64), QColor(0x21, 0x96, 0xF3));
    restLayout->addWidget(ui::buildAvatarWidget(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()),
                                                40, std::nullopt, new ui::IconView(ui::IconKind::chat, 40)));
    restLayout->addWidget(ui::buildAvatarWidget(QString(), 40, std::nullopt, new ui::IconView(ui::IconKind::chat, 40)));
    restLayout->addWidget(new ui::AnimatedRotationWidget({}, {}, new ui::IconView(ui::IconKind::hourglass, 28)));
    restLayout->addStretch(1);
    row->addWidget(rest, 1);
    row->setMinimumHeight(120);
    l->addWidget(row);

    ui::UserModel user(ctx);
    l->addWidget(new ui::NetworkErrorWidget(ctx, user));
    s.save(QString::fromLatin1(name));
    EXPECT_TRUE(banner->isVisible());
    delete s.page()->layout();
    qDeleteAll(s.page()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
  }
}

}  // namespace
