// The login dialogs and the API-server warning as a window shows them, for
// people to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QVBoxLayout>

#include "app_test_support.h"
#include "base/common.h"
#include "base/text_editing_controller.h"
#include "login_support.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog/server_config.h"

namespace {

using login_test::LoginFixture;
using login_test::UrlSink;
using namespace std::chrono_literals;

APP_TEST_TEMP_HOME();

// Each test brings a dialog into one state and saves a picture of it. Nothing compares the
// pictures; a test fails when the state is not reached or the file cannot be written.
class LoginScreens : public LoginFixture {
 protected:
  void SetUp() override {
    LoginFixture::SetUp();
    // One fixed size for the window keeps the pictures comparable between runs.
    engine_->window()->resize(820, 640);
  }
  // Saves the given widget, or the whole window with its dialogs when none is given. The name
  // becomes part of the file, so dialog is written to login_dialog.png, and using a name twice
  // replaces the earlier picture.
  void save(const char* name, QWidget* what = nullptr) {
    // Gives pending layout, paint and timer events 300ms to be handled, so the grab does not catch
    // a half-built dialog.
    crv_test::drain_events(300ms);
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    QPixmap picture = (what ? what : engine_->window())->grab();
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(QStringLiteral(SCREENS_DIR "/login_%1.png").arg(QLatin1String(name)))) << name;
  }
};

// Walks one dialog through its states in order: providers listed, user name missed, waiting for
// the browser, link copied, provider refused. Each picture builds on the state before it.
TEST_F(LoginScreens, DialogWithProviders) {
  const std::string logo =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 20 20'><rect x='2' y='2' width='16' height='16' rx='3' "
      "fill='#7e57c2'/><path d='M6 10h8M10 6v8' stroke='white' stroke-width='2'/></svg>";
  // Each inner pair list with a text first becomes a JSON object, while json::array keeps the
  // outer list an array. Only the last provider brings its own icon.
  nlohmann::json providers = nlohmann::json::array(
      {{{"name", "github"}}, {{"name", "azure"}}, {{"name", "keycloak"}}, {{"name", "Acme SSO"}, {"icon", logo}}});
  // All providers travel in a single option: the prefix common-oidc/ followed by the JSON array.
  // The four entries are the four WidgetOP rows waited for below.
  withProviders({"common-oidc/" + providers.dump()});
  auto login = ui::loginDialog(ctx());
  ASSERT_TRUE(crv_test::run_until([&] { return top() && top()->findChildren<ui::WidgetOP*>().size() == 4; }));
  save("dialog");
  // Submitting with both fields empty is what brings up the missing user name message.
  typeLogin(QString(), QString());
  pressLogin();
  save("dialog_username_missed");
  // A provider's login waiting for the browser, with the address to open by hand.
  UrlSink sink;
  auto* row = inTop<ui::WidgetOP>(QStringLiteral("widgetOP-github"));
  // The answer is scripted before the click, so the login started by the button already finds a
  // URL to show.
  corvalis_core::test::script_account_auth_progress(
      R"({"state_msg":"Requesting account auth","failed_msg":"","url":"https://login.example.test/authorize?code=oidc-42&state=7f3a9c"})");
  row->button().button().click();
  ASSERT_TRUE(crv_test::run_until([&] { return row->status() && row->status()->fallback(); }));
  save("status");
  row->status()->fallback()->link().click();
  save("status_copied");
  // Replaces the scripted answer while the login is still waiting, so a later query meets the
  // failure.
  corvalis_core::test::script_account_auth_progress(R"({"state_msg":"","failed_msg":"Access denied by the provider"})");
  // Moves the test clock on by a second, far beyond the 20ms query interval set by the fixture,
  // before waiting for the failure box.
  clock_->advance(1s);
  ASSERT_TRUE(crv_test::run_until([&] { return row->failureBox() != nullptr; }));
  save("status_failed");
}

TEST_F(LoginScreens, FormHiddenWithoutProviders) {
  // Has to be set before the dialog is built. The fixture's TearDown empties the option again, so
  // it does not reach the next test.
  corvalis_core::test::set_buildin_option("hide-account-password-login", "Y");
  auto login = ui::loginDialog(ctx());
  ASSERT_TRUE(optionsLoaded());
  save("no_way_to_sign_in");
}

TEST_F(LoginScreens, OptionsFetchFailed) {
  // The failing answer is in place before the dialog opens and fetches its options; the wait below
  // then looks for the error line instead of a provider list.
  server->override("GET", "/api/login-options", {.status = 502, .body = R"({"error":"Bad gateway"})"});
  auto login = ui::loginDialog(ctx());
  ASSERT_TRUE(crv_test::run_until([&] { return inTop<ui::ErrorLine>(QStringLiteral("loginOptionsError")) != nullptr; }));
  save("options_failed");
}

// The last argument selects the dialog: true gives the email code, false the two-factor code.
TEST_F(LoginScreens, CodeDialogs) {
  ui::UserPayload user;
  user.name = QStringLiteral("alice");
  user.email = QStringLiteral("alice@example.test");
  auto email = ui::verificationCodeDialog(ctx(), user, QStringLiteral("s"), true);
  ASSERT_TRUE(shows(QStringLiteral("verificationBody")));
  save("email_code");
  // Both dialogs name their body verificationBody. Without this the first one could satisfy the
  // second wait, and its picture would be saved under the wrong name.
  dialogs().dismissAll();
  auto tfa = ui::verificationCodeDialog(ctx(), user, QStringLiteral("s"), false);
  ASSERT_TRUE(shows(QStringLiteral("verificationBody")));
  save("two_factor_code");
}

// Shows both warnings in one picture: above, an API server without an ID server; below, an ID
// server without an API server.
TEST_F(LoginScreens, ApiServerWarning) {
  auto* page = new QWidget(engine_->window());
  page->setGeometry(0, 0, 520, 90);
  auto* layout = new QVBoxLayout(page);
  auto* api = new ui::TextEditingController(QStringLiteral("http://10.0.0.5:21114"), page);
  auto* id = new ui::TextEditingController(QString(), page);
  // The warning gets the two controllers and a callback that resolves their texts to the API
  // server in use.
  layout->addWidget(new ui::ApiServerWarning(
      api, id, ui::translate(ctx(), QStringLiteral("api_server_connection_tip")),
      ui::translate(ctx(), QStringLiteral("api_server_empty_tip")),
      [this](const QString& a, const QString& c) { return ui::_resolveApiServer(ctx(), a, c); }));
  auto* empty = new ui::TextEditingController(QString(), page);
  auto* idServer = new ui::TextEditingController(QStringLiteral("10.0.0.5"), page);
  layout->addWidget(new ui::ApiServerWarning(
      empty, idServer, ui::translate(ctx(), QStringLiteral("api_server_connection_tip")),
      ui::translate(ctx(), QStringLiteral("api_server_empty_tip")),
      [this](const QString& a, const QString& c) { return ui::_resolveApiServer(ctx(), a, c); }));
  // A child added to a window that is already shown stays hidden until it is shown itself.
  page->show();
  save("warning", page);
}

}  // namespace
