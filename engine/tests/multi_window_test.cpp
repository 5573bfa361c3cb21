/*
 * Exercises the two window plugins against a real main Engine with window id 0. The tests that
 * create sub-windows give it an entry that records launch arguments and answers "whoami", so a
 * reply shows which window answered and who called. Replies between windows and the end of a
 * closed engine arrive through the event loop, so those steps wait with await_task or run_until,
 * while the other results are read straight after the call.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/plugins/multi_window_plugin.h"
#include "engine/plugins/window_manager_plugin.h"
#include "qt_test_support.h"

using engine::ChannelEnd;
using engine::Engine;
using engine::MethodCall;
using engine::MethodReply;
using engine::MultiWindowPlugin;
using engine::ReplyFn;

namespace {
// A stand-in for App: every window answers "whoami" with its id and the caller's id.
struct Launches {
  std::vector<QStringList> args;
};

// The entry keeps a reference to `launches` and its handler one to the engine, so `launches` must
// be declared before the engine and outlive it.
Engine::Entry test_entry(Launches& launches) {
  return [&launches](Engine& engine, const QStringList& args) {
    launches.args.push_back(args);
    engine.messenger().set_handler(ChannelEnd::app, MultiWindowPlugin::kChannel,
                                   [&engine](const MethodCall& call, ReplyFn reply) {
                                     if (call.method != "whoami") return reply(MethodReply::not_implemented());
                                     // Tests index this list: for a call from `one` to `two` with
                                     // "hi" it is {two, one, "hi"}.
                                     reply(MethodReply::success(QVariantList{engine.window_id(), call.sender_window_id,
                                                                             call.arguments}));
                                   });
  };
}
}  // namespace

TEST(MultiWindow, CreatesWindowsThatCallEachOtherByIdAndClose) {
  Launches launches;
  Engine main(0, 0, test_entry(launches));
  auto& mw = main.registrar_for("multi_window").add_plugin(std::make_unique<MultiWindowPlugin>(main));
  std::vector<qint64> created;
  mw.set_window_created_callback([&](Engine& e) {
    // The id goes in before the sizes are compared. For the first window both are 1, the launch
    // being the main window's; had the entry already run, there would be 2 launches.
    created.push_back(e.window_id());
    // The main window's launch, then one per earlier window: not yet this one.
    EXPECT_EQ(launches.args.size(), created.size()) << "the callback runs before App's entry";
  });
  // Running the main engine first puts its launch at args[0], so the sub-windows start at args[1].
  main.run({});

  const qint64 one = mw.create_window(R"({"type": 1, "id": "123"})");
  const qint64 two = mw.create_window(R"({"type": 5})");
  EXPECT_NE(one, two);
  EXPECT_EQ(created, (std::vector<qint64>{one, two}));
  ASSERT_EQ(launches.args.size(), 3u);
  EXPECT_EQ(launches.args[1], (QStringList{"multi_window", QString::number(one), R"({"type": 1, "id": "123"})"}));
  // The type comes from the "type" key of the JSON given to create_window.
  EXPECT_EQ(mw.engine_for(one)->window_type(), 1);
  EXPECT_EQ(mw.engine_for(two)->window_type(), 5);
  EXPECT_FALSE(mw.engine_for(one)->window()->isVisible()) << "hidden until shown";

  EXPECT_TRUE(mw.show(one));
  EXPECT_TRUE(mw.engine_for(one)->window()->isVisible());
  EXPECT_TRUE(mw.set_frame(one, QRect(10, 20, 300, 200)));
  EXPECT_EQ(mw.frame(one)->size(), QSize(300, 200));

  // The sender's id comes first and the target's second. An empty optional means the task timed
  // out; a failed call still gives a reply.
  auto reply = crv_test::await_task(mw.invoke(one, two, "whoami", "hi"));
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->is_success());
  EXPECT_EQ(reply->value.toList(), (QVariantList{two, one, "hi"}));
  // Id 0 reaches the main window, whose handler exists because run() called the entry above.
  auto to_main = crv_test::await_task(mw.invoke(two, 0, "whoami"));
  ASSERT_TRUE(to_main && to_main->is_success());
  EXPECT_EQ(to_main->value.toList().at(0).toLongLong(), 0);

  std::vector<qint64> closed;
  QObject::connect(&mw, &MultiWindowPlugin::windowClosed, [&](qint64 id) { closed.push_back(id); });
  // The id list and windowClosed are up to date when close() returns, but the engine object may go
  // later, so the QPointer is watched while events run.
  QPointer<Engine> gone = mw.engine_for(two);
  EXPECT_TRUE(mw.close(two));
  EXPECT_EQ(closed, std::vector<qint64>{two});
  EXPECT_EQ(mw.sub_window_ids(), std::vector<qint64>{one});
  ASSERT_TRUE(crv_test::run_until([&] { return gone.isNull(); }));

  // A call to a closed window finishes with an error reply instead of leaving its caller waiting.
  auto to_closed = crv_test::await_task(mw.invoke(one, two, "whoami"));
  ASSERT_TRUE(to_closed);
  EXPECT_EQ(to_closed->kind, MethodReply::Kind::error);
  EXPECT_EQ(to_closed->code, "window-not-found");
  EXPECT_FALSE(mw.show(two));
}

TEST(MultiWindow, PreventCloseKeepsTheWindowAndReportsTheRequest) {
  Launches launches;
  Engine main(0, 0, test_entry(launches));
  auto& mw = main.registrar_for("multi_window").add_plugin(std::make_unique<MultiWindowPlugin>(main));
  const qint64 id = mw.create_window(R"({"type": 2})");
  Engine* sub = mw.engine_for(id);
  mw.show(id);
  sub->window()->set_prevent_close(true);
  int requests = 0;
  QObject::connect(sub->window(), &engine::EngineWindow::closeRequested, [&] { ++requests; });
  // True does not mean that the window closed: here the request only emits closeRequested, and the
  // engine stays registered.
  EXPECT_TRUE(mw.close(id));
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(mw.engine_for(id), sub);
  sub->window()->set_prevent_close(false);
  mw.close(id);
  // The id is forgotten as soon as close() returns, so `sub` must not be used from here on.
  EXPECT_EQ(mw.engine_for(id), nullptr);
}

TEST(MultiWindow, WindowsItCreatesAnnounceFullScreenToTheMainEnginesNotifier) {
  engine::WindowNotifier notifier;
  Launches launches;
  // Only the main engine is given the notifier. The announcement below proves that the
  // sub-window's engine got it too.
  Engine main(0, 0, test_entry(launches), &notifier);
  auto& mw = main.registrar_for("multi_window").add_plugin(std::make_unique<MultiWindowPlugin>(main));
  const qint64 id = mw.create_window(R"({"type": 1})");
  std::vector<QWidget*> announced;
  QObject::connect(&notifier, &engine::WindowNotifier::willEnterFullScreen,
                   [&](QWidget* w) { announced.push_back(w); });
  EXPECT_TRUE(mw.set_full_screen(id, true));
  // Comparing the whole vector checks both the widget and that it was announced once.
  EXPECT_EQ(announced, std::vector<QWidget*>{mw.engine_for(id)->window()});
}

TEST(WindowManager, HiddenAtLaunchUntilShownAndFullScreenIsAnnounced) {
  engine::WindowNotifier notifier;
  Engine main(0, 0, {}, &notifier);
  auto& wm = main.registrar_for("window_manager")
                 .add_plugin(std::make_unique<engine::WindowManagerPlugin>(*main.window()));
  wm.hide_at_launch();
  EXPECT_FALSE(wm.is_visible());
  // A size set while the window is hidden must survive show(), which also clears the
  // hidden-at-launch state.
  wm.set_size(QSize(640, 480));
  wm.show();
  EXPECT_TRUE(wm.is_visible());
  EXPECT_FALSE(wm.hidden_at_launch());
  EXPECT_EQ(wm.size(), QSize(640, 480));

  int announced = 0;
  QObject::connect(&notifier, &engine::WindowNotifier::willEnterFullScreen, [&](QWidget* w) {
    EXPECT_EQ(w, main.window());
    EXPECT_FALSE(w->isFullScreen()) << "announced before the change";
    ++announced;
  });
  wm.set_full_screen(true);
  EXPECT_EQ(announced, 1);
  EXPECT_TRUE(wm.is_full_screen());
  // Asking for the state the window already has announces nothing, so the count stays at 1.
  wm.set_full_screen(true);
  EXPECT_EQ(announced, 1);
}
