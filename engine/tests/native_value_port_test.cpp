/*
 * Checks how C records become NativeValue objects and reach a port's handler on the GUI thread. A
 * post converts the record, queues the value and answers whether it was accepted; the handler runs
 * later from the event loop, so tests post first and then process events. A port closes through
 * its handle, through the registry or with its engine, and its queued messages go with it.
 * External bytes are wrapped rather than copied: an accepted post takes over the duty to release
 * them, a refused one leaves it with the caller, and g_released counts the releases.
 */
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/port_registry.h"
#include "qt_test_support.h"

using engine::ByteData;
using engine::Engine;
using engine::NativeValue;
using engine::PortRegistry;

namespace {

NativeValueRecord make_int(int64_t v) {
  NativeValueRecord r{};
  r.kind = kNativeInt64;
  r.value.as_int64 = v;
  return r;
}

// The record borrows `t` and copies nothing, so the text must live until the record is converted.
// Null is allowed here, to build a malformed record.
NativeValueRecord make_text(const char* t) {
  NativeValueRecord r{};
  r.kind = kNativeText;
  r.value.as_text = const_cast<char*>(t);
  return r;
}

// The vectors run in parallel: entry i of both belongs to the same delivery.
struct Received {
  std::vector<NativeValue> values;
  std::vector<QThread*> threads;
};

// Shared by the tests in this program, so a test that counts releases sets it to zero first.
std::atomic<int> g_released{0};
void count_release(void* peer) {
  ++g_released;
  delete[] static_cast<uint8_t*>(peer);
}

// `data` is an output, and a second call with the same variable overwrites it. The earlier buffer
// is then reached through its record's peer.
NativeValueRecord make_external(uint8_t*& data) {
  data = new uint8_t[4]{1, 2, 3, 4};
  NativeValueRecord r{};
  r.kind = kNativeExternalBytes;
  // The same pointer serves as the bytes and as the peer, so releasing the peer frees the data.
  r.value.as_external_bytes = {kNativeDataUint8, 4, data, data, &count_release};
  return r;
}

}  // namespace

TEST(NativeValue, CopiesNestedRecordsAndRefusesMalformedOnes) {
  NativeValueRecord tag = make_int(0);
  NativeValueRecord text = make_text("hello");
  int32_t ints[] = {7, -1};
  NativeValueRecord bytes{};
  bytes.kind = kNativeBytes;
  // The count is in elements, not bytes: 2 values of 4 bytes give the 8 bytes expected below.
  bytes.value.as_bytes = {kNativeDataInt32, 2, reinterpret_cast<const uint8_t*>(ints)};
  NativeValueRecord* items[] = {&tag, &text, &bytes};
  NativeValueRecord list{};
  list.kind = kNativeList;
  list.value.as_list = {3, items};

  auto v = NativeValue::from_record(list);
  ASSERT_TRUE(v);
  const auto* l = v->get<NativeValue::List>();
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 3u);
  EXPECT_EQ((*l)[0].integer(), 0);
  EXPECT_EQ(*(*l)[1].get<std::string>(), "hello");
  const auto* b = (*l)[2].get<ByteData>();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->count(), 2u);
  EXPECT_EQ(b->size_in_bytes(), 8u);
  ints[0] = 99;  // a copy, not a view
  EXPECT_EQ(reinterpret_cast<const int32_t*>(b->bytes().data())[0], 7);

  struct Case {
    const char* name;
    NativeValueRecord record;
  };
  NativeValueRecord null_text = make_text(nullptr);
  NativeValueRecord bad_list{};
  bad_list.kind = kNativeList;
  bad_list.value.as_list = {-1, nullptr};
  // The first element is valid, so the list must be refused whole rather than cut short at the
  // hole.
  NativeValueRecord* holes[] = {&tag, nullptr};
  NativeValueRecord holey_list{};
  holey_list.kind = kNativeList;
  holey_list.value.as_list = {2, holes};
  NativeValueRecord bad_bytes{};
  bad_bytes.kind = kNativeBytes;
  bad_bytes.value.as_bytes = {kNativeDataUint8, 3, nullptr};
  NativeValueRecord unknown_kind{};
  unknown_kind.kind = 42;
  // Case copies the records but not what they point to, so `holes` and `tag` must outlive this
  // loop.
  for (auto c : {Case{"null text", null_text}, Case{"unknown kind", unknown_kind}, Case{"negative count", bad_list},
                        Case{"null element", holey_list}, Case{"bytes without data", bad_bytes}}) {
    EXPECT_FALSE(NativeValue::from_record(c.record)) << c.name;
  }
}

TEST(Ports, RecordPostedFromAnotherThreadArrivesOnceOnTheGuiThreadAtItsEngine) {
  Engine a(0, 0, {});
  Engine b(1, 1, {});
  Received got_a, got_b;
  auto port_a = a.open_port("a", [&](NativeValue v) {
    got_a.values.push_back(std::move(v));
    got_a.threads.push_back(QThread::currentThread());
  });
  auto port_b = b.open_port("b", [&](NativeValue v) {
    got_b.values.push_back(std::move(v));
    got_b.threads.push_back(QThread::currentThread());
  });

  bool posted = false;
  std::thread poster([&] {
    // This record and its pointer are gone once the thread ends, so the post has to finish its
    // conversion before it returns.
    NativeValueRecord text = make_text("for b");
    posted = engine::post_native_value(port_b.id(), &text);
  });
  // The join orders the thread's write to `posted` before the read below, so a plain bool is
  // enough.
  poster.join();
  ASSERT_TRUE(posted);
  // Nothing runs on the poster's thread: delivery waits for the GUI loop.
  EXPECT_TRUE(got_b.values.empty());
  ASSERT_TRUE(crv_test::run_until([&] { return !got_b.values.empty(); }));
  // A second delivery of the same message would show up in this time, which gives the size check
  // of 1 its meaning.
  crv_test::drain_events();

  ASSERT_EQ(got_b.values.size(), 1u);
  EXPECT_EQ(*got_b.values[0].get<std::string>(), "for b");
  EXPECT_EQ(got_b.threads[0], QCoreApplication::instance()->thread());
  EXPECT_TRUE(got_a.values.empty());
}

TEST(Ports, ManyPostsFromSeveralThreadsKeepEachThreadsOrder) {
  Engine e(0, 0, {});
  std::vector<int64_t> seen;
  // Handlers run on the GUI thread, so `seen` needs no lock although four threads post.
  auto port = e.open_port("order", [&](NativeValue v) { seen.push_back(*v.integer()); });
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The value carries both thread and position: thread 3 at step 6 posts 300006, which
        // splits back into 3 and 6. Steps stay below 500, so the two parts cannot mix.
        NativeValueRecord r = make_int(t * 100000 + i);
        ASSERT_TRUE(engine::post_native_value(port.id(), &r));
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(crv_test::run_until([&] { return seen.size() == kThreads * kEach; }));
  // Starting at -1 lets step 0 pass the strict comparison, which also catches duplicates. Threads
  // may interleave; only the order within each one is checked.
  std::vector<int64_t> last(kThreads, -1);
  for (int64_t v : seen) {
    const auto t = v / 100000;
    EXPECT_GT(v % 100000, last[t]);
    last[t] = v % 100000;
  }
}

TEST(Ports, PostsToClosedOrUnknownPortsAnswerFalse) {
  NativeValueRecord r = make_int(1);
  EXPECT_FALSE(engine::post_native_value(987654321, &r));
  EXPECT_FALSE(engine::post_native_value(1, nullptr));

  Engine e(0, 0, {});
  int calls = 0;
  auto port = e.open_port("closing", [&](NativeValue) { ++calls; });
  const int64_t id = port.id();
  // True means accepted, not delivered: closing the port next still drops this message.
  EXPECT_TRUE(engine::post_native_value(id, &r));
  port.close();  // the message already queued is dropped with the port
  EXPECT_FALSE(engine::post_native_value(id, &r));
  crv_test::drain_events();
  EXPECT_EQ(calls, 0);

  // Assigning over a handle closes the port it held.
  auto first = e.open_port("first", [&](NativeValue) { ++calls; });
  const int64_t first_id = first.id();
  // The right side runs first, so the second port is open before the assignment closes the first.
  // `first` then names the second port, and the old id is kept in first_id.
  first = e.open_port("second", [&](NativeValue) { ++calls; });
  EXPECT_FALSE(engine::post_native_value(first_id, &r));
  EXPECT_TRUE(engine::post_native_value(first.id(), &r));
  ASSERT_TRUE(crv_test::run_until([&] { return calls == 1; }));
}

TEST(Ports, EngineClosesItsPortsWhenDestroyed) {
  NativeValueRecord r = make_int(1);
  int64_t id = 0;
  {
    Engine e(0, 0, {});
    // Opened without a ReceivePort handle, so only the engine's destruction can close it.
    id = PortRegistry::instance().open(&e, "raw", [](NativeValue) {});
    EXPECT_TRUE(PortRegistry::instance().is_open(id));
  }
  EXPECT_FALSE(PortRegistry::instance().is_open(id));
  EXPECT_FALSE(engine::post_native_value(id, &r));
}

TEST(Ports, APortOpenedWhileItsEngineIsGoingAwayIsClosedFromTheStart) {
  // Opens a port on the engine when dropped with the engine's own ports, as
  // work that the engine's destruction completes may do.
  struct OpenOnDrop {
    // These pointers are used while the engine is being destroyed. The two results live outside
    // the engine's block, so they are still there to write to and to check afterwards.
    Engine* engine;
    engine::ReceivePort* opened;
    std::weak_ptr<int>* handler_state;
    // Runs when the handler of the port "first" is dropped. make_shared builds the object in
    // place, so no temporary is destroyed early and opens the port too soon.
    ~OpenOnDrop() {
      EXPECT_TRUE(engine->closing());
      // After this destructor only the late port's handler can own `state`, so an expired weak_ptr
      // proves that the handler was destroyed.
      auto state = std::make_shared<int>(0);
      *handler_state = state;
      *opened = engine->open_port("late", [state](NativeValue) {});
    }
  };
  engine::ReceivePort opened;
  std::weak_ptr<int> handler_state;
  {
    Engine e(0, 0, {});
    EXPECT_FALSE(e.closing());
    // No handle: the port is still open when the engine goes.
    PortRegistry::instance().open(&e, "first", [drop = std::make_shared<OpenOnDrop>(&e, &opened, &handler_state)](NativeValue) {});
  }
  // The late port still gets an id, unlike a handle after close(), whose id is 0.
  EXPECT_NE(opened.id(), 0);
  EXPECT_FALSE(opened.is_open());
  EXPECT_TRUE(handler_state.expired()) << "the late port's handler was kept";
  NativeValueRecord r = make_int(1);
  EXPECT_FALSE(engine::post_native_value(opened.id(), &r));
}

TEST(Ports, ExternalBytesAreReleasedExactlyOnceOnEveryPath) {
  Engine e(0, 0, {});
  std::vector<NativeValue> kept;
  auto port = e.open_port("ext", [&](NativeValue v) { kept.push_back(std::move(v)); });

  // Delivered, held by the UI in two copies, then dropped.
  g_released = 0;
  uint8_t* data = nullptr;
  NativeValueRecord ext = make_external(data);
  ASSERT_TRUE(engine::post_native_value(port.id(), &ext));
  ASSERT_TRUE(crv_test::run_until([&] { return kept.size() == 1; }));
  // Points into kept[0], so it must not be used after kept.clear() below.
  const auto* bytes = kept[0].get<ByteData>();
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->is_external());
  EXPECT_EQ(bytes->bytes().data(), data);  // wrapped, not copied
  // The copy shares the same buffer, so the release waits for the last holder: clearing `kept`
  // leaves the count at 0, and emptying `copy` makes it 1.
  NativeValue copy = kept[0];
  kept.clear();
  EXPECT_EQ(g_released, 0);
  copy = NativeValue();
  EXPECT_EQ(g_released, 1);

  // Queued, then the port closed before delivery.
  ext = make_external(data);
  ASSERT_TRUE(engine::post_native_value(port.id(), &ext));
  const int64_t id = port.id();
  // The post was accepted, so dropping the queued message must release its bytes once, taking the
  // count from 1 to 2.
  port.close();
  crv_test::drain_events();
  EXPECT_EQ(g_released, 2);

  // Refused: the data stays the caller's and is not released by the UI.
  ext = make_external(data);
  EXPECT_FALSE(engine::post_native_value(id, &ext));
  crv_test::drain_events();
  EXPECT_EQ(g_released, 2);
  // The refused buffer is still the test's own, so it is freed here by hand.
  count_release(data);
}

TEST(Ports, RefusedRecordsLeaveTheirExternalDataWithTheCaller) {
  Engine e(0, 0, {});
  std::vector<NativeValue> got;
  auto port = e.open_port("refusals", [&](NativeValue v) { got.push_back(std::move(v)); });
  g_released = 0;

  EXPECT_FALSE(engine::post_native_value(port.id(), nullptr));

  // Malformed records posted to an open port: refused whole, even when a
  // well-formed part of them holds external data.
  uint8_t* data = nullptr;
  NativeValueRecord ext = make_external(data);
  // The external element comes before the hole, so a conversion that took it early would have to
  // give it back when the list is refused.
  NativeValueRecord* with_hole[] = {&ext, nullptr};
  NativeValueRecord holey_list{};
  holey_list.kind = kNativeList;
  holey_list.value.as_list = {2, with_hole};
  NativeValueRecord null_text = make_text(nullptr);
  NativeValueRecord unknown_kind{};
  unknown_kind.kind = 42;
  NativeValueRecord external_without_data{};
  external_without_data.kind = kNativeExternalBytes;
  external_without_data.value.as_external_bytes = {kNativeDataUint8, 4, nullptr, nullptr, &count_release};
  NativeValueRecord bad_type = make_external(data);
  // The data is real and only the element type is unknown, so the type alone causes the refusal.
  bad_type.value.as_external_bytes.type = 7;
  for (auto* record : {&holey_list, &null_text, &unknown_kind, &external_without_data, &bad_type}) {
    EXPECT_FALSE(engine::post_native_value(port.id(), record)) << record->kind;
  }
  // A release field that is still set shows that the duty to free the data stayed with the
  // record's owner.
  EXPECT_EQ(ext.value.as_external_bytes.release, &count_release) << "the release was taken";
  EXPECT_EQ(bad_type.value.as_external_bytes.release, &count_release);

  // A port whose owner is gone without closing it refuses the same way.
  auto owner = std::make_unique<QObject>();
  const int64_t orphan = PortRegistry::instance().open(owner.get(), "orphan", [&](NativeValue v) {
    got.push_back(std::move(v));
  });
  owner.reset();
  NativeValueRecord to_orphan = make_external(data);
  EXPECT_FALSE(engine::post_native_value(orphan, &to_orphan));
  EXPECT_EQ(to_orphan.value.as_external_bytes.release, &count_release);
  // Closing the ports of any other owner takes the orphan with them, and only it.
  QObject unrelated;
  PortRegistry::instance().close_all_of(&unrelated);
  EXPECT_FALSE(PortRegistry::instance().is_open(orphan));
  EXPECT_TRUE(port.is_open());

  // Only the next good record arrives: nothing of the refused ones was queued.
  NativeValueRecord good = make_int(7);
  ASSERT_TRUE(engine::post_native_value(port.id(), &good));
  ASSERT_TRUE(crv_test::run_until([&] { return !got.empty(); }));
  crv_test::drain_events();
  // A refused record that had been queued would have arrived along with this one and made the size
  // more than 1.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].integer(), 7);
  EXPECT_EQ(g_released, 0);
  // The caller releases each of its records once, as it does after any refusal.
  count_release(ext.value.as_external_bytes.peer);
  count_release(bad_type.value.as_external_bytes.peer);
  count_release(to_orphan.value.as_external_bytes.peer);
  // Three buffers were made: `ext`, `bad_type` and `to_orphan`. The record without data had none
  // to free.
  EXPECT_EQ(g_released, 3);
}

TEST(Ports, HandlersThatHoldPortsOfOtherEnginesAreDroppedOutsideTheRegistryLock) {
  // Declared before the engine `a`, so it is still there whenever a handler of `a` drops a port
  // that belongs to `b`.
  Engine b(1, 1, {});
  int kept_calls = 0;
  auto kept = b.open_port("kept", [&](NativeValue) { ++kept_calls; });

  // Closing a port drops its handler, which closes the port it holds: the
  // registry must not be locked while a handler goes.
  auto inner = std::make_shared<engine::ReceivePort>(b.open_port("inner", [](NativeValue) {}));
  const int64_t inner_id = inner->id();
  Engine a(0, 0, {});
  auto outer = a.open_port("outer", [inner](NativeValue) {});
  // The handler of `outer` is now the last holder, so closing `outer` also closes `inner`. With
  // this reference kept, `inner` would stay open.
  inner.reset();
  outer.close();
  EXPECT_FALSE(PortRegistry::instance().is_open(inner_id));

  // The same when the holder's engine dies with the port still open; the
  // other engine's remaining port stays open and keeps delivering.
  int64_t held_id = 0;
  {
    Engine dying(2, 2, {});
    // `held` leaves scope before `dying`, as locals go in reverse order, so the holder's handler
    // has the last reference when its engine is destroyed.
    auto held = std::make_shared<engine::ReceivePort>(b.open_port("held", [](NativeValue) {}));
    held_id = held->id();
    PortRegistry::instance().open(&dying, "holder", [held](NativeValue) {});
  }
  EXPECT_FALSE(PortRegistry::instance().is_open(held_id));
  EXPECT_TRUE(kept.is_open());
  NativeValueRecord r = make_int(1);
  ASSERT_TRUE(engine::post_native_value(kept.id(), &r));
  EXPECT_TRUE(crv_test::run_until([&] { return kept_calls == 1; }));
}

// The registry's own bookkeeping: each port's label, the number open, the handle's id once it
// closed, and a value posted as it is rather than as a record.
TEST(PortBookkeeping, LabelsCountsAndClosedHandlesAnswerForEachPortAlone) {
  Engine e(0, 0, {});
  PortRegistry& registry = PortRegistry::instance();
  // The registry is shared by the whole process, so counts are compared with this starting value
  // rather than with zero.
  const std::size_t before = registry.open_count();
  auto first = e.open_port("first window", [](NativeValue) {});
  auto second = e.open_port("second window", [](NativeValue) {});
  EXPECT_EQ(registry.open_count(), before + 2);
  EXPECT_EQ(registry.open_count(), registry.open_labels().size());
  EXPECT_NE(first.id(), second.id());
  EXPECT_EQ(registry.label(first.id()), "first window");
  EXPECT_EQ(registry.label(second.id()), "second window");
  const auto labels = registry.open_labels();
  // An open label is the id, a space and the port's label: id 12 would read "12 second window".
  EXPECT_NE(std::ranges::find(labels, std::to_string(second.id()) + " second window"), labels.end());

  // Kept because closing resets the handle's id to 0.
  const int64_t first_id = first.id();
  first.close();
  EXPECT_EQ(first.id(), 0) << "a closed handle holds no id";
  EXPECT_FALSE(first.is_open());
  EXPECT_EQ(registry.open_count(), before + 1);
  EXPECT_EQ(registry.label(first_id), "");
  EXPECT_TRUE(second.is_open()) << "closing one port leaves the other";
  first.close();
  registry.close(first_id);
  registry.close(987654321);
  EXPECT_EQ(registry.open_count(), before + 1) << "closing again or an unknown port changes nothing";
  EXPECT_EQ(registry.label(987654321), "");

  auto third = e.open_port("third", [](NativeValue) {});
  // If ids were reused, a late post to the old port would reach the new one.
  EXPECT_NE(third.id(), first_id) << "an id is not given out again";
  // Moving hands over the port and leaves the source with id 0, so the count still covers just
  // `second` and `moved`.
  engine::ReceivePort moved = std::move(third);
  EXPECT_EQ(third.id(), 0);
  EXPECT_TRUE(moved.is_open());
  EXPECT_EQ(registry.open_count(), before + 2);
}

TEST(PortBookkeeping, APostedValueArrivesAsItWasAtItsOwnPortOnly) {
  Engine e(0, 0, {});
  std::vector<NativeValue> got_a, got_b;
  auto a = e.open_port("a", [&](NativeValue v) { got_a.push_back(std::move(v)); });
  auto b = e.open_port("b", [&](NativeValue v) { got_b.push_back(std::move(v)); });
  // post() takes a finished NativeValue, so no record is converted. The two values must arrive in
  // posting order, the first as 4096 + 7 = 4103.
  EXPECT_TRUE(PortRegistry::instance().post(b.id(), NativeValue(int64_t{4096 + 7})));
  EXPECT_TRUE(PortRegistry::instance().post(b.id(), NativeValue("then text")));
  ASSERT_TRUE(crv_test::run_until([&] { return got_b.size() == 2; }));
  EXPECT_EQ(got_b[0].integer(), 4103);
  ASSERT_NE(got_b[1].get<std::string>(), nullptr);
  EXPECT_EQ(*got_b[1].get<std::string>(), "then text");
  EXPECT_TRUE(got_a.empty());
  const int64_t closed = a.id();
  a.close();
  EXPECT_FALSE(PortRegistry::instance().post(closed, NativeValue(int64_t{1})));
}
