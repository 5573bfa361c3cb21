/*
 * Sends method calls to the host channel of the fixture's main engine and checks both the reply
 * and its effect on the window, the cursor or the termination count. The theme and mouse tests run
 * tables of argument forms, including missing and mistyped ones; the other two follow state that
 * changes from one call to the next, so the order of their calls matters.
 */
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "engine/plugins/window_manager_plugin.h"
#include "host_fixture.h"

using crv_test::HostFixture;
using engine::MethodReply;

TEST_F(HostFixture, SetWindowThemeIsLightOnlyForLightOrNoName) {
  struct Case {
    const char* name;
    QVariant args;
    bool dark;
  };
  const Case cases[] = {
      {"dark", QVariantMap{{"themeName", "dark"}}, true},
      {"empty map", QVariantMap{}, false},
      {"anything else", QVariantMap{{"themeName", "solarized"}}, true},
      {"light", QVariantMap{{"themeName", "light"}}, false},
      {"not a text", QVariantMap{{"themeName", 3}}, false},
      {"no map", QVariant(), false},
  };
  for (const auto& c : cases) {
    // Starting from the opposite appearance makes a call that changes nothing fail the case.
    main_engine().window()->set_dark_appearance(!c.dark);
    const auto reply = call(main_engine(), "setWindowTheme", c.args);
    ASSERT_TRUE(reply.is_success()) << c.name;
    EXPECT_TRUE(reply.value.isNull()) << c.name;
    EXPECT_EQ(main_engine().window()->dark_appearance(), c.dark) << c.name;
  }
}

TEST_F(HostFixture, BumpMouseReadsItsArgumentFormsAndMovesTheCursor) {
  struct Case {
    const char* name;
    QVariant args;
    QPoint moved;
  };
  const Case cases[] = {
      {"map with dx only", QVariantMap{{"dx", 5}}, {5, 0}},
      {"list with one element", QVariantList{3}, {3, 0}},
      {"no arguments", QVariant(), {0, 0}},
      {"full map", QVariantMap{{"dx", -4}, {"dy", 7}}, {-4, 7}},
      {"non-integers count as zero", QVariantMap{{"dx", 1.5}, {"dy", "2"}}, {0, 0}},
      {"list of two", QVariantList{qint64{2}, qint64{-3}}, {2, -3}},
      {"another type", QString("5,5"), {0, 0}},
  };
  for (const auto& c : cases) {
    // Each case starts from the same point, so moves do not add up: (-4, 7) has to end at (196,
    // 207).
    QCursor::setPos(QPoint(200, 200));
    const auto reply = call(main_engine(), "bumpMouse", c.args);
    ASSERT_TRUE(reply.is_success()) << c.name;
    // The reply tells that the cursor could be placed, not that it moved, so a bump of (0, 0) is
    // true as well.
    EXPECT_EQ(reply.value, QVariant(true)) << c.name;
    EXPECT_EQ(QCursor::pos(), QPoint(200, 200) + c.moved) << c.name;
  }
}

TEST_F(HostFixture, MicrophoneIsNotDeterminedUntilAskedThenGranted) {
  // The status has to be read before the request, because the first request changes it from 0 to 1
  // for good.
  auto reply = call(main_engine(), "canRecordAudio");
  ASSERT_TRUE(reply.is_success());
  EXPECT_EQ(reply.value.toLongLong(), 0);
  // The answer is sent from a zero timer, so it arrives only once the event loop has turned.
  reply = call(main_engine(), "requestRecordAudio");
  EXPECT_EQ(reply.value, QVariant(true));
  EXPECT_EQ(call(main_engine(), "canRecordAudio").value.toLongLong(), 1);
}

TEST_F(HostFixture, TerminateUnknownMethodsAndTheWorkAreaSize) {
  const auto terminated = call(main_engine(), "terminate");
  // The handler calls terminate and then replies, so the caller still gets an empty success.
  EXPECT_TRUE(terminated.is_success());
  EXPECT_TRUE(terminated.value.isNull());
  EXPECT_EQ(terminations, 1);

  EXPECT_EQ(call(main_engine(), "noSuchMethod").kind, MethodReply::Kind::not_implemented);

  // No entry before the window ever went full screen.
  EXPECT_TRUE(call(main_engine(), "getMacOSWorkAreaSize").value.isNull());
  auto* wm = main_engine().plugin<engine::WindowManagerPlugin>();
  // Entering full screen is what creates the entry that the next call reads.
  wm->set_full_screen(true);
  const auto size = call(main_engine(), "getMacOSWorkAreaSize");
  ASSERT_TRUE(size.is_success());
  const QSize available = main_engine().window()->screen()->availableGeometry().size();
  EXPECT_EQ(size.value.toList(), (QVariantList{double(available.width()), double(available.height())}));
  // The type is checked apart from the values, because QVariant treats an integer and a double of
  // equal value as equal.
  EXPECT_EQ(size.value.toList().at(0).typeId(), QMetaType::Double);
  // Leaving full screen keeps the entry.
  wm->set_full_screen(false);
  EXPECT_EQ(call(main_engine(), "getMacOSWorkAreaSize").value.toList().size(), 2);
}
