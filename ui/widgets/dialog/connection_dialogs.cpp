/*
 * Builds the modal dialogs a remote session shows its user: password, OS login and 2FA prompts,
 * elevation requests, the choice of a Windows session, side switching, device restart, the stored
 * OS password, and the text field for notes. The dialog functions hand a builder to
 * OverlayDialogManager::show, and the builder returns a CustomAlertDialog whose submit and cancel
 * handlers do the work. Answers go to the core object that bind(ctx) yields, usually without
 * waiting for a reply. The dialogs chain: a login leads to a loading or waiting dialog, and an
 * elevation request leads to the UAC wait. The window context is captured by reference and must
 * outlive the dialogs, while the manager is held by QPointer where a handler or a resumed
 * coroutine needs it. Tags made of the session id and a suffix let one dialog find or replace
 * another.
 */
#include "widgets/dialog/connection_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <memory>

#include "base/common.h"
#include "base/plain_text.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/state_model.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog_inputs.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

// The bare id is the prefix of the dialog tags, as in "<id>-wait-uac". Functions that show a
// dialog and functions that look for it must build the tag alike, or the lookup misses.
QString sid(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }


// Sends a session call without waiting for its answer.
template <class Task>
void send(Task&& task) {
  // The task is moved into a local that dies at the closing brace. A QCoro task starts running
  // when it is called, and dropping its handle detaches the coroutine instead of cancelling it, so
  // the call still runs to its end.
  [[maybe_unused]] auto sent = std::forward<Task>(task);
}

// Cancelling the loading overlay ends the connection, not just the overlay. The handler keeps a
// reference to ctx, so the context has to live as long as the overlay.
void showLoggingIn(WindowContext& ctx, OverlayDialogManager& dialogManager) {
  dialogManager.showLoading(QStringLiteral("Logging in..."), [&ctx] { closeConnection(ctx); });
}

}  // namespace

// Only the password controller is set, so _connectDialog leaves out the account fields and shows
// the password with its "remember" box. _connectDialog takes over the controller, so it must not
// be deleted here.
QCoro::Task<void> enterPasswordDialog(QUuid sessionId, OverlayDialogManager& dialogManager) {
  ConnectDialogOptions options;
  options.passwordController = new TextEditingController;
  co_await _connectDialog(sessionId, dialogManager, options);
}

// With no password controller, _connectDialog skips both the lookup of the "remember" setting and
// the password section. waitForAccept picks what follows OK: the dialog waiting for the remote
// side, or the "Logging in..." overlay.
QCoro::Task<void> enterUserLoginDialog(QUuid sessionId, OverlayDialogManager& dialogManager, bool waitForAccept) {
  ConnectDialogOptions options;
  options.osUsernameController = new TextEditingController;
  options.osPasswordController = new TextEditingController;
  options.osAccountDescTip = QStringLiteral("terminal-admin-login-tip");
  options.waitForAccept = waitForAccept;
  co_await _connectDialog(sessionId, dialogManager, options);
}

// All three controllers are set, so one dialog holds both sections and OK sends both sets of
// credentials in a single sessionLogin call.
QCoro::Task<void> enterUserLoginAndPasswordDialog(QUuid sessionId, OverlayDialogManager& dialogManager) {
  ConnectDialogOptions options;
  options.osUsernameController = new TextEditingController;
  options.osPasswordController = new TextEditingController;
  options.passwordController = new TextEditingController;
  options.osAccountDescTip = QStringLiteral("terminal-admin-login-tip");
  co_await _connectDialog(sessionId, dialogManager, options);
}

// Which controllers are non-null decides the sections of the dialog. The coroutine finishes
// without waiting for the user's answer, because submit and cancel act on it themselves; awaiting
// this function therefore says nothing about the login's outcome.
QCoro::Task<void> _connectDialog(QUuid sessionId, OverlayDialogManager& dialogManager, ConnectDialogOptions options) {
  WindowContext& ctx = dialogManager.context();
  QPointer<OverlayDialogManager> dm = &dialogManager;
  // The controllers belong to the dialog's body once it is built; until then, to this set.
  struct Controllers {
    // QPointers turn null when the body deletes its child controllers, so the destructor neither
    // touches freed objects nor deletes one that has a parent. What it does delete is a controller
    // that never reached a body.
    QPointer<TextEditingController> user, osPassword, password;
    ~Controllers() {
      for (auto* c : {user.data(), osPassword.data(), password.data()}) {
        if (c && !c->parent()) delete c;
      }
    }
  };
  // Shared because the builder keeps a copy. If the coroutine returns early, the last reference
  // goes with it and the unparented controllers are freed.
  auto owned = std::make_shared<Controllers>();
  owned->user = options.osUsernameController;
  owned->osPassword = options.osPasswordController;
  owned->password = options.passwordController;
  bool remember = false;
  if (owned->password) {
    // The answer is nested: the outer value_or covers a failed call, the inner one a setting that
    // was never stored. Both end as false, as does a missing core object.
    if (auto* c = bind(ctx).value_or(nullptr)) remember = (co_await c->sessionGetRemember(sessionId)).value_or(std::nullopt).value_or(false);
  }
  // The manager may have been destroyed while the coroutine was suspended above, so the reference
  // parameter must not be used from here on, only dm.
  if (!dm) co_return;
  dm->dismissAll();
  // The account section needs both controllers; one alone does not show it.
  const bool account = owned->user && owned->osPassword;
  const bool waitForAccept = options.waitForAccept;
  const QString tip = options.osAccountDescTip.value_or(QString());
  // The builder captures copies and guarded pointers rather than the coroutine's locals, since it
  // and its handlers can outlive this frame. The only raw reference is ctx.
  [[maybe_unused]] auto shown = dm->show<bool>([&ctx, dm, sessionId, owned, remember, account, waitForAccept,
                                                tip](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setMinimumWidth(360);
    TextEditingController* user = owned->user;
    TextEditingController* osPassword = owned->osPassword;
    TextEditingController* password = owned->password;
    for (auto* c : {user, osPassword, password}) {
      // Parenting passes ownership to the body, so the controllers live exactly as long as the
      // fields that edit them, and the Controllers destructor then leaves them alone.
      if (c) c->setParent(body);
    }
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    DialogTextField* userField = nullptr;
    if (account) {
      if (!tip.isEmpty()) {
        auto* tipLabel = dialogTip(ctx, tip);
        // Caps the tip at three text lines plus 4 pixels: with a line spacing of 16 that is 16 * 3
        // + 4 = 52.
        tipLabel->setMaximumHeight(tipLabel->fontMetrics().lineSpacing() * 3 + 4);
        layout->addWidget(tipLabel);
      }
      userField = new DialogTextField(translate(ctx, QStringLiteral("Username")), *user, std::nullopt);
      userField->setObjectName(QStringLiteral("osUsername"));
      layout->addWidget(userField);
      // Typing clears the error that submit has set. The field is the connection's context object,
      // so the connection ends with it.
      QObject::connect(user, &TextEditingController::changed, userField,
                       [userField] { userField->setErrorText(std::nullopt); });
      auto* osField = new PasswordWidget(ctx, *osPassword, false);
      osField->setObjectName(QStringLiteral("osPassword"));
      layout->addWidget(osField);
    }
    if (userField && password) layout->addSpacing(12);
    QCheckBox* rememberBox = nullptr;
    PasswordWidget* passwordField = nullptr;
    if (password) {
      layout->addWidget(dialogTip(ctx, QStringLiteral("verify_corvalis_password_tip")));
      auto* field = new PasswordWidget(ctx, *password, !userField);
      field->setObjectName(QStringLiteral("password"));
      layout->addWidget(field);
      QObject::connect(password, &TextEditingController::changed, field,
                       [field] { field->textField().setErrorText(std::nullopt); });
      passwordField = field;
      rememberBox = new QCheckBox(translate(ctx, QStringLiteral("Remember password")));
      rememberBox->setObjectName(QStringLiteral("remember"));
      rememberBox->setChecked(remember);
      layout->addWidget(rememberBox);
    }
    // Each guard is null when its section was not built, which submit relies on: without a
    // password section, rememberGuard is null and "remember" is sent as false.
    QPointer<DialogTextField> userGuard = userField;
    QPointer<QCheckBox> rememberGuard = rememberBox;
    QPointer<PasswordWidget> passwordGuard = passwordField;
    // Checks run in order and the first failure stops the submit with the dialog still open, so
    // only one error is added per attempt. The OS password is not checked, so an empty one is sent
    // as it is.
    auto submit = [&ctx, dm, sessionId, user, osPassword, password, userGuard, passwordGuard, rememberGuard,
                   waitForAccept, close] {
      if (user && user->text().trimmed().isEmpty()) {
        if (userGuard) userGuard->setErrorText(translate(ctx, QStringLiteral("Empty Username")));
        return;
      }
      if (password && password->text().trimmed().isEmpty()) {
        if (passwordGuard) passwordGuard->textField().setErrorText(translate(ctx, QStringLiteral("Empty Password")));
        return;
      }
      // A missing controller becomes an empty string, so the password-only dialog calls
      // sessionLogin with an empty user and OS password. Text is trimmed: " abc " is sent as
      // "abc".
      auto text = [](TextEditingController* c) { return c ? c->text().trimmed() : QString(); };
      const bool keep = rememberGuard && rememberGuard->isChecked();
      // The controllers belong to the dialog's body, so their text has to be read before
      // close(true) starts tearing the dialog down.
      if (auto* c = bind(ctx).value_or(nullptr)) send(c->sessionLogin(sessionId, text(user), text(osPassword), text(password), keep));
      close(true);
      if (!dm) return;
      // The follow-up dialog comes after close(true), so that this dialog is no longer in its way.
      // Both variants offer a cancel that ends the connection.
      if (waitForAccept) {
        showWaitAcceptDialog(QStringLiteral("wait-remote-accept-nook"), QStringLiteral("Prompt"),
                             QStringLiteral("Please wait for the remote side to accept your session request..."),
                             *dm);
      } else {
        showLoggingIn(ctx, *dm);
      }
    };
    // Refusing to enter credentials ends the whole connection. CustomAlertDialog gets the same
    // handler as the Cancel button does.
    auto cancel = [&ctx, close] {
      close(false);
      closeConnection(ctx);
    };
    return CustomAlertDialog::make(
        body,
        {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()),
         dialogButton(ctx, QStringLiteral("OK"), submit)},
        submit, cancel,
        dialogTitleRow(ctx, IconKind::lockOutline, QStringLiteral("Password Required")));
  });
}

// Runs to its end without suspending, so the dialog has been requested by the time the caller gets
// the task back. The code's answer is handled in submit, not through the task.
QCoro::Task<void> enter2FaDialog(QUuid sessionId, OverlayDialogManager& dialogManager) {
  WindowContext& ctx = dialogManager.context();
  dialogManager.dismissAll();
  bool offerTrust = false;
  // This getter answers directly, with no co_await. On failure or without a core object the "Trust
  // this device" box is not offered.
  if (auto* c = bind(ctx).value_or(nullptr)) offerTrust = c->sessionGetEnableTrustedDevices(sessionId).value_or(false);
  QPointer<OverlayDialogManager> dm = &dialogManager;
  [[maybe_unused]] auto shown = dialogManager.show<bool>([&ctx, dm, sessionId, offerTrust](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close,
                                                                                           QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setMinimumWidth(340);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* code = new TextEditingController(QString(), body);
    // Created without a handler because the code field's change handler needs the button first,
    // while submit is only defined further down. setOnPressed fills it in.
    auto* ok = dialogButton(ctx, QStringLiteral("OK"), {});
    QPointer<DialogButton> okGuard = ok;
    auto* field = new Dialog2FaField(ctx, *code, [] {}, translate(ctx, QStringLiteral("Verification code")));
    QPointer<Dialog2FaField> fieldGuard = field;
    // The button follows the field's isReady() on each change of the text. Guards are checked
    // because the controller may still signal while the body is being destroyed.
    QObject::connect(code, &TextEditingController::changed, body, [fieldGuard, okGuard] {
      if (fieldGuard && okGuard) okGuard->setEnabled(fieldGuard->isReady());
    });
    layout->addWidget(field);
    QCheckBox* trust = nullptr;
    if (offerTrust) {
      trust = new QCheckBox(translate(ctx, QStringLiteral("Trust this device")));
      trust->setObjectName(QStringLiteral("trustDevice"));
      layout->addWidget(trust);
    }
    QPointer<QCheckBox> trustGuard = trust;
    // trustGuard is null when the box was not offered, so the device is then reported as not
    // trusted. The code is read from the controller before close(true), as the body owns that
    // controller.
    auto submit = [&ctx, dm, sessionId, code, trustGuard, close] {
      if (auto* c = bind(ctx).value_or(nullptr)) send(c->sessionSend2Fa(sessionId, code->text().trimmed(), trustGuard && trustGuard->isChecked()));
      close(true);
      if (dm) showLoggingIn(ctx, *dm);
    };
    auto cancel = [&ctx, close] {
      close(false);
      closeConnection(ctx);
    };
    ok->setOnPressed(submit);
    // The field starts empty, and the change handler only runs on an edit, so the initial disabled
    // state has to be set by hand.
    ok->setEnabled(false);
    return CustomAlertDialog::make(
        body, {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()), ok},
        submit, cancel, dialogTitle(ctx, QStringLiteral("enter-2fa-title")));
  });
  // Nothing above awaits, so this statement is what makes the function a coroutine and lets it
  // return a task.
  co_return;
}

// Reports a failed password and offers another try. Type, title and text are copied into the
// builder, since the caller's strings need not outlive this call.
void wrongPasswordDialog(QUuid sessionId, OverlayDialogManager& dialogManager, const QString& type,
                         const QString& title, const QString& text) {
  WindowContext& ctx = dialogManager.context();
  dialogManager.dismissAll();
  QPointer<OverlayDialogManager> dm = &dialogManager;
  [[maybe_unused]] auto shown = dialogManager.show<bool>([&ctx, dm, sessionId, type, title, text](
                                                             OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
    auto cancel = [&ctx, close] {
      close(false);
      closeConnection(ctx);
    };
    // Does not call close: _connectDialog dismisses all dialogs before it shows its own, this one
    // included. Until the "remember" setting has been read, this dialog stays on screen.
    auto retry = [dm, sessionId] {
      if (dm) {
        [[maybe_unused]] auto shown = enterPasswordDialog(sessionId, *dm);
      }
    };
    return CustomAlertDialog::make(
        msgboxContent(ctx, type, title, text),
        {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()),
         dialogButton(ctx, QStringLiteral("Retry"), retry)},
        retry, cancel);
  });
}

// Replaces all open dialogs with a wait whose only button is Cancel. It has no handler that
// reports acceptance, so whoever learns of the remote side's answer has to dismiss it.
void showWaitAcceptDialog(const QString& type, const QString& title, const QString& text,
                          OverlayDialogManager& dialogManager) {
  WindowContext& ctx = dialogManager.context();
  dialogManager.dismissAll();
  [[maybe_unused]] auto shown =
      dialogManager.show<bool>([&ctx, type, title, text](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool>, QWidget*) -> QWidget* {
        // The dialog goes with the session.
        auto cancel = [&ctx] { closeConnection(ctx); };
        // The submit handler is left empty because there is nothing to confirm here; only cancel
        // has an action.
        return CustomAlertDialog::make(
            msgboxContent(ctx, type, title, text),
            {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined())}, {},
            cancel);
      });
}

void showOnBlockDialog(QUuid sessionId, const QString& type, const QString& title, const QString& text,
                       OverlayDialogManager& dialogManager) {
  // The user is already past this message when an elevation request or the UAC wait is open.
  // Showing it again would cover the later step, so the call does nothing.
  if (dialogManager.existing(sid(sessionId) + QStringLiteral("-wait-uac")) ||
      dialogManager.existing(sid(sessionId) + QStringLiteral("-request-elevation"))) {
    return;
  }
  WindowContext& ctx = dialogManager.context();
  QPointer<OverlayDialogManager> dm = &dialogManager;
  // The newer message takes the older one's place under its tag.
  dialogManager.dismissByTag(sid(sessionId) + QLatin1Char('-') + type);
  // Types containing "uac" put the elevation tip on the next line; others get a blank line
  // between. The parts are translated separately and then joined, so the joined text itself is no
  // translation key.
  const QString separator = type.contains(QLatin1String("uac")) ? QStringLiteral("\n") : QStringLiteral("\n\n");
  const QString body = translate(ctx, text) + separator + translate(ctx, QStringLiteral("request_elevation_tip"));
  [[maybe_unused]] auto shown = dialogManager.show<bool>(
      [&ctx, dm, sessionId, type, title, body](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
        // Waiting only closes the message; the connection goes on, unlike the cancel of the login
        // dialogs.
        auto wait = [close] { close(false); };
        auto request = [dm, sessionId, close] {
          close(true);
          if (dm) showRequestElevationDialog(sessionId, *dm);
        };
        return CustomAlertDialog::make(
            msgboxContent(ctx, type, title, body),
            {dialogButton(ctx, QStringLiteral("Wait"), wait, DialogButton::outlined()),
             dialogButton(ctx, QStringLiteral("Request Elevation"), request)},
            request, wait);
      },
      DialogShowOptions::tagged(sid(sessionId) + QLatin1Char('-') + type));
}

// Lets the user choose between a prompt on the remote side and sending administrator credentials.
// Its tag ends in "-request-elevation", which showOnBlockDialog looks for so as not to interrupt
// it.
void showRequestElevationDialog(QUuid sessionId, OverlayDialogManager& dialogManager) {
  WindowContext& ctx = dialogManager.context();
  dialogManager.dismissAll();
  QPointer<OverlayDialogManager> dm = &dialogManager;
  const bool portrait = stateGlobal(ctx).isPortrait();
  [[maybe_unused]] auto shown = dialogManager.show<bool>(
      [&ctx, dm, sessionId, portrait](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
        auto* body = new QWidget;
        body->setMinimumWidth(420);
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* ask = new QRadioButton(translate(ctx, QStringLiteral("Ask the remote user for authentication")));
        ask->setObjectName(QStringLiteral("elevateAsk"));
        ask->setChecked(true);
        layout->addWidget(ask);
        auto* note = dialogTip(ctx, QStringLiteral("Choose this if the remote account is administrator"), 12);
        note->setContentsMargins(24, 0, 0, 0);
        layout->addWidget(note);
        auto* logon = new QRadioButton(translate(ctx, QStringLiteral("Transmit the username and password of administrator")));
        logon->setObjectName(QStringLiteral("elevateLogon"));
        layout->addWidget(logon);
        auto* credentials = new QWidget;
        credentials->setObjectName(QStringLiteral("elevationCredentials"));
        auto* cl = new QVBoxLayout(credentials);
        // Outside portrait the credentials are indented by 35 pixels to sit under their radio
        // button; in portrait the narrow width is used in full.
        cl->setContentsMargins(portrait ? 0 : 35, 0, 0, 0);
        auto* info = dialogTip(ctx, QStringLiteral("still_click_uac_tip"), 12);
        cl->addWidget(info);
        auto* user = new TextEditingController(QString(), body);
        auto* password = new TextEditingController(QString(), body);
        DialogTextField::Options userOptions;
        userOptions.hintText = translate(ctx, QStringLiteral("elevation_username_tip"));
        auto* userField = new DialogTextField(translate(ctx, QStringLiteral("Username")), *user, std::nullopt, userOptions);
        userField->setObjectName(QStringLiteral("elevationUsername"));
        cl->addWidget(userField);
        auto* passwordField = new PasswordWidget(ctx, *password, false);
        passwordField->setObjectName(QStringLiteral("elevationPassword"));
        cl->addWidget(passwordField);
        // Hidden at first to match "ask" being checked. Both radio buttons become children of the
        // body, where Qt makes siblings exclusive, so checking either one toggles the other and
        // the connection below shows or hides the fields.
        credentials->setVisible(false);
        layout->addWidget(credentials);
        QObject::connect(logon, &QRadioButton::toggled, credentials, &QWidget::setVisible);
        QPointer<QRadioButton> logonGuard = logon;
        auto submit = [&ctx, dm, sessionId, logonGuard, user, password, userField, passwordField, close] {
          // This one guard stands for the raw pointers too: the fields and controllers live under
          // the same body as the radio button, so if it is gone, so are they.
          if (!logonGuard) return;
          if (logonGuard->isChecked()) {
            // Errors from an earlier attempt are cleared first, so a corrected username does not
            // keep its message while the password is checked. Unlike in _connectDialog nothing is
            // trimmed: a single space counts as filled in and is sent as typed.
            userField->setErrorText(std::nullopt);
            passwordField->textField().setErrorText(std::nullopt);
            if (user->text().isEmpty()) {
              userField->setErrorText(translate(ctx, QStringLiteral("Empty Username")));
              return;
            }
            if (password->text().isEmpty()) {
              passwordField->textField().setErrorText(translate(ctx, QStringLiteral("Empty Password")));
              return;
            }
            if (auto* c = bind(ctx).value_or(nullptr)) send(c->sessionElevateWithLogon(sessionId, user->text(), password->text()));
          } else {
            // No credentials go along in this mode, so the hidden fields are neither checked nor
            // sent, even if the user filled them in before switching back.
            if (auto* c = bind(ctx).value_or(nullptr)) send(c->sessionElevateDirect(sessionId));
          }
          close(true);
          // The request's outcome is not awaited. The wait dialog goes up at once, and its
          // "-wait-uac" tag keeps showOnBlockDialog quiet while it is open.
          if (dm) showWaitUacDialog(sessionId, *dm, QStringLiteral("wait-uac"));
        };
        auto cancel = [close] { close(false); };
        return CustomAlertDialog::make(
            body,
            {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()),
             dialogButton(ctx, QStringLiteral("OK"), submit)},
            submit, cancel, dialogTitle(ctx, QStringLiteral("Request Elevation")));
      },
      DialogShowOptions::tagged(sid(sessionId) + QStringLiteral("-request-elevation")));
}

// OK, submit and cancel share one handler that only closes the dialog. Dismissing it neither
// withdraws the elevation request nor ends the connection.
void showWaitUacDialog(QUuid sessionId, OverlayDialogManager& dialogManager, const QString& type) {
  WindowContext& ctx = dialogManager.context();
  dialogManager.dismissAll();
  [[maybe_unused]] auto shown = dialogManager.show<bool>(
      [&ctx, type](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
        auto ok = [close] { close(true); };
        return CustomAlertDialog::make(
            msgboxContent(ctx, type, QStringLiteral("Wait"), QStringLiteral("wait_accept_uac_tip")),
            {dialogButton(ctx, QStringLiteral("OK"), ok)}, ok, ok);
      },
      DialogShowOptions::tagged(sid(sessionId) + QStringLiteral("-wait-uac")));
}

// Removes only an earlier dialog of the same type for this session and leaves the others open.
// Retry goes back to showRequestElevationDialog, which then clears everything.
void showElevationError(QUuid sessionId, const QString& type, const QString& title, const QString& text,
                        OverlayDialogManager& dialogManager) {
  WindowContext& ctx = dialogManager.context();
  dialogManager.dismissByTag(sid(sessionId) + QLatin1Char('-') + type);
  QPointer<OverlayDialogManager> dm = &dialogManager;
  [[maybe_unused]] auto shown = dialogManager.show<bool>(
      [&ctx, dm, sessionId, type, title, text](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
        auto cancel = [close] { close(false); };
        auto retry = [dm, sessionId, close] {
          close(true);
          if (dm) showRequestElevationDialog(sessionId, *dm);
        };
        std::vector<QWidget*> actions{dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined())};
        // The comparison uses the raw text, before msgboxContent gets it, so it must stay the
        // untranslated "No permission". In that case no Retry button is offered.
        if (text != QLatin1String("No permission")) actions.push_back(dialogButton(ctx, QStringLiteral("Retry"), retry));
        return CustomAlertDialog::make(msgboxContent(ctx, type, title, text), std::move(actions),
                                       retry, cancel);
      },
      DialogShowOptions::tagged(sid(sessionId) + QLatin1Char('-') + type));
}

// Expects a JSON list of objects with string "sid" and "name". For example
// [{"sid":"2","name":"Console"}] shows "Console" and sends "2" on Connect.
void showWindowsSessionsDialog(const QString& title, const QString& text, OverlayDialogManager& dialogManager,
                               QUuid sessionId, const QString& sessionsJson) {
  WindowContext& ctx = dialogManager.context();
  QStringList keys;
  QStringList labels;
  // The last argument turns exceptions off: malformed text gives a discarded value, which is not
  // an array and so ends in the log branch. The dialog is still shown then, without a list.
  auto parsed = nlohmann::json::parse(sessionsJson.toStdString(), nullptr, false);
  if (!parsed.is_array()) {
    debug_print(QStringLiteral("Failed to parse the Windows sessions: not a JSON list"));
  } else {
    for (const auto& item : parsed) {
      // Entries that are not objects are skipped before either list grows, so keys and labels keep
      // matching indexes. A missing "sid" or "name" becomes an empty string.
      if (!item.is_object()) continue;
      keys << QString::fromStdString(item.value("sid", std::string()));
      labels << QString::fromStdString(item.value("name", std::string()));
    }
  }
  dialogManager.dismissAll();
  [[maybe_unused]] auto shown = dialogManager.show<bool>(
      [&ctx, sessionId, title, text, keys, labels](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
        // Shared between the combo box, which writes the choice, and Connect, which reads it.
        // Starting with the first key means Connect works without touching the list; value(0)
        // gives an empty string for an empty list instead of failing.
        auto selected = std::make_shared<QString>(keys.value(0));
        auto* body = new QWidget;
        body->setMinimumWidth(360);
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(msgboxContent(ctx, QString(), title, text));
        // keys.front() requires a non-empty list, so the combo box is only built when there is
        // something to choose.
        if (!keys.isEmpty()) {
          auto* combo = new ComboBox(keys, labels, keys.front(), [selected](const QString& key) { *selected = key; });
          combo->setObjectName(QStringLiteral("windowsSessions"));
          layout->addWidget(combo);
        }
        auto connect = [&ctx, sessionId, selected, close] {
          if (auto* c = bind(ctx).value_or(nullptr)) send(c->sessionSendSelectedSessionId(sessionId, *selected));
          close(true);
        };
        // No key acts here: the peer waits for a choice.
        return CustomAlertDialog::make(
            body, {dialogButton(ctx, QStringLiteral("Connect"), connect)}, {}, {});
      });
}

// Asks before the roles are swapped. It does not dismiss other dialogs, and the returned task is
// done before the user has answered.
QCoro::Task<void> showConfirmSwitchSidesDialog(QUuid sessionId, QString peerId, OverlayDialogManager& dialogManager) {
  WindowContext& ctx = dialogManager.context();
  [[maybe_unused]] auto shown = dialogManager.show<bool>([&ctx, sessionId, peerId](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close,
                                                                                   QWidget*) -> QWidget* {
    auto cancel = [close] { close(false); };
    auto ok = [&ctx, sessionId, peerId] {
      // The values are passed as parameters, not captured: a coroutine copies its parameters into
      // its frame, while captures stay in the lambda object, which is gone after this statement.
      // Captured strings would dangle once sessionSwitchSides suspends.
      [[maybe_unused]] auto run = [](WindowContext& ctx, QUuid sessionId, QString peerId) -> QCoro::Task<void> {
        // Awaited rather than sent, so that the connection is closed only after the switch call
        // has finished.
        if (auto* c = bind(ctx).value_or(nullptr)) co_await c->sessionSwitchSides(sessionId);
        closeConnection(ctx, peerId);
      }(ctx, sessionId, peerId);
    };
    return CustomAlertDialog::make(
        msgboxContent(ctx, QStringLiteral("info"), QStringLiteral("Switch Sides"),
                      QStringLiteral("Please confirm if you want to share your desktop?")),
        {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()),
         dialogButton(ctx, QStringLiteral("OK"), ok)},
        ok, cancel);
  });
  co_return;
}

// Unlike most dialogs here, this one awaits the user's answer, so the task finishes only after the
// choice and, on OK, after the restart call. The strings are taken by value because the coroutine
// uses them across suspensions.
QCoro::Task<void> showRestartRemoteDevice(RestartPeerFacts peer, QString peerId, QUuid sessionId,
                                          OverlayDialogManager& dialogManager) {
  WindowContext& ctx = dialogManager.context();
  // Named rather than a temporary of the co_await: the compiler destroys the
  // captures of a lambda temporary there twice, which released the caller's
  // strings (the peer's user and host names) one time too many.
  OverlayDialogManager::Builder<bool> builder = [&ctx, peer, peerId](OverlayDialogManager::SetState,
                                                                     OverlayDialogManager::Close<bool> close,
                                                                     QWidget*) -> QWidget* {
    auto cancel = [close] { close(std::nullopt); };
    auto ok = [close] { close(true); };
    // Only the question is translated; the peer's details are appended to it. With user "admin",
    // host "pc" and id "42" the second line reads "admin@pc(42) ?".
    auto* text = plainLabel(translate(ctx, QStringLiteral("Are you sure you want to restart")) + QStringLiteral(" \n") +
                            peer.username + QLatin1Char('@') + peer.hostname + QLatin1Char('(') + peerId +
                            QStringLiteral(") ?"));
    text->setObjectName(QStringLiteral("restartText"));
    text->setWordWrap(true);
    return CustomAlertDialog::make(
        text,
        {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()),
         dialogButton(ctx, QStringLiteral("OK"), ok)},
        ok, cancel,
        dialogTitleRow(ctx, IconKind::info, QStringLiteral("Restart remote device"),
                       QColor(0xF4, 0x43, 0x36)));
  };
  auto shown = dialogManager.show<bool>(std::move(builder));
  const auto result = co_await shown;
  // Cancel closes with no value, which counts as false here, so a restart needs an explicit OK.
  if (result.value_or(false)) {
    if (auto* c = bind(ctx).value_or(nullptr)) co_await c->sessionRestartRemoteDevice(sessionId);
  }
}

// Edits the OS password and auto-login option kept for the peer. With `login` set, OK also enters
// the password on the remote side. The callback, if given, runs after either OK or Cancel.
QCoro::Task<void> showSetOSPassword(QUuid sessionId, bool login, OverlayDialogManager& dialogManager,
                                    std::optional<QString> osPassword, std::function<void()> callback) {
  WindowContext& ctx = dialogManager.context();
  QPointer<OverlayDialogManager> dm = &dialogManager;
  QString initial = osPassword.value_or(QString());
  bool autoLogin = false;
  if (auto* c = bind(ctx).value_or(nullptr)) {
    // A password given by the caller, even an empty one, wins over the stored option and saves the
    // lookup.
    if (!osPassword) {
      initial = (co_await c->sessionGetOption(sessionId, QStringLiteral("os-password"))).value_or(std::nullopt).value_or(QString());
    }
    // Any non-empty value counts as on. The submit handler below writes "Y" for on and an empty
    // string for off, which matches this test.
    autoLogin = !(co_await c->sessionGetOption(sessionId, QStringLiteral("auto-login")))
                     .value_or(std::nullopt)
                     .value_or(QString())
                     .isEmpty();
  }
  // Up to two calls were awaited above, during which the manager may have been destroyed.
  if (!dm) co_return;
  [[maybe_unused]] auto shown = dm->show<bool>([&ctx, sessionId, login, initial, autoLogin, callback](
                                                   OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setMinimumWidth(340);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* password = new TextEditingController(initial, body);
    layout->addWidget(new PasswordWidget(ctx, *password, true));
    auto* autoBox = new QCheckBox(translate(ctx, QStringLiteral("Auto Login")));
    autoBox->setObjectName(QStringLiteral("autoLogin"));
    autoBox->setChecked(autoLogin);
    layout->addWidget(autoBox);
    auto submit = [&ctx, sessionId, login, password, autoBox, callback, close] {
      // Both values are read into locals before close(true), because the widgets and the
      // controller belong to the body that is being closed.
      const QString text = password->text().trimmed();
      const bool autoOn = autoBox->isChecked();
      // Parameters instead of captures again, so the text survives in the coroutine's frame after
      // the dialog and this handler are gone.
      [[maybe_unused]] auto run = [](WindowContext& ctx, QUuid sessionId, QString text, bool autoOn,
                                     bool login) -> QCoro::Task<void> {
        auto* c = bind(ctx).value_or(nullptr);
        if (!c) co_return;
        co_await c->sessionPeerOption(sessionId, QStringLiteral("os-password"), text);
        co_await c->sessionPeerOption(sessionId, QStringLiteral("auto-login"), autoOn ? QStringLiteral("Y") : QString());
        // Runs after both options are stored. An empty password is still saved, which clears the
        // stored one, but is never typed into the remote side.
        if (!text.isEmpty() && login) co_await c->sessionInputOsPassword(sessionId, text);
      }(ctx, sessionId, text, autoOn, login);
      close(true);
      // Does not wait for the coroutine above, so the options may still be on their way to the
      // core when the callback runs.
      if (callback) callback();
    };
    auto cancel = [callback, close] {
      close(false);
      if (callback) callback();
    };
    return CustomAlertDialog::make(
        body,
        {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()),
         dialogButton(ctx, QStringLiteral("OK"), submit)},
        submit, cancel, dialogTitleRow(ctx, IconKind::lockOutline, QStringLiteral("OS Password")));
  });
}

NoteTextField::NoteTextField(TextEditingController& controller, std::function<void()> onEscape)
    : controller_(controller), onEscape_(std::move(onEscape)) {
  setObjectName(QStringLiteral("noteField"));
  setPlaceholderText(QStringLiteral("input note here"));
  // Set before textChanged is connected, so prefilling the field does not write back to the
  // controller.
  setPlainText(controller.text().left(kMaxLength));
  // Room for about five lines plus 12 pixels: with a line spacing of 16 that is 92.
  setMinimumHeight(fontMetrics().lineSpacing() * 5 + 12);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    QString text = toPlainText();
    if (text.size() > kMaxLength) {
      // setPlainText would emit textChanged and enter this handler again, so signals are blocked
      // while the text is replaced. It also resets the cursor to the start, hence the move to the
      // end. Overlong text loses its tail, even when the new characters were inserted in the
      // middle.
      QSignalBlocker block(this);
      text.truncate(kMaxLength);
      setPlainText(text);
      moveCursor(QTextCursor::End);
    }
    // Reached with or without truncation, so after an edit the controller holds exactly the text
    // in the field, within the limit.
    controller_.setText(text);
  });
}

void NoteTextField::showEvent(QShowEvent* event) {
  QPlainTextEdit::showEvent(event);
  // Ahead of the dialog's keys: Enter here is a new line, not the dialog's submit.
  qApp->removeEventFilter(this);
  // Qt runs the most recently installed filter first, so removing and installing again on each
  // show moves this one ahead of filters added since, and repeated shows do not stack it.
  qApp->installEventFilter(this);
  // Queued so that the focus is taken once the event loop runs again, after the current show
  // handling. With this widget as the context, the call is dropped if the field is destroyed
  // first.
  QMetaObject::invokeMethod(this, [this] { setFocus(); }, Qt::QueuedConnection);
}

// Installed on the application, this sees the events of all its objects, so it first rejects
// everything but key events aimed at this field or its viewport. Returning true stops the event
// there; false lets it go on.
bool NoteTextField::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  if (watched != this && watched != viewport()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const bool down = event->type() == QEvent::KeyPress;
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Inserting through the cursor replaces a selection like normal typing and emits
      // textChanged, so the length limit and the controller update still apply.
      if (down) textCursor().insertText(QStringLiteral("\n"));
      // The release is swallowed along with the press, so the dialog does not see half of a key
      // stroke.
      return true;
    case Qt::Key_Escape:
      // Escape does not reach the dialog from here, so onEscape_ has to do whatever cancelling
      // needs. Without a handler the key has no effect while the note has focus.
      if (down && onEscape_) onEscape_();
      return true;
    default:
      return false;
  }
}

// The field is returned without a parent. The caller has to place it in a layout or parent it, and
// keep the controller alive as long as the field, which writes to it on edits.
NoteTextField* buildNoteTextField(TextEditingController& controller, std::function<void()> onEscape) {
  return new NoteTextField(controller, std::move(onEscape));
}

}  // namespace ui
