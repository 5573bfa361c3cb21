// The Security tab of the settings, and what the Security, Network, Account and About tabs share.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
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

// Gives an empty string both when there is no bridge and when the option has no value; callers
// can't tell the two apart.
QString settingOptionText(WindowContext& ctx, const QString& key) {
  auto b = bind(ctx);
  return b ? (*b)->mainGetOptionSync(key).value_or(QString()) : QString();
}

// Without a bridge the answer is false. The Security tab uses it to decide whether it starts
// locked.
bool settingsInstalled(WindowContext& ctx) {
  auto b = bind(ctx);
  return b && (*b)->mainIsInstalled().value_or(false);
}

// Key and value are taken by value so that the coroutine keeps its own copies while the write is
// pending. `ctx` is a reference and must outlive the write.
QCoro::Task<void> storeSettingOption(WindowContext& ctx, QString key, QString value) {
  auto b = bind(ctx);
  if (!b) co_return;
  CorvalisImpl* impl = *b;
  // The result is dropped, so a caller that needs to know what was stored has to read the option
  // again.
  auto written = co_await impl->mainSetOption(key, value);
  (void)written;
}

// Null while there is no global model. The click handlers below call it at the time of the click
// instead of holding on to a pointer from when the page was built.
OverlayDialogManager* settingDialogs(WindowContext& ctx) {
  auto ffi = globalFFI(ctx);
  return ffi ? &sessionDialogs(*ffi) : nullptr;
}

// The new row becomes the parent of its children; the stretch at the end keeps them together at
// the left.
QWidget* settingRow(std::vector<QWidget*> children, int indent) {
  auto* box = new QWidget;
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(indent, 0, 0, 0);
  for (QWidget* child : children) line->addWidget(child);
  line->addStretch(1);
  return box;
}

void SettingTapRow::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  // An empty handler makes the row inert, which is how whitelistRow builds its tile while the tab
  // is locked.
  if (isEnabled() && tap_) tap_();
}

// Has no margins of its own and leaves the spacing at the layout's default; build() sets 10
// between the cards.
QWidget* settingColumn(std::vector<QWidget*> children) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  for (QWidget* child : children) layout->addWidget(child);
  return box;
}

namespace {

// Accepts a whole decimal 0..65535 without leading zeros; anything else empties the field.
void keepPortNumber(QLineEdit& field) {
  // The pattern allows up to five digits, so it still lets 65536 to 99999 through; the numeric
  // test below stops those.
  static const QRegularExpression kNumber(QStringLiteral("^(0|[1-9][0-9]{0,4})$"));
  const QString text = field.text();
  if (text.isEmpty()) return;
  // "080" fails the pattern, "65536" passes it but exceeds the limit, and "65535" stays. With five
  // digits at most, toInt can't overflow.
  if (!kNumber.match(text).hasMatch() || text.toInt() > 65535) field.clear();
}

}  // namespace

// ---- Security -------------------------------------------------------------------------------------

SafetySettingTab::SafetySettingTab(WindowContext& ctx, QWidget* parent)
    : SettingTabPage(ctx, QStringLiteral("tab:Security"), parent),
      locked_(settingsInstalled(ctx)),
      block_(std::make_shared<Observable<bool>>(locked_)) {
  // The password and ID cards show state of the server model, so each change of it redraws the
  // page. The connection ends with the tab.
  if (auto ffi = globalFFI(ctx)) {
    connect(&ffi->serverModel(), &ServerModel::changed, this, [this] { redraw(); });
  }
  // build() reads locked_ and block_, so the first rebuild has to wait until both are initialised.
  rebuild();
}

// Both flags change before the rebuild, because the new cards take their enabled state from
// locked_ while they are built. No method here sets the lock again.
void SafetySettingTab::unlock() {
  locked_ = false;
  block_->set(false);
  rebuild();
}

// Creates all the widgets anew from the current options, so nothing that must survive a redraw may
// be kept in a row.
void SafetySettingTab::build(QVBoxLayout& columnLayout) {
  // Without dialogs there is no lock card, yet the cards below are still built according to
  // locked_.
  if (auto* dialogs = settingDialogs(ctx_)) {
    // The unlock callback may run after a dialog or permission request has finished, when the tab
    // may already be gone.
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
  auto* cardsBox = settingColumn(cards);
  cardsBox->layout()->setSpacing(10);
  // block_ is shared with the wrapper, so unlock() can lift the input block through the same
  // object. This comes on top of the controls, which each check locked_ themselves.
  columnLayout.addWidget(preventMouseKeyBuilder(block_, cardsBox));
}

// The access mode governs the whole card: "full" shows every permission ticked, "view" shows every
// one unticked, and both freeze the boxes. Only the custom mode shows and changes the stored
// permissions.
QWidget* SafetySettingTab::permissions() {
  WindowContext* ctx = &ctx_;
  QPointer<SafetySettingTab> self = this;
  const QString mode = settingOptionText(ctx_, QStringLiteral("access-mode"));
  const QString custom = defaultOptionAccessMode(ctx_);
  const bool full = mode == QLatin1String("full");
  const bool view = mode == QLatin1String("view");
  // A stored mode that is neither "full" nor "view" is shown as custom, so the list always has a
  // valid selection.
  const QString shown = full ? QStringLiteral("full") : view ? QStringLiteral("view") : custom;
  const QString key = QStringLiteral("access-mode");
  auto* combo = new ComboBox({custom, QStringLiteral("full"), QStringLiteral("view")},
                             {translate(ctx_, QStringLiteral("Custom")), translate(ctx_, QStringLiteral("Full Access")),
                              translate(ctx_, QStringLiteral("Screen Share"))},
                             shown,
                             [ctx, self, key](const QString& chosen) {
                               // The coroutine lambda captures nothing and gets everything as
                               // parameters, which are copied into its frame. Captures would live
                               // in the temporary closure and dangle after the first suspension.
                               [](WindowContext* ctx, QPointer<SafetySettingTab> self, QString key,
                                  QString chosen) -> QCoro::Task<void> {
                                 // The redraw waits for the write, because the new page reads the
                                 // access mode again to choose between stored and fake values.
                                 co_await storeSettingOption(*ctx, key, chosen);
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
  // "[]" is an empty JSON list. No bridge or no answer is treated like it, and the privacy mode
  // row is then left out.
  const bool privacy = b && (*b)->mainSupportedPrivacyModeImpls().value_or(QStringLiteral("[]")) != QLatin1String("[]");
  for (const Permission& p : kPermissions) {
    const QString optionKey = QString::fromLatin1(p.key);
    if (optionKey == QLatin1String("enable-privacy-mode") && !privacy) continue;
    OptionCheckBoxOptions options;
    options.enabled = !locked_ && !full && !view;
    // The fake value changes only the display; the stored permission stays and shows again once
    // the mode is back to custom.
    if (full) options.fakeValue = true;
    if (view) options.fakeValue = false;
    rows.push_back(new OptionCheckBox(ctx_, QString::fromLatin1(p.label), optionKey, options));
  }
  return new SettingCard(ctx_, QStringLiteral("Permissions"), rows);
}

QWidget* SafetySettingTab::password() {
  auto ffi = globalFFI(ctx_);
  // An empty card keeps the Password heading in its place when there is no model to read from.
  if (!ffi) return new SettingCard(ctx_, QStringLiteral("Password"), {});
  ServerModel& model = ffi->serverModel();
  WindowContext* ctx = &ctx_;
  // The handlers below can outlive the model, so they hold a guarded pointer and test it before
  // use.
  QPointer<ServerModel> guardedModel(&model);
  const QString approveKey = QStringLiteral("approve-mode");
  const QString bothKey = isCustomClient(ctx_) ? QStringLiteral("password-click") : QString();
  const QStringList approveKeys{QStringLiteral("password"), QStringLiteral("click"), bothKey};
  // A mode that is not among the list's keys falls back to the default, so the combo box gets a
  // key it knows.
  const QString approve = approveKeys.contains(model.approveMode()) ? model.approveMode() : defaultOptionApproveMode(ctx_);
  auto* combo = new ComboBox(approveKeys,
                             {translate(ctx_, QStringLiteral("Accept sessions via password")),
                              translate(ctx_, QStringLiteral("Accept sessions via click")),
                              translate(ctx_, QStringLiteral("Accept sessions via both"))},
                             approve,
                             [guardedModel](const QString& chosen) {
                               // No redraw is requested here, unlike for the access mode; the page
                               // follows the model's changed signal.
                               if (guardedModel) [[maybe_unused]] auto t = guardedModel->setApproveMode(chosen);
                             },
                             !locked_ && !isOptionFixed(ctx_, approveKey));
  combo->setObjectName(QStringLiteral("approveMode"));
  std::vector<QWidget*> rows{combo};
  // When sessions are accepted by click alone, no password is involved, so all rows below are left
  // out.
  if (approve == QLatin1String("click")) return new SettingCard(ctx_, QStringLiteral("Password"), rows);

  const QString method = model.verificationMethod();
  const bool permanentOnly = method == QLatin1String("use-permanent-password");
  const QStringList methodKeys{QStringLiteral("use-temporary-password"), QStringLiteral("use-permanent-password"),
                               QStringLiteral("use-both-passwords")};
  const QStringList methodLabels{translate(ctx_, QStringLiteral("Use one-time password")),
                                 translate(ctx_, QStringLiteral("Use permanent password")),
                                 translate(ctx_, QStringLiteral("Use both passwords"))};
  // indexOf gives -1 for an unknown method; the clamp keeps the index in range, and the next line
  // then ignores it. An unknown method thus selects entry 2, "Use both passwords".
  const int methodIndex = std::max(0, static_cast<int>(methodKeys.indexOf(method)));
  const QString groupValue = methodLabels[methodKeys.contains(method) ? methodIndex : 2];
  // Stays empty while the tab is locked, which makes SettingRadio disable its row.
  std::function<void(const QString&)> onMethod;
  if (!locked_) {
    onMethod = [ctx, guardedModel, methodKeys, methodLabels](const QString& label) {
      // The radios report their translated label, which is turned back into a key through its
      // position. The two lists must keep the same order, and the labels must differ from each
      // other.
      const QString chosenKey = methodKeys.value(methodLabels.indexOf(label));
      // An ordinary closure around the coroutine, so it can be copied and called later by the
      // password dialog. It checks the model at the time of that call.
      auto apply = [guardedModel, chosenKey] {
        if (!guardedModel) return;
        [](QPointer<ServerModel> model, QString key) -> QCoro::Task<void> {
          co_await model->setVerificationMethod(key);
          // The model may be deleted during the first write, so it is checked again before its
          // second use.
          if (model) co_await model->updatePasswordModel();
        }(guardedModel, chosenKey);
      };
      // Choosing the permanent password makes sense only once one is set, so this is asked first.
      // If none is set, the dialog receives `apply`, and the method stays as it was unless the
      // dialog calls it.
      if (chosenKey == QLatin1String("use-permanent-password") && !isChangePermanentPasswordDisabled(*ctx)) {
        [](WindowContext* ctx, std::function<void()> apply) -> QCoro::Task<void> {
          auto b = bind(*ctx);
          QString set;
          if (b) {
            CorvalisImpl* impl = *b;
            const QString key = QStringLiteral("permanent-password-set");
            // No bridge or no answer leaves `set` different from "true", which leads to the
            // dialog.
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
    // Replaces the name given by SettingRadio, which contains the translated label and would
    // change with the language.
    r->setObjectName(QStringLiteral("method:") + methodKeys[i]);
    return r;
  };
  rows.push_back(radio(0));

  // The length matters only for one-time passwords, so the row is disabled when only the permanent
  // password is in use.
  const bool lengthEnabled = !locked_ && !permanentOnly;
  auto* lengths = new QWidget;
  auto* lengthRow = new QHBoxLayout(lengths);
  lengthRow->setContentsMargins(0, 0, 0, 0);
  for (const QString& length : {QStringLiteral("6"), QStringLiteral("8"), QStringLiteral("10")}) {
    std::function<void(const QString&)> onLength;
    if (lengthEnabled) {
      // Same pattern as for the method: write, check the model again, then refresh the password
      // model.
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
  // The flag here dims only the caption; the radios are disabled by their empty handler.
  auto* sub = new SubLabeledWidget(ctx_, QStringLiteral("One-time password length"), lengths, lengthEnabled);
  sub->setObjectName(QStringLiteral("otpLength"));
  rows.push_back(sub);

  const QString numericKey = QStringLiteral("allow-numeric-one-time-password");
  OptionCheckBoxOptions numeric;
  numeric.enabled = !locked_ && !permanentOnly;
  numeric.optGetter = [guardedModel] { return guardedModel && guardedModel->allowNumericOneTimePassword(); };
  // The model offers only a switch, so the requested value is ignored. This works because a tap
  // asks for the opposite of what is shown, and the row reads the result back afterwards.
  numeric.optSetter = [guardedModel](QString, bool) -> QCoro::Task<void> {
    if (guardedModel) co_await guardedModel->switchAllowNumericOneTimePassword();
  };
  auto* numericBox = new OptionCheckBox(ctx_, QStringLiteral("Numeric one-time password"), numericKey, numeric);
  // Aligns the box with the other sub-rows, which take the same indent from SubLabeledWidget and
  // settingRow.
  numericBox->setContentsMargins(kSettingSubRowIndent, 0, 0, 0);
  rows.push_back(numericBox);

  rows.push_back(radio(1));
  if (!isChangePermanentPasswordDisabled(ctx_)) {
    auto* set = SettingButton(
        ctx_, QStringLiteral("Set permanent password"),
        [ctx] { [[maybe_unused]] auto t = setPasswordDialog(*ctx); },
        !locked_ && method != QLatin1String("use-temporary-password"));
    set->setObjectName(QStringLiteral("setPermanentPassword"));
    rows.push_back(settingRow({set}, kSettingSubRowIndent));
  }
  rows.push_back(radio(2));
  return new SettingCard(ctx_, QStringLiteral("Password"), rows);
}

QWidget* SafetySettingTab::tfa() {
  WindowContext* ctx = &ctx_;
  QPointer<SafetySettingTab> self = this;
  auto b = bind(ctx_);
  // Taken once for this build: it decides whether the bot and trusted device rows exist. The box
  // itself uses the getter below, which asks again after each change.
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
  // Stores nothing itself; the dialogs make the change. The row reads the state back after this
  // returns, so a cancelled dialog leaves the box as it was.
  tfaOptions.optSetter = [ctx, refresh](QString, bool on) -> QCoro::Task<void> {
    OverlayDialogManager* dialogs = settingDialogs(*ctx);
    if (!dialogs) co_return;
    if (on) {
      co_await change2fa(*dialogs, refresh);
    } else {
      QPointer<OverlayDialogManager> guarded(dialogs);
      // The confirmation is not awaited, so the row reads back at once and still shows a tick
      // while the question is open. Once the change is made, `refresh` redraws the page.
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
    // Follows the 2FA setter: turning on is awaited, turning off first asks and then relies on
    // `refresh`.
    botOptions.optSetter = [ctx, refresh](QString, bool on) -> QCoro::Task<void> {
      OverlayDialogManager* dialogs = settingDialogs(*ctx);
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
    // The button for managing devices and the expiration row below exist only while the option is
    // on.
    if (trusted) {
      auto* manage = SettingButton(
          ctx_, QStringLiteral("Manage trusted devices"),
          [ctx] {
            if (auto* dialogs = settingDialogs(*ctx)) [[maybe_unused]] auto t = manageTrustedDeviceDialog(*dialogs);
          },
          !locked_);
      manage->setObjectName(QStringLiteral("manageTrustedDevices"));
      // The option row puts the button into its own layout and so becomes its owner.
      trustedOptions.trailing = manage;
    }
    // Used instead of the default write so that a failure is reported. The read-back in
    // OptionCheckBox then returns the box to the stored value.
    trustedOptions.optSetter = [ctx](QString key, bool on) -> QCoro::Task<void> {
      const bool ok = co_await mainSetBoolOption(*ctx, key, on);
      if (!ok) showToast(*ctx, translate(*ctx, QStringLiteral("Failed")));
    };
    // A redraw is needed because the option decides which widgets are on the card, not just the
    // state of its own box.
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
  // A status below 1, or no model at all, counts as not registered and disables the button.
  const bool registered = ffi && ffi->serverModel().connectStatus() >= 1;
  WindowContext* ctx = &ctx_;
  auto* button = SettingButton(
      ctx_, QStringLiteral("Change ID"),
      [ctx] {
        if (auto* dialogs = settingDialogs(*ctx)) changeIdDialog(*dialogs);
      },
      !locked_ && registered);
  button->setObjectName(QStringLiteral("changeId"));
  return new SettingCard(ctx_, QStringLiteral("ID"), {settingRow({button})});
}

// A number field with an Apply button, usable only while its parent option is on, the tab is
// unlocked and the value is not fixed. Nothing is stored until Apply is clicked.
QWidget* SafetySettingTab::numericApplyRow(const QString& label, const QString& parentKey, const QString& valueKey,
                                  const QString& hint) {
  const bool parentOn = mainGetBoolOptionSync(ctx_, parentKey);
  const bool editable = parentOn && !locked_ && !isOptionFixed(ctx_, valueKey);
  auto* field = new QLineEdit(settingOptionText(ctx_, valueKey));
  field->setObjectName(QStringLiteral("field:") + valueKey);
  field->setFixedWidth(95);
  // The hint is only displayed while the field is empty; it is never written to the option.
  field->setPlaceholderText(hint);
  field->setEnabled(editable);
  auto* apply = new QPushButton(translate(ctx_, QStringLiteral("Apply")));
  apply->setObjectName(QStringLiteral("apply:") + valueKey);
  // There is nothing to apply until the user edits the text, and clicking disables the button
  // again until the next edit.
  apply->setEnabled(false);
  QPointer<QPushButton> guardedApply(apply);
  // textEdited fires for user input only, so neither the stored text set above nor the clearing by
  // keepPortNumber comes back into this handler.
  QObject::connect(field, &QLineEdit::textEdited, field, [field, guardedApply, editable] {
    // The text is checked at each edit: typing 70000 is accepted up to "7000" and emptied by the
    // last digit. Apply stays available then and would store an empty value.
    keepPortNumber(*field);
    if (guardedApply) guardedApply->setEnabled(editable);
  });
  WindowContext* ctx = &ctx_;
  // `field` can be a plain pointer because it sits in the same row as the button and lives as
  // long.
  QObject::connect(apply, &QPushButton::clicked, apply, [ctx, field, apply, valueKey] {
    apply->setEnabled(false);
    [[maybe_unused]] auto t = storeSettingOption(*ctx, valueKey, field->text());
  });
  auto* sub = new SubLabeledWidget(ctx_, label, settingRow({field, apply}), editable);
  sub->setObjectName(QStringLiteral("sub:") + valueKey);
  return sub;
}

// The tile and its box both lead to `open`, which edits the list behind the flag. The row itself
// writes no option.
QWidget* SafetySettingTab::whitelistRow(const QString& label, const QString& key, const QString& tip, bool inUse,
                               std::function<void()> open) {
  // While locked the tile gets an empty handler, so a tap on it does nothing.
  auto* tile = new SettingTapRow(locked_ ? std::function<void()>() : open);
  tile->setObjectName(QStringLiteral("whitelist:") + key);
  auto* line = new QHBoxLayout(tile);
  line->setContentsMargins(0, 0, 0, 0);
  auto* box = new QCheckBox;
  box->setObjectName(QStringLiteral("box"));
  box->setChecked(inUse);
  box->setEnabled(!locked_ && !isOptionFixed(ctx_, key));
  // The box shows the flag; only the dialog changes it.
  QObject::connect(box, &QCheckBox::clicked, box, [box, inUse, open] {
    // Qt has already toggled the box when clicked arrives, so it is set back to the flag before
    // the dialog opens. A cancelled dialog then needs no repair.
    box->setChecked(inUse);
    if (open) open();
  });
  line->addWidget(box);
  // The warning icon marks a list that is in use, and so restricts who can connect.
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

// Options that control further rows redraw the page when changed, so those rows appear or vanish;
// the others use the plain settings without an update callback.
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
  // The label denies what the option enables. A stored true shows an empty box, and ticking it
  // writes false to "enable-lan-discovery".
  lan.reverse = true;
  rows.push_back(new OptionCheckBox(ctx_, QStringLiteral("Deny LAN discovery"), QStringLiteral("enable-lan-discovery"), lan));
  OptionCheckBoxOptions direct = plain;
  direct.update = redrawSelf;
  rows.push_back(new OptionCheckBox(ctx_, QStringLiteral("Enable direct IP access"), QStringLiteral("direct-server"), direct));
  // Evaluated at each build; the update callback above triggers the redraw that adds or removes
  // the port row.
  if (mainGetBoolOptionSync(ctx_, QStringLiteral("direct-server"))) {
    rows.push_back(numericApplyRow(QStringLiteral("Port"), QStringLiteral("direct-server"),
                                   QStringLiteral("direct-access-port"), QStringLiteral("21118")));
  }
  // `refresh` is handed to the dialog so that the box and the warning icon are built anew from the
  // changed list.
  rows.push_back(whitelistRow(QStringLiteral("Use IP Whitelisting"), QStringLiteral("whitelist"),
                              QStringLiteral("whitelist_tip"), whitelistNotEmpty(ctx_), [ctx, refresh] {
                                if (auto* dialogs = settingDialogs(*ctx)) changeWhiteList(*dialogs, refresh);
                              }));
  rows.push_back(whitelistRow(QStringLiteral("Use ID whitelisting"), QStringLiteral("id-whitelist"),
                              QStringLiteral("id_whitelist_tip"), idWhitelistNotEmpty(ctx_), [ctx, refresh] {
                                if (auto* dialogs = settingDialogs(*ctx)) changeIdWhiteList(*dialogs, refresh);
                              }));
  OptionCheckBoxOptions autoDisconnect = plain;
  autoDisconnect.update = redrawSelf;
  rows.push_back(new OptionCheckBox(ctx_, QStringLiteral("auto_disconnect_option_tip"),
                                     QStringLiteral("allow-auto-disconnect"), autoDisconnect));
  // The timeout goes through the same numeric check as the port, so it too is limited to 0..65535.
  if (mainGetBoolOptionSync(ctx_, QStringLiteral("allow-auto-disconnect"))) {
    rows.push_back(numericApplyRow(QStringLiteral("Timeout in minutes"), QStringLiteral("allow-auto-disconnect"),
                                   QStringLiteral("auto-disconnect-timeout"), QStringLiteral("10")));
  }
  rows.push_back(new OptionCheckBox(ctx_, QStringLiteral("keep-awake-during-incoming-sessions-label"),
                                     QStringLiteral("keep-awake-during-incoming-sessions"), plain));
  // The connection window and PIN rows are offered only on an installed copy, the same condition
  // that makes the tab start locked.
  if (settingsInstalled(ctx_)) {
    rows.push_back(new OptionCheckBox(ctx_, QStringLiteral("allow-only-conn-window-open-tip"),
                                       QStringLiteral("allow-only-conn-window-open"), plain));
    if (!isUnlockPinDisabled(ctx_)) {
      auto b = bind(ctx_);
      const QString pin = b ? (*b)->mainGetUnlockPin().value_or(QString()) : QString();
      auto* pinRow = whitelistRow(QStringLiteral("Unlock with PIN"), QStringLiteral("whitelist"), {}, false,
                                  [ctx, refresh, pin] {
                                    if (auto* dialogs = settingDialogs(*ctx)) changeUnlockPinDialog(*dialogs, pin, refresh);
                                  });
      pinRow->setObjectName(QStringLiteral("unlockPin"));
      if (auto* box = pinRow->findChild<QCheckBox*>(QStringLiteral("box"))) box->setChecked(!pin.isEmpty());
      rows.push_back(pinRow);
    }
  }
  return new SettingCard(ctx_, QStringLiteral("Security"), rows);
}

}  // namespace ui
