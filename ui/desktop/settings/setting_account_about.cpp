// The Account and About tabs of the settings.
#include <QDateTime>
#include <QFrame>
#include <QPainter>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/settings/setting_rows.h"
#include "desktop/settings/setting_security_internal.h"
#include "desktop/settings/setting_tabs.h"
#include "desktop/widgets/set_password_dialog.h"
#include "engine/plugins/desktop_plugins.h"
#include "ground/window_context.h"
#include "models/global_ffi.h"
#include "models/model.h"
#include "models/server_model.h"
#include "models/user_model.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog/security_dialogs.h"
#include "widgets/dialog/server_config.h"
#include "widgets/dialog_inputs.h"
#include "widgets/icons.h"
#include "widgets/login.h"
#include "widgets/login_op.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"
#include "widgets/small_widgets.h"

namespace ui {

namespace {

// Fills two settings tabs: one for the signed-in user, one with facts about the running build.
// Each tab calls rebuild in its constructor, and its build puts one card into the column it
// receives. The account card is made from the user model's current state, and the model's changed
// signal leads to a redraw, so the button's dialogs need not update the tab themselves. The about
// card waits for values fetched asynchronously: load stores them together, sets loaded_ and calls
// rebuild, and until then build adds nothing.
constexpr const char* kWebsite = "https://amberlyn.example";
constexpr const char* kMaker = "Amberlyn developers";

// The signed-in user's panel: a faint rounded ground under the theme's own text. A style sheet
// drew the ground as well, but took its labels off the window's palette: the name stayed black
// on the dark theme.
class UserBlock : public QFrame {
 protected:
  // The brush has alpha 30 of 255, about 12 percent, so the grey tints whatever lies beneath it
  // and suits light and dark themes alike. QFrame's own painting is not called, so no frame line
  // is drawn.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(128, 128, 128, 30));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
  }
};

}  // namespace

// ---- Account --------------------------------------------------------------------------------------

AccountSettingTab::AccountSettingTab(WindowContext& ctx, QWidget* parent) : SettingTabPage(ctx, QStringLiteral("tab:Account"), parent) {
  // The tab is the connection's context object, so Qt drops the connection when the tab is
  // destroyed and the lambda never runs on a dead tab.
  if (auto ffi = globalFFI(ctx)) connect(&ffi->userModel(), &UserModel::changed, this, [this] { redraw(); });
  rebuild();
}

void AccountSettingTab::build(QVBoxLayout& columnLayout) {
  auto ffi = globalFFI(ctx_);
  if (!ffi) return;
  const UserModel& user = ffi->userModel();
  // An empty user name means signed out. This one flag picks the button's label, its action and
  // whether the user panel exists. The button keeps a copy, so a tap does what its label says
  // until a redraw replaces it.
  const bool loggedIn = !user.userName().isEmpty();
  WindowContext* ctx = &ctx_;
  // Only the logout text is translated before it is joined, because the finished string contains
  // the account's label and could not serve as a translation key.
  const QString label = loggedIn ? translate(ctx_, QStringLiteral("Logout")) + QStringLiteral(" (") +
                                       user.accountLabelWithHandle() + QStringLiteral(")")
                                 : QStringLiteral("Login");
  auto* button = SettingButton(ctx_, label, [ctx, loggedIn] {
    if (loggedIn) {
      logOutConfirmDialog(*ctx);
    } else {
      // The task is not awaited: the dialog goes on by itself after the tap handler returns, and a
      // successful login reaches this tab through the model's signal.
      [[maybe_unused]] auto t = loginDialog(*ctx);
    }
  });
  button->setObjectName(QStringLiteral("accountButton"));
  std::vector<QWidget*> rows{settingRow({button})};
  if (loggedIn) {
    auto* panel = new UserBlock;
    panel->setObjectName(QStringLiteral("userBlock"));
    auto* line = new QHBoxLayout(panel);
    if (!user.avatar().isEmpty()) {
      auto b = bind(ctx_);
      // Without a bridge, or when resolving fails, the address is empty. The avatar is then left
      // out and the names take the whole row.
      const QString url = b ? (*b)->mainResolveAvatarUrl(user.avatar()).value_or(QString()) : QString();
      // The signed-in user's own account server sent it, and that server may well be on the
      // local network: its addresses are not refused as a peer's would be.
      QWidget* avatar = url.isEmpty() ? nullptr
                                      : buildAvatarWidget(url, 44, std::nullopt, nullptr,
                                                          AvatarFetch{.localAddresses = true});
      if (avatar) {
        avatar->setObjectName(QStringLiteral("accountAvatar"));
        line->addWidget(avatar);
      }
    }
    auto* names = new QVBoxLayout;
    auto* display = plainLabel(user.displayNameOrUserName());
    display->setObjectName(QStringLiteral("displayName"));
    QFont bold = display->font();
    bold.setBold(true);
    display->setFont(bold);
    auto* handle = plainLabel(QStringLiteral("@") + user.userName());
    handle->setObjectName(QStringLiteral("handle"));
    handle->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont small = handle->font();
    // The handle is scaled from its own font, so it follows the application's text size: 10 points
    // become 9.
    small.setPointSizeF(small.pointSizeF() * 0.9);
    handle->setFont(small);
    handle->setStyleSheet(QStringLiteral("color: gray;"));
    names->addWidget(display);
    names->addWidget(handle);
    // Stretch 1 gives the names all the width the avatar leaves.
    line->addLayout(names, 1);
    rows.push_back(panel);
  }
  columnLayout.addWidget(new SettingCard(ctx_, QStringLiteral("Account"), rows));
}

// ---- About ----------------------------------------------------------------------------------------

AboutSettingTab::AboutSettingTab(WindowContext& ctx, QWidget* parent) : SettingTabPage(ctx, QStringLiteral("tab:About"), parent) {
  rebuild();
  [[maybe_unused]] auto t = load();
}

QCoro::Task<void> AboutSettingTab::load() {
  // The tab can be destroyed while a request is pending. The check after each wait stops the
  // coroutine before it touches a member of a deleted object, so any wait added here needs one
  // too.
  QPointer<AboutSettingTab> self = this;
  auto b = bind(ctx_);
  if (!b) co_return;
  CorvalisImpl* impl = *b;
  // A failed request becomes an empty string and does not end the load; the card then shows that
  // entry without a value.
  const QString license = (co_await impl->mainGetLicense()).value_or(QString());
  if (!self) co_return;
  const QString version = (co_await impl->mainGetVersion()).value_or(QString());
  if (!self) co_return;
  const QString buildDate = (co_await impl->mainGetBuildDate()).value_or(QString());
  if (!self) co_return;
  const QString fingerprint = (co_await impl->mainGetFingerprint()).value_or(QString());
  if (!self) co_return;
  const QString myId = (co_await impl->mainGetMyId()).value_or(QString());
  if (!self) co_return;
  // The members are set only after the last wait, with no suspension in between. A rebuild during
  // loading therefore finds loaded_ unset instead of a half-filled card.
  license_ = license;
  version_ = version;
  buildDate_ = buildDate;
  fingerprint_ = fingerprint;
  myId_ = myId;
  loaded_ = true;
  rebuild();
}

void AboutSettingTab::build(QVBoxLayout& columnLayout) {
  if (!loaded_) return;
  WindowContext* ctx = &ctx_;
  std::vector<QWidget*> rows;
  // Joins the translated title and the value, so "Version" and "1.2" give "Version: 1.2". The text
  // is selectable so that it can be copied.
  auto line = [&](const QString& name, const QString& title, const QString& value) {
    auto* label = plainLabel(translate(ctx_, title) + QStringLiteral(": ") + value);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows.push_back(label);
  };
  line(QStringLiteral("version"), QStringLiteral("Version"), version_);
  line(QStringLiteral("buildDate"), QStringLiteral("Build Date"), buildDate_);
  line(QStringLiteral("fingerprint"), QStringLiteral("Fingerprint"), fingerprint_);
  line(QStringLiteral("myId"), QStringLiteral("ID"), myId_);
  auto link = [&](const QString& name, const QString& title, const QString& url) {
    // The tap handler runs long after build has returned, so it holds its own copies of the
    // context pointer and the address, while the outer lambda may use references.
    auto* button = new SettingTapRow([ctx, url] {
      if (auto* launcher = ctx->engine.plugin<engine::UrlLauncherPlugin>()) launcher->launch(QUrl(url));
    });
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = plainLabel(translate(ctx_, title));
    QFont font = text->font();
    font.setUnderline(true);
    text->setFont(font);
    layout->addWidget(text);
    layout->addStretch(1);
    rows.push_back(button);
  };
  link(QStringLiteral("privacy"), QStringLiteral("Privacy Statement"), QString::fromLatin1(kWebsite) + QStringLiteral("/privacidad"));
  link(QStringLiteral("website"), QStringLiteral("Website"), QString::fromLatin1(kWebsite));
  auto* panel = new QFrame;
  panel->setObjectName(QStringLiteral("licensePanel"));
  // The background is tied to the object name because QLabel derives from QFrame: a bare QFrame
  // rule would match the labels as well.
  panel->setStyleSheet(QStringLiteral("QFrame#licensePanel { background: %1; } QLabel { color: white; }")
                           .arg(QColor(kAccent).name()));
  auto* panelLayout = new QVBoxLayout(panel);
  // ISO text starts with the four-digit year, so the first four characters are enough.
  const QString year = QDateTime::currentDateTime().toString(Qt::ISODate).left(4);
  // The three texts go in with a single arg call, so a "%1" inside the licence text would stay as
  // it is instead of being replaced.
  auto* notice = plainLabel(QStringLiteral("Copyright © %1 %2.\n%3").arg(year, QString::fromLatin1(kMaker), license_));
  notice->setObjectName(QStringLiteral("license"));
  notice->setWordWrap(true);
  notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
  panelLayout->addWidget(notice);
  auto* slogan = plainLabel(translate(ctx_, QStringLiteral("Slogan_tip")));
  slogan->setWordWrap(true);
  QFont heavy = slogan->font();
  heavy.setWeight(QFont::ExtraBold);
  slogan->setFont(heavy);
  panelLayout->addWidget(slogan);
  rows.push_back(panel);
  auto* card = new SettingCard(ctx_, translate(ctx_, QStringLiteral("About Corvalis")), rows);
  card->setObjectName(QStringLiteral("aboutCard"));
  columnLayout.addWidget(card);
}

}  // namespace ui
