// The login dialogs against the real core and the loopback account server:
// what reaches the server, what the user is told, how single-sign-on logins
// stay in order, and the API-server warning of the server settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPushButton>

#include "app_test_support.h"
#include "base/common.h"
#include "base/text_editing_controller.h"
#include "log_capture.h"
#include "login_support.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog/server_config.h"
#include "widgets/dialog_inputs.h"

namespace {

using login_test::LoginFixture;
using login_test::UrlSink;
using ui_test::LogCapture;
using std_dialogs_test::type_into;
using namespace std::chrono_literals;

APP_TEST_TEMP_HOME();

using Result = std::optional<std::optional<bool>>;

// Moves the task out of the caller's variable, so a task can be finished once. The result has two
// layers: the outer optional comes from the wait, the inner one is the dialog's own answer.
// Comparing with Result(true) therefore passes only if the wait gave an answer, the answer is set,
// and it is true.
Result finish(QCoro::Task<std::optional<bool>>& task) {
  return crv_test::await_task(std::move(task), 15s);
}

// ---- the login dialog ------------------------------------------------------

using LoginDialog = LoginFixture;

// The second call comes while the first dialog is still open, so it joins that dialog: two tasks,
// one dialog tag, one POST to the server, and the same answer for both callers.
TEST_F(LoginDialog, TwoQuickCallsOpenOneDialogAndBothGetItsResult) {
  auto first = ui::loginDialog(ctx());
  auto second = ui::loginDialog(ctx());
  ASSERT_TRUE(shows(QStringLiteral("loginSubmit")));
  EXPECT_EQ(dialogs().tags().size(), 1u);
  typeLogin(QStringLiteral("alice"), QStringLiteral("pw-1"));
  pressLogin();
  EXPECT_EQ(finish(first), Result(true));
  EXPECT_EQ(finish(second), Result(true));
  EXPECT_TRUE(dialogs().tags().empty());

  // Counting the requests shows that the joined second call did not send a login of its own.
  const auto logins = sent("POST", "/api/login");
  ASSERT_EQ(logins.size(), 1u);
  const auto body = logins[0].json();
  EXPECT_EQ(body["username"], "alice");
  EXPECT_EQ(body["type"], "account");
  EXPECT_EQ(body["autoLogin"], true);
  // The server must see the same ID that the core reports. A missing ID becomes an empty string
  // here, so the comparison fails instead of reading an empty optional.
  EXPECT_EQ(body["id"], await(bridge().mainGetMyId()).value_or(QString()).toStdString());
  // Only the prefix is compared, so the test does not depend on the rest of the token.
  EXPECT_TRUE(local_option(QStringLiteral("access_token")).startsWith(QStringLiteral("token-")));
  EXPECT_EQ(nlohmann::json::parse(local_option(QStringLiteral("user_info")).toStdString())["name"], "alice");
  EXPECT_EQ(ui::globalFFI(ctx())->userModel().userName(), QStringLiteral("alice"));
  // Once the dialog has ended, the next call opens a new one.
  auto third = ui::loginDialog(ctx());
  ASSERT_TRUE(shows(QStringLiteral("loginSubmit")));
  ASSERT_TRUE(top());
  // Closing gives a definite false. An empty inner optional would not compare equal to
  // Result(false).
  top()->findChild<ui::IconButton*>(QStringLiteral("loginClose"))->clicked();
  EXPECT_EQ(finish(third), Result(false));
}

// With the form hidden, the providers are the only way in. The options request is held back so the
// waiting state can be seen, then released, and the message that no login is possible takes the
// place of the progress bar.
TEST_F(LoginDialog, WithoutTheFormOrProvidersItWaitsThenSaysNoWayIsLeft) {
  corvalis_core::test::set_buildin_option("hide-account-password-login", "Y");
  // The 10 s delay keeps the request pending while the progress bar is checked. The test does not
  // sit it out, because releaseDelays ends it early.
  server->override("GET", "/api/login-options", {.status = 200, .body = std::nullopt, .delay = 10s});
  auto login = ui::loginDialog(ctx());
  ASSERT_TRUE(shows(QStringLiteral("loginProviders")));
  EXPECT_FALSE(inTop<QWidget>(QStringLiteral("loginSubmit")));
  auto* providers = inTop<QWidget>(QStringLiteral("loginProviders"));
  // The bars are looked up again on each pass, since the bar may be created, or become visible,
  // only after the dialog has opened.
  ASSERT_TRUE(crv_test::run_until([&] {
    auto bars = providers->findChildren<QProgressBar*>();
    return !bars.empty() && bars.front()->isVisible();
  }));
  // No submit action: Enter leaves the dialog open.
  key(top(), Qt::Key_Return);
  // Released once the request waits in its delay.
  ASSERT_TRUE(crv_test::run_until([&] { return !sent("GET", "/api/login-options").empty(); }));
  server->releaseDelays();
  ASSERT_TRUE(optionsLoaded());
  auto* none = inTop<QLabel>(QStringLiteral("loginNoProviders"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->text(), ui::translate(ctx(), QStringLiteral("username-login-disabled-oidc-unavailable")));
  // One tag left shows that the earlier Enter did not close the dialog, and the empty request list
  // below shows that it did not submit anything either.
  EXPECT_EQ(dialogs().tags().size(), 1u);
  EXPECT_TRUE(sent("POST", "/api/login").empty());
  key(top(), Qt::Key_Escape);
  EXPECT_EQ(finish(login), Result(false));
}

// Three tries in one dialog: an empty name, a name of one blank, and an empty password. Just the
// blank name reaches the server, so the request count stays at one through the first two tries.
TEST_F(LoginDialog, NamesAreTakenAsTypedAndAnEmptyOneSendsNothing) {
  auto login = ui::loginDialog(ctx());
  ASSERT_TRUE(shows(QStringLiteral("loginSubmit")));
  ASSERT_TRUE(optionsLoaded());
  // With the form and no providers the section takes no room.
  EXPECT_FALSE(inTop<QLabel>(QStringLiteral("loginOr")));
  typeLogin(QString(), QStringLiteral("pw-1"));
  pressLogin();
  auto* name = inTop<ui::DialogTextField>(QStringLiteral("loginUsername"));
  // Read right after the press without waiting, because an empty name is refused in the dialog
  // itself. The expected text goes through the same translation as the dialog's text.
  EXPECT_EQ(name->errorText(), ui::translate(ctx(), QStringLiteral("Username missed")));
  // A blank is a name: it goes to the server, which refuses it.
  typeLogin(QStringLiteral(" "), QStringLiteral("pw-1"));
  // Typing a new name removes the old error before anything is submitted.
  EXPECT_EQ(name->errorText(), std::nullopt);
  pressLogin();
  auto* pass = inTop<ui::PasswordWidget>(QStringLiteral("loginPassword"));
  // This error comes from the server's reply, so unlike the check for an empty name it has to be
  // waited for.
  ASSERT_TRUE(crv_test::run_until([&] { return pass->textField().errorText().has_value(); }));
  EXPECT_EQ(pass->textField().errorText(), QStringLiteral("Wrong credentials"));
  const auto logins = sent("POST", "/api/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].json()["username"], " ");
  EXPECT_EQ(dialogs().tags().size(), 1u);
  typeLogin(QStringLiteral("alice"), QString());
  pressLogin();
  EXPECT_EQ(pass->textField().errorText(), ui::translate(ctx(), QStringLiteral("Password missed")));
}

// One row of the code test. `email` selects which dialog is expected: true for the code sent by
// email, false for the authenticator code. `name` also becomes part of the test's name, so it must
// be unique and made of letters, digits or underscores.
struct CodeCase {
  const char* name;
  const char* reply;  // the first login's answer
  bool email;
};

class CodeDialogs : public LoginFixture, public ::testing::WithParamInterface<CodeCase> {};

// The first login gets the scripted reply, which opens a second dialog above the login dialog,
// hence two tags. The code typed there causes a second login, which the account server answers
// from its own state. Success ends both dialogs and the one task.
TEST_P(CodeDialogs, TheServersCodeQuestionOpensItsDialogAndAVerifiedCodeEndsTheLogin) {
  // The second login is checked against this account and not against the scripted reply, so the
  // account needs to know the code that the test types later.
  with_state([](account_test::AccountState& s) {
    s.users[0].emailCode = "123456";
    s.users[0].email = "alice@example.test";
  });
  // The scripted reply serves the first login. The second one has to get through to the ordinary
  // handler, or no token would be stored at the end.
  server->override("POST", "/api/login", {.status = 200, .body = std::string(GetParam().reply)});
  auto login = ui::loginDialog(ctx());
  ASSERT_TRUE(shows(QStringLiteral("loginSubmit")));
  typeLogin(QStringLiteral("alice"), QStringLiteral("pw-1"));
  pressLogin();
  ASSERT_TRUE(shows(QStringLiteral("verificationBody")));
  EXPECT_EQ(dialogs().tags().size(), 2u);
  auto* email = inTop<ui::DialogTextField>(QStringLiteral("verificationEmail"));
  // Found before the code is typed, so that its enabled state can be checked after the six
  // characters with a letter.
  auto* verify = std_dialogs_test::action(top(), QStringLiteral("Verify"));
  ASSERT_TRUE(verify);
  ui::ValidationField* field = nullptr;
  // The email reply carries the user's address, which the dialog must show filled in. The
  // two-factor reply has no address, and that dialog has no email field at all.
  if (GetParam().email) {
    ASSERT_TRUE(email);
    EXPECT_EQ(email->field().text(), QStringLiteral("alice@example.test"));
    field = inTop<ui::DialogEmailCodeField>();
  } else {
    EXPECT_FALSE(email);
    field = inTop<ui::Dialog2FaField>();
    // Six characters with a letter are no authenticator code.
    type_into(&static_cast<ui::Dialog2FaField*>(field)->codeField().textField(), QStringLiteral("12345a"));
    EXPECT_FALSE(verify->isEnabled());
  }
  ASSERT_TRUE(field);
  // The casts rely on the branch above: `field` holds an email field exactly when the parameter
  // says so. Both kinds are asked for their inner text field, so the typing below is the same for
  // the two cases.
  auto* codeField = GetParam().email ? &static_cast<ui::DialogEmailCodeField*>(field)->codeField().textField()
                                     : &static_cast<ui::Dialog2FaField*>(field)->codeField().textField();
  // The sixth character submits.
  type_into(codeField, QStringLiteral("123456"));
  EXPECT_EQ(finish(login), Result(true));
  EXPECT_TRUE(closed());
  const auto logins = sent("POST", "/api/login");
  ASSERT_EQ(logins.size(), 2u);
  // Both cases send the type "email_code" and the typed code, and return the secret "s-9" from the
  // first reply, which links the two requests. The two-factor case differs by also carrying
  // "tfaCode".
  const auto second = logins[1].json();
  EXPECT_EQ(second["type"], "email_code");
  EXPECT_EQ(second["verificationCode"], "123456");
  EXPECT_EQ(second["secret"], "s-9");
  EXPECT_EQ(second.contains("tfaCode"), !GetParam().email);
  // The second request relies on the secret and the code, so the password must not be sent again.
  EXPECT_FALSE(second.contains("password"));
  EXPECT_TRUE(local_option(QStringLiteral("access_token")).startsWith(QStringLiteral("token-")));
}

// The last argument turns each row's name into the suffix of its test name, so a failure names the
// case instead of an index.
INSTANTIATE_TEST_SUITE_P(
    Login, CodeDialogs,
    ::testing::Values(
        CodeCase{"EmailWithoutTfaType",
                 R"({"type":"email_check","secret":"s-9","user":{"name":"alice","email":"alice@example.test"}})", true},
        CodeCase{"TwoFactor", R"({"type":"email_check","tfa_type":"tfa_check","secret":"s-9","user":{"name":"alice"}})",
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// Both replies have status 200 but ask for something the dialog does not know: an unknown second
// factor and an unknown type. Neither may open another dialog. The message appears at the password
// field and the user can try again.
TEST_F(LoginDialog, AnswersItCannotUseStayInTheDialog) {
  struct Row {
    const char* reply;
    const char* shown;
  };
  auto login = ui::loginDialog(ctx());
  ASSERT_TRUE(shows(QStringLiteral("loginSubmit")));
  for (const Row& row : {Row{R"({"type":"email_check","tfa_type":"sms"})", "Failed, bad tfa type from server"},
                         Row{R"({"type":"something"})", "Failed, bad response from server"}}) {
    SCOPED_TRACE(row.reply);
    // Set anew for each row, because a login uses up the scripted reply.
    server->override("POST", "/api/login", {.status = 200, .body = std::string(row.reply)});
    typeLogin(QStringLiteral("alice"), QStringLiteral("pw-1"));
    pressLogin();
    auto* pass = inTop<ui::PasswordWidget>(QStringLiteral("loginPassword"));
    // The wait accepts any message, so the row's own text is compared afterwards.
    ASSERT_TRUE(crv_test::run_until([&] { return pass->textField().errorText().has_value(); }));
    EXPECT_EQ(pass->textField().errorText(), QString::fromLatin1(row.shown));
    EXPECT_EQ(dialogs().tags().size(), 1u);
    // The form is free again for the next try.
    ASSERT_TRUE(crv_test::run_until([&] { return inTop<ui::DialogButton>(QStringLiteral("loginSubmit"))->isEnabled(); }));
  }
  key(top(), Qt::Key_Escape);
  EXPECT_EQ(finish(login), Result(false));
}

TEST_F(LoginDialog, CancelAnswersFalseAndTheBooksAndGroupsAreStillPulled) {
  sign_in();
  // Signing in may itself fetch books and groups. Emptying the journal leaves only requests made
  // from here on to be counted.
  server->clearJournal();
  auto login = ui::loginDialog(ctx());
  ASSERT_TRUE(shows(QStringLiteral("loginSubmit")));
  top()->findChild<ui::IconButton*>(QStringLiteral("loginClose"))->clicked();
  EXPECT_EQ(finish(login), Result(false));
  bool pulled = false;
  for (const auto& request : server->journal()) {
    // Keeps a hit from an earlier request. One request under either prefix is enough.
    pulled = pulled || request.path.starts_with("/api/device-group") || request.path.starts_with("/api/ab");
  }
  EXPECT_TRUE(pulled);
}

// The first fetch of the providers fails and the Retry button starts another, which brings the
// provider's row. The form stays usable beside it, and a password login still ends the dialog with
// true.
TEST_F(LoginDialog, AFailedOptionsFetchOffersRetryAndNeverBlocksThePassword) {
  // The failure is used up by the first fetch. Retry then gets the provider list set on the next
  // line.
  server->override("GET", "/api/login-options", {.status = 500, .body = R"({"error":"down for maintenance"})"});
  withProviders({"oidc/github"});
  auto login = ui::loginDialog(ctx());
  ASSERT_TRUE(shows(QStringLiteral("loginSubmit")));
  ASSERT_TRUE(crv_test::run_until([&] { return inTop<ui::ErrorLine>(QStringLiteral("loginOptionsError")) != nullptr; }));
  EXPECT_TRUE(inTop<ui::ErrorLine>(QStringLiteral("loginOptionsError"))->text().contains(QStringLiteral("500")));
  // The server answered: no advice to check the network.
  EXPECT_FALSE(inTop<QLabel>(QStringLiteral("loginNetworkTip")));
  ui::DialogButton* retry = nullptr;
  // The button is recognised by its text key, so the search does not depend on the shown language.
  for (auto* b : top()->findChildren<ui::DialogButton*>()) {
    if (b->key() == QStringLiteral("Retry")) retry = b;
  }
  ASSERT_TRUE(retry);
  retry->click();
  ASSERT_TRUE(crv_test::run_until([&] { return inTop<ui::WidgetOP>() != nullptr; }));
  // The separator appears once there is a provider to separate from the form. The test without
  // providers checks that it is absent.
  EXPECT_TRUE(inTop<QLabel>(QStringLiteral("loginOr")));
  typeLogin(QStringLiteral("alice"), QStringLiteral("pw-1"));
  pressLogin();
  EXPECT_EQ(finish(login), Result(true));
}

// ---- single-sign-on, end to end ---------------------------------------------

TEST_F(LoginDialog, AProviderLoginOpensTheServersAddressAndEndsSignedIn) {
  // Collects the addresses that are opened, so it must exist before the provider's button is
  // pressed.
  UrlSink sink;
  withProviders({"oidc/github", "oidc/keycloak"});
  auto login = ui::loginDialog(ctx());
  ASSERT_TRUE(shows(QStringLiteral("loginSubmit")));
  ASSERT_TRUE(crv_test::run_until([&] { return top()->findChildren<ui::WidgetOP*>().size() == 2; }));
  auto* github = inTop<ui::WidgetOP>(QStringLiteral("widgetOP-github"));
  ASSERT_TRUE(github);
  github->button().button().click();
  // The password login waits while a provider's login runs.
  EXPECT_FALSE(inTop<ui::DialogButton>(QStringLiteral("loginSubmit"))->isEnabled());
  // Progress is polled on the test's clock, which stands still unless it is moved. Each pass adds
  // one second, so another query can become due until the address has arrived.
  ASSERT_TRUE(crv_test::run_until([&] {
    clock_->advance(1s);
    return !sink.opened.isEmpty();
  }));
  ASSERT_EQ(sink.opened.size(), 1);
  // Only the beginning is fixed. The code at the end belongs to this one attempt.
  EXPECT_TRUE(sink.opened[0].startsWith(QString::fromStdString(server->url("/oidc/authorize?code="))));
  ASSERT_TRUE(github->status());
  ASSERT_TRUE(github->status()->fallback());
  // The link shown for a manual try must be the very address that was opened, or the user would
  // continue a different login.
  EXPECT_EQ(github->status()->fallback()->fullText().text(), sink.opened[0]);
  {
    // The lock is held just for reading the server's state. The guard ends with the block, before
    // the login is approved below.
    auto guard = server->lock();
    ASSERT_EQ(server->state().oidcAuths.size(), 1u);
    EXPECT_EQ(server->state().oidcAuths[0].op, "github");
    EXPECT_EQ(server->state().oidcAuths[0].request["id"], await(bridge().mainGetMyId()).value_or(QString()).toStdString());
  }
  // Plays the user's consent at the provider. The dialog learns of it from a later progress query,
  // so the clock has to go on moving.
  ASSERT_TRUE(server->approveOidc("alice"));
  ASSERT_TRUE(crv_test::run_until([&] {
    clock_->advance(1s);
    return dialogs().tags().empty();
  }));
  EXPECT_EQ(finish(login), Result(true));
  EXPECT_TRUE(local_option(QStringLiteral("access_token")).startsWith(QStringLiteral("token-")));
  EXPECT_EQ(ui::globalFFI(ctx())->userModel().userName(), QStringLiteral("alice"));
  // The polling after the consent must not open the address a second time.
  EXPECT_EQ(sink.opened.size(), 1);
}

// The provider refuses after the address was opened. The refusal text travels through the progress
// reply to the provider's row, polling stops, and the password form is enabled again with no token
// stored.
TEST_F(LoginDialog, AProvidersRefusalIsShownUnderItsButtonAndFreesTheDialog) {
  UrlSink sink;
  withProviders({"oidc/github"});
  auto login = ui::loginDialog(ctx());
  ASSERT_TRUE(crv_test::run_until([&] { return inTop<ui::WidgetOP>() != nullptr; }));
  auto* row = inTop<ui::WidgetOP>();
  row->button().button().click();
  ASSERT_TRUE(crv_test::run_until([&] {
    clock_->advance(1s);
    return !sink.opened.isEmpty();
  }));
  ASSERT_TRUE(server->refuseOidc("Access denied by the provider"));
  ASSERT_TRUE(crv_test::run_until([&] {
    clock_->advance(1s);
    return row->failureBox() != nullptr;
  }));
  EXPECT_EQ(row->failedMsg(), QStringLiteral("Access denied by the provider"));
  EXPECT_FALSE(row->polling());
  EXPECT_TRUE(inTop<ui::DialogButton>(QStringLiteral("loginSubmit"))->isEnabled());
  EXPECT_TRUE(local_option(QStringLiteral("access_token")).isEmpty());
  // The password login clears the provider's failure.
  typeLogin(QStringLiteral("alice"), QStringLiteral("pw-1"));
  pressLogin();
  // Checked before the login is finished, while the dialog that holds the row is still open.
  EXPECT_EQ(row->failureBox(), nullptr);
  EXPECT_EQ(finish(login), Result(true));
}

// The body holds a string where a user object is expected, so it cannot be read. The attempt must
// fail like any other, the stored token must go, and neither the token nor the user may show up in
// the log.
TEST_F(LoginDialog, ALoginAnswerThatCannotBeReadFailsUnderTheButtonAndIsNeverLogged) {
  withProviders({"oidc/github"});
  auto login = ui::loginDialog(ctx());
  ASSERT_TRUE(crv_test::run_until([&] { return inTop<ui::WidgetOP>() != nullptr; }));
  auto* row = inTop<ui::WidgetOP>();
  // Stands for a token that the core has already stored when the reply arrives. Without it, the
  // later check for an empty option would prove nothing.
  set_local_option(QStringLiteral("access_token"), QStringLiteral("token-kept-by-core"));
  LogCapture log;
  corvalis_core::test::script_account_auth_progress(
      R"({"state_msg":"","failed_msg":"","auth_body":{"access_token":"token-kept-by-core","type":"access_token","user":"secret-user"}})");
  row->button().button().click();
  ASSERT_TRUE(crv_test::run_until([&] { return row->failureBox() != nullptr; }));
  EXPECT_EQ(row->failedMsg(), QStringLiteral("Failed, bad response from server"));
  EXPECT_EQ(dialogs().tags().size(), 1u);
  // Clearing the token is a separate step that may end after the failure is shown, so it is waited
  // for.
  ASSERT_TRUE(crv_test::run_until([&] { return local_option(QStringLiteral("access_token")).isEmpty(); }));
  for (const QString& line : LogCapture::lines()) {
    EXPECT_FALSE(line.contains(QStringLiteral("token-kept-by-core")) || line.contains(QStringLiteral("secret-user")))
        << line.toStdString();
  }
  key(top(), Qt::Key_Escape);
  EXPECT_EQ(finish(login), Result(false));
}

// ---- the controller ---------------------------------------------------------

class Controller : public LoginFixture {
 protected:
  // Recording starts after the base setup and the list is cleared, so authCalls holds just what a
  // test's own controller caused.
  void SetUp() override {
    LoginFixture::SetUp();
    corvalis_core::test::set_call_recording(true);
    corvalis_core::test::clear_recorded_calls();
  }
  bool run(QCoro::Task<bool> task) { return await(std::move(task)); }
};

// Every start first sends a cancel, even when nothing runs yet. Two starts in a row thus give
// cancel, auth:a, cancel, auth:b, and the second provider is the current one.
TEST_F(Controller, ASecondProviderCancelsTheFirstInTheCoreBeforeStarting) {
  ui::OidcAuthController c(ctx());
  EXPECT_TRUE(run(c.start(QStringLiteral("a"))));
  EXPECT_TRUE(run(c.start(QStringLiteral("b"))));
  EXPECT_EQ(authCalls(), (std::vector<std::string>{"cancel", "auth:a", "cancel", "auth:b"}));
  EXPECT_EQ(c.curOP().value(), QStringLiteral("b"));
}

// Neither start is awaited before the other is made. A QCoro task runs at once up to its first
// wait, so the first is inside its cancel when the second takes over. It then finds itself
// replaced and answers false without an auth call.
TEST_F(Controller, AStartOvertakenWhileItCancelsNeverStartsInTheCore) {
  ui::OidcAuthController c(ctx());
  auto first = c.start(QStringLiteral("a"));
  auto second = c.start(QStringLiteral("b"));
  EXPECT_FALSE(run(std::move(first)));
  EXPECT_TRUE(run(std::move(second)));
  // The first got as far as its cancel; the second waited for it.
  EXPECT_EQ(authCalls(), (std::vector<std::string>{"cancel", "cancel", "auth:b"}));
}

// The five recorded calls are cancel and auth:a from the start, one cancel from cancelCurrent, and
// two from close. The refused starts of "b" and "c" and the cancel of a provider that is not
// current add nothing.
TEST_F(Controller, NothingStartsWhileCancellingOrAfterClose) {
  ui::OidcAuthController c(ctx());
  EXPECT_TRUE(run(c.start(QStringLiteral("a"))));
  // Left unawaited on purpose of the next checks: the cancelling flag is already set when the call
  // returns, and it falls once the task ends.
  auto cancel = c.cancelCurrent(QStringLiteral("a"));
  EXPECT_TRUE(c.cancelling().value());
  EXPECT_FALSE(c.canStart());
  EXPECT_FALSE(run(c.start(QStringLiteral("b"))));
  EXPECT_TRUE(run(std::move(cancel)));
  EXPECT_FALSE(c.cancelling().value());
  // Cancelling a provider that is not current does nothing.
  EXPECT_FALSE(run(c.cancelCurrent(QStringLiteral("b"))));
  await(c.close());
  EXPECT_FALSE(run(c.start(QStringLiteral("c"))));
  EXPECT_EQ(authCalls(), (std::vector<std::string>{"cancel", "auth:a", "cancel", "cancel", "cancel"}));
}

// The password login is marked by a special value of curOP, for which the core has nothing to
// cancel. The recorded list is shared by both controllers, so the second half counts on the first
// having added no calls.
TEST_F(Controller, ClosingCancelsTwiceForAProviderAndNeverForThePasswordLogin) {
  {
    ui::OidcAuthController c(ctx());
    c.curOP().set(ui::kPasswordLoginOp);
    await(c.close());
    EXPECT_TRUE(c.curOP().value().isEmpty());
    await(c.close());
    EXPECT_TRUE(authCalls().empty());
  }
  ui::OidcAuthController c(ctx());
  // The close overtakes this start, so auth:a is missing from the list: one cancel comes from the
  // start and two from the close.
  auto started = c.start(QStringLiteral("a"));
  await(c.close());
  EXPECT_FALSE(run(std::move(started)));
  EXPECT_EQ(authCalls(), (std::vector<std::string>{"cancel", "cancel", "cancel"}));
}

TEST(OidcBranding, NamesAndPicturesOfProviders) {
  struct Row {
    const char* name;
    const char* label;
    const char* asset;
  };
  // Names are matched without regard to case. A name without special wording just gets its first
  // letter raised: "oKta" becomes "OKta", while its picture key is the lower-case "okta".
  // "keycloak" has no picture of its own and uses "default".
  for (const Row& row : {Row{"AZURE", "Microsoft", "microsoft"}, Row{"azure", "Microsoft", "microsoft"},
                         Row{"keycloak", "Keycloak", "default"}, Row{"github", "GitHub", "github"},
                         Row{"GitLab", "GitLab", "gitlab"}, Row{"oKta", "OKta", "okta"}}) {
    SCOPED_TRACE(row.name);
    const auto branding = ui::_oidcProviderBranding(QString::fromLatin1(row.name));
    EXPECT_EQ(branding.label, QString::fromLatin1(row.label));
    ui::OidcIconOp icon(branding.iconKey, QString());
    EXPECT_EQ(icon.assetKey(), QString::fromLatin1(row.asset));
  }
}

TEST(OidcBranding, AProvidersOwnPictureIsDrawnOnlyWhenSmallAndSelfContained) {
  // Refers to its own gradient in two ways, by url(#g) and by href='#g'. References inside the
  // picture must not be mistaken for outside ones.
  const QString logo = QStringLiteral(
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 20 20'><defs><linearGradient id='g'/></defs>"
      "<circle cx='10' cy='10' r='8' fill='url(#g)'/><use href='#g'/></svg>");
  struct Row {
    const char* what;
    QString svg;
    bool drawn;
  };
  const QString padding(32 * 1024, QLatin1Char(' '));
  // The row at the limit drops the 6 characters of the closing tag, fills up with blanks and puts
  // the tag back: (n - 6) + (32768 - n) + 6 = 32768. The next row appends 32768 blanks to the
  // whole logo and so lies n past the limit.
  for (const Row& row :
       {Row{"a plain logo", logo, true},
        Row{"at the size limit", logo.left(logo.size() - 6) + padding.left(32 * 1024 - logo.size()) + QStringLiteral("</svg>"),
            true},
        Row{"past the size limit", logo + padding, false},
        Row{"an outside picture", QStringLiteral("<svg><image href='http://x.test/a.png'/></svg>"), false},
        Row{"an outside reference", QStringLiteral("<svg><use xlink:href='file:///etc/passwd#x'/></svg>"), false},
        Row{"an outside style", QStringLiteral("<svg><rect style=\"fill:url(http://x.test/p)\"/></svg>"), false},
        Row{"an entity", QStringLiteral("<!DOCTYPE svg [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><svg>&x;</svg>"),
            false}}) {
    SCOPED_TRACE(row.what);
    ui::OidcIconOp icon(QStringLiteral("github"), row.svg);
    EXPECT_EQ(icon.drawsSvg(), row.drawn);
    // A refused picture falls back to the built-in one for the provider. An accepted one leaves
    // the asset key empty, so the two are not mixed.
    EXPECT_EQ(icon.assetKey(), row.drawn ? QString() : QStringLiteral("github"));
  }
}

// ---- one provider's row, on a scripted progress ----------------------------

class ProviderRow : public LoginFixture {
 protected:
  // Builds the provider list without the login dialog around it. The callbacks hold their own
  // shared reference to the controller, and auth bodies go into `bodies`, where a test can read
  // them. `row` is the first provider, GitHub.
  void SetUp() override {
    LoginFixture::SetUp();
    controller = std::make_shared<ui::OidcAuthController>(ctx());
    auto c = controller;
    list = new ui::LoginWidgetOP(
        ctx(), {{QStringLiteral("github"), QString()}, {QStringLiteral("gitlab"), QString()}, {QStringLiteral("okta"), QString()}},
        c->curOPShared(),
        [this](nlohmann::json body) {
          bodies.push_back(body);
          return true;
        },
        [c](QString name) { return c->start(name); }, [c](QString name) { return c->cancelCurrent(name); },
        [c] { return c->canStart(); });
    list->setParent(engine_->window());
    list->show();
    row = list->rows()[0];
  }
  // The list goes first, so that no row polls or calls the controller while it closes. The base
  // fixture, with the clock and the window, is taken down last.
  void TearDown() override {
    delete list;
    await(controller->close());
    LoginFixture::TearDown();
  }
  void script(const std::string& reply) { corvalis_core::test::script_account_auth_progress(reply); }
  // Lets the next progress query run and end.
  void tick() {
    // One second of test time makes the next query due. The 20 ms of real time let its answer come
    // back.
    clock_->advance(1s);
    crv_test::drain_events(20ms);
  }
  // Waits for `done`, letting the row poll again meanwhile: under load a
  // tick finds the previous query still running and is skipped.
  bool until(const std::function<bool()>& done) {
    return crv_test::run_until(
        [&] {
          // Tested before the clock moves, so a condition that already holds causes no further
          // query.
          if (done()) return true;
          clock_->advance(1s);
          return false;
        },
        10s);
  }
  bool shown(const QString& text) {
    // A row has no status before its attempt shows one, so the pointer is tested before the text
    // is read.
    return until([&] { return row->status() && row->status()->state().text() == text; });
  }

  std::shared_ptr<ui::OidcAuthController> controller;
  ui::LoginWidgetOP* list = nullptr;
  // Belongs to `list` and is valid only as long as the list is.
  ui::WidgetOP* row = nullptr;
  std::vector<nlohmann::json> bodies;
};

TEST_F(ProviderRow, ThreeProvidersShowThreeRowsAndTwoDividers) {
  EXPECT_EQ(list->rows().size(), 3u);
  EXPECT_EQ(list->dividers(), 2);
  EXPECT_EQ(row->button().findChild<QLabel*>(QStringLiteral("buttonOPLabel"))->text(), QStringLiteral("Continue with GitHub"));
}

// Before an address is known, "Requesting account auth" is shown as "Waiting account auth". With
// the address it is shown as sent. Address /a is opened once, and the later /b changes the text
// but neither the stored address nor the number of openings.
TEST_F(ProviderRow, TheAddressIsOpenedOnceAndASecondOneIsIgnored) {
  UrlSink sink;
  script(R"({"state_msg":"Requesting account auth","failed_msg":""})");
  row->button().button().click();
  ASSERT_TRUE(shown(QStringLiteral("Waiting account auth")));
  script(R"({"state_msg":"Requesting account auth","failed_msg":"","url":"https://id.example.test/a"})");
  tick();
  ASSERT_TRUE(shown(QStringLiteral("Requesting account auth")));
  EXPECT_EQ(sink.opened, QStringList{QStringLiteral("https://id.example.test/a")});
  script(R"({"state_msg":"Waiting for you","failed_msg":"","url":"https://id.example.test/b"})");
  tick();
  ASSERT_TRUE(shown(QStringLiteral("Waiting for you")));
  EXPECT_EQ(row->url(), QStringLiteral("https://id.example.test/a"));
  EXPECT_EQ(sink.opened.size(), 1);
  EXPECT_TRUE(row->polling());
}

// Two reasons not to open an address: the core reports that it did so already, or the scheme is
// not a web one. In both cases the row still shows the address as text.
TEST_F(ProviderRow, AnAddressTheCoreOpenedOrThatIsNoWebPageIsNotOpened) {
  struct Row {
    const char* reply;
    const char* url;
  };
  for (const Row& r : {Row{R"({"state_msg":"s","failed_msg":"","url":"https://id.example.test/x","url_launched":true})",
                           "https://id.example.test/x"},
                       Row{R"({"state_msg":"s","failed_msg":"","url":"file:///etc/passwd"})", "file:///etc/passwd"}}) {
    SCOPED_TRACE(r.reply);
    UrlSink sink;
    script(r.reply);
    row->button().button().click();
    ASSERT_TRUE(shown(QStringLiteral("s")));
    EXPECT_EQ(row->url(), QString::fromLatin1(r.url));
    ASSERT_TRUE(row->status()->fallback());
    EXPECT_EQ(row->status()->fallback()->fullText().text(), QString::fromLatin1(r.url));
    EXPECT_TRUE(sink.opened.isEmpty());
  }
}

// Four answers after the click are of interest: "one" again, an empty one, then "two". The equal
// and the empty one must not rebuild the row, so the count rises by exactly one, and polling goes
// on.
TEST_F(ProviderRow, RepliesEqualToTheLastOneRebuildNothingAndEmptyOnesKeepPolling) {
  script(R"({"state_msg":"one","failed_msg":""})");
  row->button().button().click();
  ASSERT_TRUE(shown(QStringLiteral("one")));
  const int builds = row->builds();
  tick();
  script("");
  tick();
  script(R"({"state_msg":"two","failed_msg":""})");
  tick();
  ASSERT_TRUE(shown(QStringLiteral("two")));
  EXPECT_EQ(row->builds(), builds + 1);
  EXPECT_TRUE(row->polling());
}

// The auth body has precedence over failed_msg: the body is handed on, the current provider is
// cleared, polling stops, and no failure box appears.
TEST_F(ProviderRow, AnAuthBodyEndsTheAttemptEvenBesideAFailure) {
  script(R"({"state_msg":"s","failed_msg":"Failed","auth_body":{"type":"access_token","access_token":"t"}})");
  row->button().button().click();
  ASSERT_TRUE(crv_test::run_until([&] { return !bodies.empty(); }));
  EXPECT_EQ(bodies[0]["access_token"], "t");
  EXPECT_FALSE(row->polling());
  EXPECT_TRUE(controller->curOP().value().isEmpty());
  EXPECT_FALSE(row->failureBox());
}

TEST_F(ProviderRow, AnotherProviderTakesOverAndTheFirstStopsPolling) {
  script(R"({"state_msg":"first","failed_msg":"","url":"https://id.example.test/1"})");
  UrlSink sink;
  row->button().button().click();
  ASSERT_TRUE(shown(QStringLiteral("first")));
  auto* second = list->rows()[1];
  second->button().button().click();
  // The first row drops its status at once. The second row has to wait for the cancel in the core,
  // so its status is waited for below.
  EXPECT_FALSE(row->status());
  ASSERT_TRUE(crv_test::run_until([&] { return second->status() != nullptr; }));
  ASSERT_TRUE(until([&] { return second->polling(); }));
  // The first row's timer ends itself at its next tick.
  ASSERT_TRUE(until([&] { return !row->polling(); }));
  EXPECT_TRUE(second->polling());
  EXPECT_EQ(controller->curOP().value(), QStringLiteral("gitlab"));
}

TEST_F(ProviderRow, TheCopyLinkCopiesItsAttemptsAddressOnly) {
  UrlSink sink;
  script(R"({"state_msg":"s","failed_msg":"","url":"https://id.example.test/copy"})");
  row->button().button().click();
  ASSERT_TRUE(crv_test::run_until([&] { return row->status() && row->status()->fallback(); }));
  // Used again after the next attempt has begun, to press the link of the attempt that is over.
  auto* fallback = row->status()->fallback();
  QApplication::clipboard()->setText(QStringLiteral("before"));
  fallback->link().click();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("https://id.example.test/copy"));
  EXPECT_TRUE(fallback->expanded());
  // A new attempt: the old link's copy does nothing.
  QApplication::clipboard()->setText(QStringLiteral("before"));
  script(R"({"state_msg":"Requesting account auth","failed_msg":""})");
  row->button().button().click();
  fallback->link().click();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
  script(R"({"state_msg":"s","failed_msg":"","url":"https://id.example.test/other"})");
  tick();
  ASSERT_TRUE(until([&] { return row->url() == QStringLiteral("https://id.example.test/other"); }));
  // The new attempt builds its own fallback, which starts collapsed although the old one had been
  // expanded.
  EXPECT_FALSE(row->status()->fallback()->expanded());
}

// The reply is not valid JSON. The click itself gives cancel and auth:github, and the failure adds
// the last cancel, so the core does not go on with a login nobody follows.
TEST_F(ProviderRow, AFailedQueryShowsFailedAndCancelsInTheCore) {
  corvalis_core::test::set_call_recording(true);
  script("{not json");
  LogCapture log;
  row->button().button().click();
  ASSERT_TRUE(crv_test::run_until([&] { return row->failureBox() != nullptr; }));
  EXPECT_EQ(row->failedMsg(), QStringLiteral("Failed"));
  // The failure is shown before the cancel has ended, so the recorded calls are compared only once
  // the provider is cleared.
  ASSERT_TRUE(crv_test::run_until([&] { return controller->curOP().value().isEmpty(); }));
  EXPECT_EQ(authCalls(), (std::vector<std::string>{"cancel", "auth:github", "cancel"}));
  EXPECT_TRUE(LogCapture::lines().filter(QStringLiteral("Failed to query account authentication")).size() == 1);
}

// ---- the API-server warning -------------------------------------------------

TEST(ApiServerWarning, OnlyPlainHttpToAnotherHostWarns) {
  struct Row {
    const char* url;
    bool warns;
  };
  for (const Row& row : {Row{"http://10.0.0.5", true}, Row{"http://10.0.0.5:21114", true},
                         Row{" http://api.example.test/ ", true}, Row{"HTTP://10.0.0.5", true},
                         Row{"https://10.0.0.5", false}, Row{"http://localhost:21114", false},
                         Row{"http://127.0.0.1", false}, Row{"http://[::1]:21114", false},
                         Row{"http://[fe80::1]:21114", true}, Row{"", false}, Row{"10.0.0.5:21114", false},
                         Row{"http://", false}, Row{"not a url at all", false}}) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(ui::shouldWarnApiServer(QString::fromLatin1(row.url)), row.warns);
  }
}

using ApiWarning = LoginFixture;

// The warning asks its resolver again after a change of either field and judges the resolved
// address, not the typed one. The typed API field only decides between the two texts: "empty"
// while it is blank, "set" otherwise.
TEST_F(ApiWarning, FollowsBothFieldsAndSaysWhichWarningApplies) {
  ui::TextEditingController api;
  ui::TextEditingController id;
  QStringList asked;
  // The resolver below reads this by reference, so a test step can change the next answer before
  // it edits a field.
  std::expected<QString, QString> answer = QStringLiteral("http://10.0.0.5:21114");
  ui::ApiServerWarning warning(&api, &id, QStringLiteral("set"), QStringLiteral("empty"),
                               [&](const QString& a, const QString& c) {
                                 asked << a + QLatin1Char('|') + c;
                                 return answer;
                               });
  EXPECT_FALSE(warning.isHidden());
  EXPECT_EQ(warning.text(), QStringLiteral("empty"));
  api.setText(QStringLiteral(" http://10.0.0.5 "));
  EXPECT_EQ(warning.text(), QStringLiteral("set"));
  EXPECT_EQ(asked.back(), QStringLiteral("http://10.0.0.5|"));
  answer = QStringLiteral("https://10.0.0.5");
  id.setText(QStringLiteral(" 10.0.0.5 "));
  EXPECT_TRUE(warning.isHidden());
  EXPECT_EQ(asked.back(), QStringLiteral("http://10.0.0.5|10.0.0.5"));
  LogCapture log;
  // An address that cannot be resolved hides the warning and leaves one line in the log.
  answer = std::unexpected(QStringLiteral("Failed to resolve API server: broken"));
  api.setText(QString());
  EXPECT_TRUE(warning.isHidden());
  EXPECT_EQ(LogCapture::lines().filter(QStringLiteral("while resolving the API server warning")).size(), 1);
}

// With an empty API field, the core derives a plain HTTP address from the ID server, which
// deserves a warning. An API address that was entered is used as it is, so the HTTPS one stays
// silent.
TEST_F(ApiWarning, TheCoreResolvesTheFieldsAsTheDialogWouldUseThem) {
  auto resolved = ui::_resolveApiServer(ctx(), QString(), QStringLiteral("10.0.0.5"));
  ASSERT_TRUE(resolved.has_value()) << resolved.error().toStdString();
  EXPECT_TRUE(ui::shouldWarnApiServer(*resolved)) << resolved->toStdString();
  resolved = ui::_resolveApiServer(ctx(), QStringLiteral("https://api.example.test"), QStringLiteral("10.0.0.5"));
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(*resolved, QStringLiteral("https://api.example.test"));
  EXPECT_FALSE(ui::shouldWarnApiServer(*resolved));
}

}  // namespace
