// Routing of global events by name, and what PlatformFFI does before and after init.
#include <QLocale>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include "app_test_support.h"
#include "bridge/platform_ffi.h"
#include "log_capture.h"

namespace {

using Event = ui::PlatformFFI::Event;
using ui_test::LogCapture;

// Follows named events from the global stream to their handlers: an item is decoded as JSON, its
// name picks the registered handlers, and an event that finds none goes to the fallback callback.
// The fixture keeps one list per route, ran for the recorder handlers and fallback for the
// callback, so a test can tell which way an event went and in what order. The tests after it build
// their own engines to check what the bridge answers around init, and that the locale name is read
// once per engine.
class Routing : public ::testing::Test {
 protected:
  Routing() : ffi(ui::platformFFI(ui::window_context(engine))) {
    ffi.setEventCallback([this](Event e) -> QCoro::Task<void> {
      fallback << QString::fromStdString(e.value("name", std::string("<none>")));
      co_return;
    });
  }

  ui::PlatformFFI::EventHandler recorder(QString tag) {
    return [this, tag](Event e) -> QCoro::Task<void> {
      ran << tag + ":" + QString::fromStdString(e.value("name", std::string()));
      co_return;
    };
  }

  // Sends items as the global event stream delivers them and lets them run.
  void deliver(std::initializer_list<QString> items) {
    // Handlers are coroutines and may finish after this call returns, so the event loop runs for a
    // while before a test reads the lists.
    for (const auto& item : items) ffi.handleGlobalEventItem(item);
    crv_test::drain_events(std::chrono::milliseconds(20));
  }

  engine::Engine engine{0, 0, {}};
  ui::PlatformFFI& ffi;
  QStringList ran;
  QStringList fallback;
};

TEST_F(Routing, EventsWithoutHandlersGoToTheFallback) {
  ffi.registerEventHandler("emptied", "h", recorder("h"));
  // Removing the last handler must leave the name as if it had never been registered, so this
  // event takes the fallback route too.
  ffi.unregisterEventHandler("emptied", "h");
  ffi.registerEventHandler("known", "h", recorder("h"));
  deliver({R"({"name": "unknown"})", R"({"name": "emptied"})", R"({"no_name": 1})", R"({"name": "known"})"});
  EXPECT_EQ(fallback, (QStringList{"unknown", "emptied", "<none>"}));
  EXPECT_EQ(ran, QStringList{"h:known"});
}

TEST_F(Routing, WithoutAFallbackAnUnhandledEventIsDropped) {
  ffi.setEventCallback({});
  deliver({R"({"name": "unknown"})"});
  EXPECT_TRUE(fallback.isEmpty());
}

TEST_F(Routing, RegisteringTwiceKeepsTheFirstUnlessReplacing) {
  EXPECT_TRUE(ffi.registerEventHandler("e", "a", recorder("a1")));
  EXPECT_TRUE(ffi.registerEventHandler("e", "b", recorder("b")));
  // The refused registration must leave no trace: a1 still runs, a2 does not, and b keeps its
  // place.
  EXPECT_FALSE(ffi.registerEventHandler("e", "a", recorder("a2")));
  deliver({R"({"name": "e"})"});
  EXPECT_EQ(ran, (QStringList{"a1:e", "b:e"}));

  ran.clear();
  EXPECT_TRUE(ffi.registerEventHandler("e", "a", recorder("a3"), /*replace=*/true));
  deliver({R"({"name": "e"})"});
  EXPECT_EQ(ran, (QStringList{"a3:e", "b:e"})) << "the replacement runs in the old one's place";
}

TEST_F(Routing, HandlersOfOneEventRunOneAfterTheOther) {
  ffi.registerEventHandler("e", "slow", [this](Event) -> QCoro::Task<void> {
    ran << "slow start";
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(20);
    // Suspending here gives the next handler a chance to start early; the expected order holds
    // only if each handler is awaited before the following one begins.
    co_await timer;
    ran << "slow end";
  });
  ffi.registerEventHandler("e", "next", recorder("next"));
  EXPECT_EQ(crv_test::await_task(ffi.tryHandle(Event{{"name", "e"}})), true);
  EXPECT_EQ(ran, (QStringList{"slow start", "slow end", "next:e"}));
}

TEST_F(Routing, AnItemThatIsNotAJsonObjectIsLoggedAndDropped) {
  LogCapture log;
  ffi.registerEventHandler("e", "h", recorder("h"));
  // The second item is valid JSON but an array, so parsing alone is not enough to accept it.
  // Neither bad item may reach the fallback.
  deliver({"not json", "[1, 2]", R"({"name": "e"})"});
  EXPECT_TRUE(log.has_line_starting("json.decode fail(): "));
  EXPECT_EQ(ran, QStringList{"h:e"});
  EXPECT_TRUE(fallback.isEmpty());
}

TEST_F(Routing, AFailingHandlerIsLoggedAndLaterEventsStillArrive) {
  LogCapture log;
  ffi.registerEventHandler("bad", "h", [](Event) -> QCoro::Task<void> {
    throw std::runtime_error("handler broke");
    // Never reached, but it makes the lambda a coroutine: the exception is then kept in the
    // returned task and surfaces when that is awaited, not at the call itself.
    co_return;
  });
  ffi.registerEventHandler("good", "h", recorder("h"));
  deliver({R"({"name": "bad"})", R"({"name": "good"})"});
  // A handler's exception is logged under the same prefix as an item that cannot be decoded.
  EXPECT_TRUE(log.has_line_starting("json.decode fail(): handler broke"));
  EXPECT_EQ(ran, QStringList{"h:good"});
}

TEST(PlatformFfi, BeforeInitTheBridgeIsNotThereAndFramesAreAbsent) {
  engine::Engine engine{0, 0, {}};
  auto& ffi = ui::platformFFI(ui::window_context(engine));
  auto b = ffi.bind();
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().code, "NOT_INITIALIZED");
  EXPECT_FALSE(ffi.getRgba(QUuid::createUuid(), 0, 16));
  EXPECT_EQ(ffi.getRgbaSize(QUuid::createUuid(), 0), 0u);
  EXPECT_EQ(crv_test::await_task(ffi.invokeMethod()), false);
}

TEST(PlatformFfi, AMissingRawFrameSymbolSkipsTheWholeStartUp) {
  corvalis_core::test::set_call_recording(true);
  corvalis_core::test::clear_recorded_calls();
  engine::Engine engine{0, 0, {}};
  auto& context = ui::window_context(engine);
  // Hides a single symbol and finds the others in the process as usual, so the failed start can
  // only come from that one.
  ui::PlatformFFI ffi(context, {.lookup = [](const char* name) -> void* {
                        return std::string_view(name) == "session_get_rgba" ? nullptr
                                                                            : ui::CorvalisWire::process_lookup(name);
                      }});
  LogCapture log;
  ASSERT_TRUE(crv_test::await_task([&]() -> QCoro::Task<bool> {
    co_await ffi.init("main");
    co_return true;
  }()));
  EXPECT_TRUE(log.has_line_starting("initializing FFI main"));
  EXPECT_TRUE(log.has_line_starting("initialize failed: "));
  EXPECT_FALSE(ffi.bind());
  // The missing symbol must be noticed before the first call into the core, so that no
  // half-started state is left there.
  EXPECT_TRUE(corvalis_core::test::recorded_calls().empty());
}

using FrameRead = app_test::AppFixture;

TEST_F(FrameRead, AfterInitAReadWithoutAFrameIsAbsent) {
  engine::Engine e{0, 0, {}};
  auto& ffi = ui::platformFFI(ui::window_context(e));
  ASSERT_TRUE(crv_test::await_task([&]() -> QCoro::Task<bool> {
    co_await ffi.init("file transfer");
    co_return true;
  }()));
  ASSERT_TRUE(ffi.bind());
  const QUuid session = QUuid::createUuid();
  // The bridge is bound by now, so the absence comes from a session without a frame and not from a
  // missing init.
  EXPECT_FALSE(ffi.getRgba(session, 2, 64));
}

}  // namespace

namespace {

// Puts the process's default locale back however the test ends.
struct DefaultLocaleGuard {
  ~DefaultLocaleGuard() { QLocale::setDefault(saved); }
  // A default-constructed QLocale takes the default in force at that moment, so the guard has to
  // exist before the first setDefault.
  const QLocale saved;
};

TEST(LocaleName, IsTheProcessLocaleReadAtFirstUseAndKeptForTheEnginesLife) {
  DefaultLocaleGuard guard;
  {
    engine::Engine untouched{0, 0, {}};
    EXPECT_EQ(ui::localeName(ui::window_context(untouched)), QLocale::system().name());
  }
  QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
  engine::Engine first{0, 0, {}};
  EXPECT_EQ(ui::localeName(ui::window_context(first)), QStringLiteral("fr_FR"));
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // The default is German by now, but this engine already read fr_FR; only an engine that asks for
  // the first time sees de_DE.
  EXPECT_EQ(ui::localeName(ui::window_context(first)), QStringLiteral("fr_FR")) << "read once";
  engine::Engine restarted{1, 0, {}};
  EXPECT_EQ(ui::localeName(ui::window_context(restarted)), QStringLiteral("de_DE")) << "each engine reads its own";
}

}  // namespace
