/*
 * Checks method calls between the host and app ends of a channel, using a real engine's messenger.
 * The tests cover the three kinds of reply, calls in both directions, delivery through the event
 * loop and what happens when the engine goes away. Calls are either awaited as tasks or made with
 * a callback, after which the event loop is drained by hand.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "qt_test_support.h"

using engine::ChannelEnd;
using engine::Engine;
using engine::MethodCall;
using engine::MethodChannel;
using engine::MethodReply;
using engine::ReplyFn;

namespace {
// A host-side handler: "echo" answers its arguments, "fail" an error, the rest not-implemented.
void serve(MethodChannel& channel) {
  channel.set_method_call_handler([](const MethodCall& call, ReplyFn reply) {
    if (call.method == "echo") {
      reply(MethodReply::success(call.arguments));
    } else if (call.method == "fail") {
      reply(MethodReply::error("bad", "it failed", 7));
    } else {
      reply(MethodReply::not_implemented());
    }
  });
}
}  // namespace

TEST(MethodChannel, RoundTripErrorsAndUnknownMethods) {
  Engine e(0, 0, {});
  MethodChannel host(e.messenger(), "test/channel", ChannelEnd::host);
  MethodChannel app(e.messenger(), "test/channel", ChannelEnd::app);
  serve(host);

  // Mixes nested, null and binary values to show that they all survive the trip. The explicit
  // length 2 is needed because the bytes start with a zero, which would end a C string at once.
  const QVariantMap args{{"list", QVariantList{1, "two", 3.5, QVariant()}}, {"bytes", QByteArray("\x00\x01", 2)}};
  auto echoed = crv_test::await_task(app.invoke("echo", args));
  // Stops the test before the result is dereferenced below.
  ASSERT_TRUE(echoed);
  ASSERT_TRUE(echoed->is_success());
  EXPECT_EQ(echoed->value.toMap(), args);

  auto failed = crv_test::await_task(app.invoke("fail"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, MethodReply::Kind::error);
  EXPECT_EQ(failed->code, "bad");
  EXPECT_EQ(failed->message, "it failed");
  EXPECT_EQ(failed->details.toInt(), 7);

  auto unknown = crv_test::await_task(app.invoke("nope"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->kind, MethodReply::Kind::not_implemented);

  // No handler at the other end at all.
  MethodChannel lonely(e.messenger(), "test/nobody", ChannelEnd::app);
  auto unserved = crv_test::await_task(lonely.invoke("echo", 1));
  ASSERT_TRUE(unserved);
  EXPECT_EQ(unserved->kind, MethodReply::Kind::not_implemented);

  // Calls from the host end reach the app end's handler, not its own.
  app.set_method_call_handler([](const MethodCall& call, ReplyFn reply) {
    reply(MethodReply::success(QString("app:") + call.method));
  });
  auto to_app = crv_test::await_task(host.invoke("hello"));
  ASSERT_TRUE(to_app);
  EXPECT_EQ(to_app->value.toString(), "app:hello");
}

TEST(MethodChannel, CallsAreDeliveredOnTheLoopAndAnsweredOnce) {
  Engine e(0, 0, {});
  MethodChannel host(e.messenger(), "test/once", ChannelEnd::host);
  MethodChannel app(e.messenger(), "test/once", ChannelEnd::app);
  bool handled = false;
  host.set_method_call_handler([&](const MethodCall&, ReplyFn reply) {
    handled = true;
    reply(MethodReply::success(1));
    // The second reply has to be ignored; the single callback below must see the first.
    reply(MethodReply::success(2));
  });
  std::vector<int> answers;
  app.invoke_method("twice", {}, [&](MethodReply r) { answers.push_back(r.value.toInt()); });
  // Nothing has run yet: the call waits for the event loop and does not enter the handler from
  // inside invoke_method().
  EXPECT_FALSE(handled);
  crv_test::drain_events();
  // One element with the value 1. If the second reply got through, this would be {1, 2}.
  EXPECT_EQ(answers, std::vector<int>{1});
}

TEST(MethodChannel, CallToAnEngineThatClosesBeforeDeliveryAnswersAnError) {
  // Held by pointer so that the engine can be destroyed while both channels still exist.
  auto e = std::make_unique<Engine>(3, 1, nullptr);
  MethodChannel host(e->messenger(), "test/gone", ChannelEnd::host);
  MethodChannel app(e->messenger(), "test/gone", ChannelEnd::app);
  serve(host);
  std::optional<MethodReply> answer;
  app.invoke_method("echo", 1, [&](MethodReply r) { answer = std::move(r); });
  // Destroyed before the loop runs, so the call is still undelivered. The caller must get an error
  // even though a handler was registered, and not be left waiting.
  e.reset();
  crv_test::drain_events();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, MethodReply::Kind::error);
  EXPECT_EQ(answer->code, "channel-closed");

  // The channel outlives its engine: calling it answers the same error.
  std::optional<MethodReply> late;
  app.invoke_method("echo", 1, [&](MethodReply r) { late = std::move(r); });
  // Checked without draining the loop: with the engine gone, the answer has to arrive inside
  // invoke_method() itself.
  ASSERT_TRUE(late);
  EXPECT_EQ(late->code, "channel-closed");
}
