// The Security, Network, Account and About tabs of the settings, and the proxy dialog.
#include <QCheckBox>
#include <QDateTime>
#include <QFrame>
#include <QPainter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/settings/setting_rows.h"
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

constexpr const char* kWebsite = "https://amberlyn.example";
constexpr const char* kMaker = "Amberlyn developers";
// The accent of the settings pages.

QString optionText(WindowContext& ctx, const QString& key) {
  auto b = bind(ctx);
  return b ? (*b)->mainGetOptionSync(key).value_or(QString()) : QString();
}

bool installed(WindowContext& ctx) {
  auto b = bind(ctx);
  return b && (*b)->mainIsInstalled().value_or(false);
}

QCoro::Task<void> storeOption(WindowContext& ctx, QString key, QString value) {
  auto b = bind(ctx);
  if (!b) co_return;
  CorvalisImpl* impl = *b;
  auto written = co_await impl->mainSetOption(key, value);
  (void)written;
}

OverlayDialogManager* globalDialogs(WindowContext& ctx) {
  auto ffi = globalFFI(ctx);
  return ffi ? &sessionDialogs(*ffi) : nullptr;
}

QWidget* row(std::vector<QWidget*> children, int indent = 0) {
  auto* box = new QWidget;
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(indent, 0, 0, 0);
  for (QWidget* child : children) line->addWidget(child);
  line->addStretch(1);
  return box;
}

// A row that runs `tap` when clicked (and only while enabled).
class TapRow : public QWidget {
 public:
  explicit TapRow(std::function<void()> tap) : tap_(std::move(tap)) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    QWidget::mouseReleaseEvent(event);
    if (isEnabled() && tap_) tap_();
  }

 private:
  std::function<void()> tap_;
};

// Accepts a whole decimal 0..65535 without leading zeros; anything else empties the field.
void keepPortNumber(QLineEdit& field) {
  static const QRegularExpression kNumber(QStringLiteral("^(0|[1-9][0-9]{0,4})$"));
  const QString text = field.text();
  if (text.isEmpty()) return;
  if (!kNumber.match(text).hasMatch() || text.toInt() > 65535) field.clear();
}

QWidget* column(std::vector<QWidget*> children) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  for (QWidget* child : children) layout->addWidget(child);
  return box;
}

}  // namespace

QString proxyHostPart(const QString& address) {
  const QString marker = QStringLiteral("://");
  const int first = address.indexOf(marker);
  if (first < 0) return address;
  const int start = first + marker.size();
  const int next = address.indexOf(marker, start);
  return next < 0 ? address.mid(start) : address.mid(start, next - start);
}

// ---- Security -------------------------------------------------------------------------------------

SafetySettingTab::SafetySettingTab(WindowContext& ctx, QWidget* parent)
    : SettingTabPage(ctx, QStringLiteral("tab:Security"), parent),
      locked_(installed(ctx)),
      block_(std::make_shared<Observable<bool>>(locked_)) {
  if (auto ffi = globalFFI(ctx)) {
    connect(&ffi->serverModel(), &ServerModel::changed, this, [this] { redraw(); });
  }
  rebuild();
}

void SafetySettingTab::unlock() {
  locked_ = false;
  block_->set(false);
  rebuild();
}

void SafetySettingTab::build(QVBoxLayout& columnLayout) {
  if (auto* dialogs = globalDialogs(ctx_)) {
    QPointer<SafetySettingTab> self = this;
    if (QWidget* lock = _lock(ctx_, *dialogs, locked_, QStringLiteral("Unlock Security Settings"), [self] {
          if (self) self->unlock();
        })) {
      columnLayout.addWidget(lock);
    }
  }
  std::vector<QWidget*> cards{permissions(), password(), tfa()};
  if (!isChangeIdDisabled(ctx_)) cards.push_back(changeId());
  cards.push_back(more());
  auto* cardsBox = column(cards);
  cardsBox->layout()->setSpacing(10);
  columnLayout.addWidget(preventMouseKeyBuilder(block_, cardsBox));
}

QWidget* SafetySettingTab::permissions() {
  WindowContext* ctx = &ctx_;
  QPointer<SafetySettingTab> self = this;
  const QString mode = optionText(ctx_, QStringLiteral("access-mode"));
  const QString custom = defaultOptionAccessMode(ctx_);
  const bool full = mode == QLatin1String("full");
  const bool view = mode == QLatin1String("view");
  const QString shown = full ? QStringLiteral("full") : view ? QStringLiteral("view") : custom;
  const QString key = QStringLiteral("access-mode");
  auto* combo = new ComboBox({custom, QStringLiteral("full"), QStringLiteral("view")},
                             {translate(ctx_, QStringLiteral("Custom")), translate(ctx_, QStringLiteral("Full Access")),
                              translate(ctx_, QStringLiteral("Screen Share"))},
                             shown,
                             [ctx, self, key](const QString& chosen) {
                               [](WindowContext* ctx, QPointer<SafetySettingTab> self, QString key,
                                  QString chosen) -> QCoro::Task<void> {
                                 co_await storeOption(*ctx, key, chosen);
                                 if (self) self->redraw();
                               }(ctx, self, key, chosen);
                             },
                             !locked_ && !isOptionFixed(ctx_, key));
  combo->setObjectName(QStringLiteral("accessMode"));
  std::vector<QWidget*> rows{combo};
  struct Permission {
    const char* label;
    const char* key;
  };
  static const Permission kPermissions[] = {
      {"Enable keyboard/mouse", "enable-keyboard"},
      {"Enable clipboard", "enable-clipboard"},
      {"Enable file transfer", "enable-file-transfer"},
      {"Enable audio", "enable-audio"},
      {"Enable camera", "enable-camera"},
      {"Enable terminal", "enable-terminal"},
      {"Enable TCP tunneling", "enable-tunnel"},
      {"Enable remote restart", "enable-remote-restart"},
      {"Enable recording session", "enable-record-session"},
      {"Enable privacy mode", "enable-privacy-mode"},
      {"Enable remote configuration modification", "allow-remote-config-modification"},
  };
  auto b = bind(ctx_);
  const bool privacy = b && (*b)->mainSupportedPrivacyModeImpls().value_or(QStringLiteral("[]")) != QLatin1String("[]");
  for (const Permission& p : kPermissions) {
    const QString optionKey = QString::fromLatin1(p.key);
    if (optionKey == QLatin1String("enable-privacy-mode") && !privacy) continue;
    OptionCheckBoxOptions options;
    options.enabled = !locked_ && !full && !view;
    if (full) options.fakeValue = true;
    if (view) options.fakeValue = false;
    rows.push_back(new OptionCheckBox(ctx_, QString::fromLatin1(p.label), optionKey, options));
  }
  return new SettingCard(ctx_, QStringLiteral("Permissions"), rows);
}

QWidget* SafetySettingTab::password() {
  auto ffi = globalFFI(ctx_);
  if (!ffi) return new SettingCard(ctx_, QStringLiteral("Password"), {});
  ServerModel& model = ffi->serverModel();
  WindowContext* ctx = &ctx_;
  QPointer<ServerModel> guardedModel(&model);
  const QString approveKey = QStringLiteral("approve-mode");
  const QString bothKey = isCustomClient(ctx_) ? QStringLiteral("password-click") : QString();
  const QStringList approveKeys{QStringLiteral("password"), QStringLiteral("click"), bothKey};
  const QString approve = approveKeys.contains(model.approveMode()) ? model.approveMode() : defaultOptionApproveMode(ctx_);
  auto* combo = new ComboBox(approveKeys,
                             {translate(ctx_, QStringLiteral("Accept sessions via password")),
                              translate(ctx_, QStringLiteral("Accept sessions via click")),
                              translate(ctx_, QStringLiteral("Accept sessions via both"))},
                             approve,
                             [guardedModel](const QString& chosen) {
                               if (guardedModel) [[maybe_unused]] auto t = guardedModel->setApproveMode(chosen);
                             },
                             !locked_ && !isOptionFixed(ctx_, approveKey));
  combo->setObjectName(QStringLiteral("approveMode"));
  std::vector<QWidget*> rows{combo};
  if (approve == QLatin1String("click")) return new SettingCard(ctx_, QStringLiteral("Password"), rows);

  const QString method = model.verificationMethod();
  const bool permanentOnly = method == QLatin1String("use-permanent-password");
  const QStringList methodKeys{QStringLiteral("use-temporary-password"), QStringLiteral("use-permanent-password"),
                               QStringLiteral("use-both-passwords")};
  const QStringList methodLabels{translate(ctx_, QStringLiteral("Use one-time password")),
                                 translate(ctx_, QStringLiteral("Use permanent password")),
                                 translate(ctx_, QStringLiteral("Use both passwords"))};
  const int methodIndex = std::max(0, static_cast<int>(methodKeys.indexOf(method)));
  const QString groupValue = methodLabels[methodKeys.contains(method) ? methodIndex : 2];
  std::function<void(const QString&)> onMethod;
  if (!locked_) {
    onMethod = [ctx, guardedModel, methodKeys, methodLabels](const QString& label) {
      const QString chosenKey = methodKeys.value(methodLabels.indexOf(label));
      auto apply = [guardedModel, chosenKey] {
        if (!guardedModel) return;
        [](QPointer<ServerModel> model, QString key) -> QCoro::Task<void> {
          co_await model->setVerificationMethod(key);
          if (model) co_await model->updatePasswordModel();
        }(guardedModel, chosenKey);
      };
      if (chosenKey == QLatin1String("use-permanent-password") && !isChangePermanentPasswordDisabled(*ctx)) {
        [](WindowContext* ctx, std::function<void()> apply) -> QCoro::Task<void> {
          auto b = bind(*ctx);
          QString set;
          if (b) {
            CorvalisImpl* impl = *b;
            const QString key = QStringLiteral("permanent-password-set");
            set = (co_await impl->mainGetCommon(key)).value_or(QString());
          }
          if (set == QLatin1String("true")) {
            apply();
          } else {
            co_await setPasswordDialog(*ctx, apply);
          }
        }(ctx, apply);
        return;
      }
      apply();
    };
  }
  auto radio = [&](int i) {
    auto* r = new SettingRadio(ctx_, methodLabels[i], groupValue, methodLabels[i], onMethod);
    r->setObjectName(QStringLiteral("method:") + methodKeys[i]);
    return r;
  };
  rows.push_back(radio(0));

  const bool lengthEnabled = !locked_ && !permanentOnly;
  auto* lengths = new QWidget;
  auto* lengthRow = new QHBoxLayout(lengths);
  lengthRow->setContentsMargins(0, 0, 0, 0);
  for (const QString& length : {QStringLiteral("6"), QStringLiteral("8"), QStringLiteral("10")}) {
    std::function<void(const QString&)> onLength;
    if (lengthEnabled) {
      onLength = [guardedModel](const QString& value) {
        if (!guardedModel) return;
        [](QPointer<ServerModel> model, QString value) -> QCoro::Task<void> {
          co_await model->setTemporaryPasswordLength(value);
          if (model) co_await model->updatePasswordModel();
        }(guardedModel, value);
      };
    }
    auto* r = new SettingRadio(ctx_, length, model.temporaryPasswordLength(), length, onLength);
    r->setObjectName(QStringLiteral("length:") + length);
    lengthRow->addWidget(r);
  }
  auto* sub = new SubLabeledWidget(ctx_, QStringLiteral("One-time password length"), lengths, lengthEnabled);
  sub->setObjectName(QStringLiteral("otpLength"));
  rows.push_back(sub);

  const QString numericKey = QStringLiteral("allow-numeric-one-time-password");
  OptionCheckBoxOptions numeric;
  numeric.enabled = !locked_ && !permanentOnly;
  numeric.optGetter = [guardedModel] { return guardedModel && guardedModel->allowNumericOneTimePassword(); };
  numeric.optSetter = [guardedModel](QString, bool) -> QCoro::Task<void> {
    if (guardedModel) co_await guardedModel->switchAllowNumericOneTimePassword();
  };
  auto* numericBox = new OptionCheckBox(ctx_, QStringLiteral("Numeric one-time password"), numericKey, numeric);
  numericBox->setContentsMargins(kSettingSubRowIndent, 0, 0, 0);
  rows.push_back(numericBox);

  rows.push_back(radio(1));
  if (!isChangePermanentPasswordDisabled(ctx_)) {
    auto* set = SettingButton(
        ctx_, QStringLiteral("Set permanent password"),
        [ctx] { [[maybe_unused]] auto t = setPasswordDialog(*ctx); },
        !locked_ && method != QLatin1String("use-temporary-password"));
    set->setObjectName(QStringLiteral("setPermanentPassword"));
    rows.push_back(row({set}, kSettingSubRowIndent));
  }
  rows.push_back(radio(2));
  return new SettingCard(ctx_, QStringLiteral("Password"), rows);
}

QWidget* SafetySettingTab::tfa() {
  WindowContext* ctx = &ctx_;
  QPointer<SafetySettingTab> self = this;
  auto b = bind(ctx_);
  const bool has2fa = b && (*b)->mainHasValid2FaSync().value_or(false);
  auto refresh = [self] {
    if (self) self->redraw();
  };
  OptionCheckBoxOptions tfaOptions;
  tfaOptions.enabled = !locked_;
  tfaOptions.optGetter = [ctx] {
    auto b = bind(*ctx);
    return b && (*b)->mainHasValid2FaSync().value_or(false);
  };
  tfaOptions.optSetter = [ctx, refresh](QString, bool on) -> QCoro::Task<void> {
    OverlayDialogManager* dialogs = globalDialogs(*ctx);
    if (!dialogs) co_return;
    if (on) {
      co_await change2fa(*dialogs, refresh);
    } else {
      QPointer<OverlayDialogManager> guarded(dialogs);
      CommonConfirmDialog(*dialogs, QStringLiteral("cancel-2fa-confirm-tip"), [guarded, refresh] {
        if (guarded) [[maybe_unused]] auto t = change2fa(*guarded, refresh);
      });
    }
  };
  auto* tfaBox = new OptionCheckBox(ctx_, QStringLiteral("enable-2fa-title"), QStringLiteral("2fa"), tfaOptions);
  tfaBox->setObjectName(QStringLiteral("2fa"));
  std::vector<QWidget*> rows{tfaBox};
  if (has2fa) {
    OptionCheckBoxOptions botOptions;
    botOptions.enabled = !locked_;
    botOptions.optGetter = [ctx] {
      auto b = bind(*ctx);
      return b && (*b)->mainHasValidBotSync().value_or(false);
    };
    botOptions.optSetter = [ctx, refresh](QString, bool on) -> QCoro::Task<void> {
      OverlayDialogManager* dialogs = globalDialogs(*ctx);
      if (!dialogs) co_return;
      if (on) {
        co_await changeBot(*dialogs, refresh);
      } else {
        QPointer<OverlayDialogManager> guarded(dialogs);
        CommonConfirmDialog(*dialogs, QStringLiteral("cancel-bot-confirm-tip"), [guarded, refresh] {
          if (guarded) [[maybe_unused]] auto t = changeBot(*guarded, refresh);
        });
      }
    };
    auto* bot = new OptionCheckBox(ctx_, QStringLiteral("Telegram bot"), QStringLiteral("bot"), botOptions);
    bot->setObjectName(QStringLiteral("bot"));
    bot->setToolTip(translate(ctx_, QStringLiteral("enable-bot-tip")));
    rows.push_back(bot);

    const QString trustedKey = QStringLiteral("enable-trusted-devices");
    const bool trusted = mainGetBoolOptionSync(ctx_, trustedKey);
    OptionCheckBoxOptions trustedOptions;
    trustedOptions.enabled = !locked_;
    if (trusted) {
      auto* manage = SettingButton(
          ctx_, QStringLiteral("Manage trusted devices"),
          [ctx] {
            if (auto* dialogs = globalDialogs(*ctx)) [[maybe_unused]] auto t = manageTrustedDeviceDialog(*dialogs);
          },
          !locked_);
      manage->setObjectName(QStringLiteral("manageTrustedDevices"));
      trustedOptions.trailing = manage;
    }
    trustedOptions.optSetter = [ctx](QString key, bool on) -> QCoro::Task<void> {
      const bool ok = co_await mainSetBoolOption(*ctx, key, on);
      if (!ok) showToast(*ctx, translate(*ctx, QStringLiteral("Failed")));
    };
    trustedOptions.update = [self](bool) {
      if (self) self->redraw();
    };
    auto* trustedBox = new OptionCheckBox(ctx_, QStringLiteral("Enable trusted devices"), trustedKey, trustedOptions);
    trustedBox->setObjectName(QStringLiteral("trustedDevices"));
    trustedBox->setToolTip(translate(ctx_, QStringLiteral("enable-trusted-devices-tip")));
    rows.push_back(trustedBox);
    if (trusted) rows.push_back(trustedDeviceExpiration(ctx_, !locked_, refresh));
  }
  return new SettingCard(ctx_, QStringLiteral("2FA"), rows);
}

QWidget* SafetySettingTab::changeId() {
  auto ffi = globalFFI(ctx_);
  const bool registered = ffi && ffi->serverModel().connectStatus() >= 1;
  WindowContext* ctx = &ctx_;
  auto* button = SettingButton(
      ctx_, QStringLiteral("Change ID"),
      [ctx] {
        if (auto* dialogs = globalDialogs(*ctx)) changeIdDialog(*dialogs);
      },
      !locked_ && registered);
  button->setObjectName(QStringLiteral("changeId"));
  return new SettingCard(ctx_, QStringLiteral("ID"), {row({button})});
}

QWidget* SafetySettingTab::numericApplyRow(const QString& label, const QString& parentKey, const QString& valueKey,
                                  const QString& hint) {
  const bool parentOn = mainGetBoolOptionSync(ctx_, parentKey);
  const bool editable = parentOn && !locked_ && !isOptionFixed(ctx_, valueKey);
  auto* field = new QLineEdit(optionText(ctx_, valueKey));
  field->setObjectName(QStringLiteral("field:") + valueKey);
  field->setFixedWidth(95);
  field->setPlaceholderText(hint);
  field->setEnabled(editable);
  auto* apply = new QPushButton(translate(ctx_, QStringLiteral("Apply")));
  apply->setObjectName(QStringLiteral("apply:") + valueKey);
  apply->setEnabled(false);
  QPointer<QPushButton> guardedApply(apply);
  QObject::connect(field, &QLineEdit::textEdited, field, [field, guardedApply, editable] {
    keepPortNumber(*field);
    if (guardedApply) guardedApply->setEnabled(editable);
  });
  WindowContext* ctx = &ctx_;
  QObject::connect(apply, &QPushButton::clicked, apply, [ctx, field, apply, valueKey] {
    apply->setEnabled(false);
    [[maybe_unused]] auto t = storeOption(*ctx, valueKey, field->text());
  });
  auto* sub = new SubLabeledWidget(ctx_, label, row({field, apply}), editable);
  sub->setObjectName(QStringLiteral("sub:") + valueKey);
  return sub;
}

QWidget* SafetySettingTab::whitelistRow(const QString& label, const QString& key, const QString& tip, bool inUse,
                               std::function<void()> open) {
  auto* tile = new TapRow(locked_ ? std::function<void()>() : open);
  tile->setObjectName(QStringLiteral("whitelist:") + key);
  auto* line = new QHBoxLayout(tile);
  line->setContentsMargins(0, 0, 0, 0);
  auto* box = new QCheckBox;
  box->setObjectName(QStringLiteral("box"));
  box->setChecked(inUse);
  box->setEnabled(!locked_ && !isOptionFixed(ctx_, key));
  // The box shows the flag; only the dialog changes it.
  QObject::connect(box, &QCheckBox::clicked, box, [box, inUse, open] {
    box->setChecked(inUse);
    if (open) open();
  });
  line->addWidget(box);
  if (inUse) {
    auto* warning = new IconView(IconKind::errorOutline, 18, QColor(0xff, 0xbf, 0x00));
    warning->setObjectName(QStringLiteral("warning"));
    line->addWidget(warning);
  }
  auto* text = plainLabel(translate(ctx_, label));
  setSettingLabelEnabled(*text, !locked_);
  line->addWidget(text);
  line->addStretch(1);
  if (!tip.isEmpty()) tile->setToolTip(translate(ctx_, tip));
  return tile;
}

QWidget* SafetySettingTab::more() {
  WindowContext* ctx = &ctx_;
  QPointer<SafetySettingTab> self = this;
  auto redrawSelf = [self](bool) {
    if (self) self->redraw();
  };
  auto refresh = [self] {
    if (self) self->redraw();
  };
  std::vector<QWidget*> rows;
  OptionCheckBoxOptions plain;
  plain.enabled = !locked_;
  OptionCheckBoxOptions lan = plain;
  lan.reverse = true;
  rows.push_back(new OptionCheckBox(ctx_, QStringLiteral("Deny LAN discovery"), QStringLiteral("enable-lan-discovery"), lan));
  OptionCheckBoxOptions direct = plain;
  direct.update = redrawSelf;
  rows.push_back(new OptionCheckBox(ctx_, QStringLiteral("Enable direct IP access"), QStringLiteral("direct-server"), direct));
  if (mainGetBoolOptionSync(ctx_, QStringLiteral("direct-server"))) {
    rows.push_back(numericApplyRow(QStringLiteral("Port"), QStringLiteral("direct-server"),
                                   QStringLiteral("direct-access-port"), QStringLiteral("21118")));
  }
  rows.push_back(whitelistRow(QStringLiteral("Use IP Whitelisting"), QStringLiteral("whitelist"),
                              QStringLiteral("whitelist_tip"), whitelistNotEmpty(ctx_), [ctx, refresh] {
                                if (auto* dialogs = globalDialogs(*ctx)) changeWhiteList(*dialogs, refresh);
                              }));
  rows.push_back(whitelistRow(QStringLiteral("Use ID whitelisting"), QStringLiteral("id-whitelist"),
                              QStringLiteral("id_whitelist_tip"), idWhitelistNotEmpty(ctx_), [ctx, refresh] {
                                if (auto* dialogs = globalDialogs(*ctx)) changeIdWhiteList(*dialogs, refresh);
                              }));
  OptionCheckBoxOptions autoDisconnect = plain;
  autoDisconnect.update = redrawSelf;
  rows.push_back(new OptionCheckBox(ctx_, QStringLiteral("auto_disconnect_option_tip"),
                                     QStringLiteral("allow-auto-disconnect"), autoDisconnect));
  if (mainGetBoolOptionSync(ctx_, QStringLiteral("allow-auto-disconnect"))) {
    rows.push_back(numericApplyRow(QStringLiteral("Timeout in minutes"), QStringLiteral("allow-auto-disconnect"),
                                   QStringLiteral("auto-disconnect-timeout"), QStringLiteral("10")));
  }
  rows.push_back(new OptionCheckBox(ctx_, QStringLiteral("keep-awake-during-incoming-sessions-label"),
                                     QStringLiteral("keep-awake-during-incoming-sessions"), plain));
  if (installed(ctx_)) {
    rows.push_back(new OptionCheckBox(ctx_, QStringLiteral("allow-only-conn-window-open-tip"),
                                       QStringLiteral("allow-only-conn-window-open"), plain));
    if (!isUnlockPinDisabled(ctx_)) {
      auto b = bind(ctx_);
      const QString pin = b ? (*b)->mainGetUnlockPin().value_or(QString()) : QString();
      auto* pinRow = whitelistRow(QStringLiteral("Unlock with PIN"), QStringLiteral("whitelist"), {}, false,
                                  [ctx, refresh, pin] {
                                    if (auto* dialogs = globalDialogs(*ctx)) changeUnlockPinDialog(*dialogs, pin, refresh);
                                  });
      pinRow->setObjectName(QStringLiteral("unlockPin"));
      if (auto* box = pinRow->findChild<QCheckBox*>(QStringLiteral("box"))) box->setChecked(!pin.isEmpty());
      rows.push_back(pinRow);
    }
  }
  return new SettingCard(ctx_, QStringLiteral("Security"), rows);
}

// ---- Network --------------------------------------------------------------------------------------

NetworkSettingTab::NetworkSettingTab(WindowContext& ctx, QWidget* parent)
    : SettingTabPage(ctx, QStringLiteral("tab:Network"), parent),
      locked_(installed(ctx)),
      block_(std::make_shared<Observable<bool>>(locked_)) {
  rebuild();
}

void NetworkSettingTab::unlock() {
  locked_ = false;
  block_->set(false);
  rebuild();
}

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
  if (!self) co_return;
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
  [[maybe_unused]] auto asked = askPublicServer();
}

QWidget* NetworkSettingTab::network() {
  const bool hideServer = buildinOptionYes(ctx_, QStringLiteral("hide-server-settings"));
  const bool hideProxy = buildinOptionYes(ctx_, QStringLiteral("hide-proxy-settings"));
  const bool hideWebsocket = buildinOptionYes(ctx_, QStringLiteral("hide-websocket-settings"));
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
  auto listTile = [&](const QString& name, IconKind icon, const QString& title, QWidget* trailing,
                      std::function<void()> tap, const QString& tip) {
    auto* tile = new TapRow(std::move(tap));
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
    if (!hideServer || !hideProxy) divider();
    switchWidget(QStringLiteral("allow-websocket"), IconKind::chat, QStringLiteral("Use WebSocket"),
                 translate(ctx_, QStringLiteral("websocket_tip")) + QStringLiteral("\n\n") + ossTip);
  }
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
      box->setChecked(optionText(ctx_, udpKey) == QLatin1String("Y"));
      box->setEnabled(unlocked && !isOptionFixed(ctx_, udpKey));
      QObject::connect(box, &QCheckBox::toggled, box, [ctx, self, udpKey](bool on) {
        [](WindowContext* ctx, QPointer<NetworkSettingTab> self, QString key, bool on) -> QCoro::Task<void> {
          co_await storeOption(*ctx, key, on ? QStringLiteral("Y") : QStringLiteral("N"));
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
  if (current.size() != 3) current = QStringList{QString(), QString(), QString()};
  OverlayDialogManager* dialogs = globalDialogs(ctx);
  if (!dialogs) co_return;
  const bool fixed = isOptionFixed(ctx, QStringLiteral("proxy-url"));
  const int maxLength = b ? static_cast<int>((*b)->mainMaxEncryptLen().value_or(128)) : 128;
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
        auto* addressBox = column({address, error});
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
        for (QLineEdit* field : {address, user, password}) field->setEnabled(!fixed);
        layout->addLayout(grid);
        auto* bar = busyBar();
        layout->addWidget(bar);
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
            if (!proxy.isEmpty()) {
              const QString host = proxyHostPart(proxy);
              const bool withProxy = false;
              const QString answer = (co_await impl->mainTestIfValidServer(host, withProxy)).value_or(QString());
              const QString message = answer.isEmpty() ? QString() : translate(*ctx, answer);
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
        return CustomAlertDialog::make(body, actions, fixed ? std::function<void()>() : submit,
                                       [close] { close(false); },
                                       dialogTitleRow(ctx, std::nullopt, QStringLiteral("Socks5/Http(s) Proxy")));
      });
}

// ---- Account --------------------------------------------------------------------------------------

AccountSettingTab::AccountSettingTab(WindowContext& ctx, QWidget* parent) : SettingTabPage(ctx, QStringLiteral("tab:Account"), parent) {
  if (auto ffi = globalFFI(ctx)) connect(&ffi->userModel(), &UserModel::changed, this, [this] { redraw(); });
  rebuild();
}

namespace {

// The signed-in user's panel: a faint rounded ground under the theme's own text. A style sheet
// drew the ground as well, but took its labels off the window's palette: the name stayed black
// on the dark theme.
class UserBlock : public QFrame {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(128, 128, 128, 30));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
  }
};

}  // namespace

void AccountSettingTab::build(QVBoxLayout& columnLayout) {
  auto ffi = globalFFI(ctx_);
  if (!ffi) return;
  const UserModel& user = ffi->userModel();
  const bool loggedIn = !user.userName().isEmpty();
  WindowContext* ctx = &ctx_;
  const QString label = loggedIn ? translate(ctx_, QStringLiteral("Logout")) + QStringLiteral(" (") +
                                       user.accountLabelWithHandle() + QStringLiteral(")")
                                 : QStringLiteral("Login");
  auto* button = SettingButton(ctx_, label, [ctx, loggedIn] {
    if (loggedIn) {
      logOutConfirmDialog(*ctx);
    } else {
      [[maybe_unused]] auto t = loginDialog(*ctx);
    }
  });
  button->setObjectName(QStringLiteral("accountButton"));
  std::vector<QWidget*> rows{row({button})};
  if (loggedIn) {
    auto* panel = new UserBlock;
    panel->setObjectName(QStringLiteral("userBlock"));
    auto* line = new QHBoxLayout(panel);
    if (!user.avatar().isEmpty()) {
      auto b = bind(ctx_);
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
    small.setPointSizeF(small.pointSizeF() * 0.9);
    handle->setFont(small);
    handle->setStyleSheet(QStringLiteral("color: gray;"));
    names->addWidget(display);
    names->addWidget(handle);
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
  QPointer<AboutSettingTab> self = this;
  auto b = bind(ctx_);
  if (!b) co_return;
  CorvalisImpl* impl = *b;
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
    auto* button = new TapRow([ctx, url] {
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
  panel->setStyleSheet(QStringLiteral("QFrame#licensePanel { background: %1; } QLabel { color: white; }")
                           .arg(QColor(kAccent).name()));
  auto* panelLayout = new QVBoxLayout(panel);
  const QString year = QDateTime::currentDateTime().toString(Qt::ISODate).left(4);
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
