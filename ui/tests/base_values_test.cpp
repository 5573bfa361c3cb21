// Value helpers and background utilities; those that reach the core run
// against the core library in this process.
#include <QLineEdit>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <array>
#include <cstring>
#include <deque>

#include "base/background_utils.h"
#include "base/event_loop.h"
#include "base/image.h"
#include "base/json_values.h"
#include "base/scale.h"
#include "base/value_helpers.h"
#include "base_support.h"
#include "engine/plugins/desktop_plugins.h"
#include "ground/material_colors.h"
#include "models/peer_tab_model.h"

using app_test::calls_of;
using helpers_test::HelpersFixture;

namespace {

APP_TEST_TEMP_HOME();

TEST(TextFormatting, SizesDurationsAndWords) {
  // The unit is chosen before rounding: 1048575 is still below 1024 * 1024, so it stays in KB and
  // 1023.999 prints as "1024.00 KB". GB is the last unit used, so 5.5 * 1024 GB prints as 5632.00
  // GB and does not move on to a larger one.
  const std::pair<double, const char*> sizes[] = {
      {0, "0.00 B"},           {1023, "1023.00 B"},          {1024, "1.00 KB"},
      {1536, "1.50 KB"},       {1048575, "1024.00 KB"},      {1048576, "1.00 MB"},
      {1073741824, "1.00 GB"}, {5.5 * 1099511627776.0, "5632.00 GB"},
  };
  for (const auto& [size, text] : sizes) EXPECT_EQ(ui::readableFileSize(size), text) << size;

  using std::chrono::seconds;
  // 3661 is 1 * 3600 + 1 * 60 + 1; each part is padded to two digits.
  EXPECT_EQ(ui::formatDurationToTime(seconds(3661)), "01:01:01");
  EXPECT_EQ(ui::formatDurationToTime(seconds(0)), "00:00:00");
  EXPECT_EQ(ui::formatDurationToTime(seconds(100 * 3600 + 59)), "100:00:59") << "hours are not wrapped";
  // A negative duration shows as zero, without a sign.
  EXPECT_EQ(ui::formatDurationToTime(seconds(-5)), "00:00:00");

  EXPECT_EQ(ui::toCapitalized(""), "");
  EXPECT_EQ(ui::toCapitalized("hello World"), "Hello World");
  // Every space is replaced one for one, so two in a row stay two.
  EXPECT_EQ(ui::nonBreaking("a b  c"), QString::fromUtf16(u"a\u00A0b\u00A0\u00A0c"));
  // Only what follows the dot is kept; a text without a dot comes back whole.
  EXPECT_EQ(ui::toShortString(u"SvcStatus.ready"), "ready");
  EXPECT_EQ(ui::toShortString(u"plain"), "plain");
}

TEST(Str2Color, AHashOfTheTextWithGreenBelow128) {
  // The empty text hashes to 0, which leaves black, and the second argument becomes the alpha: 127
  // is 0x7F. The next call shows that the alpha is 255 when it is left out.
  EXPECT_EQ(ui::str2color("", 127), QColor::fromRgba(0x7F000000));
  // "ab": 97 * 31 + 98 = 3105 = 0x000C21.
  EXPECT_EQ(ui::str2color("ab").rgba(), 0xFF000C21u);
  // Long texts wrap the hash; bit 15 (green's top bit) is always cleared.
  for (const char* text : {"123456789linux", "zzzzzzzzzzzzzzzzzzzz", "Peer\xc3\xa9", "~~~~"}) {
    const QColor colour = ui::str2color(QString::fromUtf8(text), 175);
    EXPECT_LE(colour.green(), 127) << text;
    EXPECT_EQ(colour.alpha(), 175) << text;
  }
  EXPECT_EQ(ui::str2color("x", 999).alpha(), 255) << "an alpha out of range is clamped";
}

// A colour's name wins first, whatever its case. Other texts add up their code units, modulo 12,
// to an index into the colours, and a used colour passes the choice on to the next: "l" starts at
// red (0), finds red, green and blue taken and ends at orange (3).
TEST(Str2Color2, NamedColoursThenASumOfTheCodeUnitsAvoidingUsedOnes) {
  namespace m = ui::material;
  // "l" (108) is a multiple of 12 and names no colour: index 0, red.
  struct Case {
    const char* name;
    std::vector<QRgb> used;
    QRgb expected;
  };
  const Case cases[] = {
      {"Red", {}, m::red},
      {"PINK", {}, m::pink200},
      {"yellow", {}, m::yellow},
      {"l", {}, m::red},
      {"l", {m::red}, m::green},
      {"l", {m::red, m::green, m::blue}, m::orange},
      {"m", {}, m::green},  // 109 % 12 = 1
      {"red", {m::red}, m::red},  // a named colour is taken even when used
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::str2color2(c.name, c.used).rgba(), c.expected) << c.name;
  }
  // These are the twelve colours the index can reach. Yellow is not among them; it comes only from
  // its name.
  const std::vector<QRgb> all{m::red, m::green, m::blue,  m::orange, m::purple, m::grey,
                              m::cyan, m::lime, m::teal, m::pink200, m::indigo, m::brown};
  EXPECT_EQ(ui::str2color2("l", all).rgba(), m::red) << "every colour used: the computed one stays";
}

// Other windows and stored files may write 2.0 where an integer is meant; a
// fraction, a text or a number past 64 bits is no integer.
TEST(JsonNumbers, IntegersReadFromIntegersAndWholeFloats) {
  // The limits differ by the number's form. As an integer, 9223372036854775808 is one past
  // INT64_MAX. As a double, -2^63 is exact and fits, while 2^63 does not; INT64_MAX itself rounds
  // up to 2^63 as a double, so an upper check on doubles has to exclude that value.
  const struct {
    const char* json;
    std::optional<int64_t> integer;
  } rows[] = {
      {"7", 7},
      {"-3.0", -3},
      {"2.5", std::nullopt},
      {R"("7")", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808.0", INT64_MIN},
      {"9223372036854775808.0", std::nullopt},
      {"1e300", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(ui::json_integral(nlohmann::json::parse(row.json)), row.integer);
  }
  // The fallback also covers whole numbers that do not fit an int: 2147483647 is the largest that
  // does, and 2147483648 gives -1 just as the fraction 80.5 does.
  EXPECT_EQ(ui::json_int_or(nlohmann::json(2147483647.0), -1), 2147483647);
  EXPECT_EQ(ui::json_int_or(nlohmann::json(2147483648.0), -1), -1);
  EXPECT_EQ(ui::json_int_or(nlohmann::json(80.5), -1), -1);
}

// The texts written before hold whole numbers without a fraction; past 2^53 a
// double no longer names one integer and stays a float.
TEST(JsonNumbers, WholeDoublesAreWrittenAsIntegers) {
  // The last two rows sit on either side of the limit: 2^53 - 1 is written as an integer, 2^53 in
  // the float's notation. Negative zero loses its sign.
  const struct {
    double value;
    const char* text;
  } rows[] = {
      {1280.0, "1280"},   {-0.0, "0"},   {1.25, "1.25"}, {-7.0, "-7"},
      {9007199254740991.0, "9007199254740991"}, {9007199254740992.0, "9.007199254740992e+15"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ui::json_number(row.value).dump(), row.text);
  }
  // The conversion goes down through objects and arrays and touches only whole floats: 1.0 becomes
  // 1, 2.50 stays a fraction and the integer 3 is left as it is.
  EXPECT_EQ(ui::json_plain_numbers(nlohmann::json::parse(R"({"a":[1.0,{"b":2.50}],"c":3})")).dump(),
            R"({"a":[1,{"b":2.5}],"c":3})");
}

TEST(JsonNumbers, VariantsBecomeJsonOfTheSameShape) {
  const QVariantMap map{{"id", QStringLiteral("123")},
                        {"n", qint64(1) << 40},
                        {"f", 2.0},
                        {"ok", true},
                        {"none", QVariant()},
                        {"list", QVariantList{1, QStringLiteral("x"), QVariantMap{{"k", 0.5}}}}};
  // Whole floats are written as integers here too, so 2.0 gives 2, and an invalid QVariant gives
  // null. The keys come out sorted, not in the order of the initializer.
  EXPECT_EQ(ui::json_from_variant(map).dump(),
            R"({"f":2,"id":"123","list":[1,"x",{"k":0.5}],"n":1099511627776,"none":null,"ok":true})");
}

TEST(Geometry, PointsOnTheEdgesAreInside) {
  // x runs from 10 to 10 + 30 = 40 and y from 20 to 20 + 40 = 60, so {10, 20} and {40, 60} are
  // opposite corners, and both count as inside.
  const QRectF rect(10, 20, 30, 40);
  struct Case {
    QPointF point;
    bool inside;
  };
  for (const auto& c : {Case{{10, 20}, true}, Case{{40, 60}, true}, Case{{25, 30}, true}, Case{{9.9, 30}, false},
                        Case{{40.1, 30}, false}, Case{{25, 60.5}, false}}) {
    EXPECT_EQ(ui::isPointInRect(c.point, rect), c.inside) << c.point.x() << "," << c.point.y();
  }
}

TEST(MatchPeer, IdNamesAndAliasEverywhereTheNoteOnlyInBooksAndGroups) {
  ui::Peer peer;
  peer.id = "123456789";
  peer.hostname = "Office-PC";
  peer.username = "Ann";
  peer.alias = "Build box";
  peer.note = "Rack 7";
  using ui::PeerTabIndex;
  struct Case {
    const char* text;
    PeerTabIndex tab;
    bool match;
  };
  // The match ignores case and accepts any part of a field, such as "456" within the id; an empty
  // text matches every peer. "rack" occurs only in the note, so its rows change with the tab
  // alone.
  const Case cases[] = {
      {"", PeerTabIndex::recent, true},     {"456", PeerTabIndex::recent, true},
      {"office", PeerTabIndex::fav, true},  {"ann", PeerTabIndex::lan, true},
      {"build", PeerTabIndex::recent, true}, {"rack", PeerTabIndex::recent, false},
      {"rack", PeerTabIndex::ab, true},     {"rack", PeerTabIndex::group, true},
      {"nothing", PeerTabIndex::ab, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::matchPeer(c.text, peer, c.tab), c.match) << c.text;
}

TEST(TextField, AWholeSelectionFollowsTheNewText) {
  QLineEdit field(QStringLiteral("old text"));
  // Selects just the three characters "old". After the update the whole new text is selected, so
  // it is the presence of a selection that carries over, not its range.
  field.setSelection(0, 3);
  ui::updateTextAndPreserveSelection(field, QStringLiteral("a new text"));
  EXPECT_EQ(field.text(), "a new text");
  EXPECT_EQ(field.selectedText(), "a new text");

  field.deselect();
  ui::updateTextAndPreserveSelection(field, QStringLiteral("plain"));
  EXPECT_FALSE(field.hasSelectedText());
}

TEST(AndroidDocuments, PathsAndRoots) {
  // The marker counts only at the start of the path; the same folder name further down does not
  // make a document path.
  EXPECT_TRUE(ui::AndroidDocuments::isPath("/@corvalis/tree/a"));
  EXPECT_FALSE(ui::AndroidDocuments::isPath("/home/@corvalis/"));
  // A root has exactly two parts below "/@corvalis/tree": one more is a folder inside it, one
  // fewer is not yet a root.
  EXPECT_TRUE(ui::AndroidDocuments::isRoot("/@corvalis/tree/primary/docs"));
  EXPECT_FALSE(ui::AndroidDocuments::isRoot("/@corvalis/tree/primary/docs/more"));
  EXPECT_FALSE(ui::AndroidDocuments::isRoot("/@corvalis/tree/primary"));
}

TEST(CustomScale, ParsedClampedAndScaled) {
  struct Case {
    std::optional<QString> text;
    int percent;
  };
  // A number is trimmed and clamped to 5..1000, while a text that is no integer gives 100. The
  // last row overflows, so it counts as unreadable and gives 100, not the upper limit of 1000.
  const Case cases[] = {{QStringLiteral("3"), 5},      {QStringLiteral("5000"), 1000}, {QStringLiteral("abc"), 100},
                        {std::nullopt, 100},           {QStringLiteral(""), 100},      {QStringLiteral(" 150 "), 150},
                        {QStringLiteral("-20"), 5},    {QStringLiteral("1.5"), 100},
                        {QStringLiteral("99999999999999999999"), 100}};
  for (const auto& c : cases) EXPECT_EQ(ui::parseCustomScalePercent(c.text), c.percent) << c.text.value_or("<none>").toStdString();
  EXPECT_DOUBLE_EQ(ui::percentToScale(250), 2.5);
  // The conversion clamps as well: 1 percent is raised to 5, which gives 0.05.
  EXPECT_DOUBLE_EQ(ui::percentToScale(1), 0.05);
}

using SessionHelpers = HelpersFixture;

TEST_F(SessionHelpers, TheSessionsStoredScaleIsReadThroughTheCore) {
  const QUuid session = QUuid::createUuid();
  // The core must know the session before an option can be stored for it, so a failure here ends
  // the test.
  ASSERT_TRUE(bridge().sessionAddSync(session, QStringLiteral("55501"), false, false, false, false, false, QString(),
                                      false, QString(), false, std::nullopt, QString()));
  EXPECT_EQ(await(ui::getSessionCustomScalePercent(ctx(), session)), 100) << "nothing stored";
  // The core is handed 3 unchanged; reading it back through the helper gives 5, the lower limit of
  // the parsing.
  await(bridge().sessionSetUiOption(session, QStringLiteral("custom_scale_percent"), QStringLiteral("3")));
  EXPECT_EQ(await(ui::getSessionCustomScalePercent(ctx(), session)), 5);
  await(bridge().sessionSetUiOption(session, QStringLiteral("custom_scale_percent"), QStringLiteral("250")));
  EXPECT_DOUBLE_EQ(await(ui::getSessionCustomScale(ctx(), session)), 2.5);
  // TearDown closes windows, not sessions, so the test closes the one it added.
  await(bridge().sessionClose(session));
}

TEST_F(SessionHelpers, RefreshingAskesForEveryDisplayOnlyWhenAllAreShown) {
  struct Case {
    int current;
    int count;
    std::vector<int> asked;
  };
  const QUuid session = QUuid::createUuid();
  // A current display of -1 stands for all of them: with 3 displays it asks for 0, 1 and 2 one by
  // one, and with 0 displays it asks for nothing. Any other index asks for itself alone.
  for (const auto& c : {Case{-1, 3, {0, 1, 2}}, Case{1, 3, {1}}, Case{0, 1, {0}}, Case{-1, 0, {}}}) {
    // Cleared for each row, or the refreshes of the rows before would be counted again.
    corvalis_core::test::clear_recorded_calls();
    await(ui::sessionRefreshVideo(ctx(), session, c.current, c.count));
    std::vector<int> asked;
    for (const auto& call : calls_of("wire_session_refresh")) asked.push_back(call.args.at(1).get<int>());
    EXPECT_EQ(asked, c.asked) << c.current;
  }
}

TEST_F(SessionHelpers, TheWakeLockIsHeldWhileAnyPageHoldsAKeyAndTheOptionIsOn) {
  // The plugin is added to this window's engine before the first request, so that requests have
  // something to reach; the reference lets the test look at the lock itself.
  auto& lock = engine_->registrar_for("WakelockPlusPlugin").add_plugin(std::make_unique<engine::WakeLockPlugin>());
  const QString option = QStringLiteral("keep-awake-during-outgoing-sessions");

  set_local_option(option, QStringLiteral("N"));
  ui::WakelockManager::enable(ctx(), "remote-1");
  ui::WakelockManager::disable(ctx(), "remote-1");
  EXPECT_FALSE(lock.enabled());

  set_local_option(option, QString());  // unset counts as on
  ui::WakelockManager::enable(ctx(), "remote-1");
  // Two keys hold the lock at once, so releasing "remote-1" must not let it go; only the release
  // of the last key does.
  ui::WakelockManager::enable(ctx(), "file-2");
  EXPECT_TRUE(lock.enabled());
  ui::WakelockManager::disable(ctx(), "remote-1");
  EXPECT_TRUE(lock.enabled()) << "another page still holds it";
  ui::WakelockManager::disable(ctx(), "file-2");
  EXPECT_FALSE(lock.enabled());
  EXPECT_FALSE(ui::WakelockManager::isEnabled(ctx()));
}

// Pixels as the core hands them over: 2x1, red then green, in the given order.
engine::ByteData two_pixels(ui::PixelFormat format) {
  // Green has the same bytes in both orders, so only the red pixel reveals a swap of red and blue.
  // The alpha of 0x80 on the second pixel shows that transparency survives.
  const std::array<uint8_t, 8> rgba{0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x80};
  const std::array<uint8_t, 8> bgra{0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0x80};
  const auto& bytes = format == ui::PixelFormat::rgba8888 ? rgba : bgra;
  return engine::ByteData::copy_of(kNativeDataUint8, bytes.data(), bytes.size());
}

TEST(DecodeImage, BothByteOrdersGiveTheSameColoursWithoutACopy) {
  for (auto format : {ui::PixelFormat::rgba8888, ui::PixelFormat::bgra8888}) {
    auto pixels = two_pixels(format);
    // Remembers where the bytes lie, to be compared with the image's own address after the handle
    // has been dropped.
    const uint8_t* data = pixels.bytes().data();
    auto image = ui::decodeImageFromPixels(pixels, 2, 1, format);
    pixels = {};  // the image keeps the bytes alive by itself
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(2, 1));
    EXPECT_EQ(image->pixelColor(0, 0), QColor(255, 0, 0, 255));
    EXPECT_EQ(image->pixelColor(1, 0), QColor(0, 255, 0, 0x80));
    EXPECT_EQ(std::as_const(*image).constBits(), data) << "shared, not copied";
  }
}

TEST(DecodeImage, SizesThatDoNotFitTheBytesAreRefused) {
  const auto pixels = two_pixels(ui::PixelFormat::rgba8888);
  struct Case {
    int width;
    int height;
  };
  // The 8 bytes hold two pixels of 4 bytes, so 2x2 (16) and 3x1 (12) are too large. In the last
  // two rows width * height * 4 exceeds 32 bits; computed in an int it could wrap to a small
  // number and seem to fit.
  for (const auto& c : {Case{0, 1}, Case{-2, 1}, Case{2, 2}, Case{3, 1}, Case{1 << 30, 1 << 30},
                        Case{0x7FFFFFFF, 1}}) {
    EXPECT_FALSE(ui::decodeImageFromPixels(pixels, c.width, c.height, ui::PixelFormat::rgba8888))
        << c.width << "x" << c.height;
  }
  EXPECT_TRUE(ui::decodeImageFromPixels(pixels, 1, 1, ui::PixelFormat::rgba8888)) << "more bytes than needed";
}

TEST(DecodeImage, BytesAtAnOddAddressOrOnlyLentAreCopiedOnce) {
  // Nine bytes, with the pixels copied in from offset 1, so that the span taken further down
  // starts one byte past the buffer's beginning.
  QByteArray buffer(9, '\0');
  const auto rgba = two_pixels(ui::PixelFormat::rgba8888);
  std::memcpy(buffer.data() + 1, rgba.bytes().data(), 8);
  const QByteArray shifted = buffer.mid(1);  // its own buffer, aligned by the allocator
  auto aligned = ui::decodeImageFromPixels(shifted, 2, 1, ui::PixelFormat::rgba8888);
  ASSERT_TRUE(aligned);
  EXPECT_EQ(aligned->pixelColor(1, 0), QColor(0, 255, 0, 0x80));

  // A span owns nothing, so an image that shared it would depend on the life of the buffer; this
  // one must hold a copy at another address.
  const std::span<const uint8_t> lent(reinterpret_cast<const uint8_t*>(buffer.constData()) + 1, 8);
  auto copied = ui::decodeImageFromPixels(lent, 2, 1, ui::PixelFormat::rgba8888);
  ASSERT_TRUE(copied);
  EXPECT_NE(std::as_const(*copied).constBits(), lent.data());
  // Overwrites the lent bytes in place; an image still reading them would now show transparent
  // black instead of red.
  buffer.fill('\0');
  EXPECT_EQ(copied->pixelColor(0, 0), QColor(255, 0, 0, 255)) << "the image does not depend on the lent bytes";
}

// A queue whose events record their consumption in order.
enum class Kind { record, push_more, none };

// The events and loops hold this by reference, so each test declares it before them and it
// outlives them.
struct Recorder {
  std::vector<int> consumed;
  int batches_cleared = 0;
};

class TestEvent : public ui::BaseEvent<Kind, int> {
 public:
  TestEvent(Kind kind, int value, Recorder& recorder, std::function<void()> also = {})
      : BaseEvent(kind, value), recorder_(recorder), also_(std::move(also)) {}
  Callback findCallback(const Kind& kind) override {
    // An empty callback means there is nothing to run: the event leaves the queue and records
    // nothing.
    if (kind == Kind::none) return {};
    // The callback uses the event's members through this, so the event has to stay alive until its
    // task has finished.
    return [this](int value) -> QCoro::Task<void> {
      recorder_.consumed.push_back(value);
      if (also_) also_();
      co_return;
    };
  }

 private:
  Recorder& recorder_;
  std::function<void()> also_;
};

class TestLoop : public ui::BaseEventLoop<Kind, int> {
 public:
  explicit TestLoop(Recorder& recorder) : recorder_(recorder) {}

 protected:
  // Counts one finished batch; the tests wait on this number to know that the queue has been
  // worked off.
  QCoro::Task<void> onEventsClear() override {
    ++recorder_.batches_cleared;
    co_return;
  }

 private:
  Recorder& recorder_;
};

TEST(EventLoop, EventsAreConsumedInOrderInOneBatchWithThosePushedMeanwhile) {
  Recorder recorder;
  TestLoop loop(recorder);
  // Event 1 pushes 3 while it is being consumed, when 99 and 2 are already waiting. So 3 goes
  // behind them, 99 records nothing, and the order is 1, 2, 3. One clearing for all shows that the
  // late event joined the running batch.
  loop.pushEvent(std::make_unique<TestEvent>(Kind::record, 1, recorder, [&] {
    loop.pushEvent(std::make_unique<TestEvent>(Kind::record, 3, recorder));
  }));
  loop.pushEvent(std::make_unique<TestEvent>(Kind::none, 99, recorder));
  loop.pushEvent(std::make_unique<TestEvent>(Kind::record, 2, recorder));
  loop.onReady();
  ASSERT_TRUE(crv_test::run_until([&] { return recorder.batches_cleared == 1; }));
  EXPECT_EQ(recorder.consumed, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(loop.pending(), 0u);

  // Polling goes on after the batch.
  loop.pushEvent(std::make_unique<TestEvent>(Kind::record, 4, recorder));
  ASSERT_TRUE(crv_test::run_until([&] { return recorder.batches_cleared == 2; }));
  EXPECT_EQ(recorder.consumed.back(), 4);
}

TEST(EventLoop, AClosedLoopConsumesNothing) {
  Recorder closed_recorder;
  TestLoop closed(closed_recorder);
  closed.onReady();
  closed.close();
  closed.pushEvent(std::make_unique<TestEvent>(Kind::record, 1, closed_recorder));

  // A running loop of the same period goes through two polls meanwhile.
  Recorder running_recorder;
  TestLoop running(running_recorder);
  running.onReady();
  // Waits for each batch before pushing the next, so that two events cannot be consumed in one
  // poll.
  for (int batch = 1; batch <= 2; ++batch) {
    running.pushEvent(std::make_unique<TestEvent>(Kind::record, batch, running_recorder));
    ASSERT_TRUE(crv_test::run_until([&] { return running_recorder.batches_cleared == batch; }));
  }
  EXPECT_TRUE(closed_recorder.consumed.empty());
  // An event pushed after closing is still queued; it is just never consumed.
  EXPECT_EQ(closed.pending(), 1u);
}

TEST(PeriodicImmediate, RunsAtOnceAndTheFirstRunOutlivesCancelling) {
  QObject owner;
  int runs = 0;
  auto count = [&]() -> QCoro::Task<void> {
    ++runs;
    co_return;
  };
  // With a period of an hour, a run seen within the test can only be the immediate one, not a tick
  // of the timer.
  QTimer* periodic = ui::periodic_immediate(&owner, std::chrono::hours(1), count);
  EXPECT_EQ(runs, 0) << "not within the call";
  // The timer goes before its first run has happened, and the wait below still sees that run; it
  // must not depend on the timer's life.
  delete periodic;
  ASSERT_TRUE(crv_test::run_until([&] { return runs == 1; }));

  // A run that waits keeps what its callback captured, with its timer gone.
  auto marker = std::make_shared<int>(7);
  int seen = 0;
  QTimer* waiting = ui::periodic_immediate(&owner, std::chrono::hours(1), [marker, &seen]() -> QCoro::Task<void> {
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    seen = *marker;
  });
  delete waiting;
  // The callback captured its own copy of the pointer, and after this reset no other owner is
  // left. The value 7 can be read after the sleep only if the waiting run kept the callback's
  // captures alive.
  marker.reset();
  ASSERT_TRUE(crv_test::run_until([&] { return seen == 7; }));

  int ticks = 0;
  QTimer* fast = ui::periodic_immediate(&owner, std::chrono::milliseconds(10), [&]() -> QCoro::Task<void> {
    ++ticks;
    co_return;
  });
  ASSERT_TRUE(crv_test::run_until([&] { return ticks >= 3; }));
  // Stopped while ticks, which the callback writes, still exists; owner is declared earlier and
  // would destroy the timer only after it.
  fast->stop();
}

}  // namespace
