// The standard dialogs against the core library in this process: what they
// check themselves, what they send to the core and in which order, and what
// the core keeps.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QComboBox>
#include <QDateTime>
#include <QHeaderView>
#include <QTableWidget>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "app_test_support.h"
#include "log_capture.h"
#include "models/global_ffi.h"
#include "models/user_model.h"
#include "std_dialogs_support.h"
#include "widgets/dialog/address_book_dialogs.h"
#include "widgets/dialog/connection_dialogs.h"
#include "widgets/dialog/security_dialogs.h"
#include "widgets/dialog/server_config.h"
#include "widgets/msg_box.h"

namespace {

using app_test::calls_of;
using app_test::position_of;
using std_dialogs_test::press;
using std_dialogs_test::type_into;
using std_dialogs_test::StdDialogsFixture;

// Drives the dialogs through their real widgets and judges them by what the widgets show, which
// options the core holds afterwards and which core calls were recorded. Parsers and encoders are
// tested as plain functions; the rest runs on StdDialogsFixture under one alias per topic, sharing
// session_ and manager_. A test usually sets options, opens a dialog, types, presses an action,
// waits with run_until for the effect and then compares recorded arguments or their order. Options
// must be set before a dialog opens, because it reads them then. Recorded calls add up within a
// test, so counts include earlier steps unless the record is cleared.
APP_TEST_TEMP_HOME();

using std_dialogs_test::has_label;

// --- whitelists -------------------------------------------------------------------------------

TEST(WhitelistParse, IpEntriesAreAddressesOrNetworks) {
  struct Row {
    const char* name;
    const char* typed;
    const char* stored;   // null: refused
    const char* refused;  // the entry named when refused
  };
  const Row rows[] = {
      {"v4 network and v6 address", "10.0.0.0/8\n2001:db8::1", "10.0.0.0/8,2001:db8::1", nullptr},
      {"surrounding spaces and empty lines", "  1.2.3.4\n\n\n 5.6.7.8/32  ", "1.2.3.4,5.6.7.8/32", nullptr},
      {"separators of every kind", "1.1.1.1, 2.2.2.2;3.3.3.3\t4.4.4.4", "1.1.1.1,2.2.2.2,3.3.3.3,4.4.4.4", nullptr},
      {"nothing", "  \n ", "", nullptr},
      {"v6 full form and prefix", "fe80:0:0:0:0:0:0:1/128\n::/1", "fe80:0:0:0:0:0:0:1/128,::/1", nullptr},
      {"prefix 0", "10.0.0.0/0", nullptr, "10.0.0.0/0"},
      {"prefix 33", "10.0.0.0/33", nullptr, "10.0.0.0/33"},
      {"leading zero", "1.2.3.4\n01.2.3.4", nullptr, "01.2.3.4"},
      {"part above 255", "256.1.1.1", nullptr, "256.1.1.1"},
      {"v6 prefix 129", "::1/129", nullptr, "::1/129"},
      {"a name", "example.com", nullptr, "example.com"},
      {"leading comma gives an empty entry", ",1.2.3.4", nullptr, ""},
      {"trailing semicolon gives an empty entry", "1.2.3.4;", nullptr, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto parsed = ui::parseIpWhitelist(QString::fromLatin1(r.typed));
    // A null pointer marks a refusal because an empty string is a valid outcome on both sides:
    // blank input is accepted as an empty list, and the empty entry before a leading comma is
    // refused under the name "".
    if (r.stored) {
      // The streamed parsed.error() is evaluated only if the assertion fails, which is exactly
      // when there is an error to read.
      ASSERT_TRUE(parsed.has_value()) << parsed.error().toStdString();
      EXPECT_EQ(*parsed, QString::fromLatin1(r.stored));
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), QString::fromLatin1(r.refused));
    }
  }
}

TEST(WhitelistParse, IdEntriesDropEmptiesAndRefuseControlCharacters) {
  // Unlike the IP parser, this one drops the empty entries at the leading and trailing commas
  // instead of refusing them. The fallback text makes an unexpected refusal show up as a plain
  // mismatch.
  EXPECT_EQ(ui::parseIdWhitelist(QStringLiteral(",123, 456;\n*abc*,")).value_or(QStringLiteral("<refused>")),
            QStringLiteral("123,456,*abc*"));
  // The error carries the offending entry itself, "ab" with its control character, and not the
  // whole input or the valid "ok" before it.
  const auto del = ui::parseIdWhitelist(QStringLiteral("ok\nab") + QChar(0x7f));
  ASSERT_FALSE(del.has_value());
  EXPECT_EQ(del.error(), QStringLiteral("ab") + QChar(0x7f));
  // 0x9f is the last of the second block of control characters and 0xa0 the first code after it,
  // so the pair pins the upper edge of the refused range.
  EXPECT_FALSE(ui::parseIdWhitelist(QStringLiteral("x") + QChar(0x9f)).has_value());
  EXPECT_TRUE(ui::parseIdWhitelist(QStringLiteral("x") + QChar(0xa0)).has_value());
  // A character outside the basic plane is one code point, not two halves.
  EXPECT_TRUE(ui::parseIdWhitelist(QString::fromUcs4(U"id\U0001F600")).has_value());
}

using Whitelist = StdDialogsFixture;

TEST_F(Whitelist, ARefusedEntryStoresNothingAndAGoodListIsStored) {
  set_option(QStringLiteral("whitelist"), QStringLiteral("9.9.9.9"));
  int refreshed = 0;
  ui::changeWhiteList(*manager_, [&] { ++refreshed; });
  auto* field = in_newest<QPlainTextEdit>(QStringLiteral("whitelistField"));
  ASSERT_TRUE(field);
  EXPECT_EQ(field->toPlainText(), QStringLiteral("9.9.9.9"));
  field->setPlainText(QStringLiteral("1.2.3.4\n1.2.3.4/0"));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  EXPECT_TRUE(has_label(newest(), QStringLiteral("Invalid IP 1.2.3.4/0")));
  EXPECT_EQ(option(QStringLiteral("whitelist")), QStringLiteral("9.9.9.9"));

  field->setPlainText(QStringLiteral("1.2.3.0/24\n::1"));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  // Storing ends some turns after the press, and the callback is the sign that it is done. Reading
  // the option earlier could still give the old list.
  ASSERT_TRUE(crv_test::run_until([&] { return refreshed == 1; }));
  EXPECT_TRUE(manager_->tags().empty());
  EXPECT_EQ(option(QStringLiteral("whitelist")), QStringLiteral("1.2.3.0/24,::1"));
}

TEST_F(Whitelist, ACustomClientClearsToACommaThatReadsBackEmpty) {
  // The flag has to be set before the dialog is used, because it decides what Clear writes: a lone
  // comma instead of an empty string. The second opening checks that this comma is shown as an
  // empty list and not as text.
  corvalis_core::test::build_flavour().custom_client = true;
  set_option(QStringLiteral("id-whitelist"), QStringLiteral("123"));
  int refreshed = 0;
  ui::changeIdWhiteList(*manager_, [&] { ++refreshed; });
  ASSERT_TRUE(press(newest(), QStringLiteral("Clear")));
  ASSERT_TRUE(crv_test::run_until([&] { return refreshed == 1; }));
  EXPECT_EQ(option(QStringLiteral("id-whitelist")), QStringLiteral(","));
  ui::changeIdWhiteList(*manager_, {});
  auto* field = in_newest<QPlainTextEdit>(QStringLiteral("whitelistField"));
  ASSERT_TRUE(field);
  EXPECT_EQ(field->toPlainText(), QString());
}

// --- server configuration ---------------------------------------------------------------------

TEST(ServerConfigText, EncodingReadsBackAndIsReversedUrlSafeBase64OfOrderedJson) {
  const ui::ServerConfig config(QStringLiteral(" a "), QString(), QString(), QString());
  const QString text = config.encode();
  EXPECT_FALSE(text.contains(QLatin1Char(' ')));
  // Undoing the steps by hand checks the format independently of decode(): reverse the characters,
  // decode as URL-safe Base64, then compare the bytes. Reversing by QChar is fine here because
  // Base64 text is plain ASCII.
  QString forward = text;
  std::reverse(forward.begin(), forward.end());
  const QByteArray json = QByteArray::fromBase64(forward.toLatin1(), QByteArray::Base64UrlEncoding);
  // The comparison is on raw text, not on parsed JSON, so the key order host, relay, api, key and
  // the absence of blanks are part of the format. The blanks around "a" are already gone, and
  // empty values are still written out.
  EXPECT_EQ(json.toStdString(), R"({"host":"a","relay":"","api":"","key":""})");
  auto back = ui::ServerConfig::decode(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->idServer, QStringLiteral("a"));
  EXPECT_TRUE(back->relayServer.isEmpty() && back->apiServer.isEmpty() && back->key.isEmpty());

  // The key mixes characters that have a meaning in Base64 with one outside ASCII, so a mistake in
  // either the alphabet or the UTF-8 step would change it on the way back.
  const ui::ServerConfig full(QStringLiteral("id.example:21116"), QStringLiteral("relay.example"),
                              QStringLiteral("https://api.example"), QStringLiteral("Key+/=ü"));
  auto full_back = ui::ServerConfig::decode(full.encode());
  ASSERT_TRUE(full_back.has_value());
  // Comparing the two encoded texts covers the four values in one step.
  EXPECT_EQ(full_back->encode(), full.encode());
  EXPECT_EQ(full_back->key, QStringLiteral("Key+/=ü"));
}

TEST(ServerConfigText, PlainJsonAndFailures) {
  // decode() also takes JSON that was neither encoded nor reversed. A missing key and an explicit
  // null both become an empty value, whereas a value of the wrong type, such as the number 5 as
  // host, fails the whole text.
  auto host_only = ui::ServerConfig::decode(QStringLiteral(R"({"host":"h"})"));
  ASSERT_TRUE(host_only.has_value());
  EXPECT_EQ(host_only->idServer, QStringLiteral("h"));
  EXPECT_TRUE(host_only->relayServer.isEmpty() && host_only->apiServer.isEmpty() && host_only->key.isEmpty());
  auto with_null = ui::ServerConfig::decode(QStringLiteral(R"({"host":"h","key":null})"));
  ASSERT_TRUE(with_null.has_value());
  EXPECT_TRUE(with_null->key.isEmpty());
  EXPECT_FALSE(ui::ServerConfig::decode(QStringLiteral(R"({"host":5})")).has_value());
  EXPECT_FALSE(ui::ServerConfig::decode(QStringLiteral("not a config at all!")).has_value());
  // Padding may be missing.
  QString unpadded = ui::ServerConfig(QStringLiteral("ab"), {}, {}, {}).encode();
  while (unpadded.startsWith(QLatin1Char('='))) unpadded.remove(0, 1);
  auto decoded = ui::ServerConfig::decode(unpadded);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->idServer, QStringLiteral("ab"));
}

using ServerSettings = StdDialogsFixture;

TEST_F(ServerSettings, CleanedValuesAreTestedAndStoredTogether) {
  auto errors = std::make_shared<ui::ServerErrorTexts>();
  EXPECT_TRUE(await(ui::setServerConfig(
      ctx(), std::nullopt, errors,
      ui::ServerConfig(QStringLiteral("id.example/"), QStringLiteral(" relay.example "),
                       QStringLiteral("https://api.example//"), QStringLiteral(" k ")))));
  EXPECT_EQ(option(QStringLiteral("custom-rendezvous-server")), QStringLiteral("id.example"));
  EXPECT_EQ(option(QStringLiteral("relay-server")), QStringLiteral("relay.example"));
  EXPECT_EQ(option(QStringLiteral("api-server")), QStringLiteral("https://api.example/"));
  EXPECT_EQ(option(QStringLiteral("key")), QStringLiteral("k"));
  // The core is asked about the ID server first and the relay second, in their cleaned form. The
  // API address is not among these calls.
  const auto tests = calls_of("wire_main_test_if_valid_server");
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0].args, nlohmann::json::parse(R"(["id.example", true])"));
  EXPECT_EQ(tests[1].args, nlohmann::json::parse(R"(["relay.example", true])"));
}

TEST_F(ServerSettings, AFailedCheckWritesNoneOfTheFour) {
  set_option(QStringLiteral("relay-server"), QStringLiteral("old.relay"));
  struct Row {
    const char* name;
    ui::ServerConfig config;
    ui::ServerErrorTexts::Field field;
    const char* error;
  };
  // Both rows offer a new relay next to the faulty value. If values were written as they passed
  // their checks, new.relay would replace old.relay and give the partial write away.
  const Row rows[] = {
      {"api without scheme",
       ui::ServerConfig(QStringLiteral("id.example"), QStringLiteral("new.relay"), QStringLiteral("api.example"), {}),
       ui::ServerErrorTexts::api, "API Server: The address must begin with http:// or https://"},
      {"id server the core refuses",
       ui::ServerConfig(QStringLiteral("bad host!"), QStringLiteral("new.relay"), {}, {}), ui::ServerErrorTexts::id,
       "Invalid server"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Clearing here drops the set-up write of the relay option and the calls of the previous row,
    // so an empty list below speaks for this row alone.
    corvalis_core::test::clear_recorded_calls();
    auto errors = std::make_shared<ui::ServerErrorTexts>();
    EXPECT_FALSE(await(ui::setServerConfig(ctx(), std::nullopt, errors, r.config)));
    // The outcome arrives in two parts: the awaited result is just false, and the text to show
    // sits in the shared error object under the field it belongs to.
    EXPECT_EQ(errors->text(r.field), QString::fromLatin1(r.error));
    EXPECT_TRUE(calls_of("wire_main_set_option").empty());
    EXPECT_EQ(option(QStringLiteral("relay-server")), QStringLiteral("old.relay"));
  }
}

TEST_F(ServerSettings, AllEmptyTestsNothingAndClearsAll) {
  set_option(QStringLiteral("key"), QStringLiteral("old"));
  // The set-up write of "key" is removed from the record, so the four writes counted below come
  // from setServerConfig().
  corvalis_core::test::clear_recorded_calls();
  auto errors = std::make_shared<ui::ServerErrorTexts>();
  EXPECT_TRUE(await(ui::setServerConfig(ctx(), std::nullopt, errors, ui::ServerConfig())));
  EXPECT_TRUE(calls_of("wire_main_test_if_valid_server").empty());
  const auto writes = calls_of("wire_main_set_option");
  // Clearing means writing an empty string to the four options one by one, with the key last.
  // There is nothing to ask the core about, since an empty server name is not tested.
  ASSERT_EQ(writes.size(), 4u);
  for (const auto& w : writes) EXPECT_EQ(w.args[1], "") << w.args.dump();
  EXPECT_EQ(writes[3].args[0], "key");
}

TEST_F(ServerSettings, ImportRefusesEmptyAndHostlessTexts) {
  auto errors = std::make_shared<ui::ServerErrorTexts>();
  EXPECT_FALSE(ui::importConfig(ctx(), std::nullopt, errors, QStringLiteral("   ")).has_value());
  EXPECT_FALSE(ui::importConfig(ctx(), std::nullopt, errors, std::nullopt).has_value());
  // A text without an ID server still decodes, and the caller gets its values back, but it is not
  // stored. The return value therefore tells whether the text was readable, not whether it took
  // effect.
  auto hostless = ui::importConfig(ctx(), std::nullopt, errors,
                                   ui::ServerConfig({}, QStringLiteral("relay.example"), {}, {}).encode());
  ASSERT_TRUE(hostless.has_value());
  EXPECT_EQ(hostless->relayServer, QStringLiteral("relay.example"));
  ui::importConfig(ctx(), std::nullopt, errors, ui::ServerConfig(QStringLiteral("id.example"), {}, {}, {}).encode());
  // Only the one with an ID server is stored.
  ASSERT_TRUE(crv_test::run_until([&] { return calls_of("wire_main_set_option").size() == 4u; }));
  EXPECT_EQ(option(QStringLiteral("custom-rendezvous-server")), QStringLiteral("id.example"));
  // The second write of the set is the relay, and it is empty. Had the text without an ID server
  // been stored as well, relay.example would have been expected at this place.
  EXPECT_EQ(calls_of("wire_main_set_option")[1].args, nlohmann::json::parse(R"(["relay-server", ""])"));
}

TEST_F(ServerSettings, TheDialogShowsTheCoreValuesAndStaysOpenOnAFailure) {
  set_option(QStringLiteral("custom-rendezvous-server"), QStringLiteral("id.example"));
  await(ui::showServerSettings(*manager_));
  auto* dialog = newest();
  ASSERT_TRUE(dialog);
  auto fields = dialog->findChildren<ui::DialogTextField*>();
  // The fields are reached by position: 0 is the ID server, 1 the relay, 2 the API server and 3
  // the key. A field added or moved in the dialog shifts these indexes here and in the clipboard
  // test.
  ASSERT_EQ(fields.size(), 4);
  EXPECT_EQ(fields[0]->field().text(), QStringLiteral("id.example"));
  type_into(fields[2], QStringLiteral("api.example"));
  ASSERT_TRUE(press(dialog, QStringLiteral("OK")));
  ASSERT_TRUE(crv_test::run_until([&] { return has_label(newest(), QStringLiteral("The address must begin with http:// or https://")); }));
  // The refused press leaves the same dialog open, which is why the pointers to it and its fields
  // can be used again for the second attempt.
  EXPECT_EQ(manager_->tags().size(), 1u);
  type_into(fields[2], QStringLiteral("https://api.example"));
  ASSERT_TRUE(press(dialog, QStringLiteral("OK")));
  ASSERT_TRUE(crv_test::run_until([&] { return manager_->tags().empty(); }));
  EXPECT_EQ(option(QStringLiteral("api-server")), QStringLiteral("https://api.example"));
}

// An account server on loopback that knows one user and counts sign-outs.
class LoopbackAccount {
 public:
  // The routes are registered and the port is bound before the thread starts. The port is
  // therefore known when the constructor returns, and url() can be used at once without waiting
  // for the server to listen.
  LoopbackAccount() {
    server_.Post("/api/currentUser", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"name": "alice"})", "application/json");
    });
    server_.Post("/api/logout", [this](const httplib::Request&, httplib::Response& res) {
      // This handler runs on a server thread while the test reads the counter from its own, hence
      // the atomic.
      ++logouts;
      res.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoopbackAccount() {
    // stop() has to come first, because it makes listen_after_bind() return; join() alone would
    // wait for ever. Without the join, destroying a thread that is still joinable would end the
    // process.
    server_.stop();
    thread_.join();
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  std::atomic<int> logouts{0};

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(ServerSettings, OnlyAChangedApiServerSignsTheUserOutAtTheOldOne) {
  LoopbackAccount old;
  // The shared object has to be set up before globalFFI() is asked for its user model below.
  await(ui::initGlobalFFI(ctx()));
  set_local_option(QStringLiteral("enable-ui-http-on-core"), QStringLiteral("N"));
  set_local_option(QStringLiteral("access_token"), QStringLiteral("tok"));
  set_option(QStringLiteral("api-server"), old.url());
  ui::UserModel& user = ui::globalFFI(ctx())->userModel();
  // The token and the server address are already in place, so this request reaches the loopback
  // server, and its answer with the name alice turns the stored token into a login.
  await(user.refreshCurrentUser());
  ASSERT_TRUE(user.isLogin());
  auto errors = std::make_shared<ui::ServerErrorTexts>();

  // The relay changes while the API address stays the same, so the user has to remain signed in.
  EXPECT_TRUE(await(ui::setServerConfig(ctx(), std::nullopt, errors,
                                        ui::ServerConfig({}, QStringLiteral("relay.example"), old.url(), {}))));
  EXPECT_TRUE(user.isLogin());

  // Now the API address differs. The sign-out must go to the address that issued the token, so it
  // has to use the old value even though a new one is being stored.
  EXPECT_TRUE(await(ui::setServerConfig(ctx(), std::nullopt, errors,
                                        ui::ServerConfig({}, {}, QStringLiteral("http://127.0.0.1:9"), {}))));
  // A count of exactly 1 covers both calls: the first change sent no sign-out and the second sent
  // one.
  EXPECT_EQ(old.logouts.load(), 1);
  EXPECT_FALSE(user.isLogin());
  EXPECT_EQ(local_option(QStringLiteral("access_token")), QString());
  // The local option was set to "N" for this test and is emptied again, so the setting does not
  // linger.
  set_local_option(QStringLiteral("enable-ui-http-on-core"), QString());
}

TEST_F(ServerSettings, ExportAndImportGoThroughTheClipboard) {
  ui::showServerSettingsWithValue(ui::ServerConfig(QStringLiteral("id.example"), {}, {}, QStringLiteral("k1")),
                                  *manager_);
  auto* dialog = newest();
  ASSERT_TRUE(dialog);
  emit dialog->findChild<ui::IconButton*>(QStringLiteral("exportServerConfig"))->clicked();
  // The clipboard is read straight after the signal, without a wait, so the export has to finish
  // within the click.
  const QString copied = QGuiApplication::clipboard()->text();
  auto decoded = ui::ServerConfig::decode(copied);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->idServer, QStringLiteral("id.example"));
  EXPECT_EQ(decoded->key, QStringLiteral("k1"));

  // The imported ID server ends in a slash and the text has no key. The field then shows
  // "other.example" without the slash, and the key that read "k1" becomes empty, because an import
  // replaces the four values instead of merging them.
  QGuiApplication::clipboard()->setText(
      ui::ServerConfig(QStringLiteral("other.example/"), QStringLiteral("relay.example"), {}, {}).encode());
  emit dialog->findChild<ui::IconButton*>(QStringLiteral("importServerConfig"))->clicked();
  auto fields = dialog->findChildren<ui::DialogTextField*>();
  ASSERT_EQ(fields.size(), 4);
  // The dialog stores the imported values later than the click. The relay option is awaited since
  // it goes from empty to a known value.
  ASSERT_TRUE(crv_test::run_until([&] { return option(QStringLiteral("relay-server")) == "relay.example"; }));
  EXPECT_EQ(fields[0]->field().text(), QStringLiteral("other.example"));
  EXPECT_EQ(fields[3]->field().text(), QString());
  EXPECT_EQ(option(QStringLiteral("custom-rendezvous-server")), QStringLiteral("other.example"));
}

// --- own ID, PIN, two-factor, bot ---------------------------------------------------------------

using Security = StdDialogsFixture;

TEST_F(Security, ChangeIdNamesTheFailingRulesThenAsksTheCoreAndPollsItsStatus) {
  ui::changeIdDialog(*manager_);
  auto* field = in_newest<ui::DialogTextField>();
  ASSERT_TRUE(field);
  // Each of the two bad inputs breaks a single rule, so the message can be compared exactly: "ab"
  // starts with a letter but has 2 characters, and "1abcdef" has a valid length of 7 but starts
  // with a digit. Neither gets as far as the core.
  type_into(field, QStringLiteral("ab"));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  EXPECT_EQ(field->errorText().value_or(QString()), QStringLiteral("Prompt:  length 6 to 16"));
  type_into(field, QStringLiteral("1abcdef"));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  EXPECT_EQ(field->errorText().value_or(QString()), QStringLiteral("Prompt:  starts with a letter"));
  EXPECT_TRUE(calls_of("wire_main_change_id").empty());

  type_into(field, QStringLiteral("  newid_42 "));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  // The dialog closes after the core has reported the result of the change. That makes the empty
  // manager the point at which both the request and the status calls have been recorded.
  ASSERT_TRUE(crv_test::run_until([&] { return manager_->tags().empty(); }));
  const auto change = calls_of("wire_main_change_id");
  ASSERT_EQ(change.size(), 1u);
  EXPECT_EQ(change[0].args, nlohmann::json::parse(R"(["newid_42"])"));
  EXPECT_LT(position_of("wire_main_change_id"), position_of("wire_main_get_async_status"));
  EXPECT_EQ(await(bridge().mainGetMyId()).value_or(QString()), QStringLiteral("newid_42"));
}

TEST_F(Security, PinsThatDifferOnlyBySpacesAreEqualAndTheCoreKeepsThePin) {
  int refreshed = 0;
  ui::changeUnlockPinDialog(*manager_, QString(), [&] { ++refreshed; });
  auto* pin = in_newest<ui::DialogTextField>(QStringLiteral("pinField"));
  auto* confirm = in_newest<ui::DialogTextField>(QStringLiteral("confirmField"));
  ASSERT_TRUE(pin && confirm);
  type_into(pin, QStringLiteral("1234"));
  type_into(confirm, QStringLiteral("1235"));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  EXPECT_EQ(confirm->errorText().value_or(QString()), QStringLiteral("The confirmation is not identical."));
  // Both entries are compared without surrounding blanks, and the stored PIN is the bare "1234".
  type_into(confirm, QStringLiteral(" 1234 "));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  // There is no wait here: the PIN is stored and the callback run within the press itself.
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(bridge().mainGetUnlockPin().value_or(QString()), QStringLiteral("1234"));

  int unlocked = 0;
  // The PIN to compare with is handed in by the caller. "0000" leaves the dialog open with an
  // error, and "1234 " unlocks because the blank is cut off first.
  ui::checkUnlockPinDialog(*manager_, QStringLiteral("1234"), [&] { ++unlocked; });
  auto* check = in_newest<ui::PasswordWidget>();
  ASSERT_TRUE(check);
  type_into(&check->textField(), QStringLiteral("0000"));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  EXPECT_EQ(check->textField().errorText().value_or(QString()), QStringLiteral("Wrong PIN"));
  type_into(&check->textField(), QStringLiteral("1234 "));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  EXPECT_EQ(unlocked, 1);
  EXPECT_TRUE(manager_->tags().empty());
}

TEST_F(Security, TwoFactorSetUpVerifiesACodeAndNeverLogsTheSecret) {
  // The capture starts before the dialog makes its secret, so log lines from the whole set-up are
  // searched at the end.
  ui_test::LogCapture log;
  int refreshed = 0;
  await(ui::change2fa(*manager_, [&] { ++refreshed; }));
  auto* secretLabel = in_newest<QLabel>(QStringLiteral("tfaSecret"));
  ASSERT_TRUE(secretLabel);
  const QString secret = secretLabel->text();
  // A minimum length makes sure that a usable secret is at hand before codes are computed from it
  // and stored text is searched for it.
  ASSERT_GE(secret.size(), 16);
  auto* code = in_newest<ui::Dialog2FaField>();
  ASSERT_TRUE(code);
  // The QR code's library is loaded for it: the square shows dark and light modules.
  auto* qr = in_newest<QWidget>(QStringLiteral("qrCode"));
  ASSERT_TRUE(qr);
  const QImage drawn = qr->grab().toImage();
  bool dark = false, light = false;
  // Looking at every second pixel in both directions is enough, as a module of the code covers
  // more than one. A blank square would set just one of the two flags and fail the check below.
  for (int y = 0; y < drawn.height(); y += 2) {
    for (int x = 0; x < drawn.width(); x += 2) (qGray(drawn.pixel(x, y)) < 128 ? dark : light) = true;
  }
  EXPECT_TRUE(dark && light);
  auto* ok = std_dialogs_test::action(newest(), QStringLiteral("OK"));
  ASSERT_TRUE(ok);
  // OK starts out disabled, as no code has been entered yet.
  EXPECT_FALSE(ok->isEnabled());
  // A code from another secret is refused.
  const std::string wrong = corvalis_core::test::totp_now("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  type_into(&code->codeField().textField(), QString::fromStdString(wrong));
  // Nothing is pressed here: a complete code in the field starts the check by itself, and the
  // error shows up some turns later.
  ASSERT_TRUE(crv_test::run_until([&] { return code->codeField().shownError().has_value(); }));
  EXPECT_EQ(*code->codeField().shownError(), QStringLiteral("The code is not correct. Check it and the time on this computer."));
  // The fallbacks are picked to fail the test. Where false is expected, a call without an answer
  // counts as true, and where true is expected it counts as false.
  EXPECT_FALSE(bridge().mainHasValid2FaSync().value_or(true));

  // The code depends on the current time, so it is computed from the displayed secret right before
  // it is typed.
  type_into(&code->codeField().textField(),
            QString::fromStdString(corvalis_core::test::totp_now(secret.toStdString())));
  ASSERT_TRUE(crv_test::run_until([&] { return refreshed == 1; }));
  EXPECT_TRUE(manager_->tags().empty());
  EXPECT_TRUE(bridge().mainHasValid2FaSync().value_or(false));
  // Stored sealed, not as the secret itself.
  EXPECT_FALSE(option(QStringLiteral("2fa")).contains(secret));
  EXPECT_FALSE(log.mentions(secret));

  // Turning it off removes it without a dialog.
  await(ui::change2fa(*manager_, [&] { ++refreshed; }));
  // Set-up raised the counter to 1 and switching off raises it to 2. The await covers the removal,
  // so no further wait is needed.
  EXPECT_EQ(refreshed, 2);
  EXPECT_TRUE(manager_->tags().empty());
  EXPECT_FALSE(bridge().mainHasValid2FaSync().value_or(true));
}

TEST_F(Security, BotTokenIsCheckedByTheCoreAndItsAnswerShown) {
  int refreshed = 0;
  await(ui::changeBot(*manager_, [&] { ++refreshed; }));
  auto* field = in_newest<ui::DialogTextField>();
  ASSERT_TRUE(field);
  type_into(field, QStringLiteral("not-a-token"));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  // The label shows the core's own answer, which arrives after the press. The dialog stays open,
  // so the same field can take the next token.
  ASSERT_TRUE(crv_test::run_until([&] { return has_label(newest(), QStringLiteral("invalid_bot_token")); }));
  // The token is wrapped in blanks to show that they do not spoil the check.
  type_into(field, QStringLiteral(" 123456:ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef "));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  ASSERT_TRUE(crv_test::run_until([&] { return refreshed == 1; }));
  EXPECT_TRUE(bridge().mainHasValidBotSync().value_or(false));
  // A piece of the token is looked for in the stored option, because that option must not hold it
  // in readable form.
  EXPECT_FALSE(option(QStringLiteral("bot")).contains(QStringLiteral("ABCDEFGH")));
}

// --- trusted devices ---------------------------------------------------------------------------

using TrustedDevices = StdDialogsFixture;

TEST_F(TrustedDevices, DaysRemaining) {
  const int64_t now = 1'700'000'000'000;
  struct Row {
    int64_t expiresAt;
    const char* shown;
  };
  // The remaining time is rounded to the nearest day, not cut off: one and a half days gives 2,
  // while one second more than three days gives 3 and a single second gives 0. A date in the past
  // also gives 0 instead of a negative number, and an expiry of 0 means there is none.
  const Row rows[] = {{0, "Forever"}, {now - 1, "0"}, {now + 86'400'000LL * 3 + 1000, "3"},
                      {now + 86'400'000LL * 3 / 2, "2"}, {now + 1000, "0"}};
  for (const auto& r : rows) {
    ui::TrustedDevice d;
    d.expiresAt = r.expiresAt;
    EXPECT_EQ(d.daysRemaining(ctx(), now), QString::fromLatin1(r.shown)) << r.expiresAt;
  }
  EXPECT_FALSE(ui::TrustedDevice::fromJson(nlohmann::json::parse(R"({"record_id":[1],"time":1,"id":"a","name":"b","platform":"c"})")).has_value());
}

TEST_F(TrustedDevices, TheDurationPickerStartsAtTheStoredValueAndStoresTheChoice) {
  set_option(QStringLiteral("trusted-device-expiration-days"), QStringLiteral("12"));
  // 12 is not among the offered durations, so the picker falls back to showing 90. The pickers are
  // created without a parent, so the test owns them.
  std::unique_ptr<QWidget> unknown(ui::trustedDeviceExpiration(ctx(), true, {}));
  EXPECT_EQ(unknown->findChild<ui::ComboBox*>()->shownLabel(), QStringLiteral("90"));
  set_option(QStringLiteral("trusted-device-expiration-days"), QStringLiteral("7"));
  int changed = 0;
  std::unique_ptr<QWidget> picker(ui::trustedDeviceExpiration(ctx(), true, [&] { ++changed; }));
  auto* combo = picker->findChild<ui::ComboBox*>();
  EXPECT_EQ(combo->shownLabel(), QStringLiteral("7"));
  // Setting the index in code does not send activated(), which Qt reserves for a choice by the
  // user, so the signal is emitted by hand. The fifth entry stores "0".
  combo->dropDown().setCurrentIndex(4);
  emit combo->dropDown().activated(4);
  ASSERT_TRUE(crv_test::run_until([&] { return changed == 1; }));
  EXPECT_EQ(option(QStringLiteral("trusted-device-expiration-days")), QStringLiteral("0"));
  std::unique_ptr<QWidget> disabled(ui::trustedDeviceExpiration(ctx(), false, {}));
  EXPECT_FALSE(disabled->findChild<ui::ComboBox*>()->dropDown().isEnabled());
}

TEST_F(TrustedDevices, DeletingTheWholeSelectionClearsAndAPartRemovesThoseRows) {
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  // The times put the rows in a known order: 222 was added 1 second ago, 333 two and 111 three.
  // Device 333 expired a millisecond ago and is still listed.
  corvalis_core::test::add_trusted_device({1, 2}, now - 3000, 0, "111", "alice", "Linux");
  corvalis_core::test::add_trusted_device({3}, now - 1000, now + 86'400'000LL * 10, "222", "bob", "Mac OS");
  corvalis_core::test::add_trusted_device({4}, now - 2000, now - 1, "333", "carol", "Windows");
  await(ui::manageTrustedDeviceDialog(*manager_));
  auto* table = in_newest<QTableWidget>(QStringLiteral("trustedDevicesTable"));
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rowCount(), 3);
  // Newest first; the device without expiry has no renew button.
  EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("222"));
  EXPECT_EQ(table->item(2, 2)->text(), QStringLiteral("111"));
  EXPECT_FALSE(table->cellWidget(2, 4)->findChild<QWidget*>(QStringLiteral("renewTrust")));
  EXPECT_TRUE(table->cellWidget(0, 4)->findChild<QWidget*>(QStringLiteral("renewTrust")));
  auto* dialog = newest();
  EXPECT_FALSE(std_dialogs_test::action(dialog, QStringLiteral("Delete"))->isEnabled());

  // One row: only its identifier is removed.
  qobject_cast<QCheckBox*>(table->cellWidget(1, 0))->setChecked(true);
  // Delete becomes available once a row is ticked, and this is waited for because press() refuses
  // a disabled button.
  ASSERT_TRUE(crv_test::run_until([&] { return std_dialogs_test::action(dialog, QStringLiteral("Delete"))->isEnabled(); }));
  ASSERT_TRUE(press(dialog, QStringLiteral("Delete")));
  // A confirmation now lies on top, so newest() is that box, while `dialog` still points to the
  // device list below it.
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  ASSERT_TRUE(crv_test::run_until([&] { return table->rowCount() == 2; }));
  const auto removed = calls_of("wire_main_remove_trusted_devices");
  ASSERT_EQ(removed.size(), 1u);
  // Row 1 holds device 333, whose identifier is the single byte 4. The call takes one string
  // argument, a JSON list of identifiers that are lists of bytes themselves, hence "[[4]]".
  EXPECT_EQ(removed[0].args, nlohmann::json::array({"[[4]]"}));

  // Every row through the select-all box: the clear call, no removal list.
  table->horizontalHeader()->findChild<QCheckBox*>(QStringLiteral("selectAll"))->setChecked(true);
  ASSERT_TRUE(press(dialog, QStringLiteral("Delete")));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  ASSERT_TRUE(crv_test::run_until([&] { return table->rowCount() == 0; }));
  EXPECT_EQ(calls_of("wire_main_clear_trusted_devices").size(), 1u);
  // This is still the one removal from the first part, so the second deletion added none.
  EXPECT_EQ(calls_of("wire_main_remove_trusted_devices").size(), 1u);
  // The list is read from the core again, since an empty table alone would not prove that the
  // devices are gone there.
  auto left = await(ui::TrustedDevice::get(ctx()));
  ASSERT_TRUE(left.has_value());
  EXPECT_TRUE(left->empty());
}

// --- connection dialogs --------------------------------------------------------------------------

using Connection = StdDialogsFixture;

TEST_F(Connection, PasswordLoginSendsTheTrimmedPasswordThenShowsLoggingIn) {
  await(ui::enterPasswordDialog(session_, *manager_));
  auto* password = in_newest<ui::PasswordWidget>();
  ASSERT_TRUE(password);
  EXPECT_FALSE(in_newest<QWidget>(QStringLiteral("osUsername")));
  // Blanks only: nothing happens.
  type_into(&password->textField(), QStringLiteral("   "));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  EXPECT_TRUE(calls_of("wire_session_login").empty());
  // Blanks are cut at the ends but kept inside, so "secret pw" is sent.
  type_into(&password->textField(), QStringLiteral(" secret pw "));
  in_newest<QCheckBox>(QStringLiteral("remember"))->setChecked(true);
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_login").empty(); }));
  // After the session come the system user name and password, both empty because this dialog does
  // not ask for them, then the connection password and the state of the "remember" box.
  EXPECT_EQ(calls_of("wire_session_login")[0].args,
            (nlohmann::json::array({sid().toStdString(), "", "", "secret pw", true})));
  // The stored "remember" setting is read when the dialog opens, so it has to come before the
  // login.
  EXPECT_LT(position_of("wire_session_get_remember"), position_of("wire_session_login"));
  EXPECT_TRUE(newest()->findChild<QWidget*>(QStringLiteral("loadingBox")));
}

TEST_F(Connection, OsLoginNeedsAUserNameAndMayWaitForAcceptance) {
  // The last argument makes a successful OK lead to the box that waits for the remote side, which
  // offers Cancel alone, instead of the box for logging in.
  await(ui::enterUserLoginDialog(session_, *manager_, true));
  auto* user = in_newest<ui::DialogTextField>(QStringLiteral("osUsername"));
  ASSERT_TRUE(user);
  EXPECT_FALSE(in_newest<QWidget>(QStringLiteral("password")));
  type_into(user, QStringLiteral("  "));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  EXPECT_EQ(user->errorText().value_or(QString()), QStringLiteral("Empty Username"));
  // Typing alone removes the error; it does not stay until the next OK.
  type_into(user, QStringLiteral(" admin"));
  EXPECT_FALSE(user->errorText().has_value());
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_login").empty(); }));
  EXPECT_EQ(calls_of("wire_session_login")[0].args, (nlohmann::json::array({sid().toStdString(), "admin", "", "", false})));
  // Without a connection password there is nothing to remember, so the setting is not even read.
  EXPECT_TRUE(calls_of("wire_session_get_remember").empty());
  EXPECT_TRUE(has_label(newest(), QStringLiteral("Please wait for the remote side to accept your session request...")));
  EXPECT_EQ(std_dialogs_test::action_keys(newest()), std::vector<std::string>{"Cancel"});
}

TEST_F(Connection, TwoFactorOkWaitsForSixDigits) {
  await(ui::enter2FaDialog(session_, *manager_));
  EXPECT_FALSE(in_newest<QCheckBox>(QStringLiteral("trustDevice")));
  auto* code = in_newest<ui::Dialog2FaField>();
  ASSERT_TRUE(code);
  auto* ok = std_dialogs_test::action(newest(), QStringLiteral("OK"));
  // Five digits leave OK disabled and the sixth enables it at once. Unlike in the set-up dialog,
  // the code is sent on OK.
  type_into(&code->codeField().textField(), QStringLiteral("12345"));
  EXPECT_FALSE(ok->isEnabled());
  type_into(&code->codeField().textField(), QStringLiteral("123456"));
  EXPECT_TRUE(ok->isEnabled());
  ok->click();
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_send2fa").empty(); }));
  EXPECT_EQ(calls_of("wire_session_send2fa")[0].args, (nlohmann::json::array({sid().toStdString(), "123456", false})));
}

TEST_F(Connection, ElevationGoesFromTheBlockBoxThroughTheRequestToTheWaitBox) {
  ui::showOnBlockDialog(session_, QStringLiteral("on-uac"), QStringLiteral("Prompt"), QStringLiteral("Elevation"),
                        *manager_);
  ASSERT_TRUE(manager_->existing(sid() + QStringLiteral("-on-uac")));
  ASSERT_TRUE(press(newest(), QStringLiteral("Request Elevation")));
  // The tag list holds exactly one entry, so the block box was replaced by the request and not
  // covered by it.
  ASSERT_EQ(manager_->tags(), std::vector<QString>{sid() + QStringLiteral("-request-elevation")});
  in_newest<QRadioButton>(QStringLiteral("elevateLogon"))->setChecked(true);
  auto* user = in_newest<ui::DialogTextField>(QStringLiteral("elevationUsername"));
  auto* password = in_newest<ui::PasswordWidget>(QStringLiteral("elevationPassword"));
  ASSERT_TRUE(user && password);
  // The fields are checked in order and the first missing one stops the press: the user name is
  // reported first, and the password after the name is filled in.
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  EXPECT_EQ(user->errorText().value_or(QString()), QStringLiteral("Empty Username"));
  type_into(user, QStringLiteral("root"));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  EXPECT_EQ(password->textField().errorText().value_or(QString()), QStringLiteral("Empty Password"));
  type_into(&password->textField(), QStringLiteral("pw"));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  // The wait box is up as soon as the press returns, whereas the call to the core is recorded
  // later and has to be waited for.
  ASSERT_EQ(manager_->tags(), std::vector<QString>{sid() + QStringLiteral("-wait-uac")});
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_elevate_with_logon").empty(); }));
  EXPECT_EQ(calls_of("wire_session_elevate_with_logon")[0].args,
            (nlohmann::json::array({sid().toStdString(), "root", "pw"})));
  EXPECT_TRUE(calls_of("wire_session_elevate_direct").empty());

  // While the wait box is open, a new block message shows nothing.
  ui::showOnBlockDialog(session_, QStringLiteral("on-uac"), QStringLiteral("Prompt"), QStringLiteral("Elevation"),
                        *manager_);
  EXPECT_EQ(manager_->tags(), std::vector<QString>{sid() + QStringLiteral("-wait-uac")});

  // The same box is opened with two messages because the text decides on the actions: "No
  // permission" leaves Cancel alone, and "Failed" adds Retry.
  ui::showElevationError(session_, QStringLiteral("elevation-error"), QStringLiteral("Error"),
                         QStringLiteral("No permission"), *manager_);
  EXPECT_EQ(std_dialogs_test::action_keys(newest()), std::vector<std::string>{"Cancel"});
  ui::showElevationError(session_, QStringLiteral("elevation-error"), QStringLiteral("Error"),
                         QStringLiteral("Failed"), *manager_);
  EXPECT_EQ(std_dialogs_test::action_keys(newest()), (std::vector<std::string>{"Cancel", "Retry"}));
  // Return triggers Retry, which leads back to the request dialog. There the radio buttons are
  // left as they are, so OK takes the direct way without a user name.
  key(newest(), Qt::Key_Return);
  ASSERT_TRUE(manager_->existing(sid() + QStringLiteral("-request-elevation")));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_elevate_direct").empty(); }));
}

TEST_F(Connection, RestartIsSentOnlyAfterOk) {
  // The call shows its dialog before the task is awaited, so the test can look at it and answer it
  // in between.
  auto cancelled = ui::showRestartRemoteDevice({QStringLiteral("bob"), QStringLiteral("box")}, QStringLiteral("123"),
                                               session_, *manager_);
  EXPECT_TRUE(has_label(newest(), QStringLiteral("bob@box(123) ?")));
  key(newest(), Qt::Key_Escape);
  // Escape lets the task finish as well, otherwise this await would not come back. A task can be
  // moved but not copied, hence std::move.
  await(std::move(cancelled));
  auto confirmed = ui::showRestartRemoteDevice({QStringLiteral("bob"), QStringLiteral("box")}, QStringLiteral("123"),
                                               session_, *manager_);
  // A count of 0 at this point covers two cases: the cancelled dialog sent nothing, and merely
  // opening the second one sends nothing either.
  EXPECT_EQ(calls_of("wire_session_restart_remote_device").size(), 0u);
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  await(std::move(confirmed));
  ASSERT_EQ(calls_of("wire_session_restart_remote_device").size(), 1u);
  EXPECT_EQ(calls_of("wire_session_restart_remote_device")[0].args, nlohmann::json::array({sid().toStdString()}));
}

TEST_F(Connection, OsSessionChoiceSendsTheSelectedSid) {
  ui::showWindowsSessionsDialog(QStringLiteral("Multiple Windows sessions found"), QStringLiteral("Pick"), *manager_,
                                session_, QStringLiteral(R"([{"sid":"1","name":"Console"},{"sid":"7","name":"RDP"}])"));
  auto* combo = in_newest<ui::ComboBox>(QStringLiteral("windowsSessions"));
  ASSERT_TRUE(combo);
  EXPECT_EQ(std_dialogs_test::action_keys(newest()), std::vector<std::string>{"Connect"});
  // The choice cannot be dismissed: Escape leaves the dialog open, and Connect is its only action.
  key(newest(), Qt::Key_Escape);
  EXPECT_EQ(manager_->tags().size(), 1u);
  // The second entry is chosen, whose sid is "7". That value differs from its index and its name,
  // so the call below shows which of the three was sent.
  combo->dropDown().setCurrentIndex(1);
  emit combo->dropDown().activated(1);
  ASSERT_TRUE(press(newest(), QStringLiteral("Connect")));
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_send_selected_session_id").empty(); }));
  EXPECT_EQ(calls_of("wire_session_send_selected_session_id")[0].args,
            (nlohmann::json::array({sid().toStdString(), "7"})));
  // With a list that cannot be parsed there is nothing to choose from, and no combo box turns up.
  ui::showWindowsSessionsDialog(QStringLiteral("t"), QStringLiteral("x"), *manager_, session_, QStringLiteral("{oops"));
  EXPECT_FALSE(in_newest<ui::ComboBox>());
}

TEST_F(Connection, AnEmptyOsPasswordIsStoredButNotTyped) {
  int called = 0;
  await(ui::showSetOSPassword(session_, true, *manager_, QString(), [&] { ++called; }));
  in_newest<QCheckBox>(QStringLiteral("autoLogin"))->setChecked(true);
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  EXPECT_EQ(called, 1);
  // Both writes of the first dialog have to be recorded before the second one opens, since the
  // check below relies on their places 0 and 1.
  ASSERT_TRUE(crv_test::run_until([&] { return calls_of("wire_session_peer_option").size() == 2; }));
  await(ui::showSetOSPassword(session_, true, *manager_, QStringLiteral("typed"), [&] { ++called; }));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  // Typing into the remote login is the last effect of the second dialog, so once it is recorded
  // the earlier writes are there too.
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_input_os_password").empty(); }));
  const auto options = calls_of("wire_session_peer_option");
  ASSERT_EQ(options.size(), 4u);
  EXPECT_EQ(options[0].args, (nlohmann::json::array({sid().toStdString(), "os-password", ""})));
  EXPECT_EQ(options[1].args, (nlohmann::json::array({sid().toStdString(), "auto-login", "Y"})));
  // Two dialogs were confirmed and one password was typed, the one that was not empty. The empty
  // one still reached the option, which is how a stored password is cleared.
  EXPECT_EQ(calls_of("wire_session_input_os_password").size(), 1u);
}

TEST_F(Connection, TheNoteFieldTakesEnterAsANewLineAndKeeps256Characters) {
  auto* controller = new ui::TextEditingController(QString(), manager_.get());
  int escaped = 0;
  int submitted = 0;
  // The dialog has a submit action that Return would normally trigger, so the counters show
  // whether the field kept the key to itself or passed it on.
  [[maybe_unused]] auto shown = manager_->show<bool>([&](auto, auto, QWidget*) -> QWidget* {
    auto* field = ui::buildNoteTextField(*controller, [&] { ++escaped; });
    return ui::CustomAlertDialog::make(field, {}, [&] { ++submitted; }, [] {});
  });
  auto* field = in_newest<ui::NoteTextField>();
  ASSERT_TRUE(field);
  ASSERT_TRUE(crv_test::run_until([&] { return field->isVisible(); }));
  field->setPlainText(QStringLiteral("a"));
  // setPlainText() leaves the cursor at the start, where Return would give "\na" instead of "a\n".
  field->moveCursor(QTextCursor::End);
  key(field, Qt::Key_Return);
  key(field, Qt::Key_Escape);
  EXPECT_EQ(controller->text(), QStringLiteral("a\n"));
  EXPECT_EQ(submitted, 0);
  EXPECT_EQ(escaped, 1);
  // The limit also holds for text set in code: of 300 characters the controller receives 256.
  field->setPlainText(QString(300, QLatin1Char('x')));
  EXPECT_EQ(controller->text().size(), 256);
}

// --- address-book dialogs ----------------------------------------------------------------------

using AddressBook = StdDialogsFixture;

TEST_F(AddressBook, RenameKeepsTheDialogWhileTheValidatorRefuses) {
  QStringList submitted;
  ui::RenameDialogOptions options;
  // An empty result means the name is accepted; a text refuses it and is the message to show.
  options.validator = [](const QString& name) -> std::optional<QString> {
    if (name.contains(QLatin1Char('/'))) return QStringLiteral("no slash");
    return std::nullopt;
  };
  ui::renameDialog(*manager_, QStringLiteral("old"), [&](QString name) { submitted << name; }, options);
  auto* field = in_newest<ui::DialogTextField>(QStringLiteral("renameField"));
  ASSERT_TRUE(field);
  EXPECT_EQ(field->field().text(), QStringLiteral("old"));
  type_into(field, QStringLiteral("a/b"));
  key(newest(), Qt::Key_Return);
  EXPECT_TRUE(submitted.isEmpty());
  EXPECT_EQ(manager_->tags().size(), 1u);
  // The new name is trimmed before it is handed over, so the callback receives "new".
  type_into(field, QStringLiteral(" new "));
  key(newest(), Qt::Key_Return);
  EXPECT_EQ(submitted, QStringList{QStringLiteral("new")});
  EXPECT_TRUE(manager_->tags().empty());
}

TEST_F(AddressBook, DeleteConfirmationAwaitsTheCallbackBeforeClosing) {
  int deleted = 0;
  ui::deleteConfirmDialog(*manager_, [&]() -> QCoro::Task<void> {
    ++deleted;
    co_return;
  }, QStringLiteral("Delete peer 123?"));
  // Escape closes the dialog without running the callback.
  key(newest(), Qt::Key_Escape);
  EXPECT_EQ(deleted, 0);
  EXPECT_TRUE(manager_->tags().empty());
  ui::deleteConfirmDialog(*manager_, [&]() -> QCoro::Task<void> {
    ++deleted;
    co_return;
  }, QStringLiteral("Delete peer 123?"));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  // Closing follows the end of the callback's task, so once no dialog is left the deletion has
  // already been counted.
  ASSERT_TRUE(crv_test::run_until([&] { return manager_->tags().empty(); }));
  EXPECT_EQ(deleted, 1);
}

}  // namespace

