/*
 * Drives streaming calls of the bridge through the probe library's stream entry point and checks
 * what a listener hears. A test builds a task from an entry point, a name, a decoder and two
 * numbers, wraps it with execute_stream, and starts it with listen. The first number is how many
 * items come; of the second, 0 closes the stream and 1 ends it with an error. Replies are made on
 * probe threads and handed over by the event loop, so a check that something did not arrive first
 * joins the threads and then drains the events.
 */
#include "bridge_fixture.h"
#include "engine/port_registry.h"

using crv_test::BridgeFixture;
using ui::BridgeError;
using ui::CorvalisImpl;

namespace {

// The callbacks hold a pointer to this object, so it must stay where it is and outlive the
// subscription; the tests declare it before the stream for that reason.
struct Heard {
  std::vector<QString> items;
  std::vector<BridgeError> errors;
  int done = 0;
  // An error counts as an end too, so a wait on this stops at a failed stream instead of running
  // into its time limit.
  bool ended() const { return done > 0 || !errors.empty(); }
  ui::BridgeStream<QString>::Listener listener() {
    return {[this](QString item) { items.push_back(std::move(item)); },
            [this](const BridgeError& e) { errors.push_back(e); }, [this] { ++done; }};
  }
};

const ui::BridgeTaskMeta kStreamMeta{"probe_stream", {"count", "ending"}};
const ui::BridgeTaskMeta kOtherMeta{"probe_other_stream", {"count", "ending"}};

}  // namespace

TEST_F(BridgeFixture, AStreamNeverListenedToNeverCallsItsEntryPoint) {
  {
    // The inner scope destroys the stream before the calls are counted, so giving it up unheard is
    // covered as well.
    auto stream = platform().execute_stream(
        platform().port_task<QString>(symbols.stream, kStreamMeta, &CorvalisImpl::_wire2api_String, 3, 0));
    crv_test::drain_events();
  }
  EXPECT_EQ(probe_calls("wire_probe_stream"), 0);
}

TEST_F(BridgeFixture, StreamsDeliverItemsAndEndByCloseOrByError) {
  struct Case {
    const char* name;
    int32_t ending;
    int done;
    const char* error_code;
  };
  // With ending 0 the three items are followed by one done and no error; with ending 1 by one
  // "STREAM" error and no done.
  for (const auto& c : {Case{"closed by [2]", 0, 1, nullptr}, Case{"ended by [1, ...]", 1, 0, "STREAM"}}) {
    Heard heard;
    auto stream = platform().execute_stream(
        platform().port_task<QString>(symbols.stream, kStreamMeta, &CorvalisImpl::_wire2api_String, 3, c.ending));
    auto subscription = stream.listen(heard.listener());
    const int64_t port = subscription.port();
    ASSERT_TRUE(crv_test::run_until([&] { return heard.ended(); })) << c.name;
    // The end has been heard, but an extra item or a second end could still be under way; joining
    // and draining lets it be counted.
    probe_join_threads();
    crv_test::drain_events();
    EXPECT_EQ(heard.items, (std::vector<QString>{"item 0", "item 1", "item 2"})) << c.name;
    EXPECT_EQ(heard.done, c.done) << c.name;
    if (c.error_code) {
      ASSERT_EQ(heard.errors.size(), 1u) << c.name;
      EXPECT_EQ(heard.errors[0].code, c.error_code);
      EXPECT_EQ(heard.errors[0].message, "stream failed");
    } else {
      EXPECT_TRUE(heard.errors.empty()) << c.name;
    }
    EXPECT_FALSE(engine::PortRegistry::instance().is_open(port)) << c.name << ": the port closes with the stream";
  }
}

TEST_F(BridgeFixture, PortLabelsCountStreamsPerDebugName) {
  std::vector<std::string> labels;
  std::vector<ui::StreamSubscription> subscriptions;
  auto listen = [&](const ui::BridgeTaskMeta& meta) {
    auto stream = platform().execute_stream(
        platform().port_task<QString>(symbols.stream, meta, &CorvalisImpl::_wire2api_String, 0, 2));
    subscriptions.push_back(stream.listen({}));
    // Read straight after listen, because the next streaming call replaces the last port. The
    // three calls give 0 and 1 for the first name and 0 for the other.
    labels.push_back(engine::PortRegistry::instance().label(probe_last_stream_port()));
  };
  listen(kStreamMeta);
  listen(kStreamMeta);
  listen(kOtherMeta);
  EXPECT_EQ(labels, (std::vector<std::string>{"probe_stream_0", "probe_stream_1", "probe_other_stream_0"}));

  // Counters belong to the engine: another engine starts again at 0.
  engine::Engine other(1, 1, {});
  auto other_impl = CorvalisImpl::create(other);
  ASSERT_TRUE(other_impl);
  auto& p = (*other_impl)->platform();
  auto stream = p.execute_stream(p.port_task<QString>(symbols.stream, kStreamMeta, &CorvalisImpl::_wire2api_String, 0, 2));
  auto sub = stream.listen({});
  EXPECT_EQ(engine::PortRegistry::instance().label(probe_last_stream_port()), "probe_stream_0");
}

TEST_F(BridgeFixture, NoItemArrivesAfterTheListenerCancels) {
  Heard heard;
  auto stream = platform().execute_stream(
      platform().port_task<QString>(symbols.stream, kStreamMeta, &CorvalisImpl::_wire2api_String, 50, 0));
  auto subscription = stream.listen(heard.listener());
  subscription.cancel();
  // Items may have been posted before the cancel; none was delivered, as no events ran in between,
  // and all of them get their chance here.
  probe_join_threads();
  crv_test::drain_events();
  EXPECT_TRUE(heard.items.empty());
  EXPECT_FALSE(heard.ended());

  // A stream is listened to once.
  Heard again;
  auto second = stream.listen(again.listener());
  EXPECT_EQ(again.errors.size(), 1u);
}

TEST_F(BridgeFixture, StreamErrorsAtListenAndFromUndecodableItemsEndTheStream) {
  Heard missing;
  auto absent = platform().execute_stream(
      platform().port_task<QString>(symbols.missing_stream, kStreamMeta, &CorvalisImpl::_wire2api_String, 1, 0));
  auto none = absent.listen(missing.listener());
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_EQ(missing.errors[0].code, "LOOKUP");

  // Items that are texts, read as session stream items: the first ends the stream.
  std::vector<ui::EventToUI> events;
  std::vector<BridgeError> errors;
  int done = 0;
  auto stream = platform().execute_stream(
      platform().port_task<ui::EventToUI>(symbols.stream, kStreamMeta, &CorvalisImpl::_wire2api_event_to_ui, 3, 0));
  auto sub = stream.listen({[&](ui::EventToUI e) { events.push_back(std::move(e)); },
                            [&](const BridgeError& e) { errors.push_back(e); }, [&] { ++done; }});
  // Three texts are sent and then a close. The first fails to decode, so the other two and the
  // close must add neither an error nor a done.
  ASSERT_TRUE(crv_test::run_until([&] { return !errors.empty(); }));
  probe_join_threads();
  crv_test::drain_events();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, "DECODE");
  EXPECT_EQ(done, 0);
}
