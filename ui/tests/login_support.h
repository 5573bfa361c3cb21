/*
 * Gives login tests a window, quick sign-on polling and helpers to find, fill and submit the
 * newest dialog. The lookups start from top(), the last dialog on the global layer, and give null
 * when it or the widget is absent. The waiting helpers run the event loop for up to ten seconds
 * and answer false on a timeout. Provider options and scripted answers have to be in place before
 * the dialog or login that reads them starts, and TearDown clears the scripted state again.
 */
#pragma once
// The login dialogs in a shown window whose global aggregate talks to the
// loopback account server, with the URLs handed to the browser and the
// core's single-sign-on calls recorded.

#include <QDesktopServices>
#include <QLabel>
#include <QProgressBar>

#include <corvalis_core/test_interface.h>

#include <string>
#include <vector>

#include "ab_dialogs_support.h"
#include "engine/plugins/desktop_plugins.h"
#include "widgets/login.h"
#include "widgets/login_op.h"
#include "widgets/overlay_dialog.h"

namespace login_test {

using namespace std::chrono_literals;

// Takes the URLs the launcher hands to the system, whatever their scheme.
class UrlSink : public QObject {
  Q_OBJECT
 public:
  UrlSink() {
    for (const char* scheme : {"http", "https", "file", "mailto"}) {
      // Qt calls the handler by its method name, so open has to remain a slot of a Q_OBJECT class.
      // Handlers hold for the whole process, one per scheme, so a second sink would take over from
      // the first.
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
  }
  ~UrlSink() override {
    // The list has to match the one in the constructor, or a scheme would keep its handler
    // registered.
    for (const char* scheme : {"http", "https", "file", "mailto"}) {
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
  }
  QStringList opened;
 public slots:
  void open(const QUrl& url) { opened << url.toString(); }
};

class LoginFixture : public ab_dialogs_test::AbDialogsFixture {
 protected:
  void SetUp() override {
    AbDialogsFixture::SetUp();
    // Registered after the base SetUp. The real launcher plugin is used, so a URL goes through
    // QDesktopServices, where a UrlSink can pick it up.
    engine_->registrar_for(QStringLiteral("UrlLauncherPlugin"))
        .add_plugin(std::make_unique<engine::UrlLauncherPlugin>());
    // Short polling lets a test see a newly scripted sign-on answer almost at once.
    corvalis_core::test::account_access_settings().auth_query_interval = 20ms;
    set_local_option(QStringLiteral("user_info"), QString());
  }
  void TearDown() override {
    // Dialogs are closed first, while the window still exists, and the events this causes are
    // drained before the scripted state is reset and the base fixture is torn down. A test may end
    // without a global session, hence the check.
    if (auto ffi = ui::globalFFI(ctx())) ui::sessionDialogs(*ffi).dismissAll();
    crv_test::drain_events(20ms);
    corvalis_core::test::script_account_auth_progress(std::nullopt);
    corvalis_core::test::set_buildin_option("hide-account-password-login", "");
    corvalis_core::test::set_call_recording(false);
    AbDialogsFixture::TearDown();
  }

  // Needs a live global session: the pointer is used without a check, so call it only between
  // SetUp and TearDown.
  ui::OverlayDialogManager& dialogs() { return ui::sessionDialogs(*ui::globalFFI(ctx())); }
  // The newest dialog of the window's global layer.
  ui::CustomAlertDialog* top() {
    // Tags are in opening order, so the last one is the newest. The result is null with no dialog
    // open, with no entry for the tag, or when the content is not a CustomAlertDialog.
    const auto tags = dialogs().tags();
    if (tags.empty()) return nullptr;
    auto* barrier = dialogs().entry(tags.back());
    return barrier ? qobject_cast<ui::CustomAlertDialog*>(barrier->content()) : nullptr;
  }
  template <class W>
  W* inTop(const QString& name = {}) {
    // Searches all levels below the dialog. An empty name matches any, so the first child of type
    // W is returned.
    auto* d = top();
    return d ? d->findChild<W*>(name) : nullptr;
  }
  bool shows(const QString& name) {
    return crv_test::run_until([&] { return inTop<QWidget>(name) != nullptr; }, 10s);
  }
  bool closed() {
    // Also true at once when no dialog was ever opened, so a test should first see the dialog and
    // then wait for it to close.
    return crv_test::run_until([&] { return dialogs().tags().empty(); }, 10s);
  }
  // Waits for the provider list or the section's final state after the fetch.
  bool optionsLoaded() {
    return crv_test::run_until(
        [&] {
          // A missing section means the dialog is not built yet, so the wait goes on. After that,
          // a visible progress bar means the fetch is still running, while a hidden one is
          // ignored.
          auto* providers = inTop<QWidget>(QStringLiteral("loginProviders"));
          if (!providers) return false;
          for (auto* bar : providers->findChildren<QProgressBar*>()) {
            if (bar->isVisible()) return false;
          }
          return true;
        },
        10s);
  }
  void typeLogin(const QString& user, const QString& password) {
    auto* name = inTop<ui::DialogTextField>(QStringLiteral("loginUsername"));
    auto* pass = inTop<ui::PasswordWidget>(QStringLiteral("loginPassword"));
    // A failed assertion leaves only this helper; the calling test runs on.
    ASSERT_TRUE(name && pass);
    std_dialogs_test::type_into(name, user);
    std_dialogs_test::type_into(&pass->textField(), password);
  }
  void pressLogin() {
    auto* button = inTop<ui::DialogButton>(QStringLiteral("loginSubmit"));
    ASSERT_TRUE(button);
    // click() on a disabled button does nothing, so this check reports the cause instead of
    // letting a later wait time out.
    ASSERT_TRUE(button->isEnabled());
    button->click();
  }
  // The core's single-sign-on calls, in order, as "cancel" or "auth:<op>".
  static std::vector<std::string> authCalls() {
    // Other recorded calls are skipped but the order is kept: a cancel followed by a login with
    // github gives "cancel", "auth:github".
    std::vector<std::string> calls;
    for (const auto& call : corvalis_core::test::recorded_calls()) {
      if (call.symbol == "wire_main_account_auth_cancel") calls.push_back("cancel");
      if (call.symbol == "wire_main_account_auth") calls.push_back("auth:" + call.args[0].get<std::string>());
    }
    return calls;
  }
  void withProviders(std::vector<std::string> options) {
    // Changes what the loopback account server will answer, so it has an effect only on dialogs
    // opened afterwards.
    with_state([&](account_test::AccountState& s) { s.loginOptions = std::move(options); });
  }
};

}  // namespace login_test
