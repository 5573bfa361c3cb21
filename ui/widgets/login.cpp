/*
 * Runs the login of a window: a dialog with user name and password, single sign-on providers, and
 * a second dialog for a verification code. A caller that comes while the dialog is open waits for
 * its answer instead of opening another. The dialog's state is shared: running coroutines hold it
 * strongly, widget callbacks weakly, and the widgets are reached through guarded pointers, so a
 * late answer finds either a live part or null. A server answer is either stored and closes the
 * dialog, leads to the code dialog, or is shown as an error under the password. After an answered
 * dialog the models that depend on the user are updated.
 */
#include "widgets/login.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <memory>
#include <vector>

#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/text_editing_controller.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/one_shot.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/global_ffi.h"
#include "models/user_model.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog_inputs.h"
#include "widgets/login_op.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

// The open login dialog of a window, which later callers wait for.
struct LoginDialogOnce {
  // Held by shared pointer so that waiting callers can still read the outcome after the window has
  // dropped its own reference.
  struct Pending {
    std::vector<engine::OneShot<bool>> waiters;
    // None means the dialog was dismissed without an answer, or that `error` is set; readers look
    // at the error first.
    std::optional<bool> result;
    std::exception_ptr error;
  };
  std::shared_ptr<Pending> pending;
};

struct LoginState {
  // With the password form hidden, `loading` starts true, so the provider area shows a busy bar
  // from the first build. With the form visible the area stays empty until providers arrive.
  LoginState(WindowContext& c, bool hidden)
      : ctx(c), passwordHidden(hidden), controller(std::make_shared<OidcAuthController>(c)), loading(hidden) {}

  WindowContext& ctx;
  const bool passwordHidden;
  TextEditingController user;
  TextEditingController password;
  std::optional<QString> userError;
  std::optional<QString> passError;
  // Set for a password login alone. The controller's current operation is also non-empty during a
  // provider login, so the Login button looks at both.
  bool inProgress = false;
  std::shared_ptr<OidcAuthController> controller;
  std::vector<WidgetOP::ConfigOP> options;
  // Kept while a retry runs: the provider area then stays in its error layout, with a busy bar and
  // a disabled Retry button.
  std::optional<LoginFailure> optionsError;
  bool loading;
  // Empty once the dialog has ended, so it has to be tested before each call.
  OverlayDialogManager::Close<bool> close;

  // The shown dialog's parts; null before it is built and after it went.
  QPointer<DialogTextField> userField;
  QPointer<PasswordWidget> passField;
  QPointer<QProgressBar> bar;
  QPointer<DialogButton> loginButton;
  QPointer<QWidget> providers;

  // Copies the state into whichever widgets exist. With the password form hidden these pointers
  // stay null and the call does nothing, so it can be made at any moment.
  void refresh() {
    if (userField) userField->setErrorText(userError);
    if (passField) passField->textField().setErrorText(passError);
    if (bar) bar->setVisible(inProgress);
    if (loginButton) loginButton->setEnabled(controller->curOP().value().isEmpty() && !inProgress);
  }
  // Takes the owning pointer as an argument because the callbacks of the new widgets need a weak
  // reference to the state.
  void refreshProviders(const std::shared_ptr<LoginState>& self);
};

// Declared early because the two depend on each other: the fetch rebuilds the provider area, and
// the Retry button built there starts the fetch.
QCoro::Task<void> fetchOptions(std::shared_ptr<LoginState> st);

// Gives two empty strings without a bridge, and an empty one for a call that fails, so a login
// request is still sent.
QCoro::Task<std::pair<QString, QString>> deviceIds(WindowContext& ctx) {
  auto b = bind(ctx);
  if (!b) co_return {};
  QCoro::Task<BridgeResult<QString>> idCall = (*b)->mainGetMyId();
  auto id = co_await std::move(idCall);
  QCoro::Task<BridgeResult<QString>> uuidCall = (*b)->mainGetUuid();
  auto uuid = co_await std::move(uuidCall);
  co_return std::pair{id.value_or(QString()), uuid.value_or(QString())};
}

QCoro::Task<void> setLocalOption(WindowContext& ctx, QString key, QString value) {
  auto b = bind(ctx);
  if (!b) co_return;
  QCoro::Task<BridgeResult<Unit>> call = (*b)->mainSetLocalOption(key, value);
  co_await std::move(call);
}

QString failureText(WindowContext& ctx, const LoginFailure& failure) {
  if (failure.request) return translate(ctx, failure.request->error);
  return QStringLiteral("Unknown Error: ") + failure.message;
}

// What a login answer leads to. `st` is the open login dialog (none after a
// single-sign-on login, whose dialog has closed); `store` keeps the token and
// user record; `close` closes the login dialog with success.
QCoro::Task<void> handleLoginResponse(WindowContext& ctx, std::shared_ptr<LoginState> st, LoginResponse response,
                                      bool store, OverlayDialogManager::Close<bool> close) {
  // A missing type is treated as an empty one and ends in the bad response case at the bottom.
  const QString type = response.type.value_or(QString());
  if (type == QLatin1String("access_token")) {
    if (!response.access_token) co_return;
    if (store) {
      // The token and the user record are written before the dialog is closed. Closing resumes the
      // caller, which goes on to update models and should find both in place.
      QCoro::Task<void> token = setLocalOption(ctx, QStringLiteral("access_token"), *response.access_token);
      co_await std::move(token);
      const QString userInfo = response.user ? QString::fromStdString(response.user->toJson().dump())
                                             : QStringLiteral("{}");
      QCoro::Task<void> info = setLocalOption(ctx, QStringLiteral("user_info"), userInfo);
      co_await std::move(info);
    }
    if (close) close(true);
    co_return;
  }
  if (type == QLatin1String("email_check")) {
    // Picks the kind of code to ask for. A type of "tfa_check" asks for an authenticator code;
    // "email_check" or no type at all asks for the mailed one; any other value is reported and
    // ends the login.
    bool email = true;
    if (response.tfa_type && *response.tfa_type == QLatin1String("tfa_check")) {
      email = false;
    } else if (response.tfa_type && *response.tfa_type != QLatin1String("email_check")) {
      if (st) {
        st->passError = QStringLiteral("Failed, bad tfa type from server");
        st->refresh();
      }
      co_return;
    }
    // The login dialog stays open under the code dialog, so its busy state is lifted before the
    // wait for the user starts.
    if (st) {
      st->inProgress = false;
      st->refresh();
    }
    QCoro::Task<std::optional<bool>> dialog = verificationCodeDialog(ctx, response.user, response.secret, email);
    const std::optional<bool> verified = co_await std::move(dialog);
    // Just an explicit true closes the login dialog. A cancelled code dialog answers none, and the
    // user is back at the password form.
    if (verified == true && close) close(true);
    co_return;
  }
  if (st) {
    st->passError = QStringLiteral("Failed, bad response from server");
    st->refresh();
  }
}

// Takes the state by value: the coroutine's own copy keeps it alive while the server is asked,
// even if the dialog goes in the meantime.
QCoro::Task<void> passwordLogin(std::shared_ptr<LoginState> st) {
  WindowContext& ctx = st->ctx;
  LoginRequest request;
  request.username = st->user.text();
  request.password = st->password.text();
  request.autoLogin = true;
  request.type = QStringLiteral("account");
  QCoro::Task<std::pair<QString, QString>> ids = deviceIds(ctx);
  std::tie(request.id, request.uuid) = co_await std::move(ids);
  // Looked up after the wait for the ids, since the object can be gone by then; in that case the
  // login ends quietly through the common steps below.
  if (QPointer<FFI> ffi = globalFFI(ctx).get()) {
    QCoro::Task<std::expected<LoginResponse, LoginFailure>> call = ffi->userModel().login(request);
    auto answer = co_await std::move(call);
    if (answer) {
      QCoro::Task<void> handled = handleLoginResponse(ctx, st, *answer, true, st->close);
      co_await std::move(handled);
    } else {
      st->passError = failureText(ctx, answer.error());
    }
  }
  // Reached after success and failure alike. The Login button needs both the operation and the
  // progress flag cleared, and the last refresh applies the two together.
  st->controller->curOP().set(QString());
  st->inProgress = false;
  st->refresh();
}

void submitPassword(const std::shared_ptr<LoginState>& st) {
  // Both the Login button and the dialog's submit action come through here, so the check is made
  // here too and not left to the disabled button.
  if (!st->controller->curOP().value().isEmpty() || st->inProgress) return;
  // As typed: a name of blanks is a name.
  if (st->user.text().isEmpty()) {
    st->userError = translate(st->ctx, QStringLiteral("Username missed"));
    st->refresh();
    return;
  }
  if (st->password.text().isEmpty()) {
    st->passError = translate(st->ctx, QStringLiteral("Password missed"));
    st->refresh();
    return;
  }
  // The operation is claimed before the coroutine starts, so a second submit during the request
  // returns at the first line.
  st->controller->curOP().set(kPasswordLoginOp);
  st->inProgress = true;
  st->refresh();
  // The task is not awaited. A QCoro task starts at once and runs on after its handle is gone, and
  // the coroutine owns what it needs.
  [[maybe_unused]] auto run = passwordLogin(st);
}

// The server's login answer at the end of a single-sign-on login. False when
// it cannot be read: the token the core kept for it is dropped again and the
// provider's row shows the failure; the answer itself is never logged.
bool finishOidcLogin(const std::weak_ptr<LoginState>& weak, const nlohmann::json& body) {
  auto st = weak.lock();
  // The dialog's state has gone, so there is nobody to answer; the caller gets false as for an
  // unreadable body.
  if (!st) return false;
  WindowContext& ctx = st->ctx;
  auto ffi = globalFFI(ctx);
  if (!ffi) return false;
  auto response = ffi->userModel().getLoginResponseFromAuthBody(body);
  if (!response) {
    debug_print(QStringLiteral("Failed to parse oidc login body"));
    [[maybe_unused]] auto drop = setLocalOption(ctx, QStringLiteral("access_token"), QString());
    return false;
  }
  // The login dialog is closed first, so a code dialog that the answer may ask for does not open
  // above it. The handler gets no state, no close function and `store` false: for an access token
  // it then has nothing left to do.
  if (st->close) st->close(true);
  [[maybe_unused]] auto handled = handleLoginResponse(ctx, nullptr, *response, false, {});
  return true;
}

QWidget* gap(int height) {
  auto* w = new QWidget;
  w->setFixedHeight(height);
  return w;
}

// Builds the provider area anew from the state. Without an error it shows the providers, a busy
// bar, a notice that no login is possible, or nothing; with an error it shows the Retry button
// and, once loading is over, the reason.
void LoginState::refreshProviders(const std::shared_ptr<LoginState>& self) {
  // A fetch can finish after the dialog has gone; the pointer is null then.
  if (!providers) return;
  // Relies on the dialog builder having given this widget a vertical box layout; the cast is
  // unchecked.
  auto* layout = static_cast<QVBoxLayout*>(providers->layout());
  // Later: the Retry button that asked for this is among them.
  for (QWidget* old : providers->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Deletion waits for the event loop, so until then the old widget is hidden, taken out of the
    // layout and stripped of its name. Without that it would show beside its successor and could
    // be found in its place.
    old->hide();
    layout->removeWidget(old);
    old->setObjectName(QString());
    old->deleteLater();
  }
  if (!optionsError) {
    if (!passwordHidden || !options.empty()) {
      // With the password form visible, no providers is a normal state and leaves the area empty.
      // With the form hidden and no providers, the outer condition fails and the code below shows
      // the busy bar or the notice.
      if (options.empty()) return;
      layout->addWidget(gap(8));
      if (!passwordHidden) {
        auto* orLabel = plainLabel(translate(ctx, QStringLiteral("or")));
        orLabel->setObjectName(QStringLiteral("loginOr"));
        QFont f = orLabel->font();
        f.setPixelSize(16);
        orLabel->setFont(f);
        orLabel->setAlignment(Qt::AlignCenter);
        layout->addWidget(orLabel);
        layout->addWidget(gap(8));
      }
      // The callbacks share the controller, so it stays valid for as long as a row can call it,
      // while the state is referenced weakly.
      auto ctrl = controller;
      std::weak_ptr<LoginState> weak = self;
      layout->addWidget(new LoginWidgetOP(
          ctx, options, ctrl->curOPShared(), [weak](nlohmann::json body) { return finishOidcLogin(weak, body); },
          [ctrl](QString name) { return ctrl->start(std::move(name)); },
          [ctrl](QString name) { return ctrl->cancelCurrent(std::move(name)); }, [ctrl] { return ctrl->canStart(); }));
      return;
    }
    if (loading) {
      auto* waiting = busyBar();
      waiting->show();
      layout->addWidget(waiting);
    } else {
      auto* none = dialogTip(ctx, QStringLiteral("username-login-disabled-oidc-unavailable"));
      none->setObjectName(QStringLiteral("loginNoProviders"));
      layout->addWidget(none);
    }
    return;
  }
  layout->addWidget(gap(8));
  // A retry in progress replaces the tip and the old error text by a busy bar. A failure without
  // request details is taken as a network problem and gets the general tip.
  if (loading) {
    auto* waiting = busyBar();
    waiting->show();
    layout->addWidget(waiting);
  } else if (!optionsError->request) {
    auto* tip = dialogTip(ctx, QStringLiteral("network_error_tip"), 12);
    tip->setObjectName(QStringLiteral("loginNetworkTip"));
    tip->setAlignment(Qt::AlignCenter);
    layout->addWidget(tip);
  }
  std::weak_ptr<LoginState> weak = self;
  // The button holds the state weakly, and the fetch it starts locks it for the whole run.
  auto* retry = new DialogButton(ctx, QStringLiteral("Retry"), [weak] {
    if (auto st = weak.lock()) [[maybe_unused]] auto run = fetchOptions(st);
  }, {});
  retry->setEnabled(!loading);
  layout->addWidget(retry, 0, Qt::AlignHCenter);
  if (!loading) {
    auto* error = new ErrorLine;
    error->setObjectName(QStringLiteral("loginOptionsError"));
    QFont f = error->font();
    f.setPixelSize(11);
    error->setFont(f);
    error->setError(optionsError->toString());
    layout->addWidget(error);
  }
}

QCoro::Task<void> fetchOptions(std::shared_ptr<LoginState> st) {
  // The area is rebuilt twice: now with the busy state, and at the end with the outcome. The flag
  // has to be cleared before the second rebuild, or the Retry button would stay disabled.
  st->loading = true;
  st->refreshProviders(st);
  QCoro::Task<std::expected<std::vector<OidcProvider>, LoginFailure>> query = UserModel::queryOidcLoginOptions(st->ctx);
  auto got = co_await std::move(query);
  if (got) {
    st->options.clear();
    for (const auto& op : *got) {
      // Entries that are no object or have no text as name are left out without failing the list.
      // Of {"name": "a"}, {"icon": "x"} and "b", just the first is kept, with an empty icon.
      if (!op.is_object() || !op.contains("name") || !op["name"].is_string()) continue;
      WidgetOP::ConfigOP config{QString::fromStdString(op["name"].get<std::string>()), QString()};
      if (op.contains("icon") && op["icon"].is_string()) config.icon = QString::fromStdString(op["icon"].get<std::string>());
      st->options.push_back(config);
    }
    st->optionsError.reset();
  } else {
    debug_print(QStringLiteral("queryOidcLoginOptions failed: ") + got.error().toString());
    // The options of an earlier success are not cleared, but the area looks at the error first and
    // does not show them.
    st->optionsError = got.error();
  }
  st->loading = false;
  st->refreshProviders(st);
}

QWidget* titleWithClose(WindowContext& ctx, const QString& title, std::function<void()> onClose) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(dialogTitleRow(ctx, std::nullopt, title), 1);
  auto* closeButton = new IconButton(IconKind::close, 20);
  closeButton->setObjectName(QStringLiteral("loginClose"));
  QObject::connect(closeButton, &IconButton::clicked, row, [onClose = std::move(onClose)] { onClose(); });
  layout->addWidget(closeButton);
  return row;
}

QWidget* buildLoginDialog(const std::shared_ptr<LoginState>& st, OverlayDialogManager::Close<bool> close) {
  WindowContext& ctx = st->ctx;
  // Stored before any widget exists, because the handlers read it from the state when they run.
  st->close = close;
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("loginDialogBody"));
  body->setMinimumWidth(400);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(gap(8));
  std::weak_ptr<LoginState> weak = st;
  // One handler serves both the Login button and the dialog's submit action. It holds the state
  // weakly, so it does nothing once the state is gone.
  auto submit = [weak] {
    if (auto s = weak.lock()) submitPassword(s);
  };
  if (!st->passwordHidden) {
    DialogTextField::Options options;
    options.prefixIcon = IconKind::person;
    auto* userField = new DialogTextField(translate(ctx, QStringLiteral("Username")), st->user, st->userError, options);
    userField->setObjectName(QStringLiteral("loginUsername"));
    layout->addWidget(userField);
    auto* passField = new PasswordWidget(ctx, st->password, false, std::nullopt, st->passError);
    passField->setObjectName(QStringLiteral("loginPassword"));
    layout->addWidget(passField);
    auto* bar = busyBar();
    layout->addWidget(bar);
    layout->addWidget(gap(12));
    auto* login = new DialogButton(ctx, QStringLiteral("Login"), submit, {});
    login->setObjectName(QStringLiteral("loginSubmit"));
    login->setFixedSize(200, 38);
    layout->addWidget(login, 0, Qt::AlignHCenter);
    // From here on refresh() can reach the form. The pointers become null by themselves when the
    // widgets are deleted.
    st->userField = userField;
    st->passField = passField;
    st->bar = bar;
    st->loginButton = login;
    // textEdited is sent for the user's own edits and not for text set by code. The first edit
    // after an error removes it; later ones return early.
    QObject::connect(&userField->field(), &QLineEdit::textEdited, body, [weak] {
      auto s = weak.lock();
      if (!s || !s->userError) return;
      s->userError.reset();
      s->refresh();
    });
    QObject::connect(&passField->textField().field(), &QLineEdit::textEdited, body, [weak] {
      auto s = weak.lock();
      if (!s || !s->passError) return;
      s->passError.reset();
      s->refresh();
    });
    QPointer<QLineEdit> focus = &userField->field();
    auto giveFocus = [focus] {
      if (focus) focus->setFocus(Qt::OtherFocusReason);
    };
    // The focus is given when the pending events are done and once more after 100 milliseconds, so
    // it ends up in the user name even if something else takes it in between.
    QTimer::singleShot(0, body, giveFocus);
    uiClock(ctx).singleShot(body, std::chrono::milliseconds(100), giveFocus);
  }
  auto* providers = new QWidget;
  providers->setObjectName(QStringLiteral("loginProviders"));
  auto* providerLayout = new QVBoxLayout(providers);
  providerLayout->setContentsMargins(0, 0, 0, 0);
  providerLayout->setSpacing(0);
  layout->addWidget(providers);
  // Must be set before the next call, which returns at once while this pointer is null.
  st->providers = providers;
  st->refreshProviders(st);
  // Follows the password login and the providers' logins.
  const uint64_t listener = st->controller->curOP().listen([weak](const QString&) {
    if (auto s = weak.lock()) s->refresh();
  });
  // The listener is removed together with the body. The handler owns a share of the controller, so
  // the value it unregisters from still exists at that moment.
  QObject::connect(body, &QObject::destroyed, [ctrl = st->controller, listener] { ctrl->curOP().unlisten(listener); });
  // Sets the starting state of the form: progress bar hidden, Login enabled unless an operation is
  // running.
  st->refresh();
  // The providers are asked for from the event loop, after this builder has returned. With the
  // body as context the call is dropped if the body is deleted first.
  QTimer::singleShot(0, body, [weak] {
    if (auto s = weak.lock()) [[maybe_unused]] auto run = fetchOptions(s);
  });
  // Cancelling answers false, which is a value, unlike the empty answer of a dismissed dialog. The
  // caller below tells the two apart.
  auto cancel = [weak] {
    auto s = weak.lock();
    if (!s) return;
    s->inProgress = false;
    if (s->close) s->close(false);
  };
  return CustomAlertDialog::make({.title = titleWithClose(ctx, QStringLiteral("Login"), cancel),
                                  .content = body,
                                  .actions = {},
                                  .onSubmit = st->passwordHidden ? std::function<void()>() : std::function<void()>(submit),
                                  .onCancel = cancel});
}

QCoro::Task<std::optional<bool>> runLoginDialog(WindowContext& ctx) {
  auto global = globalFFI(ctx);
  // Without the window's global object there is nowhere to show a dialog, which is answered like a
  // dismissal.
  if (!global) co_return std::nullopt;
  const bool hidden = buildinOptionYes(ctx, QStringLiteral("hide-account-password-login"));
  auto st = std::make_shared<LoginState>(ctx, hidden);
  if (!hidden) {
    // Fills in the user name from the stored user record, if that record is an object with a text
    // as name; otherwise the field starts empty.
    if (auto info = UserModel::getLocalUserInfo(ctx); info && info->is_object() && info->contains("name") &&
                                                      (*info)["name"].is_string()) {
      st->user.setText(QString::fromStdString((*info)["name"].get<std::string>()));
    }
  }
  QCoro::Task<std::optional<bool>> shown = sessionDialogs(*global).show<bool>(
      [st](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
        return buildLoginDialog(st, std::move(close));
      });
  std::optional<bool> result;
  std::exception_ptr error;
  // C++ does not allow co_await inside a catch block, so the exception is kept, the cleanup below
  // is awaited on both paths, and it is thrown again after that.
  try {
    result = co_await std::move(shown);
  } catch (...) {
    error = std::current_exception();
  }
  // A password login may still be waiting for the server. With the function emptied, its answer
  // can no longer try to close a dialog that has ended.
  st->close = {};
  auto controller = st->controller;
  // Awaited before the function returns, so the provider login is wound up before a waiting caller
  // learns the result.
  QCoro::Task<void> closing = controller->close();
  co_await std::move(closing);
  if (error) std::rethrow_exception(error);
  // Runs for each answer that holds a value, the false of a cancel included; a dismissed dialog
  // skips it. The object is looked up anew because of the waits above.
  if (result) {
    if (QPointer<FFI> ffi = globalFFI(ctx).get()) {
      QCoro::Task<void> pulled = ffi->userModel().updateOtherModels();
      co_await std::move(pulled);
    }
  }
  co_return result;
}

struct VerifyState {
  VerifyState(WindowContext& c, std::optional<UserPayload> u, std::optional<QString> s, bool e)
      : ctx(c), user(std::move(u)), secret(std::move(s)), email(e) {}

  WindowContext& ctx;
  std::optional<UserPayload> user;
  std::optional<QString> secret;
  bool email;
  bool inProgress = false;
  TextEditingController code;
  QPointer<ValidationField> field;
  QPointer<QProgressBar> bar;
  QPointer<DialogButton> verifyButton;
  OverlayDialogManager::Close<bool> close;

  // The two kinds of field have no common access to the inner code field, so the actual class is
  // tested. Null before the field is built and after it is gone, which makes setError() a no-op
  // then.
  DialogVerificationCodeField* codeField() const {
    if (auto* f = qobject_cast<Dialog2FaField*>(field.data())) return &f->codeField();
    if (auto* f = qobject_cast<DialogEmailCodeField*>(field.data())) return &f->codeField();
    return nullptr;
  }
  bool ready() const { return field && field->isReady(); }
  // Verify is enabled when the field reports a complete code and no request is running; a missing
  // field counts as not ready.
  void refresh() {
    if (bar) bar->setVisible(inProgress);
    if (verifyButton) verifyButton->setEnabled(ready() && !inProgress);
  }
  void setError(std::optional<QString> error) {
    if (auto* f = codeField()) f->setErrorText(std::move(error));
  }
};

// Sends the code as a second login request that carries the name and the secret of the first
// answer. The copy of the state in the coroutine keeps it alive during the request.
QCoro::Task<void> verifyCode(std::shared_ptr<VerifyState> vs) {
  WindowContext& ctx = vs->ctx;
  vs->inProgress = true;
  vs->refresh();
  LoginRequest request;
  if (vs->user) request.username = vs->user->name;
  request.autoLogin = true;
  request.type = QStringLiteral("email_code");
  // The code is sent as verification code in both cases and as authenticator code in addition when
  // no mail was used. With "123456" from a mail the second field stays unset; from an
  // authenticator both hold "123456".
  request.verificationCode = vs->code.text();
  if (!vs->email) request.tfaCode = vs->code.text();
  request.secret = vs->secret;
  QCoro::Task<std::pair<QString, QString>> ids = deviceIds(ctx);
  std::tie(request.id, request.uuid) = co_await std::move(ids);
  if (QPointer<FFI> ffi = globalFFI(ctx).get()) {
    QCoro::Task<std::expected<LoginResponse, LoginFailure>> call = ffi->userModel().login(request);
    auto answer = co_await std::move(call);
    if (!answer) {
      vs->setError(failureText(ctx, answer.error()));
    } else if (answer->type != QStringLiteral("access_token")) {
      // A missing type compares unequal to the expected text and lands here as well. A further
      // request for a code is not followed from this dialog.
      vs->setError(QStringLiteral("Failed, bad response from server"));
    } else if (answer->access_token) {
      QCoro::Task<void> token = setLocalOption(ctx, QStringLiteral("access_token"), *answer->access_token);
      // The token is stored before closing, since closing lets the login dialog finish and its
      // caller continue.
      co_await std::move(token);
      if (vs->close) vs->close(true);
    }
  }
  // After an error the dialog stays open, and this enables Verify again for another try.
  vs->inProgress = false;
  vs->refresh();
}

}  // namespace

QCoro::Task<std::optional<bool>> loginDialog(WindowContext& ctx) {
  // The record belongs to the window's context, so two windows can each have a login dialog of
  // their own.
  auto& once = ctx.state<LoginDialogOnce>();
  if (auto pending = once.pending) {
    // The copy in the list and the one awaited stand for the same signal: setting the first wakes
    // the second. The local `pending` keeps the outcome readable after the wake-up.
    engine::OneShot<bool> woken;
    pending->waiters.push_back(woken);
    co_await woken;
    if (pending->error) std::rethrow_exception(pending->error);
    co_return pending->result;
  }
  auto pending = std::make_shared<LoginDialogOnce::Pending>();
  // Published before the first wait. A call that arrives while the dialog is open would otherwise
  // find nothing and open a second one.
  once.pending = pending;
  try {
    QCoro::Task<std::optional<bool>> run = runLoginDialog(ctx);
    pending->result = co_await std::move(run);
  } catch (...) {
    // Held back instead of thrown at once, because the waiting callers still have to be woken and
    // get the same exception.
    pending->error = std::current_exception();
  }
  auto& after = ctx.state<LoginDialogOnce>();
  // The record is taken out before anyone is woken, so a woken caller that asks for a login again
  // opens a new dialog. The comparison leaves a record alone that is not this call's.
  if (after.pending == pending) after.pending.reset();
  // The list is moved out first, so the loop does not walk a list that resumed code could change.
  for (auto& waiter : std::exchange(pending->waiters, {})) waiter.set(true);
  if (pending->error) std::rethrow_exception(pending->error);
  co_return pending->result;
}

QCoro::Task<std::optional<bool>> verificationCodeDialog(WindowContext& ctx, std::optional<UserPayload> user,
                                                        std::optional<QString> secret, bool isEmailVerification) {
  QPointer<FFI> global = globalFFI(ctx).get();
  if (!global) co_return std::nullopt;
  auto vs = std::make_shared<VerifyState>(ctx, std::move(user), std::move(secret), isEmailVerification);
  QCoro::Task<std::optional<bool>> shown = sessionDialogs(*global).show<bool>(
      [vs](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
        WindowContext& ctx = vs->ctx;
        vs->close = close;
        std::weak_ptr<VerifyState> weak = vs;
        // Also called by the code field and the dialog's submit action, which bypass the disabled
        // button, so it repeats the button's conditions.
        auto verify = [weak] {
          auto s = weak.lock();
          if (!s || !s->ready() || s->inProgress) return;
          [[maybe_unused]] auto run = verifyCode(s);
        };
        auto* body = new QWidget;
        body->setObjectName(QStringLiteral("verificationBody"));
        body->setMaximumWidth(300);
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // The address is shown for information in a read-only field, and left out when it is
        // unknown or empty. Its text controller is a child of the body and is deleted with it.
        if (vs->email && vs->user && !vs->user->email.isEmpty()) {
          auto* mail = new TextEditingController(vs->user->email, body);
          DialogTextField::Options options;
          options.prefixIcon = IconKind::mail;
          auto* field = new DialogTextField(QStringLiteral("Email"), *mail, std::nullopt, options);
          field->setObjectName(QStringLiteral("verificationEmail"));
          field->field().setReadOnly(true);
          layout->addWidget(field);
        }
        if (vs->email) layout->addWidget(gap(8));
        // A change to the code removes the old error and checks again whether Verify may be
        // pressed.
        auto changed = [weak] {
          auto s = weak.lock();
          if (!s) return;
          s->setError(std::nullopt);
          s->refresh();
        };
        // The kind of field chosen here is what codeField() later recognises; both kinds work on
        // the same text controller in the state.
        if (vs->email) {
          vs->field = new DialogEmailCodeField(ctx, vs->code, std::nullopt, changed, verify);
        } else {
          vs->field = new Dialog2FaField(ctx, vs->code, changed, std::nullopt, std::nullopt, verify);
        }
        layout->addWidget(vs->field);
        auto* bar = busyBar();
        layout->addWidget(bar);
        vs->bar = bar;
        auto* verifyButton = new DialogButton(ctx, QStringLiteral("Verify"), verify, {});
        vs->verifyButton = verifyButton;
        // Cancel answers none rather than false. The login dialog waiting for the result accepts
        // just true, so it stays open.
        auto* cancel = new DialogButton(ctx, QStringLiteral("Cancel"), [close] { close(std::nullopt); },
                                        DialogButton::outlined());
        vs->refresh();
        return CustomAlertDialog::make(
            {.title = dialogTitleRow(ctx, std::nullopt, QStringLiteral("Verification code")),
             .content = body,
             .actions = {cancel, verifyButton},
             .onSubmit = verify,
             .onCancel = [close] { close(std::nullopt); }});
      });
  co_return co_await std::move(shown);
}

}  // namespace ui
