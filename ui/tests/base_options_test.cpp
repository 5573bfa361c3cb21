// Translation and option helpers against the core library in this process.
#include <QStringList>

#include "base/common.h"
#include "base_support.h"
#include "corvalis_core/test_interface.h"

using app_test::calls_of;
using helpers_test::HelpersFixture;
using helpers_test::started_window;

namespace {

// Registration runs while the program's static objects are built, ahead of the first test, so HOME
// already points into the temporary folder when a test opens its window.
APP_TEST_TEMP_HOME();

using Translate = HelpersFixture;

// The call record shows how translate splits a text. A key that starts with exactly "Failed to" is
// cut at its ": " separators and its parts go to the core one by one, then are joined again:
// "Failed to open: no such file: /tmp/x" makes three calls. "Error: Failed to connect" has a
// separator too, but the prefix is not at its start, so it goes as one call, and so does the
// lower-case "failed to".
TEST_F(Translate, AFailureTextIsAskedForPartByPartAndEverythingElseWhole) {
  struct Case {
    const char* key;
    // Expected texts in the order they are sent; the vectors are compared whole, so order and
    // number both count.
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"Failed to connect: timed out", {"Failed to connect", "timed out"}},
      {"Failed to open: no such file: /tmp/x", {"Failed to open", "no such file", "/tmp/x"}},
      {"Failed to connect", {"Failed to connect"}},
      {"Error: Failed to connect", {"Error: Failed to connect"}},
      {"failed to connect: timed out", {"failed to connect: timed out"}},
  };
  const std::string locale = ui::localeName(ctx()).toStdString();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The record grows across calls, so without this a case would also count the texts of the
    // cases before it.
    corvalis_core::test::clear_recorded_calls();
    // The core's tables hold English only: each part comes back as it was sent.
    EXPECT_EQ(ui::translate(ctx(), QString::fromUtf8(c.key)), QString::fromUtf8(c.key));
    std::vector<std::string> asked;
    for (const auto& call : calls_of("wire_translate")) {
      // A recorded translate call holds the text as its first argument and the locale name as its
      // second.
      asked.push_back(call.args.at(0).get<std::string>());
      EXPECT_EQ(call.args.at(1), locale);
    }
    EXPECT_EQ(asked, c.asked);
  }
}

// This engine has no bridge to ask, so translate has to hand the key back. The key is one that
// would be split, which shows that the separator survives on this path too.
TEST(TranslateUnbound, WithoutABridgeTheKeyStands) {
  engine::Engine e(0, 0, {});
  EXPECT_EQ(ui::translate(ui::window_context(e), QStringLiteral("Failed to x: y")), "Failed to x: y");
}

// Two rules meet here. The allow- key is on for an exact "Y" and nothing else tried, so "y" is
// off; enable-keyboard is off for an exact "N", so "n" is on. A key outside the named groups, such
// as some-other, reads an arbitrary value as on.
TEST(Option2Bool, KeyGroupsDecideWhatUnsetAndEachValueMean) {
  struct Case {
    const char* key;
    const char* value;
    bool on;
  };
  const Case cases[] = {
      {"allow-remote-config-modification", "", false},
      {"allow-remote-config-modification", "Y", true},
      {"allow-remote-config-modification", "y", false},
      {"stop-service", "", false},
      {"direct-server", "Y", true},
      {"force-always-relay", "N", false},
      {"enable-udp-punch", "", true},
      {"enable-keyboard", "N", false},
      {"enable-keyboard", "n", true},
      {"enable-keyboard", "Y", true},
      {"keep-awake-during-outgoing-sessions", "", true},
      {"keep-awake-during-outgoing-sessions", "N", false},
      {"some-other", "anything", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::option2bool(QString::fromUtf8(c.key), QString::fromUtf8(c.value)), c.on) << c.key << "=" << c.value;
  }
}

// What each key is written as, switched on and off, by build kind.
struct WriteCase {
  // The key, then the text stored for on and off in a standard build, then the same pair for a
  // custom client.
  const char* key;
  const char* on_standard;
  const char* off_standard;
  const char* on_custom;
  const char* off_custom;
};

// The custom columns hold an explicit "Y" or "N" in every row. In the standard columns the three
// punch and webrtc keys differ from enable-keyboard, although they share its prefix: they write
// "Y" when switched on. Bool2Option and BoolOptions both walk this table, so a new row must also
// survive being stored and read back.
constexpr WriteCase kWriteCases[] = {
    {"enable-keyboard", "", "N", "Y", "N"},
    {"enable-udp-punch", "Y", "N", "Y", "N"},
    {"enable-ipv6-punch", "Y", "N", "Y", "N"},
    {"enable-webrtc", "Y", "N", "Y", "N"},
    {"allow-remote-config-modification", "Y", "", "Y", "N"},
    {"stop-service", "Y", "", "Y", "N"},
    {"direct-server", "Y", "", "Y", "N"},
    {"force-always-relay", "Y", "", "Y", "N"},
    {"keep-awake-during-outgoing-sessions", "Y", "N", "Y", "N"},
};

// The last argument of bool2option is the build kind, true for a custom client. It is passed in,
// so the rule can be checked here without a window or the core.
TEST(Bool2Option, EveryKeyGroupByBuildKind) {
  for (const auto& c : kWriteCases) {
    const QString key = QString::fromUtf8(c.key);
    EXPECT_EQ(ui::bool2option(key, true, false), QString::fromUtf8(c.on_standard)) << c.key;
    EXPECT_EQ(ui::bool2option(key, false, false), QString::fromUtf8(c.off_standard)) << c.key;
    EXPECT_EQ(ui::bool2option(key, true, true), QString::fromUtf8(c.on_custom)) << c.key;
    EXPECT_EQ(ui::bool2option(key, false, true), QString::fromUtf8(c.off_custom)) << c.key;
  }
}

// The parameter is the build kind: true runs the tests as a custom client, false as a standard
// build.
class BoolOptions : public HelpersFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // The build kind is asked once per window: set before the window's first question.
    corvalis_core::test::build_flavour().custom_client = GetParam();
    HelpersFixture::SetUp();
  }
};

// Takes each key through the whole path in both positions: write, compare the raw stored text,
// then read it back as a bool. The raw text is checked separately because a wrong text could still
// read back as the right bool.
TEST_P(BoolOptions, WrittenByTheBuildsRuleAndReadBackAsWritten) {
  const bool custom = GetParam();
  EXPECT_EQ(ui::isCustomClient(ctx()), custom);
  for (const auto& c : kWriteCases) {
    const QString key = QString::fromUtf8(c.key);
    for (bool on : {true, false}) {
      SCOPED_TRACE(std::string(c.key) + (on ? " on" : " off"));
      // Picks one of the four columns. For allow-remote-config-modification switched off on a
      // custom client this is off_custom, "N"; for enable-udp-punch switched on in a standard
      // build it is on_standard, "Y".
      const char* expected = on ? (custom ? c.on_custom : c.on_standard) : (custom ? c.off_custom : c.off_standard);
      // Waiting for the write matters: a read started earlier could still find the value of the
      // previous round.
      EXPECT_TRUE(await(ui::mainSetBoolOption(ctx(), key, on)));
      EXPECT_EQ(option(key), QString::fromUtf8(expected));
      EXPECT_EQ(ui::mainGetBoolOptionSync(ctx(), key), on);
      EXPECT_EQ(await(ui::mainGetBoolOption(ctx(), key)), on);

      // Local options have their own setter and getter but follow the same table.
      EXPECT_TRUE(await(ui::mainSetLocalBoolOption(ctx(), key, on)));
      EXPECT_EQ(local_option(key), QString::fromUtf8(expected));
      EXPECT_EQ(ui::mainGetLocalBoolOptionSync(ctx(), key), on);
    }
  }
  // Nine keys in two positions make 18 rounds with several helper calls in each, besides the
  // direct question at the top, yet the core is asked a single time.
  EXPECT_EQ(calls_of("wire_is_custom_client").size(), 1u) << "asked once per window, then kept";
}

TEST_P(BoolOptions, DefaultsAreExplicitOnlyOnACustomClient) {
  const bool custom = GetParam();
  // The getters share one signature, so a table of function pointers can pair each with the text
  // it gives on a custom client.
  const std::pair<QString (*)(ui::WindowContext&), const char*> defaults[] = {
      {&ui::defaultOptionYes, "Y"},
      {&ui::defaultOptionNo, "N"},
      {&ui::defaultOptionTheme, "system"},
      {&ui::defaultOptionLang, "default"},
      {&ui::defaultOptionWhitelist, ","},
      {&ui::defaultOptionApproveMode, "password-click"},
      {&ui::defaultOptionAccessMode, "custom"},
  };
  for (const auto& [getter, value] : defaults) {
    // On a standard build the same getters give an empty string, which leaves the default
    // unstated.
    EXPECT_EQ(getter(ctx()), custom ? QString::fromUtf8(value) : QString()) << value;
  }
}

// The name generator may return letters, digits and underscores only, as GoogleTest builds the
// test names from it.
INSTANTIATE_TEST_SUITE_P(BuildKinds, BoolOptions, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "custom_client" : "standard"; });

using OptionHelpers = HelpersFixture;

// The reading rule goes by the key here as well: "Y" turns the allow- key on and "N" turns the
// enable- key off. Peer 987 has nothing stored, so its allow- key reads as off.
TEST_F(OptionHelpers, PeerOptionsReadByTheKeysRule) {
  const QString peer = QStringLiteral("123456789");
  await(bridge().mainSetPeerOption(peer, QStringLiteral("allow-wayland-keyboard"), QStringLiteral("Y")));
  await(bridge().mainSetPeerOption(peer, QStringLiteral("enable-file-copy-paste"), QStringLiteral("N")));
  EXPECT_TRUE(ui::mainGetPeerBoolOptionSync(ctx(), peer, QStringLiteral("allow-wayland-keyboard")));
  EXPECT_FALSE(ui::mainGetPeerBoolOptionSync(ctx(), peer, QStringLiteral("enable-file-copy-paste")));
  EXPECT_FALSE(ui::mainGetPeerBoolOptionSync(ctx(), QStringLiteral("987"), QStringLiteral("allow-wayland-keyboard")));
}

// A lone comma is what defaultOptionWhitelist gives on a custom client, so it has to count as no
// list. A comma followed by an address is a real list.
TEST_F(OptionHelpers, AWhitelistOfALoneCommaIsEmpty) {
  struct Case {
    const char* value;
    bool set;
  };
  for (const auto& c : {Case{"", false}, Case{",", false}, Case{",10.0.0.1", true}, Case{"10.0.0.1", true}}) {
    set_option(QStringLiteral("whitelist"), QString::fromUtf8(c.value));
    set_option(QStringLiteral("id-whitelist"), QString::fromUtf8(c.value));
    EXPECT_EQ(ui::whitelistNotEmpty(ctx()), c.set) << c.value;
    EXPECT_EQ(ui::idWhitelistNotEmpty(ctx()), c.set) << c.value;
  }
  // The core is shared by the whole process, so a list left here could reach later tests.
  set_option(QStringLiteral("whitelist"), QString());
  set_option(QStringLiteral("id-whitelist"), QString());
}

// Parts compare as numbers, not as text: 1.2.10 is above 1.2.3 because 10 is above 3. A missing
// third part does not stop 1.3 from beating 1.2.9, and the -beta suffix does not count.
TEST_F(OptionHelpers, VersionsCompareByTheCoresNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.3", 0},   {"1.2.3", "1.2.10", -1}, {"1.3", "1.2.9", 1},
      {"1.2.3-beta", "1.2.3", 0}, {"2.0.0", "1.99.99", 1}, {"", "0.0.1", -1},
  };
  for (const auto& c : cases) {
    const auto diff = ui::versionCmp(ctx(), QString::fromUtf8(c.a), QString::fromUtf8(c.b));
    // Reduces the difference to -1, 0 or 1, since its size is no part of what is checked. For
    // 1.2.3 against 1.2.10 it is 0 - 1 = -1.
    EXPECT_EQ((diff > 0) - (diff < 0), c.sign) << c.a << " vs " << c.b;
  }
}

// The header follows the stored token on each call. With the token cleared the header is still
// present, with "Bearer " and its trailing space.
TEST_F(OptionHelpers, TheAuthorisationHeaderCarriesTheCurrentToken) {
  set_local_option(QStringLiteral("access_token"), QStringLiteral("t0k"));
  EXPECT_EQ(ui::getHttpHeaders(ctx()), (ui::HttpHeaders{{"Authorization", "Bearer t0k"}}));
  set_local_option(QStringLiteral("access_token"), QString());
  EXPECT_EQ(ui::getHttpHeaders(ctx()), (ui::HttpHeaders{{"Authorization", "Bearer "}}));
}

// The own printer is left out by its full name, so "Amberlyn Printer 2" stays, and the remaining
// names keep their order.
TEST_F(OptionHelpers, PrinterNamesLeaveOutThisApplicationsOwnPrinter) {
  struct Case {
    std::vector<std::string> printers;
    QStringList names;
  };
  const Case cases[] = {
      {{}, {}},
      {{"Amberlyn Printer"}, {}},
      {{"Office", "Amberlyn Printer", "Lab"}, {"Office", "Lab"}},
      {{"Amberlyn Printer 2"}, {"Amberlyn Printer 2"}},
  };
  for (const auto& c : cases) {
    corvalis_core::test::simulated_machine().printer_names = c.printers;
    EXPECT_EQ(ui::getPrinterNames(ctx()), c.names);
  }
}

// The second question is answered from the kept name, hence one recorded call for two reads.
TEST_F(OptionHelpers, TheApplicationNameIsAskedUntilTheCoreNamesOne) {
  EXPECT_EQ(ui::appName(ctx()), "Amberlyn");
  EXPECT_EQ(ui::appName(ctx()), "Amberlyn");
  EXPECT_EQ(calls_of("wire_main_get_app_name_sync").size(), 1u);

  engine::Engine unbound(3, 0, {});
  EXPECT_EQ(ui::appName(ui::window_context(unbound)), "Amberlyn") << "the built-in name without a core";
}

// start_service by installation, the administrator's answer and the switch.
struct ServiceCase {
  // Becomes the test's name suffix, so it must keep to letters, digits and underscores.
  const char* label;
  bool installed;
  // Matters only when installed: the rows that are not installed leave it false and still expect a
  // write.
  bool granted;
  bool enable;
  bool prompted;
  const char* written;  // nullptr: nothing written
};

// GoogleTest finds this by argument lookup and prints the label instead of the struct's bytes.
void PrintTo(const ServiceCase& c, std::ostream* out) { *out << c.label; }

class StartService : public HelpersFixture, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(StartService, AskesForRightsOnlyWhenInstalledAndWritesTheStopSwitch) {
  const auto& c = GetParam();
  // A marker that start_service does not write in any case, so an untouched option can be told
  // from a written one.
  set_option(QStringLiteral("stop-service"), QStringLiteral("unchanged"));
  corvalis_core::test::simulated_machine().installed = c.installed;
  corvalis_core::test::simulated_machine().admin_prompt_granted = c.granted;
  // Drops the preparation from the record, so that the counts below belong to start_service alone.
  corvalis_core::test::clear_recorded_calls();
  await(ui::start_service(ctx(), c.enable));
  EXPECT_EQ(calls_of("wire_main_check_super_user_permission").size(), c.prompted ? 1u : 0u);
  if (!c.written) {
    // start_service has finished and makes no call after the refusal.
    EXPECT_TRUE(calls_of("wire_main_set_option").empty());
    EXPECT_EQ(option(QStringLiteral("stop-service")), "unchanged");
    return;
  }
  // The write is started, not awaited.
  ASSERT_TRUE(crv_test::run_until([] { return !calls_of("wire_main_set_option").empty(); }));
  // A recorded call has reached the core but may not be finished; the stored value is read after
  // its reply.
  corvalis_core::test::wait_for_replies();
  EXPECT_EQ(option(QStringLiteral("stop-service")), QString::fromUtf8(c.written));
}

// The option is a stop switch, so disabling the service is what writes "Y". The refused row is
// prompted and then expects no write at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartService,
    ::testing::Values(ServiceCase{"not_installed_enable", false, false, true, false, ""},
                      ServiceCase{"not_installed_disable", false, false, false, false, "Y"},
                      ServiceCase{"installed_granted_disable", true, true, false, true, "Y"},
                      ServiceCase{"installed_granted_enable", true, true, true, true, ""},
                      ServiceCase{"installed_refused", true, false, false, true, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
