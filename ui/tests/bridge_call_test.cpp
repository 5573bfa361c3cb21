/*
 * Drives the bridge against a probe library that notes what it receives and answers as each case
 * tells it to. Arguments are first encoded into records through allocators looked up by name, then
 * a task carries them to a probe function, and the reply is decoded into a value or a BridgeError
 * with a code. Asynchronous calls answer over a port and need the event loop, while synchronous
 * ones return a result that must be freed. Counters in the probe, for live argument records,
 * results and frees, show that ownership is settled on success and on failure alike.
 */
#include <QUuid>

#include <dlfcn.h>

#include "bridge_fixture.h"
#include "engine/port_registry.h"

using crv_test::BridgeFixture;
using ui::BridgeError;
using ui::BridgeResult;
using ui::CorvalisImpl;
using ui::CorvalisPlatform;

namespace {

struct DescribeCase {
  const char* name;
  QString text;
  // Absent and empty are different values to the core, so the cases hold one of each.
  std::optional<QString> opt_text;
  QStringList list;
  std::vector<int32_t> ints;
};

}  // namespace

TEST_F(BridgeFixture, SetUpHandsThePostFunctionOverAndAllowsOneBridgePerEngine) {
  EXPECT_EQ(probe_calls("store_ui_post_cobject"), 1);
  // The refused second bridge does not hand the post function over again: the count goes from 1 to
  // 2 only with the bridge for the other engine.
  auto second = CorvalisImpl::create(engine);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, "ONE_INSTANCE");
  EXPECT_TRUE(second.error().message.contains("CorvalisPlatform"));

  engine::Engine other(1, 1, {});
  EXPECT_TRUE(CorvalisImpl::create(other));
  EXPECT_EQ(probe_calls("store_ui_post_cobject"), 2);
}

TEST_F(BridgeFixture, ArgumentsAreEncodedIntoRecordsTheCoreTakesOver) {
  const DescribeCase cases[] = {
      {"empty text, absent optional, empty list", "", std::nullopt, {}, {}},
      {"present but empty optional", "abc", QString(""), {"one"}, {5}},
      {"non-ASCII text and several entries", QString::fromUtf8("h\xc3\xa9llo"), QString("x"), {"a", "", "b\xc3\xa9"}, {1, -2, 3}},
  };
  const QUuid session = QUuid::fromString(QStringLiteral("{00112233-4455-6677-8899-aabbccddeeff}"));
  for (const auto& c : cases) {
    auto text = platform().api2wire_String(c.text);
    auto opt = platform().api2wire_opt_String(c.opt_text);
    auto list = platform().api2wire_StringList(c.list);
    auto ints = platform().api2wire_int_32_list(c.ints);
    auto uuid = platform().api2wire_Uuid(session);
    ASSERT_TRUE(text && opt && list && ints && uuid) << c.name;
    // An absent optional is encoded as a null pointer, but a present empty text still gets a
    // record.
    EXPECT_EQ(*opt == nullptr, !c.opt_text.has_value()) << c.name;

    static const ui::BridgeTaskMeta meta{"probe_describe_args", {"text", "opt", "list", "ints", "flag", "i32", "word", "u32", "id"}};
    auto task = platform().port_task<ui::Unit>(symbols.describe_args, meta, &CorvalisImpl::_wire2api_unit, *text, *opt,
                                               *list, *ints, true, int32_t{-7}, uintptr_t{1} << 40, uint32_t{4000000000U},
                                               *uuid);
    auto result = crv_test::await_task(platform().execute_normal(std::move(task)));
    ASSERT_TRUE(result && *result) << c.name;

    const ProbeArgs a = probe_last_args();
    const QByteArray utf8 = c.text.toUtf8();
    EXPECT_FALSE(a.text_is_null) << c.name;
    // Lengths count UTF-8 bytes, not characters: the five characters of the non-ASCII text arrive
    // as 6 bytes.
    EXPECT_EQ(a.text_len, utf8.size()) << c.name;
    EXPECT_EQ(QByteArray(a.text, a.text_len), utf8) << c.name;
    EXPECT_EQ(a.opt_text_is_null, !c.opt_text.has_value()) << c.name;
    if (c.opt_text) {
      EXPECT_EQ(a.opt_text_len, c.opt_text->toUtf8().size()) << c.name;
    }
    EXPECT_FALSE(a.list_is_null) << c.name;
    EXPECT_EQ(a.list_len, c.list.size()) << c.name;
    // Joining with a bar makes an empty entry visible: "a", "" and the third entry arrive with two
    // bars between them, so nothing was dropped.
    EXPECT_EQ(QString::fromUtf8(a.list_joined), c.list.join('|')) << c.name;
    // Must hold before the next line, which reads that many integers from the probe's array.
    ASSERT_EQ(a.ints_len, static_cast<int32_t>(c.ints.size())) << c.name;
    EXPECT_EQ(std::vector<int32_t>(a.ints, a.ints + a.ints_len), c.ints) << c.name;
    EXPECT_EQ(a.flag, 1);
    EXPECT_EQ(a.i32, -7);
    EXPECT_EQ(a.word, uint64_t{1} << 40);
    EXPECT_EQ(a.u32, 4000000000U);
    ASSERT_EQ(a.uuid_len, 16);
    // The sixteen bytes come in the order in which the UUID is written, whatever the machine's
    // byte order.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(a.uuid), 16),
              QByteArray::fromHex("00112233445566778899aabbccddeeff"));
    // The core has taken over and freed every record by now; the caller frees none of them after a
    // call that was made.
    EXPECT_EQ(probe_live_arg_records(), 0) << c.name;
  }
}

TEST_F(BridgeFixture, AsynchronousRepliesBecomeResultsOrErrors) {
  struct Case {
    const char* kind;
    std::optional<QString> value;
    const char* code;
    const char* message_part;
  };
  // Each text tells the probe how to answer. An error sent by the core keeps its own code, a port
  // closed without a reply gives STREAM_CLOSED, a reply of the wrong form INVALID_REPLY, and a
  // well-formed reply whose payload is not a text DECODE.
  const Case cases[] = {
      {"ok", QString("fine"), nullptr, nullptr},
      {"error", std::nullopt, "CORE", "the core said no"},
      {"closed", std::nullopt, "STREAM_CLOSED", "probe_async_reply"},
      {"badtag", std::nullopt, "INVALID_REPLY", "invalid reply tag 9 in message [9, \"x\"]"},
      {"notlist", std::nullopt, "INVALID_REPLY", "\"plain\""},
      {"badkind", std::nullopt, "DECODE", "expected a text"},
  };
  static const ui::BridgeTaskMeta meta{"probe_async_reply", {"kind"}};
  for (const auto& c : cases) {
    auto kind = platform().api2wire_String(c.kind);
    ASSERT_TRUE(kind);
    auto result = crv_test::await_task(platform().execute_normal(
        platform().port_task<QString>(symbols.async_reply, meta, &CorvalisImpl::_wire2api_String, *kind)));
    // There are two layers: the outer one says whether the task finished in time, the inner one
    // holds the value or the error. Both must be checked before the value is read.
    ASSERT_TRUE(result) << c.kind << " was never answered";
    if (c.value) {
      ASSERT_TRUE(*result) << c.kind;
      EXPECT_EQ(**result, *c.value);
      continue;
    }
    ASSERT_FALSE(*result) << c.kind;
    EXPECT_EQ(result->error().code, c.code) << c.kind;
    EXPECT_TRUE(result->error().message.contains(c.message_part)) << c.kind << ": " << result->error().message.toStdString();
  }
  // The core's details travel with its error.
  auto kind = platform().api2wire_String("error");
  auto failed = crv_test::await_task(platform().execute_normal(
      platform().port_task<QString>(symbols.async_reply, meta, &CorvalisImpl::_wire2api_String, *kind)));
  ASSERT_TRUE(failed && !*failed);
  EXPECT_EQ(failed->error().to_string(), "BridgeError(CORE, the core said no, [\"detail\", 7])");
}

TEST_F(BridgeFixture, ASecondReplyOnAnAsynchronousPortIsNeverSeen) {
  const auto open_before = engine::PortRegistry::instance().open_count();
  int decoded = 0;
  static const ui::BridgeTaskMeta meta{"probe_async_twice", {}};
  // Wraps the usual decoder to count how many replies get as far as being decoded.
  ui::Decoder<QString> count_decode = [&](const engine::NativeValue& v) {
    ++decoded;
    return CorvalisImpl::_wire2api_String(v);
  };
  auto result = crv_test::await_task(platform().execute_normal(platform().port_task<QString>(symbols.async_twice, meta, count_decode)));
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(**result, "first");
  // Gives the second reply the chance to arrive, so that a count of 1 means it was dropped and not
  // merely late.
  crv_test::drain_events();
  EXPECT_EQ(decoded, 1);
  EXPECT_EQ(engine::PortRegistry::instance().open_count(), open_before) << "the reply port closed";
}

TEST_F(BridgeFixture, SynchronousResultsAreDecodedAndFreedOnce) {
  struct Case {
    const char* text;
    std::optional<QString> value;
    const char* code;
    const char* message_part;
  };
  // The codes separate two failures: EXECUTE_SYNC is an error reported by the core,
  // EXECUTE_SYNC_ABORT a result that the bridge could not decode.
  const Case cases[] = {
      {"hello", QString("hello"), nullptr, nullptr},
      {"", QString(""), nullptr, nullptr},
      {"fail", std::nullopt, "EXECUTE_SYNC", "it failed"},
      {"badkind", std::nullopt, "EXECUTE_SYNC_ABORT", "expected a text"},
      {"badshape", std::nullopt, "EXECUTE_SYNC_ABORT", "[payload, ok]"},
  };
  static const ui::BridgeTaskMeta meta{"probe_sync_text", {"text"}};
  for (const auto& c : cases) {
    const auto frees_before = probe_sync_frees();
    auto text = platform().api2wire_String(c.text);
    ASSERT_TRUE(text);
    auto result = platform().execute_sync(
        platform().sync_task<QString>(symbols.sync_text, meta, &CorvalisImpl::_wire2api_String, *text));
    // Checked before the outcome is looked at, since the result is freed exactly once even when
    // decoding it fails.
    EXPECT_EQ(probe_sync_frees(), frees_before + 1) << c.text;
    if (c.value) {
      ASSERT_TRUE(result) << c.text;
      EXPECT_EQ(*result, *c.value);
      continue;
    }
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().code, c.code) << c.text;
    EXPECT_TRUE(result.error().message.contains(c.message_part)) << c.text << ": " << result.error().message.toStdString();
  }
}

TEST_F(BridgeFixture, AMissingSymbolFailsItsCallAndIsLookedUpAgainNextTime) {
  // Asynchronous: the error comes at once and nothing is called.
  static const ui::BridgeTaskMeta async_meta{"probe_not_there", {}};
  auto task = platform().execute_normal(platform().port_task<ui::Unit>(symbols.missing_async, async_meta, &CorvalisImpl::_wire2api_unit));
  // With no time to wait, the task can only pass if the error is already there when execute_normal
  // returns.
  auto async_result = crv_test::await_task(std::move(task), std::chrono::milliseconds(0));
  ASSERT_TRUE(async_result && !*async_result);
  EXPECT_EQ(async_result->error().code, "LOOKUP");
  EXPECT_TRUE(async_result->error().message.contains("wire_probe_not_there"));

  // Synchronous: EXECUTE_SYNC_ABORT with the lookup's text; nothing to free.
  static const ui::BridgeTaskMeta late_meta{"probe_late", {}};
  const auto results_before = probe_sync_results();
  auto late = platform().execute_sync(platform().sync_task<int32_t>(symbols.late, late_meta, &CorvalisImpl::_wire2api_i32));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, "EXECUTE_SYNC_ABORT");
  EXPECT_TRUE(late.error().message.contains("wire_probe_late"));
  // A failed lookup leaves the pointer null and is not remembered as final, which is what lets the
  // later call look again.
  EXPECT_EQ(symbols.late.fn, nullptr);
  EXPECT_EQ(probe_sync_results(), results_before);

  // Once the symbol is in the process, the next call finds it.
  void* handle = dlopen(BRIDGE_PROBE_LATE, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_TRUE(handle) << dlerror();
  late = platform().execute_sync(platform().sync_task<int32_t>(symbols.late, late_meta, &CorvalisImpl::_wire2api_i32));
  ASSERT_TRUE(late) << late.error().to_string().toStdString();
  EXPECT_EQ(*late, 17);
  EXPECT_NE(symbols.late.fn, nullptr);
}

TEST(BridgeSetUp, AMissingAllocatorFailsTheArgumentEncoding) {
  engine::Engine e(0, 0, {});
  // The lookup hides a single allocator and passes every other name on, so the bridge itself still
  // comes up and only encoding a text fails.
  ui::CorvalisWire wire([](const char* name) -> void* {
    if (std::string_view(name) == "new_uint_8_list_0") return nullptr;
    return ui::CorvalisWire::process_lookup(name);
  });
  auto impl = CorvalisImpl::create(e, std::move(wire));
  ASSERT_TRUE(impl);
  auto text = (*impl)->platform().api2wire_String("x");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().code, "LOOKUP");
  EXPECT_TRUE(text.error().message.contains("new_uint_8_list_0"));
  // The list's own allocator exists, but no list is made without its entries' allocator.
  const auto live = probe_live_arg_records();
  EXPECT_FALSE((*impl)->platform().api2wire_StringList({"a"}));
  // An unchanged count means that the refused list left no record allocated.
  EXPECT_EQ(probe_live_arg_records(), live);
}

TEST(BridgeSetUp, AnArgumentThatCannotBeEncodedLeavesNoRecordsBehind) {
  const QUuid session = QUuid::fromString(QStringLiteral("{00112233-4455-6677-8899-aabbccddeeff}"));
  using Answer = wire_StringList* (*)(int32_t);
  struct Case {
    const char* name;
    const char* allocator;
    // A null here makes the allocator itself missing; the first case instead supplies a function
    // that exists but returns null, so both ways of failing are covered.
    void* substitute;  // what the lookup answers for `allocator`
    std::function<bool(CorvalisImpl&)> encode;  // true when the encoding succeeded
  };
  const Case cases[] = {
      {"text list whose list allocator answers null", "new_StringList_0",
       reinterpret_cast<void*>(static_cast<Answer>([](int32_t) -> wire_StringList* { return nullptr; })),
       [](CorvalisImpl& impl) { return bool(impl.platform().api2wire_StringList({"a", "b"})); }},
      {"sync method whose last argument's allocator is missing", "new_int_32_list_0", nullptr,
       [&](CorvalisImpl& impl) { return bool(impl.sessionAddExistedSync("peer", session, std::vector<int32_t>{1}, false)); }},
      {"async method whose last argument's allocator is missing", "new_int_32_list_0", nullptr,
       [&](CorvalisImpl& impl) {
         auto result = crv_test::await_task(impl.sessionSwitchDisplay(session, std::vector<int32_t>{1}));
         return result && *result;
       }},
      {"stream method whose last argument's allocator is missing", "new_int_32_list_0", nullptr,
       [&](CorvalisImpl& impl) {
         // Its encoding runs at the call; the failure would come at the first listen.
         (void)impl.sessionStartWithDisplays(session, "peer", std::vector<int32_t>{1});
         return false;
       }},
  };
  for (const auto& c : cases) {
    engine::Engine e(0, 0, {});
    ui::CorvalisWire wire([&c](const char* name) -> void* {
      if (std::string_view(name) == c.allocator) return c.substitute;
      return ui::CorvalisWire::process_lookup(name);
    });
    auto impl = CorvalisImpl::create(e, std::move(wire));
    ASSERT_TRUE(impl) << c.name;
    // Taken once the bridge is up, so that the comparison covers the encoding alone.
    const auto live = probe_live_arg_records();
    EXPECT_FALSE(c.encode(**impl)) << c.name;
    EXPECT_EQ(probe_live_arg_records(), live) << c.name;
  }
}
