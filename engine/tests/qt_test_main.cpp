// main() for GoogleTest programs that need a QApplication, offscreen unless
// the caller chose a platform, with HOME in a temporary folder of its own.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Present when the program runs under the leak checker.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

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
  int result = 0;
  {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    result = RUN_ALL_TESTS();
  }
  // The leak check runs here rather than among the exit handlers: there, the main thread's
  // dynamic thread-local storage was sometimes already torn down while the checker scanned it,
  // and the checker crashed (about one run in twelve of a program that loads Qt's network
  // plugins, on a busy machine). After the application, which hands the font library's memory
  // back as it ends.
  if (__lsan_do_leak_check) __lsan_do_leak_check();
  return result;
}
