// The terminal window rendered offscreen for people to look at: two tabs of one peer with shell
// output, and the clipboard notice over them.

#include <QDir>
#include <QPixmap>

#include "terminal_window_support.h"

namespace {

APP_TEST_TEMP_HOME();

using terminal_test::kPatience;

class TerminalWindowScreens : public terminal_test::TerminalWindowFixture {
 protected:
  void shoot(engine::Engine& e, const char* name) {
    crv_test::drain_events(std::chrono::milliseconds(100));
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QPixmap picture = e.window()->grab();
    EXPECT_TRUE(picture.save(QStringLiteral(SCREENS_DIR "/terminal_%1.png").arg(QLatin1String(name)))) << name;
  }
  // Types `command` into the tab's shell and waits for `expected` on its screen.
  bool run(ui::TerminalPage& p, const QString& command, const QString& expected) {
    p.terminalModel().terminal().paste(command + QStringLiteral("\r"));
    return crv_test::run_until([&] { return screen_text(p).contains(expected); }, kPatience);
  }
};

TEST_F(TerminalWindowScreens, TwoTabsWithShellOutputAndTheClipboardNotice) {
  auto& e = open_window(QStringLiteral("123456789"));
  tabs(e)->addNewTerminal(QStringLiteral("123456789"));
  ASSERT_TRUE(all_open(e));
  auto* first = page(e, "123456789_1");
  auto* second = page(e, "123456789_2");
  ASSERT_TRUE(run(*second, "echo \"tab two: $((6*7))\"", "tab two: 42"));
  tabs(e)->controller()->jumpToByKey("123456789_1");
  ASSERT_TRUE(run(*first, "mkdir -p notes && touch notes/today.txt readme.md && ls -1", "readme.md"));
  ASSERT_TRUE(run(*first, "echo done-$((40+2))", "done-42"));
  shoot(e, "two_tabs");

  set_local_option(e, "allow-terminal-clipboard-write", "");
  first->terminalModel().terminal().write(QStringLiteral("\x1b]52;c;") +
                                          QString::fromLatin1(QByteArray("copied text").toBase64()) +
                                          QStringLiteral("\x07"));
  ASSERT_TRUE(tabs(e)->notice());
  shoot(e, "clipboard_notice");
}

}  // namespace
