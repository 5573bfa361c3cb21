// The remote cursor's shapes and position, and relative mouse mode, against
// the core library's scripted peers and a recording host channel.
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QVariantMap>

#include <cmath>
#include <limits>

#include "app_shell.h"
#include "base/platform_channel.h"
#include "base/relative_mouse_accumulator.h"
#include "base/shared_state.h"
#include "engine/plugins/desktop_plugins.h"
#include "engine/plugins/multi_window_plugin.h"
#include "fake_ui_clock.h"
#include "log_capture.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/input_model.h"
#include "models/relative_mouse_model.h"
#include "models/state_model.h"
#include "native/custom_cursor.h"
#include "session_test_support.h"
#include "shell/toast_layer.h"

namespace {

using namespace std::chrono_literals;
using session_test::calls_of;
using session_test::sid;

// Tests of one session's cursor build on this: native cursors land in a plugin registered on the
// test window, and UI time stands still until a test advances clock_. Replies and events still
// arrive through the event loop, so they are awaited with run_until, while timer steps can be
// checked right after an advance.
class CursorFixture : public session_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // The plugin is handed over to the registrar, so registry_ only borrows it and is good for as
    // long as the engine is.
    registry_ = &engine_->registrar_for("CustomCursorPlugin")
                     .add_plugin(std::make_unique<engine::CustomCursorPlugin>(*engine_->window()));
    clock_ = std::make_shared<dialogs_test::FakeUiClock>();
    ui::setUiClock(ctx(), clock_);
  }

  // Waits until the model has taken `count` shapes.
  bool shapes_cached(const ui::FFI& ffi, std::size_t count) {
    // The count is cumulative over the session, not the number of new shapes: after a first shape
    // has been awaited with 1, a second one has to be awaited with 2, or the wait returns at once.
    return crv_test::run_until([&] { return ffi.cursorModel().cacheMap().size() >= count; });
  }
  // Gives a snapshot of the recorded messages of this one session, in the order they were sent;
  // args[0] is the session and args[1] the message as JSON text. Messages go out asynchronously,
  // so poll this before comparing, and remember that clear_recorded_calls() empties it for every
  // session.
  std::vector<std::string> mouse_messages(const ui::FFI& ffi) {
    std::vector<std::string> out;
    for (const auto& call : calls_of("wire_session_send_mouse")) {
      if (call.args[0] == sid(ffi)) out.push_back(call.args[1].get<std::string>());
    }
    return out;
  }

  engine::CustomCursorPlugin* registry_ = nullptr;
  std::shared_ptr<dialogs_test::FakeUiClock> clock_;
};

// The count is in bytes, not pixels: a 16x16 RGBA picture needs 16 * 16 * 4 = 1024. The default
// value makes each pixel opaque white.
engine::ByteData pixels(std::size_t count, uint8_t value = 255) {
  std::vector<uint8_t> bytes(count, value);
  return engine::ByteData::copy_of(kNativeDataUint8, bytes.data(), bytes.size());
}

// --- Shapes.

using CursorShapes = CursorFixture;

// The same ten shapes go to two sessions that differ only in the show-remote-cursor state. The
// cache map takes ten entries in both; what differs is images(), which holds one picture or ten.
TEST_F(CursorShapes, AHiddenRemoteCursorKeepsOnlyTheCurrentImageAShownOneKeepsThemAll) {
  for (bool shown : {false, true}) {
    auto& ffi = started(shown ? "scripted-shown" : "scripted-hidden");
    if (shown) {
      // The state has to exist before find() can return it, and it is set before the first shape
      // arrives so that all ten are handled under it.
      ui::ShowRemoteCursorState::init(ctx(), ffi.id());
      ui::ShowRemoteCursorState::find(ctx(), ffi.id())->set(true);
    }
    for (int i = 0; i < 10; ++i) {
      // The ids run from "10" to "19", so "19" is the newest and becomes the current shape.
      ASSERT_TRUE(corvalis_core::test::inject_session_cursor(sid(ffi), std::to_string(10 + i), 8, 8));
    }
    ASSERT_TRUE(shapes_cached(ffi, 10));
    const auto& model = ffi.cursorModel();
    EXPECT_EQ(model.id(), "19");
    EXPECT_EQ(model.images().size(), shown ? 10u : 1u) << "shown " << shown;
    EXPECT_EQ(model.images().back().first, "19");
    ASSERT_TRUE(model.currentImage());
    EXPECT_EQ(model.currentImage()->size(), QSize(8, 8));
    // Nine inactive shapes keep their pixels until a native cursor exists.
    EXPECT_EQ(model.retainedPixelIds().size(), 9u);
  }
}

// A 64x64 RGBA shape needs 16384 bytes but only 1024 are given. The model has to notice this from
// the length before it builds an image, and it records the id as unavailable instead of caching
// it.
TEST_F(CursorShapes, AnItemWhoseSizesExceedItsBytesIsRefused) {
  auto& ffi = make_ffi();
  auto& model = ffi.cursorModel();
  // The id is made current first, so the refusal concerns the shape the view is asking for and
  // currentImage() has to come out empty.
  model.setId("7");
  ASSERT_TRUE(session_test::run_task(model.updateCursorData("7", 0, 0, 64, 64, pixels(16 * 16 * 4))));
  EXPECT_FALSE(model.cacheMap().contains("7"));
  EXPECT_EQ(model.unavailableId(), "7");
  EXPECT_FALSE(model.currentImage());
  // Bytes that do cover the sizes are taken, and the mark goes.
  ASSERT_TRUE(session_test::run_task(model.updateCursorData("7", 1, 2, 16, 16, pixels(16 * 16 * 4))));
  EXPECT_TRUE(model.cacheMap().contains("7"));
  EXPECT_FALSE(model.unavailableId());
  EXPECT_EQ(model.hotx(), 1);
  EXPECT_EQ(model.hoty(), 2);
}

// A scale is limited by the raster it would give. For 64x64 at 20 the side would be 1280, so the
// scale drops to 512 / 64 = 8 and counts as rejected. For 200x100 at 0.01 the raster would be 2x1,
// so the scale rises to 0.06, giving 12x6, and this does not count as rejected. Zero, negative and
// infinite requests leave the scale as it was, here 1.
TEST_F(CursorShapes, ScalesAreCappedToTheRasterLimits) {
  struct Case {
    const char* name;
    int width, height;
    double requested;
    double scale;
    int rasterWidth, rasterHeight;
    bool rejected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"too large", 64, 64, 20, 8, 512, 512, true},
      {"too small", 200, 100, 0.01, 0.06, 12, 6, false},
      {"zero keeps the previous", 64, 64, 0, 1, 64, 64, true},
      {"negative keeps the previous", 64, 64, -2, 1, 64, 64, true},
      {"infinity keeps the previous", 64, 64, inf, 1, 64, 64, true},
      {"half", 64, 32, 0.5, 0.5, 32, 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QImage source(c.width, c.height, QImage::Format_RGBA8888);
    source.fill(Qt::white);
    ui::CursorData data;
    data.id = "5";
    data.image = source;
    // These bytes are deliberately no PNG, so the decoding check at the end of the loop can
    // succeed only if updateGetKey() wrote a newly encoded raster into data.
    data.data = QByteArray("png");
    data.width = data.rasterWidth = c.width;
    data.height = data.rasterHeight = c.height;
    // The hot spot starts in the middle of the shape, so after scaling it must lie in the middle
    // of the raster: 32 becomes 256 when 64 pixels become 512.
    data.hotxOrigin = c.width / 2.0;
    data.hotyOrigin = c.height / 2.0;
    const QString key = data.updateGetKey(c.requested);
    EXPECT_NEAR(data.scale, c.scale, 1e-12);
    EXPECT_EQ(data.rasterWidth, c.rasterWidth);
    EXPECT_EQ(data.rasterHeight, c.rasterHeight);
    EXPECT_EQ(data.scaleRejected, c.rejected);
    EXPECT_NEAR(data.hotx, c.rasterWidth / 2.0, 1e-9);
    // The raster size is part of the key, so the same shape at two sizes gives two different
    // native cursors.
    EXPECT_TRUE(key.endsWith(QStringLiteral("_%1_%2").arg(c.rasterWidth).arg(c.rasterHeight))) << key.toStdString();
    QImage raster;
    // When the width did not change there is no need for a new raster and the placeholder bytes
    // may still be there, hence the second condition.
    ASSERT_TRUE(raster.loadFromData(*data.data, "PNG") || c.rasterWidth == c.width);
  }
}

// Of the four requests, 0 is rejected and logged, -1 is rejected silently because it continues the
// run, 1 is accepted and ends the run, and the last 0 starts a new one. That makes two lines, not
// three.
TEST_F(CursorShapes, ARejectedScaleIsLoggedOncePerRun) {
  ui::CursorData data;
  data.id = "5";
  data.width = data.rasterWidth = 64;
  data.height = data.rasterHeight = 64;
  ui_test::LogCapture log;
  data.updateGetKey(0);
  data.updateGetKey(-1);
  data.updateGetKey(1);
  data.updateGetKey(0);
  EXPECT_EQ(log.lines().filter("rejected scale").size(), 2);
}

// One opaque red and one fully transparent black pixel are merged into one. The alpha is the plain
// mean, 255 / 2 cut to 127, but the black has weight 0, so the red stays 255. A plain mean of the
// colours would darken the edges of a cursor.
TEST_F(CursorShapes, ReductionWeighsColoursByAlpha) {
  QImage source(2, 1, QImage::Format_RGBA8888);
  source.setPixelColor(0, 0, QColor(255, 0, 0, 255));
  source.setPixelColor(1, 0, QColor(0, 0, 0, 0));
  const QImage out = ui::alphaWeightedReduce(source, 1, 1);
  EXPECT_EQ(out.pixelColor(0, 0), QColor(255, 0, 0, 127));
  QImage clear(2, 2, QImage::Format_RGBA8888);
  clear.fill(QColor(10, 20, 30, 0));
  // With a total alpha of 0 there is no weight to divide by; the result is clear black, and the
  // hidden colour (10, 20, 30) does not survive.
  EXPECT_EQ(ui::alphaWeightedReduce(clear, 1, 1).pixelColor(0, 0), QColor(0, 0, 0, 0));
}

// Follows one shape through its life: registered as a native cursor, stripped of its pixels once
// another shape is current, fetched again from the core when a new size is needed, and removed
// from the host on close.
TEST_F(CursorShapes, ANativeCursorDropsPixelsOfShapesSwitchedAwayAndTheCoreGivesThemBack) {
  auto& ffi = started("scripted-native");
  ASSERT_TRUE(corvalis_core::test::inject_session_cursor(sid(ffi), "30", 16, 16));
  ASSERT_TRUE(shapes_cached(ffi, 1));
  auto& model = ffi.cursorModel();
  // The entry is held here so that it can still be looked at after the session has switched to
  // another shape.
  const auto first = model.cache();
  ASSERT_TRUE(first);
  // Building at scale 1 registers the native cursor and makes its key the last one shown. From now
  // on shape 30 can be displayed without its pixels.
  ASSERT_TRUE(ui::buildCursorOfCache(model, first.get(), 1.0));
  EXPECT_EQ(model.cacheKeys().size(), 1u);
  EXPECT_TRUE(model.nativeRegisteredIds().contains("30"));
  EXPECT_TRUE(registry_->has_cursor(*model.cacheKeys().begin()));
  EXPECT_EQ(model.lastShownKey(), *model.cacheKeys().begin());

  // The switch is what frees the memory: shape 30 is no longer current and has a native cursor.
  // Without that cursor its pixels would have been kept.
  ASSERT_TRUE(corvalis_core::test::inject_session_cursor(sid(ffi), "31", 16, 16));
  ASSERT_TRUE(shapes_cached(ffi, 2));
  EXPECT_FALSE(first->data) << "registered natively, so its pixels went";
  EXPECT_FALSE(first->image);

  // Back to the first shape at a new size: its pixels come from the core.
  corvalis_core::test::clear_recorded_calls();
  // This event names a shape by id alone and brings no pixels, so the model has to take them from
  // its cache or ask the core.
  inject(ffi, QJsonObject{{"name", "cursor_id"}, {"id", "30"}});
  ASSERT_TRUE(crv_test::run_until([&] { return model.id() == "30"; }));
  // Meanwhile the view keeps the last cursor shown.
  EXPECT_TRUE(ui::buildCursorOfCache(model, model.cache().get(), 2.0));
  // Still one key: a cursor at scale 2 could not be rasterised without pixels, so the call
  // returned the earlier cursor and registered nothing.
  EXPECT_EQ(model.cacheKeys().size(), 1u);
  ASSERT_TRUE(crv_test::run_until([&] { return model.cacheMap().at("30")->data.has_value(); }));
  const auto fetches = calls_of("wire_session_get_cursor_shape");
  // Exactly one fetch, although both the id change and the build above found the pixels missing.
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0].args[1], "30");
  ASSERT_TRUE(ui::buildCursorOfCache(model, model.cache().get(), 2.0));
  // The cursor at scale 1 stays registered beside the new one at scale 2, whose raster is 16 * 2 =
  // 32 pixels wide.
  EXPECT_EQ(model.cacheKeys().size(), 2u);
  EXPECT_EQ(model.cacheMap().at("30")->rasterWidth, 32);

  // Closing removes every native cursor of the session.
  const QStringList keys(model.cacheKeys().begin(), model.cacheKeys().end());
  // Closing empties cacheKeys(), so the keys were copied beforehand; otherwise the loop below
  // would have nothing to check.
  ASSERT_TRUE(session_test::run_task(ffi.close()));
  for (const auto& key : keys) EXPECT_FALSE(registry_->has_cursor(key));
  EXPECT_TRUE(model.cacheKeys().empty());
  EXPECT_FALSE(model.lastShownKey());
}

// The forbidden cursor goes through the same build function as a remote shape, but it must not be
// recorded as the last one shown. If it were, a session waiting for pixels would show the
// forbidden sign over a usable view.
TEST_F(CursorShapes, TheForbiddenCursorNeverBecomesTheFallback) {
  auto& ffi = started("scripted-forbidden");
  ASSERT_TRUE(corvalis_core::test::inject_session_cursor(sid(ffi), "40", 16, 16));
  ASSERT_TRUE(shapes_cached(ffi, 1));
  auto& model = ffi.cursorModel();
  ASSERT_TRUE(ui::buildCursorOfCache(model, model.cache().get(), 1.0));
  const auto shownKey = model.lastShownKey();
  ASSERT_TRUE(shownKey);

  const auto& forbidden = ui::preForbiddenCursor(ctx());
  ASSERT_TRUE(forbidden.cache);
  EXPECT_EQ(forbidden.cache->width, 32);
  EXPECT_EQ(forbidden.cache->hotx, 0);
  ASSERT_TRUE(ui::buildCursorOfCache(model, forbidden.cache.get(), 1.0));
  EXPECT_EQ(model.lastShownKey(), shownKey);
  // The two built-in cursors differ in their hot spot: x is 0 for the forbidden one and 16 for the
  // default one.
  EXPECT_EQ(ui::preDefaultCursor(ctx()).cache->hotx, 16);

  // Without data the view falls back to the last shape shown.
  const auto fallback = ui::buildCursorOfCache(model, nullptr, 1.0);
  ASSERT_TRUE(fallback);
  // The fallback is compared by pixmap size with the cursor registered under the last shown key,
  // which shows that it came from there.
  EXPECT_EQ(fallback->pixmap().size(), registry_->cursor(*shownKey)->pixmap().size());
}

// The peer switches to id 77, of which the core has no shape. The failed fetch marks the id as
// unavailable, and this mark keeps later requests from asking again until another id becomes
// current.
TEST_F(CursorShapes, AShapeTheCoreDoesNotKeepIsMarkedUnavailableUntilTheIdChanges) {
  auto& ffi = started("scripted-unkept");
  ASSERT_TRUE(corvalis_core::test::inject_session_cursor(sid(ffi), "50", 16, 16));
  ASSERT_TRUE(shapes_cached(ffi, 1));
  auto& model = ffi.cursorModel();
  ui_test::LogCapture log;
  inject(ffi, QJsonObject{{"name", "cursor_id"}, {"id", "77"}});
  ASSERT_TRUE(crv_test::run_until([&] { return model.unavailableId() == QString("77"); }));
  EXPECT_FALSE(model.currentImage());
  EXPECT_TRUE(log.mentions("Cursor 77 is not kept by the core"));
  // A second request for the same id starts no second fetch.
  model.restorePixels("77");
  // Shape 50 still has its pixels, as no native cursor was built for it, so restoring it needs no
  // fetch either. That is why the count at the end stays at 1, the single attempt for 77.
  model.restorePixels("50");
  inject(ffi, QJsonObject{{"name", "cursor_id"}, {"id", "50"}});
  ASSERT_TRUE(crv_test::run_until([&] { return model.id() == "50"; }));
  EXPECT_FALSE(model.unavailableId());
  EXPECT_EQ(calls_of("wire_session_get_cursor_shape").size(), 1u);
  ASSERT_TRUE(model.currentImage());
}

// --- Position.

using CursorPosition = CursorFixture;

// A local point maps to the remote one as (local - canvas offset) / scale + display origin. For
// (110, 70) that is (110 - 10) / 0.5 + 1920 = 2120 and (70 - 20) / 0.5 + 0 = 100.
TEST_F(CursorPosition, LocalPointsMapIntoTheShownDisplay) {
  auto& ffi = make_ffi();
  auto& canvas = ffi.canvasModel();
  ffi.ffiModel().lastDisplaysRect = QRectF(1920, 0, 2880, 1800);
  auto& model = ffi.cursorModel();
  // A new origin re-centres the canvas; the geometry under test comes after.
  model.updateDisplayOrigin(1920, 0, false);
  canvas.setScale(0.5);
  canvas.setX(10);
  canvas.setY(20);
  canvas.setSize(QSizeF(1000, 600));
  // Passing false to updateDisplayOrigin() moves the cursor locally without telling the peer, so
  // the messages checked below come from move() alone.
  EXPECT_TRUE(mouse_messages(ffi).empty());

  const auto p = model.getRemotePosInRect(QPointF(110, 70));
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, QPointF(2120, 100));
  // The letterbox margin left of the image is off the display.
  EXPECT_FALSE(model.isInRemoteRect(QPointF(5, 70)));
  // x = 5 maps to (5 - 10) / 0.5 + 1920 = 1910, left of the display's edge at 1920. The move is
  // refused and answers false, with nothing sent.
  EXPECT_EQ(crv_test::await_task(model.move(5, 70)), std::optional<bool>(false));
  EXPECT_TRUE(mouse_messages(ffi).empty());
  EXPECT_EQ(crv_test::await_task(model.move(110, 70)), std::optional<bool>(true));
  EXPECT_EQ(model.offset(), QPointF(2120, 100));
  corvalis_core::test::wait_for_replies();
  EXPECT_EQ(mouse_messages(ffi), (std::vector<std::string>{R"({"x":"2120","y":"100"})"}));
}

TEST_F(CursorPosition, ADisplayOriginPutsTheCursorOnItsCorner) {
  auto& ffi = make_ffi();
  auto& model = ffi.cursorModel();
  // Until an origin or a position is known, the cursor is parked far outside any picture.
  EXPECT_EQ(model.offset(), QPointF(-10000, -10000));
  // A modifier held at the time travels with the move, so it shows up in the message below.
  ffi.inputModel().command = true;
  model.updateDisplayOrigin(100, 50);
  // The drawn cursor sits one pixel inside the corner, at (101, 51), while the peer is sent the
  // corner itself, (100, 50).
  EXPECT_EQ(model.offset(), QPointF(101, 51));
  ASSERT_TRUE(crv_test::run_until([&] { return !mouse_messages(ffi).empty(); }));
  EXPECT_EQ(mouse_messages(ffi), (std::vector<std::string>{R"({"x":"100","y":"50","command":"true"})"}));
}

// The finger at (850, 100) of this window is at (950, 300) on the screen, since the window lies at
// (100, 200). That is (50, 100) inside the other window, or (100, 200) at its scale of 0.5; added
// to that window's cursor offset (3000, 10) this gives the (3100, 210) expected below.
TEST_F(CursorPosition, ATouchPanCrossesIntoAnotherSessionWindowOnlyWhileItsPlacesAreKept) {
  auto& ffi = make_ffi();
  ffi.ffiModel().lastDisplaysRect = QRectF(0, 0, 1920, 1080);
  auto& model = ffi.cursorModel();
  model.updateDisplayOrigin(0, 0, false);
  ffi.canvasModel().setScale(1);
  // The other window lies right of this one and shows its display at half size.
  ui::RemoteWindowCoords other;
  other.windowRect = QRectF(900, 200, 800, 600);
  other.canvas.scale = 0.5;
  other.cursor.offset = QPointF(3000, 10);
  other.remoteRect = QRectF(1920, 0, 1920, 1080);
  // Each record is a string holding JSON text, so the answer is an array of strings and not of
  // objects.
  const QString records = QStringLiteral("[%1]").arg(
      QString::fromUtf8(QJsonDocument(QJsonArray{other.toJsonText()}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
  engine_->messenger().set_handler(engine::ChannelEnd::app, engine::MultiWindowPlugin::kChannel,
                                   [records](const engine::MethodCall& call, engine::ReplyFn reply) {
                                     // Only the request for the coordinates gets data; any other
                                     // call on this channel is still answered, with an empty
                                     // value, so that no caller waits for ever.
                                     reply(engine::MethodReply::success(
                                         call.method == QLatin1String("remote_window_coords") ? QVariant(records)
                                                                                              : QVariant()));
                                   });
  // The frame must be set before the coordinates are requested, as the model also records this
  // window's own place then.
  windows_->set_frame(engine_->window_id(), QRect(100, 200, 800, 600));

  // Starts an asynchronous request. Panning before both the own frame and the other window's
  // record have arrived would find no window to cross into.
  model.trySetRemoteWindowCoords();
  ASSERT_TRUE(crv_test::run_until([&] { return model.currentWindowFrame().has_value(); }));
  ASSERT_EQ(model.remoteWindowCoords().size(), 1u);
  model.updatePan(QPointF(10, 0), QPointF(850, 100), true);
  ASSERT_TRUE(crv_test::run_until([&] { return !mouse_messages(ffi).empty(); }));
  EXPECT_EQ(mouse_messages(ffi), (std::vector<std::string>{R"({"x":"3100","y":"210"})"}));

  // After the pan the same finger position no longer reaches the other window.
  model.clearRemoteWindowCoords();
  EXPECT_FALSE(model.currentWindowFrame().has_value());
  EXPECT_TRUE(model.remoteWindowCoords().empty());
  corvalis_core::test::clear_recorded_calls();
  model.updatePan(QPointF(10, 0), QPointF(850, 100), true);
  // A later move marks the end of whatever the pan sent.
  ASSERT_TRUE(session_test::run_task(ffi.inputModel().moveMouse(5, 5)));
  ASSERT_TRUE(crv_test::run_until([&] { return !mouse_messages(ffi).empty(); }));
  const auto sent = mouse_messages(ffi);
  EXPECT_EQ(sent.back(), R"({"x":"5","y":"5"})");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), R"({"x":"3100","y":"210"})"), 0);
}

// The first report starts a period of two seconds in which later ones leave the mouse with this
// side: at 1999 ms it is still ours, at 2000 ms the peer's move takes it. Taking it starts a
// protection of one second, which still holds at 999 ms and is over at 1000 ms.
TEST_F(CursorPosition, OnlyPeerMovesAfterTheFirstTwoSecondsTakeTheMouse) {
  auto& ffi = make_ffi();
  auto& model = ffi.cursorModel();
  // Coordinates come as text, as in the core's events. The update is run to its end, so each
  // report is complete before the clock moves on.
  auto report = [&](const char* x, const char* y) {
    ASSERT_TRUE(session_test::run_task(
        model.updateCursorPosition(nlohmann::json{{"name", "cursor_position"}, {"x", x}, {"y", y}}, "p")));
  };
  report("5", "6");
  EXPECT_TRUE(model.gotMouseControl());
  EXPECT_FALSE(model.isPeerControlProtected());
  clock_->advance(1999ms);
  report("7", "8");
  EXPECT_TRUE(model.gotMouseControl());
  clock_->advance(1ms);
  report("9.5", "10");
  EXPECT_FALSE(model.gotMouseControl());
  EXPECT_EQ(model.offset(), QPointF(9.5, 10));
  clock_->advance(999ms);
  EXPECT_TRUE(model.isPeerControlProtected());
  clock_->advance(1ms);
  EXPECT_FALSE(model.isPeerControlProtected());
}

// --- Relative mouse mode.

class RelativeMouse : public CursorFixture {
 protected:
  void SetUp() override {
    CursorFixture::SetUp();
    // Stands in for the native host: it records each method by name and either answers at once
    // with host_answer or keeps the reply for the test to give later.
    engine_->messenger().set_handler(engine::ChannelEnd::host, ui::CrvPlatformChannel::kChannelName,
                                     [this](const engine::MethodCall& call, engine::ReplyFn reply) {
                                       host_calls << call.method;
                                       if (defer_replies) {
                                         pending.push_back(std::move(reply));
                                       } else {
                                         reply(engine::MethodReply::success(host_answer));
                                       }
                                     });
    // Recentring the pointer relies on this, so it is switched on for each test; the recentring
    // test turns it off.
    corvalis_core::test::simulated_machine().cursor_placement_works = true;
    ctx().currentWindowId = engine_->window_id();
    // Recentring computes its target from this frame, and the expected position in the tests
    // follows from it: (100 + 800 / 2, 200 + 600 / 2) = (500, 500).
    windows_->set_frame(engine_->window_id(), QRect(100, 200, 800, 600));
    shell_ = &ui::_runApp(ctx(), "test", [] { return new QWidget; }, ui::ThemeMode::light);
    engine_->window()->show();
  }

  // A session whose peer supports relative mode and whose image has a size.
  ui::FFI& supported(const QString& peer) {
    // Meets the conditions that are checked before the host is asked: a supported platform, a high
    // enough version and a known image size. Keyboard permission is left as it is by default.
    auto& ffi = make_ffi();
    ffi.start(peer);
    auto& info = ffi.ffiModel().peerInfo();
    info.platform = "Windows";
    info.version = "1.4.5";
    ffi.inputModel().updateImageWidgetSize(QSizeF(400, 300));
    return ffi;
  }
  bool enabled(const ui::FFI& ffi) { return ffi.inputModel().relativeMouseMode.value(); }
  QStringList toasts() {
    QStringList out;
    for (auto* label : shell_->toastLayer()->findChildren<QLabel*>("toast")) out << label->text();
    return out;
  }
  // Lets every host call and core reply queued so far arrive.
  void settle() {
    corvalis_core::test::wait_for_replies();
    crv_test::drain_events(std::chrono::milliseconds(20));
  }
  // Returns once every host call sent before it has been handled.
  void flush_host() {
    // The callback writes to this local by reference, so the function has to wait for the answer
    // before it returns.
    bool answered = false;
    engine_->messenger().send(engine::ChannelEnd::app, ui::CrvPlatformChannel::kChannelName,
                              engine::MethodCall{"ping", {}}, [&](engine::MethodReply) { answered = true; });
    ASSERT_TRUE(crv_test::run_until([&] { return answered; }));
  }
  // Only sends; the delta is handled later, so a test waits for the resulting message, or calls
  // flush_host() when it expects none.
  void host_delta(int dx, int dy) {
    engine_->messenger().send(engine::ChannelEnd::app, ui::CrvPlatformChannel::kChannelName,
                              engine::MethodCall{"onMouseDelta", QVariantMap{{"dx", qint64(dx)}, {"dy", qint64(dy)}}},
                              {});
  }

  QStringList host_calls;
  QVariant host_answer = true;
  // Read at each host call, so it has to be set before the call whose reply is to be held back.
  bool defer_replies = false;
  // Held replies in the order of the calls, enabling and disabling alike, so an index here counts
  // calls of both kinds.
  std::vector<engine::ReplyFn> pending;
  ui::AppShell* shell_ = nullptr;
};

// Versions are compared number by number: 1.10.0 is newer than 1.4.5, though as text it would sort
// before it. An empty version counts as unsupported, and 1.4.5 passes where 1.4.4 does not.
TEST_F(RelativeMouse, SupportFollowsThePeersPlatformAndVersion) {
  struct Case {
    const char* platform;
    const char* version;
    bool supported;
  };
  const Case cases[] = {{"Linux", "1.4.5", false}, {"Windows", "", false},       {"Windows", "1.4.4", false},
                        {"Mac OS", "1.4.5", true}, {"Windows", "1.10.0", true}};
  auto& ffi = make_ffi();
  for (const auto& c : cases) {
    ffi.ffiModel().peerInfo().platform = c.platform;
    ffi.ffiModel().peerInfo().version = c.version;
    EXPECT_EQ(ffi.inputModel().isRelativeMouseModeSupported(), c.supported) << c.platform << " " << c.version;
  }
}

TEST_F(RelativeMouse, EnableForwardsHostDeltasAndDisableUndoesIt) {
  auto& ffi = supported("scripted-rel");
  // True means only that the request was accepted. The mode is on once the host has answered yes,
  // hence the wait that follows.
  ASSERT_TRUE(ffi.inputModel().setRelativeMouseMode(true));
  ASSERT_TRUE(crv_test::run_until([&] { return enabled(ffi); }));
  EXPECT_EQ(host_calls, QStringList{"enableNativeRelativeMouseMode"});
  EXPECT_EQ(toasts(), QStringList{"Press Cmd+G to leave relative mouse mode."});
  EXPECT_TRUE(ui::stateGlobal(ctx()).relativeMouseModeState().at("scripted-rel"));

  host_delta(3, -4);
  // The first message is the marker that switches the peer into the mode with a zero move, the
  // second the delta itself.
  ASSERT_TRUE(crv_test::run_until([&] { return mouse_messages(ffi).size() >= 2; }));
  EXPECT_EQ(mouse_messages(ffi), (std::vector<std::string>{
                                     R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})",
                                     R"({"type":"move_relative","x":"3","y":"-4"})"}));
  // Pointer positions are ignored while the host delivers the movement.
  EXPECT_TRUE(ffi.inputModel().relativeMouse().handleRelativeMouseMove(QPointF(10, 10)));

  ASSERT_TRUE(ffi.inputModel().setRelativeMouseMode(false));
  // The mode is off at once on this side, without waiting for the host, which hears of it
  // afterwards.
  EXPECT_FALSE(enabled(ffi));
  ASSERT_TRUE(crv_test::run_until([&] { return host_calls.size() == 2; }));
  EXPECT_EQ(host_calls.back(), "disableNativeRelativeMouseMode");
  ASSERT_TRUE(crv_test::run_until([&] { return mouse_messages(ffi).size() == 3; }));
  EXPECT_EQ(mouse_messages(ffi).back(), R"({"relative_mouse_mode":"0"})");
  host_delta(1, 1);
  // Nothing is expected to happen, so there is nothing to wait for; the flush makes sure the late
  // delta has been handled before the count is checked.
  flush_host();
  EXPECT_EQ(mouse_messages(ffi).size(), 3u);
}

TEST_F(RelativeMouse, RefusalsBeforeTheHostIsAsked) {
  auto& ffi = make_ffi();
  ffi.start("scripted-refused");
  auto& input = ffi.inputModel();
  // No image size yet.
  ffi.ffiModel().peerInfo().platform = "Windows";
  ffi.ffiModel().peerInfo().version = "1.4.5";
  // Platform and version are fine here, so the missing image size is the one reason left, and it
  // gives the "not ready" message.
  EXPECT_FALSE(input.setRelativeMouseMode(true));
  input.updateImageWidgetSize(QSizeF(400, 300));
  ffi.ffiModel().peerInfo().version = "1.4.4";
  EXPECT_FALSE(input.setRelativeMouseMode(true));
  EXPECT_EQ(toasts(), (QStringList{"Relative mouse mode is not ready yet. Try again in a moment.", "The remote device does not support relative mouse mode."}));
  // Without keyboard permission: silently.
  ffi.ffiModel().peerInfo().version = "1.4.5";
  ffi.ffiModel().setPermissions({{"keyboard", false}});
  EXPECT_FALSE(input.setRelativeMouseMode(true));
  // Still the two messages from before: the missing permission added none.
  EXPECT_EQ(toasts().size(), 2);
  EXPECT_TRUE(host_calls.isEmpty());
}

// The limit is measured from the last accepted toggle. The ones at 100 and 149 ms are dropped and
// do not restart it; otherwise the toggle at 150 ms would come too early as well.
TEST_F(RelativeMouse, TogglesCloserThan150MillisecondsAreIgnored) {
  auto& ffi = supported("scripted-toggle");
  auto& input = ffi.inputModel();
  input.toggleRelativeMouseMode();
  ASSERT_TRUE(crv_test::run_until([&] { return enabled(ffi); }));
  clock_->advance(100ms);
  input.toggleRelativeMouseMode();
  EXPECT_TRUE(enabled(ffi)) << "ignored";
  clock_->advance(49ms);
  input.toggleRelativeMouseMode();
  EXPECT_TRUE(enabled(ffi)) << "149 ms after the accepted one";
  clock_->advance(1ms);
  input.toggleRelativeMouseMode();
  EXPECT_FALSE(enabled(ffi));
  clock_->advance(150ms);
  input.toggleRelativeMouseMode();
  ASSERT_TRUE(crv_test::run_until([&] { return enabled(ffi); }));
}

// The host's mode belongs to one session of a window at a time. The second request is turned away
// before it reaches the host, which is why host_calls keeps its single entry.
TEST_F(RelativeMouse, ASecondTabOfTheWindowIsRefusedSilently) {
  auto& first = supported("scripted-tab1");
  auto& second = supported("scripted-tab2");
  ASSERT_TRUE(first.inputModel().setRelativeMouseMode(true));
  ASSERT_TRUE(crv_test::run_until([&] { return enabled(first); }));
  const auto toastCount = toasts().size();
  EXPECT_TRUE(second.inputModel().setRelativeMouseMode(true)) << "accepted, then refused by the holder check";
  EXPECT_FALSE(enabled(second));
  EXPECT_EQ(host_calls, QStringList{"enableNativeRelativeMouseMode"});
  EXPECT_EQ(toasts().size(), toastCount);
  // Host deltas reach the holder only.
  host_delta(2, 2);
  // Two messages: the enable marker and the one delta.
  ASSERT_TRUE(crv_test::run_until([&] { return mouse_messages(first).size() == 2; }));
  EXPECT_TRUE(mouse_messages(second).empty());
  // Once the first lets go, the second can take the host.
  first.inputModel().setRelativeMouseMode(false);
  ASSERT_TRUE(second.inputModel().setRelativeMouseMode(true));
  ASSERT_TRUE(crv_test::run_until([&] { return enabled(second); }));
}

// Each request for the mode replaces the one before it, and a reply counts only for the newest.
// Replies are held back so that the test can choose when each arrives.
TEST_F(RelativeMouse, AStaleHostAnswerDoesNotCompleteAnOlderRequest) {
  auto& ffi = supported("scripted-stale");
  auto& input = ffi.inputModel();
  defer_replies = true;
  ASSERT_TRUE(input.setRelativeMouseMode(true));
  ASSERT_TRUE(input.setRelativeMouseMode(true));
  ASSERT_TRUE(crv_test::run_until([&] { return pending.size() == 2; }));
  // This answers the replaced request and must not switch the mode on. If it did, a second enable
  // marker would be sent when the newer reply comes.
  pending[0](engine::MethodReply::success(true));
  pending[1](engine::MethodReply::success(true));
  ASSERT_TRUE(crv_test::run_until([&] { return enabled(ffi); }));
  input.setRelativeMouseMode(false);
  ASSERT_TRUE(crv_test::run_until([&] { return mouse_messages(ffi).size() >= 2; }));
  // One enable marker: only the newest request completed.
  EXPECT_EQ(mouse_messages(ffi),
            (std::vector<std::string>{R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})",
                                      R"({"relative_mouse_mode":"0"})"}));

  // A disable while an enable waits: the host's late yes is taken back.
  ASSERT_TRUE(crv_test::run_until([&] { return pending.size() == 3; }));
  // Answers the disable call, which was the third to reach the host.
  pending[2](engine::MethodReply::success());
  ASSERT_TRUE(input.setRelativeMouseMode(true));
  ASSERT_TRUE(crv_test::run_until([&] { return pending.size() == 4; }));
  // The enable is cancelled while its reply is still open. The host may have captured the pointer
  // already, so when its yes arrives it must be told to let go again.
  input.setRelativeMouseMode(false);
  pending[3](engine::MethodReply::success(true));
  // The calls so far are enable, enable, disable, enable and now the disable that takes back the
  // late yes.
  ASSERT_TRUE(crv_test::run_until([&] { return host_calls.size() == 5; }));
  EXPECT_EQ(host_calls.back(), "disableNativeRelativeMouseMode");
  EXPECT_FALSE(enabled(ffi));
  EXPECT_FALSE(input.relativeMouse().isNativeRelativeMouseModeActive());
  for (std::size_t i = 4; i < pending.size(); ++i) pending[i](engine::MethodReply::success());
  settle();
}

// The last two flags are Command and Control: Command+G leaves the mode, even with Control held.
// The key-up comes after the mode has ended, yet it is consumed once, so the peer does not get a
// release without its press.
TEST_F(RelativeMouse, CommandGLeavesTheModeAndItsKeyUpStaysHere) {
  auto& ffi = supported("scripted-exit");
  auto& rel = ffi.inputModel().relativeMouse();
  constexpr quint64 kG = 0x67;
  ASSERT_TRUE(ffi.inputModel().setRelativeMouseMode(true));
  ASSERT_TRUE(crv_test::run_until([&] { return enabled(ffi); }));
  EXPECT_FALSE(rel.handleKeyEvent(kG, true, false, false, false, false)) << "G alone";
  EXPECT_FALSE(rel.handleKeyEvent(0x68, true, false, false, true, false)) << "Command+H";
  EXPECT_TRUE(rel.handleKeyEvent(kG, true, false, false, true, true)) << "Control+Command+G";
  EXPECT_FALSE(enabled(ffi));
  EXPECT_TRUE(rel.handleKeyEvent(kG, false, false, false, true, true)) << "its key-up is consumed too";
  EXPECT_FALSE(rel.handleKeyEvent(kG, false, false, false, false, false)) << "only once";
  ASSERT_TRUE(crv_test::run_until([&] { return mouse_messages(ffi).size() == 2; }));
  EXPECT_EQ(mouse_messages(ffi).back(), R"({"relative_mouse_mode":"0"})");
}

TEST_F(RelativeMouse, TheCoresExitReleasesEveryModifierFirst) {
  auto& ffi = supported("scripted-core-exit");
  ASSERT_TRUE(ffi.inputModel().setRelativeMouseMode(true));
  ASSERT_TRUE(crv_test::run_until([&] { return enabled(ffi); }));
  // Only Shift is noted as held, yet releases go out for both sides of all four modifiers, so no
  // key can stay down on the peer.
  ffi.inputModel().shift = true;
  inject(ffi, QJsonObject{{"name", "exit_relative_mouse_mode"}});
  ASSERT_TRUE(crv_test::run_until([&] { return !enabled(ffi); }));
  EXPECT_FALSE(ffi.inputModel().shift);
  std::vector<std::string> released;
  for (const auto& call : calls_of("wire_session_input_key")) {
    // A false third argument marks a key release; args[1] is the key's name.
    if (call.args[0] == sid(ffi) && call.args[2] == false) released.push_back(call.args[1].get<std::string>());
  }
  EXPECT_EQ(released, (std::vector<std::string>{"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R",
                                                "Meta_L", "Meta_R"}));
}

// With placement failing, attempts come at 0, 100 and 200 ms. The third failure in a row ends the
// mode and tells the user.
TEST_F(RelativeMouse, ThreeFailedRecentresEndTheModeAfter200Milliseconds) {
  auto& ffi = supported("scripted-recentre");
  auto& input = ffi.inputModel();
  ASSERT_TRUE(input.setRelativeMouseMode(true));
  ASSERT_TRUE(crv_test::run_until([&] { return enabled(ffi); }));
  corvalis_core::test::simulated_machine().cursor_placement_works = false;
  corvalis_core::test::clear_recorded_calls();
  // Set by hand because no pointer event has entered the image in this test.
  input.insideImage_ = true;
  ASSERT_TRUE(session_test::run_task(input.relativeMouse().sendRelativeMouseButton(
      nlohmann::json{{"type", "mousedown"}, {"buttons", 1}})));
  // True although the placement fails: the call reports that it tried, and the failure is counted
  // for the retries.
  ASSERT_TRUE(input.relativeMouse().pointerLockCenterScreen());
  EXPECT_EQ(calls_of("wire_main_set_cursor_position").size(), 1u);
  clock_->advance(99ms);
  EXPECT_EQ(calls_of("wire_main_set_cursor_position").size(), 1u);
  clock_->advance(1ms);
  EXPECT_EQ(calls_of("wire_main_set_cursor_position").size(), 2u);
  EXPECT_TRUE(enabled(ffi));
  clock_->advance(100ms);
  EXPECT_EQ(calls_of("wire_main_set_cursor_position").size(), 3u);
  EXPECT_FALSE(enabled(ffi));
  EXPECT_TRUE(toasts().contains("Relative mouse mode could not capture the pointer."));
  const auto moves = calls_of("wire_main_set_cursor_position");
  // Before any pointer event placed the image region: the window's centre.
  const QRect frame = *windows_->frame(engine_->window_id());
  // The frame at (100, 200) of 800x600 gives (500, 500).
  EXPECT_EQ(moves[0].args, (nlohmann::json{frame.left() + frame.width() / 2, frame.top() + frame.height() / 2}));
  corvalis_core::test::simulated_machine().cursor_placement_works = true;
  ASSERT_TRUE(crv_test::run_until([&] { return !mouse_messages(ffi).empty(); }));
  EXPECT_EQ(mouse_messages(ffi).front(), R"({"type":"down","buttons":"left"})");
}

TEST_F(RelativeMouse, PointerLockMovesAreBatchedInWholeUnits) {
  auto& ffi = make_ffi();
  auto& rel = ffi.inputModel().relativeMouse();
  // A session that is on without the host's native mode.
  ffi.inputModel().relativeMouseMode.set(true);
  rel.updateImageWidgetSize(QSizeF(400, 300));
  ffi.inputModel().insideImage_ = true;
  // Two moves of 0.6 make 1.2. Whole units are sent, so 1 goes out at the next 16 ms step and 0.2
  // stays for later moves. Rounding each move alone would lose or double the distance.
  rel.sendRelativeMouseMove(0.6, 0);
  rel.sendRelativeMouseMove(0.6, 0);
  EXPECT_TRUE(mouse_messages(ffi).empty());
  clock_->advance(16ms);
  ASSERT_TRUE(crv_test::run_until([&] { return !mouse_messages(ffi).empty(); }));
  EXPECT_EQ(mouse_messages(ffi), (std::vector<std::string>{R"({"type":"move_relative","x":"1","y":"0"})"}));
  EXPECT_NEAR(rel.accumulator().pendingX(), 0.2, 1e-9);
  // Buttons that are not exactly one button send nothing.
  ASSERT_TRUE(
      session_test::run_task(rel.sendRelativeMouseButton(nlohmann::json{{"type", "mousedown"}, {"buttons", 3}})));
  EXPECT_EQ(mouse_messages(ffi).size(), 1u);
  ffi.inputModel().relativeMouseMode.set(false);
}

TEST(RelativeMouseParts, EdgeThresholdAndAccumulator) {
  // The results fit a tenth of the shorter side kept between 20 and 100: 150 gives 15, raised to
  // 20; 1200 gives 120, cut to 100; 500 gives 50.
  EXPECT_EQ(ui::RelativeMouseModel::calculateEdgeThreshold(QSizeF(150, 1000)), 20);
  EXPECT_EQ(ui::RelativeMouseModel::calculateEdgeThreshold(QSizeF(2000, 1200)), 100);
  EXPECT_EQ(ui::RelativeMouseModel::calculateEdgeThreshold(QSizeF(500, 800)), 50);
  ui::RelativeMouseAccumulator acc;
  EXPECT_FALSE(acc.add(0.4, 0.4));
  EXPECT_FALSE(acc.add(0.4, 0.4));
  // The third 0.4 brings the sum to 1.2, the first time a whole unit is reached, so one unit is
  // returned and 0.2 kept.
  EXPECT_EQ(acc.add(0.4, 0.4), (ui::RelativeMouseDelta{1, 1}));
  EXPECT_NEAR(acc.pendingX(), 0.2, 1e-9);
  acc.reset();
  // One delta carries at most 10000 units. The rest, 25000.5 - 10000 = 15000.5, is kept and not
  // dropped; the reset before it cleared the earlier 0.2.
  EXPECT_EQ(acc.add(25000.5, 0), (ui::RelativeMouseDelta{10000, 0}));
  EXPECT_NEAR(acc.pendingX(), 15000.5, 1e-9);
}

}  // namespace
