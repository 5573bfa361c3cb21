// The core's entry points as the UI reaches them: by name in the running process, with argument
// records from the core's allocators, replies through a post function.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "corvalis_core/test_interface.h"
#include "corvalis_core/wire_entry_points.h"
#include "manifest_rows.h"
#include "raw_call_table.h"
#include "raw_wire_args.h"
#include "temp_home.h"
#include "wire_client.h"

namespace bridge_test {
namespace {

using nlohmann::json;

class WireEntryPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    raw::lookup<void (*)(NativePostFunction)>("store_ui_post_cobject")(&collect_post);
    corvalis_core::test::set_call_recording(true);
    corvalis_core::test::clear_recorded_calls();
    std::lock_guard lock(g_posted_mutex);
    g_posted.clear();
  }
  void TearDown() override {
    corvalis_core::test::set_call_recording(false);
    // Ends what the calls started (sessions, transfers, logins) before the process exits, so that
    // nothing still running then is reported as leaked.
    corvalis_core::test::reset();
  }
};

// Which symbols resolve in the host's linkage, and the counts, are checked with App linked in.
TEST(WireManifest, TheRawCallTableCoversEveryEntryPointOnce) {
  std::set<std::string> symbols;
  for (const ManifestRow& row : read_manifest()) symbols.insert(row.symbol);
  std::multiset<std::string> called;
  for (const RawCase& c : kRawCases) called.insert(c.symbol);
  EXPECT_EQ(called.size(), symbols.size());
  EXPECT_EQ(std::set<std::string>(called.begin(), called.end()), symbols);
}

// Signatures a generator slip would change without any count noticing: unusual argument orders,
// 32-bit terminal sizes, machine-word display numbers, and names that are not mechanical.
static_assert(std::is_same_v<decltype(&wire_session_switch_display),
                             void (*)(int64_t, bool, wire_uint_8_list*, wire_int_32_list*)>);
static_assert(std::is_same_v<decltype(&wire_session_add_existed_sync),
                             WireSyncReturn (*)(wire_uint_8_list*, wire_uint_8_list*, wire_int_32_list*, bool)>);
static_assert(std::is_same_v<decltype(&wire_session_open_terminal),
                             void (*)(int64_t, wire_uint_8_list*, int32_t, uint32_t, uint32_t)>);
static_assert(std::is_same_v<decltype(&wire_session_resize_terminal),
                             void (*)(int64_t, wire_uint_8_list*, int32_t, uint32_t, uint32_t)>);
static_assert(std::is_same_v<decltype(&wire_session_get_rgba_size), WireSyncReturn (*)(wire_uint_8_list*, uintptr_t)>);
static_assert(std::is_same_v<decltype(&wire_main_generate2fa), void (*)(int64_t)>);
static_assert(std::is_same_v<decltype(&wire_main_has_valid_2fa_sync), WireSyncReturn (*)()>);
static_assert(std::is_same_v<decltype(&wire_session_send2fa), void (*)(int64_t, wire_uint_8_list*, wire_uint_8_list*, bool)>);

TEST_F(WireEntryPoints, EveryEntryPointRecordsItsArgumentsInNativeOrderAndAnswersByItsKind) {
  int64_t port = 5000;
  for (const RawCase& c : kRawCases) {
    SCOPED_TRACE(c.symbol);
    corvalis_core::test::clear_recorded_calls();
    ++port;
    void* fn = dlsym(RTLD_DEFAULT, c.symbol);
    ASSERT_NE(fn, nullptr);
    WireSyncReturn result = c.call(fn, port);
    corvalis_core::test::wait_for_replies();

    auto calls = corvalis_core::test::recorded_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].symbol, c.symbol);
    EXPECT_EQ(calls[0].args, json::parse(c.expected_args));

    bool by_default = corvalis_core::test::default_answers() == std::vector<std::string>{c.symbol};
    std::string kind = c.kind;
    if (kind == "sync") {
      ASSERT_NE(result, nullptr);
      json answer = take_sync_result(result);
      ASSERT_EQ(answer.size(), 2u);
      EXPECT_EQ(answer[1], true);
      if (by_default) {
        EXPECT_EQ(answer[0], json::parse(c.neutral));
      }
      EXPECT_TRUE(posted_to(port).empty());
    } else if (kind == "async") {
      EXPECT_EQ(result, nullptr);
      auto replies = posted_to(port);
      ASSERT_EQ(replies.size(), 1u) << "an asynchronous call gets exactly one reply";
      if (by_default) {
        EXPECT_EQ(replies[0], json::array({0, json::parse(c.neutral)}));
      }
    } else {
      if (by_default) {
        EXPECT_EQ(posted_to(port), std::vector<json>{json::array({2})});
      }
    }
  }
}

TEST_F(WireEntryPoints, EmptyAndAbsentArgumentsDecodeAsSuch) {
  // An empty text is a record of length 0, an absent optional text a null pointer, an empty
  // list a record of count 0.
  wire_main_http_request(7, raw::text(""), raw::text("GET"), nullptr, raw::text(""));
  wire_query_onlines(8, raw::text_list({}));
  take_sync_result(wire_session_add_existed_sync(raw::text(""), raw::session_id("00000000-0000-0000-0000-000000000000"),
                                                 raw::int32_list({}), false));
  auto calls = corvalis_core::test::recorded_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args, json::parse(R"(["", "GET", null, ""])"));
  EXPECT_EQ(calls[1].args, json::parse(R"([[]])"));
  EXPECT_EQ(calls[2].args, json::parse(R"(["", "00000000-0000-0000-0000-000000000000", [], false])"));
}

TEST_F(WireEntryPoints, MalformedArgumentsFailTheCallAndEveryRecordIsStillReleased) {
  // A session ID that is not 16 bytes, beside records that must not leak (ASan checks).
  wire_session_start_with_displays(21, raw::text("short"), raw::text("peer"), raw::int32_list({1, 2}));
  wire_main_set_option(22, raw::text("key"), nullptr);
  json sync = take_sync_result(wire_session_add_existed_sync(raw::text("peer"), raw::bytes({1, 2, 3}),
                                                              raw::int32_list({0}), true));
  wire_query_onlines(23, raw::text_list({"a", "b"}));
  corvalis_core::test::wait_for_replies();

  auto stream = posted_to(21);
  ASSERT_EQ(stream.size(), 1u);
  EXPECT_EQ(stream[0][0], 1);
  EXPECT_EQ(stream[0][1], "INVALID_ARGUMENT");
  auto reply = posted_to(22);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0][0], 1);
  EXPECT_EQ(sync[1], false);
  EXPECT_THAT(sync[0].get<std::string>(), ::testing::HasSubstr("16"));
  // Only the well-formed call reached its handler.
  auto calls = corvalis_core::test::recorded_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].symbol, "wire_query_onlines");
}

TEST_F(WireEntryPoints, AHandlerThatThrowsAnswersWithItsOwnText) {
  // The options cannot be written as JSON once one of them is not UTF-8.
  wire_main_set_option(41, raw::text("not-utf8"), raw::text("bad \xff value"));
  wire_main_get_options(42);
  wire_main_set_option(43, raw::text("not-utf8"), raw::text(""));  // the next tests read the options
  corvalis_core::test::wait_for_replies();

  EXPECT_EQ(posted_to(41), std::vector<json>{json::array({0, nullptr})});
  auto reply = posted_to(42);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0][0], 1) << reply[0];
  EXPECT_EQ(reply[0][1], "CORE");
  EXPECT_THAT(reply[0][2].get<std::string>(), ::testing::HasSubstr("invalid UTF-8"));
}

TEST_F(WireEntryPoints, NothingIsRecordedUnlessRecordingIsOn) {
  corvalis_core::test::set_call_recording(false);
  wire_session_login(31, raw::session_id("00112233-4455-6677-8899-aabbccddeeff"), raw::text("user"), raw::text("secret"),
                     raw::text("secret"), true);
  corvalis_core::test::wait_for_replies();
  EXPECT_TRUE(corvalis_core::test::recorded_calls().empty());
  EXPECT_EQ(posted_to(31).size(), 1u);
}

}  // namespace
}  // namespace bridge_test
