// Every bridge method in a process linked like Amberlyn (the core library and App): each native
// symbol is found by name, and each method reaches its symbol with its arguments in native order.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app_call_table.h"
#include "corvalis_core/test_interface.h"
#include "temp_home.h"
#include "manifest_rows.h"
#include "engine/engine.h"

namespace bridge_test {
namespace {

TEST(BridgeManifest, EverySymbolResolvesByNameAndTheCountsHold) {
  std::vector<ManifestRow> rows = read_manifest();
  std::map<std::string, int> per_kind;
  std::set<std::string> symbols;
  for (const ManifestRow& row : rows) {
    ++per_kind[row.kind];
    symbols.insert(row.symbol);
    EXPECT_NE(dlsym(RTLD_DEFAULT, row.symbol.c_str()), nullptr) << row.symbol;
  }
  EXPECT_EQ(rows.size(), 296u);
  EXPECT_EQ(symbols.size(), rows.size()) << "a native symbol appears twice";
  EXPECT_EQ(per_kind["async"], 203);
  EXPECT_EQ(per_kind["sync"], 90);
  EXPECT_EQ(per_kind["stream"], 3);
  for (const char* machinery : {"new_uint_8_list_0", "new_int_32_list_0", "new_StringList_0", "free_WireSyncReturn",
                                "store_ui_post_cobject"})
    EXPECT_NE(dlsym(RTLD_DEFAULT, machinery), nullptr) << machinery;

  std::set<std::string> called;
  for (const AppCase& c : kAppCases) called.insert(c.symbol);
  EXPECT_EQ(called, symbols) << "the call table and the manifest differ";
}

class BridgeMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = ui::CorvalisImpl::create(engine);
    ASSERT_TRUE(created) << created.error().to_string().toStdString();
    impl = std::move(*created);
    corvalis_core::test::set_call_recording(true);
    corvalis_core::test::clear_recorded_calls();
  }
  // Sessions and streams the calls opened end here, before the engine goes.
  void TearDown() override { corvalis_core::test::reset(); }

  // The one call the core recorded since the last clear.
  nlohmann::json only_call(const std::string& symbol) {
    auto calls = corvalis_core::test::recorded_calls();
    corvalis_core::test::clear_recorded_calls();
    if (calls.size() != 1) return "calls recorded: " + std::to_string(calls.size());
    if (calls[0].symbol != symbol) return "reached " + calls[0].symbol;
    return calls[0].args;
  }

  engine::Engine engine{0, 0, {}};
  std::unique_ptr<ui::CorvalisImpl> impl;
};

TEST_F(BridgeMethods, EveryMethodReachesItsSymbolWithItsArgumentsInNativeOrder) {
  for (const AppCase& c : kAppCases) {
    SCOPED_TRACE(c.method);
    corvalis_core::test::clear_recorded_calls();
    Outcome outcome = c.call(*impl);
    bool by_default = corvalis_core::test::default_answers() == std::vector<std::string>{c.symbol};
    // A stream the core serves itself may stay open (a session's stream, a window's events).
    bool open_stream = std::string(c.kind) == "stream" && !by_default;
    ASSERT_TRUE(outcome.finished || open_stream) << "the call did not complete";

    EXPECT_EQ(only_call(c.symbol), json::parse(c.expected_args));
    if (!by_default) continue;  // the core answers this one itself; its own tests check the answer
    EXPECT_TRUE(outcome.ok) << outcome.error;
    if (std::string(c.kind) == "stream") {
      EXPECT_EQ(outcome.value, json::array()) << "a default stream closes without items";
    } else {
      EXPECT_EQ(outcome.value, json::parse(c.neutral));
    }
  }
}

// Written out by hand rather than from the manifest, so that a wrong manifest row shows.
TEST_F(BridgeMethods, UnusualArgumentOrdersAndWidthsReachTheCoreIntact) {
  const QUuid session(QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
  const std::string session_text = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

  ASSERT_TRUE(outcome_of(impl->sessionSwitchDisplay(session, std::vector<int32_t>{0, 2})).ok);
  EXPECT_EQ(only_call("wire_session_switch_display"), json::array({true, session_text, json::array({0, 2})}));

  ASSERT_TRUE(impl->sessionAddExistedSync(QStringLiteral("123456789"), session, std::vector<int32_t>{1}, true));
  EXPECT_EQ(only_call("wire_session_add_existed_sync"), json::array({"123456789", session_text, json::array({1}), true}));

  ASSERT_TRUE(outcome_of(impl->sessionResizeTerminal(session, 7, 4'000'000'000u, 80)).ok);
  EXPECT_EQ(only_call("wire_session_resize_terminal"), json::array({session_text, 7, 4'000'000'000u, 80}));

  ASSERT_TRUE(impl->sessionGetRgbaSize(session, uint64_t{1} << 33));
  EXPECT_EQ(only_call("wire_session_get_rgba_size"), json::array({session_text, uint64_t{1} << 33}));

  ASSERT_TRUE(outcome_of(impl->mainGenerate2Fa()).ok);
  EXPECT_EQ(only_call("wire_main_generate2fa"), json::array());

  ASSERT_TRUE(outcome_of(impl->mainInit(QStringLiteral("/docs"))).ok);
  EXPECT_EQ(only_call("wire_main_init"), json::array({"/docs", ""}));

  ASSERT_TRUE(outcome_of(impl->mainHttpRequest(QStringLiteral("u"), QStringLiteral("GET"), std::nullopt, QString())).ok);
  EXPECT_EQ(only_call("wire_main_http_request"), json::array({"u", "GET", nullptr, ""}));
}

}  // namespace
}  // namespace bridge_test
