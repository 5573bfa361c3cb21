// main() for GoogleTest programs that need a QApplication, offscreen unless
// the caller chose a platform, with HOME in a temporary folder of its own.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // However the program is started (a test preset, a plain ctest, CTest's
  // discovery run, by hand), it must not need a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // ctest runs many of these programs at once: a shared HOME let one program's
  // stored settings (a proxy, a server) reach another's requests, and the
  // user's own settings would be touched.
  QTemporaryDir home;
  if (!home.isValid()) return 1;
  qputenv("HOME", home.path().toUtf8());
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
