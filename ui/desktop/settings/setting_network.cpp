// The Network tab of the settings and its proxy dialog.
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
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

QString proxyHostPart(const QString& address) {
  const QString marker = QStringLiteral("://");
  const int first = address.indexOf(marker);
  if (first < 0) return address;
  const int start = first + marker.size();
  const int next = address.indexOf(marker, start);
  return next < 0 ? address.mid(start) : address.mid(start, next - start);
}

// ---- Network --------------------------------------------------------------------------------------

NetworkSettingTab::NetworkSettingTab(WindowContext& ctx, QWidget* parent)
    : SettingTabPage(ctx, QStringLiteral("tab:Network"), parent),
      locked_(settingsInstalled(ctx)),
      block_(std::make_shared<Observable<bool>>(locked_)) {
  // locked_ and block_ start with the same value, and block_ is initialised from locked_, so
  // locked_ has to be declared first in the class. The first build needs both.
  rebuild();
}

// The two fields are used in different places and must change together: locked_ decides which rows
// network() enables, and block_ drives the wrapper that keeps input from the card. Both are set
// before the rebuild that reads them.
void NetworkSettingTab::unlock() {
  locked_ = false;
  block_->set(false);
  rebuild();
}

// Called at the end of each build() and may itself cause a rebuild, so it has to come to rest. An
// answer that differs from publicServer_ is stored and rebuilds the tab, which asks again; the
// same answer then changes nothing and the cycle ends. asking_ drops calls made while a request is
// running.
QCoro::Task<void> NetworkSettingTab::askPublicServer() {
  if (asking_) co_return;
  asking_ = true;
  QPointer<NetworkSettingTab> self = this;
  auto b = bind(ctx_);
  std::optional<bool> answer;
  if (b) {
    CorvalisImpl* impl = *b;
    auto result = co_await impl->mainIsUsingPublicServer();
    if (result) answer = *result;
  }
  // This is a member coroutine, so touching any field after the await needs the tab to be alive.
  if (!self) co_return;
  // Reset before the rebuild, or the request made by the nested build() would be refused. A failed
  // query leaves answer empty and keeps the last known value.
  asking_ = false;
  if (answer && answer != publicServer_) {
    publicServer_ = answer;
    rebuild();
  }
}

void NetworkSettingTab::build(QVBoxLayout& columnLayout) {
  if (auto ffi = globalFFI(ctx_)) {
    QPointer<NetworkSettingTab> self = this;
    if (QWidget* lock = _lock(ctx_, sessionDialogs(*ffi), locked_, QStringLiteral("Unlock Network Settings"), [self] {
          if (self) self->unlock();
        })) {
      columnLayout.addWidget(lock);
    }
  }
  if (QWidget* card = network()) columnLayout.addWidget(preventMouseKeyBuilder(block_, card));
  // A QCoro task starts running when it is called and isn't cancelled by dropping the returned
  // object, so the tab is shown now and corrected later if the answer differs.
  [[maybe_unused]] auto asked = askPublicServer();
}

QWidget* NetworkSettingTab::network() {
  const bool hideServer = buildinOptionYes(ctx_, QStringLiteral("hide-server-settings"));
  const bool hideProxy = buildinOptionYes(ctx_, QStringLiteral("hide-proxy-settings"));
  const bool hideWebsocket = buildinOptionYes(ctx_, QStringLiteral("hide-websocket-settings"));
  // With all three groups hidden there is no card at all, which also drops the TLS and UDP rows
  // further down.
  if (hideServer && hideProxy && hideWebsocket) return nullptr;
  WindowContext* ctx = &ctx_;
  QPointer<NetworkSettingTab> self = this;
  const bool unlocked = !locked_;
  std::vector<QWidget*> rows;
  auto divider = [&] {
    auto* line = new QFrame;
    line->setObjectName(QStringLiteral("divider"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(128,128,128,60);"));
    rows.push_back(line);
  };
  // Builds one row and appends it to rows. title is translated here, but tip must arrive
  // translated already. Rows either act on a tap or carry a trailing switch, and the latter pass
  // an empty tap. Disabling the tile while locked also disables the widgets inside it.
  auto listTile = [&](const QString& name, IconKind icon, const QString& title, QWidget* trailing,
                      std::function<void()> tap, const QString& tip) {
    auto* tile = new SettingTapRow(std::move(tap));
    tile->setObjectName(name);
    tile->setEnabled(unlocked);
    tile->setCursor(Qt::PointingHandCursor);
    auto* line = new QHBoxLayout(tile);
    line->setContentsMargins(0, 4, 0, 4);
    line->addWidget(new IconView(icon, 20, kAccent));
    auto* label = plainLabel(translate(ctx_, title));
    QFont font = label->font();
    font.setPixelSize(15);
    label->setFont(font);
    line->addWidget(label);
    if (!tip.isEmpty()) {
      line->addWidget(new IconView(IconKind::info, 14));
      tile->setToolTip(plainToolTip(tip));
    }
    line->addStretch(1);
    if (trailing) line->addWidget(trailing);
    rows.push_back(tile);
    return tile;
  };
  auto switchWidget = [&](const QString& key, IconKind icon, const QString& title, const QString& tip) {
    auto* box = new QCheckBox;
    box->setObjectName(QStringLiteral("switch"));
    box->setChecked(mainGetBoolOptionSync(ctx_, key));
    box->setEnabled(unlocked && !isOptionFixed(ctx_, key));
    // Connected after setChecked(), so showing the stored value doesn't write it back.
    QObject::connect(box, &QCheckBox::toggled, box, [ctx, self, key](bool on) {
      [[maybe_unused]] auto written = mainSetBoolOption(*ctx, key, on);
      if (self) self->redraw();
    });
    listTile(QStringLiteral("row:") + key, icon, title, box, {}, tip);
  };
  const QString ossTip = translate(ctx_, QStringLiteral("server-oss-not-support-tip"));
  if (!hideServer) {
    listTile(QStringLiteral("row:server"), IconKind::adminShield, QStringLiteral("ID/Relay Server"), nullptr,
             [ctx, self] {
               auto ffi = globalFFI(*ctx);
               if (!ffi) return;
               [[maybe_unused]] auto t = showServerSettings(sessionDialogs(*ffi), [self] {
                 if (self) self->redraw();
               });
             },
             {});
  }
  if (!hideProxy) {
    if (!hideServer) divider();
    listTile(QStringLiteral("row:proxy"), IconKind::key, QStringLiteral("Socks5/Http(s) Proxy"), nullptr,
             [ctx] { [[maybe_unused]] auto t = changeSocks5Proxy(*ctx); }, {});
  }
  if (!hideWebsocket) {
    // A divider is needed only if a row stands above. With server and proxy both hidden, the
    // WebSocket row comes first and gets none.
    if (!hideServer || !hideProxy) divider();
    switchWidget(QStringLiteral("allow-websocket"), IconKind::chat, QStringLiteral("Use WebSocket"),
                 translate(ctx_, QStringLiteral("websocket_tip")) + QStringLiteral("\n\n") + ossTip);
  }
  // publicServer_ is optional, and an empty one is not equal to false. The rows below therefore
  // stay away until the core has answered that no public server is in use.
  if (publicServer_ == false) {
    divider();
    switchWidget(QStringLiteral("allow-insecure-tls-fallback"), IconKind::lockOutline,
                 QStringLiteral("Allow insecure TLS fallback"),
                 translate(ctx_, QStringLiteral("allow-insecure-tls-fallback-tip")));
    if (!isOutgoingOnly(ctx_)) {
      divider();
      const QString udpKey = QStringLiteral("disable-udp");
      auto* box = new QCheckBox;
      box->setObjectName(QStringLiteral("switch"));
      box->setChecked(settingOptionText(ctx_, udpKey) == QLatin1String("Y"));
      box->setEnabled(unlocked && !isOptionFixed(ctx_, udpKey));
      QObject::connect(box, &QCheckBox::toggled, box, [ctx, self, udpKey](bool on) {
        [](WindowContext* ctx, QPointer<NetworkSettingTab> self, QString key, bool on) -> QCoro::Task<void> {
          // The option is stored as text, and only "Y" shows as checked. The redraw waits for the
          // write, so the rebuilt switch reads the new value.
          co_await storeSettingOption(*ctx, key, on ? QStringLiteral("Y") : QStringLiteral("N"));
          if (self) self->redraw();
        }(ctx, self, udpKey, on);
      });
      listTile(QStringLiteral("row:disable-udp"), IconKind::person, QStringLiteral("Disable UDP"), box, {},
               translate(ctx_, QStringLiteral("disable-udp-tip")) + QStringLiteral("\n\n") + ossTip);
    }
  }
  return new SettingCard(ctx_, QStringLiteral("Network"), rows);
}

QCoro::Task<void> changeSocks5Proxy(WindowContext& ctx) {
  auto b = bind(ctx);
  QStringList current;
  if (b) {
    CorvalisImpl* impl = *b;
    current = (co_await impl->mainGetSocks()).value_or(QStringList());
  }
  // The dialog reads indexes 0 to 2 as address, user name and password. A missing answer or a list
  // of any other length is replaced by three blanks, so those indexes exist.
  if (current.size() != 3) current = QStringList{QString(), QString(), QString()};
  OverlayDialogManager* dialogs = settingDialogs(ctx);
  if (!dialogs) co_return;
  const bool fixed = isOptionFixed(ctx, QStringLiteral("proxy-url"));
  const int maxLength = b ? static_cast<int>((*b)->mainMaxEncryptLen().value_or(128)) : 128;
  // The dialog outlives this coroutine, so its builder captures a pointer to the context and
  // copies of the values, not references to locals.
  WindowContext* context = &ctx;
  [[maybe_unused]] auto shown = dialogs->show<bool>(
      [context, current, fixed, maxLength](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close,
                                           QWidget*) -> QWidget* {
        WindowContext& ctx = *context;
        auto* body = new QWidget;
        body->setObjectName(QStringLiteral("proxyDialog"));
        body->setMinimumWidth(500);
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* grid = new QGridLayout;
        grid->setColumnMinimumWidth(0, 140);
        grid->setColumnStretch(1, 1);
        auto* serverLabel = new QWidget;
        auto* serverLine = new QHBoxLayout(serverLabel);
        serverLine->setContentsMargins(0, 0, 0, 0);
        serverLine->addWidget(plainLabel(translate(ctx, QStringLiteral("Server"))));
        serverLine->addWidget(new InfoTooltipIcon(ctx, QStringLiteral("default_proxy_tip")));
        serverLine->addStretch(1);
        auto* address = new QLineEdit(current[0]);
        address->setObjectName(QStringLiteral("proxyAddress"));
        auto* error = plainLabel();
        error->setObjectName(QStringLiteral("proxyError"));
        error->setStyleSheet(QStringLiteral("color: #d32f2f;"));
        error->setWordWrap(true);
        error->hide();
        auto* addressBox = settingColumn({address, error});
        grid->addWidget(serverLabel, 0, 0);
        grid->addWidget(addressBox, 0, 1);
        auto* user = new QLineEdit(current[1]);
        user->setObjectName(QStringLiteral("proxyUser"));
        grid->addWidget(plainLabel(translate(ctx, QStringLiteral("Username")) + QStringLiteral(":")), 1, 0);
        grid->addWidget(user, 1, 1);
        auto* password = new QLineEdit(current[2]);
        password->setObjectName(QStringLiteral("proxyPassword"));
        password->setEchoMode(QLineEdit::Password);
        password->setMaxLength(maxLength);
        auto* eye = new IconButton(IconKind::visibilityOff, 20);
        eye->setObjectName(QStringLiteral("eye"));
        QObject::connect(eye, &IconButton::clicked, password, [password, eye] {
          // The mode is read once before it changes, since both the new mode and the new icon
          // depend on the old one.
          const bool hidden = password->echoMode() == QLineEdit::Password;
          password->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
          eye->icon().setKind(hidden ? IconKind::visibility : IconKind::visibilityOff);
        });
        grid->addWidget(plainLabel(translate(ctx, QStringLiteral("Password")) + QStringLiteral(":")), 2, 0);
        auto* passwordRow = new QWidget;
        auto* passwordLine = new QHBoxLayout(passwordRow);
        passwordLine->setContentsMargins(0, 0, 0, 0);
        passwordLine->addWidget(password, 1);
        passwordLine->addWidget(eye);
        grid->addWidget(passwordRow, 2, 1);
        // A fixed "proxy-url" makes all three fields read-only, and the OK button is left out
        // further down.
        for (QLineEdit* field : {address, user, password}) field->setEnabled(!fixed);
        layout->addLayout(grid);
        auto* bar = busyBar();
        layout->addWidget(bar);
        // Testing the server can take a while, and the dialog may be closed in that time. The
        // submit code therefore works through guarded pointers and copies the field texts before
        // it starts waiting.
        QPointer<QLineEdit> a(address), u(user), p(password);
        QPointer<QLabel> err(error);
        QPointer<QProgressBar> busy(bar);
        auto submit = [context, a, u, p, err, busy, close] {
          if (!a || !u || !p) return;
          if (err) err->hide();
          if (busy) busy->show();
          const QString proxy = a->text().trimmed();
          const QString username = u->text().trimmed();
          const QString secret = p->text().trimmed();
          [](WindowContext* ctx, QString proxy, QString username, QString secret, QPointer<QLabel> err,
             QPointer<QProgressBar> busy, OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
            auto b = bind(*ctx);
            if (!b) co_return;
            CorvalisImpl* impl = *b;
            // A non-empty address is tested before it is stored. An empty one has nothing to test
            // and goes straight to mainSetSocks().
            if (!proxy.isEmpty()) {
              const QString host = proxyHostPart(proxy);
              const bool withProxy = false;
              const QString answer = (co_await impl->mainTestIfValidServer(host, withProxy)).value_or(QString());
              const QString message = answer.isEmpty() ? QString() : translate(*ctx, answer);
              // A message means that the test failed. It is shown below the address, and returning
              // here keeps the dialog open with the typed values and stores nothing.
              if (!message.isEmpty()) {
                if (err) {
                  err->setText(message);
                  err->show();
                }
                if (busy) busy->hide();
                co_return;
              }
            }
            auto stored = co_await impl->mainSetSocks(proxy, username, secret);
            (void)stored;
            close(true);
          }(context, proxy, username, secret, err, busy, close);
        };
        std::vector<QWidget*> actions{cancelButton(ctx, close)};
        if (!fixed) actions.push_back(dialogButton(ctx, QStringLiteral("OK"), submit));
        // The submit action is also given to the dialog itself, so it has to be empty when the
        // option is fixed; removing the OK button alone would not be enough.
        return CustomAlertDialog::make(body, actions, fixed ? std::function<void()>() : submit,
                                       [close] { close(false); },
                                       dialogTitleRow(ctx, std::nullopt, QStringLiteral("Socks5/Http(s) Proxy")));
      });
}

}  // namespace ui
