// The terminal's emulator: the OSC 52 clipboard rule, the saved-line erase, mouse reports,
// drags and wheel steps through the view, and the selection auto-scroll on a driven clock.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/ui_clock.h"
#include "fake_ui_clock.h"
#include "ground/window_context.h"
#include "log_capture.h"
#include "models/corvalis_terminal.h"
#include "models/terminal_mouse_report.h"
#include "models/terminal_output_filter.h"
#include "qt_test_support.h"
#include "widgets/terminal_mouse_interaction.h"
#include "widgets/terminal_view.h"

namespace {

using ui::CorvalisTerminal;
using ui::TerminalClipboardWritePermission;

// An emulator whose clipboard is a list and whose output is a list.
struct Emulator {
  // The permission callback reads these three members through its captured pointer each time the
  // terminal asks, so a test can change them after the emulator is built, as long as it does so
  // before the write that depends on them.
  QString option = QStringLiteral("Y");
  bool canAsk = true;
  bool sessionPermits = true;
  // When false, the clipboard writer records nothing and reports failure, which stands for a
  // platform clipboard that refuses the text.
  bool clipboardWorks = true;
  std::vector<QString> clipboard, blocked, succeeded, output;
  // Declared last so that it is destroyed first: its callbacks push into the lists above, which
  // must still exist for as long as the terminal does.
  std::unique_ptr<CorvalisTerminal> terminal;

  // The callbacks hold the address of this object, so an Emulator has to stay where it was built.
  // Moving one would leave the terminal calling into the old place.
  Emulator() {
    terminal = std::make_unique<CorvalisTerminal>(
        [this] { return ui::terminalClipboardWritePermission(option, canAsk, sessionPermits); },
        [this](const QString& text) { blocked.push_back(text); },
        [this](const QString& text) { succeeded.push_back(text); });
    // The coroutine awaits nothing, so its result is ready as soon as it is called. That lets the
    // tests look at the lists right after a write, without running an event loop.
    terminal->setClipboardWriter([this](QString text) -> QCoro::Task<bool> {
      if (clipboardWorks) clipboard.push_back(text);
      co_return clipboardWorks;
    });
    terminal->onOutput = [this](const QString& text) { output.push_back(text); };
  }
  void write(const std::string& bytes) { terminal->writeBytes(bytes); }
};

// The fields are inserted as given, separators included, so a row can build a wrong number of
// them. For example, "c;aGVsbG8=" becomes ESC ]52;c;aGVsbG8= and then BEL, or ESC and a backslash
// when that is passed as the end.
std::string osc52(const std::string& fields, const char* end = "\x07") { return "\x1b]52;" + fields + end; }

// Each sequence ends in one of three ways: the text reaches the clipboard, it goes to the blocked
// callback for the user to decide, or it is dropped with a log message. The payload used in most
// rows, aGVsbG8=, is "hello".
TEST(TerminalClipboard, Osc52WritesOnlyWhatTheRuleAllows) {
  struct Row {
    const char* name;
    std::string sequence;
    QString option;
    bool canAsk;
    bool sessionPermits;
    // No value means that the clipboard must stay empty, which is a different expectation from
    // writing an empty string.
    std::optional<QString> written;
    std::optional<QString> blocked;
    // A fragment of the expected message. Null leaves the log of that row unchecked, so it does
    // not claim that nothing was logged.
    const char* log;
  };
  // Three payloads are bad in different ways. "//79" is sound Base64, but it decodes to the bytes
  // FF FE FD, which are not UTF-8. "hello!" has a character outside the Base64 alphabet.
  // "aGVs;bG8=" has a third field, so the command itself is refused rather than its payload. In
  // the last two rows the session's refusal wins over both a "Y" option and an unset one that
  // could otherwise have asked.
  const std::vector<Row> rows = {
      {"query", osc52("c;?"), "Y", true, true, {}, {}, "Rejected OSC 52 clipboard query"},
      {"empty selection is the clipboard", osc52(";aGVsbG8="), "Y", true, true, "hello", {}, nullptr},
      {"string terminator", osc52("c;aGVsbG8=", "\x1b\\"), "Y", true, true, "hello", {}, nullptr},
      {"primary only", osc52("p;aGVsbG8="), "Y", true, true, {}, {}, "Ignored unsupported OSC 52 selection"},
      {"primary and clipboard", osc52("pc;aGVsbG8="), "Y", true, true, "hello", {}, "unsupported OSC 52 selections"},
      {"unknown selection", osc52("x;aGVsbG8="), "Y", true, true, {}, {}, "Rejected malformed OSC 52 command"},
      {"three fields", osc52("c;aGVs;bG8="), "Y", true, true, {}, {}, "Rejected malformed OSC 52 command"},
      {"not UTF-8", osc52("c;//79"), "Y", true, true, {}, {}, "Rejected malformed OSC 52 payload"},
      {"not Base64", osc52("c;hello!"), "Y", true, true, {}, {}, "Rejected malformed OSC 52 payload"},
      {"unset, a window asks", osc52("c;aGVsbG8="), "", true, true, {}, "hello", "pending consent"},
      {"unset, nobody asks", osc52("c;aGVsbG8="), "", false, true, {}, {}, "Rejected unauthorized OSC 52 write"},
      {"refused", osc52("c;aGVsbG8="), "N", true, true, {}, {}, "Rejected unauthorized OSC 52 write"},
      {"peer took the clipboard away", osc52("c;aGVsbG8="), "Y", true, false, {}, {}, "unauthorized"},
      {"peer took it away, unset", osc52("c;aGVsbG8="), "", true, false, {}, {}, "unauthorized"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A capture of its own for each row, so that a message from an earlier row cannot satisfy this
    // row's check.
    ui_test::LogCapture log;
    Emulator e;
    e.option = row.option;
    e.canAsk = row.canAsk;
    e.sessionPermits = row.sessionPermits;
    // The plain text on both sides shows where the filter starts and stops taking bytes: one byte
    // too many or too few would change the joined line checked below.
    e.write("before" + row.sequence + "after");
    EXPECT_EQ(e.clipboard, row.written ? std::vector<QString>{*row.written} : std::vector<QString>{});
    // Success is announced once for each text written and with the same text, so the two lists
    // must match, also when both are empty.
    EXPECT_EQ(e.succeeded, e.clipboard);
    EXPECT_EQ(e.blocked, row.blocked ? std::vector<QString>{*row.blocked} : std::vector<QString>{});
    if (row.log) EXPECT_TRUE(log.mentions(QString::fromLatin1(row.log)));
    // The sequence is taken out whole: the text around it joins on the screen, nothing answers.
    EXPECT_EQ(e.terminal->lineText(0), "beforeafter");
    EXPECT_TRUE(e.output.empty());
  }
}

// One write per byte also splits the two-byte terminator, so the filter has to remember an ESC at
// the end of one write until the backslash comes in the next. The second sequence ends in BEL and
// carries "world", which shows that the state of the first one is gone by then.
TEST(TerminalClipboard, ASequenceSplitAtEveryByteStillWrites) {
  Emulator e;
  const std::string bytes = "a" + osc52("c;aGVsbG8=", "\x1b\\") + "b" + osc52("c;d29ybGQ=") + "c";
  for (char c : bytes) e.write(std::string(1, c));
  EXPECT_EQ(e.clipboard, (std::vector<QString>{"hello", "world"}));
  EXPECT_EQ(e.terminal->lineText(0), "abc");
}

// The option allows the write here, so the text passes the rule and fails only at the writer. It
// must then take the same blocked path as a write that needs consent, and no success may be
// announced.
TEST(TerminalClipboard, AFailedPlatformWriteAsksTheUserToCopyByHand) {
  Emulator e;
  e.clipboardWorks = false;
  e.write(osc52("c;aGVsbG8="));
  EXPECT_TRUE(e.succeeded.empty());
  EXPECT_EQ(e.blocked, std::vector<QString>{"hello"});
}

TEST(TerminalClipboard, PayloadsAtTheLimitAreRefusedUndecodedAndJustBelowAreWritten) {
  // 16 MiB less one byte of "A" is 22369620 Base64 characters; the refused length is 22369625.
  std::string below;
  // The length is known beforehand, so the string is allocated once instead of being copied again
  // and again as it grows to 22 million characters.
  below.reserve(22369620);
  // "QUFB" decodes to "AAA". The 22369620 / 4 = 5592405 groups give 3 bytes each, 16777215 in all,
  // which is one less than 16 * 1024 * 1024.
  for (int i = 0; i < 22369620 / 4; ++i) below += "QUFB";
  {
    ui_test::LogCapture log;
    Emulator e;
    e.write(osc52("c;" + below));
    // This has to stop the test when it fails, since the next line reads the first entry.
    ASSERT_EQ(e.clipboard.size(), 1u);
    EXPECT_EQ(e.clipboard[0].size(), 16777215);
    EXPECT_FALSE(log.mentions("oversized"));
  }
  {
    ui_test::LogCapture log;
    Emulator e;
    // Valid Base64 up to the limit would decode: the refusal comes from the length alone.
    std::string at = below + "QUFB";
    // The string is 22369624 characters long after the extra group, and the resize adds a single
    // "Q" to reach 22369625.
    at.resize(22369625, 'Q');
    e.write(osc52("c;" + at) + "x");
    EXPECT_TRUE(e.clipboard.empty());
    EXPECT_TRUE(log.mentions("Rejected oversized OSC 52 payload"));
    // That message belongs to payloads that fail to decode, so its absence, together with the
    // oversized message, tells which of the two checks refused this one.
    EXPECT_FALSE(log.mentions("malformed OSC 52 payload"));
    // The payload must be swallowed even though it is refused. Otherwise millions of characters
    // would appear on the screen before the "x".
    EXPECT_EQ(e.terminal->lineText(0), "x");
  }
}

// The pre-filter alone: what it hands on, what it takes out and the modes it follows.
struct Filtered {
  std::string passed;
  // Inside this struct the name hides the osc52 helper function above, so tests that use Filtered
  // write their sequences out in full.
  std::vector<ui::Osc52Command> osc52;
  int erased = 0;
  // The filter comes after the members its callbacks write to, so they are built before it and
  // destroyed after it. The callbacks hold this object's address, so a Filtered must not be moved
  // either.
  ui::TerminalOutputFilter filter{{.passThrough = [this](std::string_view b) { passed.append(b); },
                                   .osc52 = [this](const ui::Osc52Command& c) { osc52.push_back(c); },
                                   .eraseSavedLines = [this] { ++erased; }}};
};

// ESC [ ? 1000 ; then zeros up to `length` bytes in all, final included.
std::string modeSetOfLength(size_t length) {
  // The opening is 7 bytes and each ";0" adds 2, so the loop leaves an odd size. For 64 it stops
  // at 63 and the final "h" completes it. The shortest result is 8 bytes, whatever smaller length
  // is asked for.
  std::string s = "\x1b[?1000";
  while (s.size() + 2 < length) s += ";0";
  // Even sizes before the final byte need one more digit. For 65 the loop stops at 63, this makes
  // the last parameter "00" and the size 64, and the "h" brings it to 65.
  if (s.size() + 1 < length) s += "0";
  return s + "h";
}

// The limit lies between 65 and 66 bytes, and two lengths on each side of it are tried. Past the
// limit the filter still hands on every byte, but it no longer follows the mode the sequence sets.
TEST(TerminalOutputFilterRows, AControlSequenceUpToItsLimitIsReadAndOnePastItPassesUnread) {
  for (size_t length : {size_t{64}, size_t{65}, size_t{66}, size_t{67}}) {
    SCOPED_TRACE(length);
    const std::string sequence = modeSetOfLength(length);
    // Guards the helper: with a wrong length the expectations below would test some other
    // boundary.
    ASSERT_EQ(sequence.size(), length);
    Filtered f;
    // The short sequence at the end checks that the filter recovers. Had it stayed in its overlong
    // state, bracketed paste would remain off.
    f.filter.write("a" + sequence + "b\x1b[?2004h");
    EXPECT_EQ(f.filter.tracking(), length <= 65 ? ui::TerminalMouseTracking::upDown : ui::TerminalMouseTracking::none);
    EXPECT_EQ(f.passed, "a" + sequence + "b\x1b[?2004h") << "passed on unchanged either way";
    EXPECT_TRUE(f.filter.bracketedPaste()) << "the next sequence is read again";
  }
}

// Every sequence the filter acts on, written whole and then split in two at every offset: the
// same bytes come out and the same modes hold.
TEST(TerminalOutputFilterRows, EachSequenceSplitAtEveryOffsetActsAsWhole) {
  // "in" is what the program writes and "out" is what must reach the emulator. They differ where
  // the filter rewrites or removes a sequence. The remaining fields are the filter's state and
  // calls after the whole input.
  struct Row {
    const char* name;
    std::string in, out;
    ui::TerminalMouseTracking tracking;
    ui::TerminalMouseReportMode mode;
    bool paste;
    int erased;
    std::vector<std::string> clipboard;  // selection:payload
  };
  using T = ui::TerminalMouseTracking;
  using M = ui::TerminalMouseReportMode;
  // 4294968296 is 2^32 + 1000, so a parser that let 32 bits wrap would take it for mode 1000. Mode
  // 47 is handed on as 1047, and CSI s and CSI u as ESC 7 and ESC 8. With mode 69 on, CSI s has
  // another meaning and is left alone, while CSI u is still rewritten. A literal such as "\x1b"
  // "c" is in two pieces because a hex escape would otherwise take the "c" as one more digit.
  const Row rows[] = {
      {"modes in one sequence", "x\x1b[?1002;1006;2004hy", "x\x1b[?1002;1006;2004hy", T::buttonEvent, M::sgr, true, 0, {}},
      {"a later mode replaces", "\x1b[?9h\x1b[?1003h\x1b[?1015h", "\x1b[?9h\x1b[?1003h\x1b[?1015h", T::anyEvent,
       M::urxvt, false, 0, {}},
      {"clearing another mode keeps the one in use", "\x1b[?1002h\x1b[?1006h\x1b[?1000l\x1b[?1005l",
       "\x1b[?1002h\x1b[?1006h\x1b[?1000l\x1b[?1005l", T::buttonEvent, M::sgr, false, 0, {}},
      {"clearing the one in use", "\x1b[?1002;1005h\x1b[?1002;1005l", "\x1b[?1002;1005h\x1b[?1002;1005l", T::none,
       M::normal, false, 0, {}},
      {"a mode number past any mode", "\x1b[?4294968296h", "\x1b[?4294968296h", T::none, M::normal, false, 0, {}},
      {"a mode with a non-digit", "\x1b[?10:00h", "\x1b[?10:00h", T::none, M::normal, false, 0, {}},
      {"a reset clears the modes", "\x1b[?1000;1006;2004h\x1b" "c", "\x1b[?1000;1006;2004h\x1b" "c", T::none,
       M::normal, false, 0, {}},
      {"mode 47 is the alternate screen", "\x1b[?1;47h", "\x1b[?1;1047h", T::none, M::normal, false, 0, {}},
      {"save and restore the cursor", "a\x1b[sb\x1b[u", "a\x1b" "7b\x1b" "8", T::none, M::normal, false, 0, {}},
      {"save with margins on stays", "\x1b[?69h\x1b[s\x1b[u", "\x1b[?69h\x1b[s\x1b" "8", T::none, M::normal, false,
       0, {}},
      {"save with a parameter stays", "\x1b[1s", "\x1b[1s", T::none, M::normal, false, 0, {}},
      {"erase saved lines", "a\x1b[3Jb\x1b[2J", "ab\x1b[2J", T::none, M::normal, false, 1, {}},
      {"an escape inside a sequence starts anew", "\x1b[1\x1b[?2004h", "\x1b[1\x1b[?2004h", T::none, M::normal,
       true, 0, {}},
      {"a control inside a sequence", "\x1b[?10\n00h\x1b[?1000h", "\x1b[?10\n00h\x1b[?1000h", T::upDown, M::normal,
       false, 0, {}},
      {"clipboard with bell", "a\x1b]52;c;aGk=\x07" "b", "ab", T::none, M::normal, false, 0, {"c:aGk="}},
      {"clipboard with string terminator", "a\x1b]52;p;eA==\x1b\\b", "ab", T::none, M::normal, false, 0,
       {"p:eA=="}},
      {"clipboard ended by the next sequence", "\x1b]52;c;eQ==\x1b[?2004h", "\x1b[?2004h", T::none, M::normal, true,
       0, {"c:eQ=="}},
      {"another string passes", "\x1b]0;title\x07", "\x1b]0;title\x07", T::none, M::normal, false, 0, {}},
      {"a longer code passes", "\x1b]520;x\x07", "\x1b]520;x\x07", T::none, M::normal, false, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The first and last cuts leave one part empty, so these two runs are the sequence written
    // whole. Each cut in between gets a new filter, since modes left over from the previous run
    // would hide a missed sequence.
    for (size_t cut = 0; cut <= row.in.size(); ++cut) {
      SCOPED_TRACE(cut);
      Filtered f;
      f.filter.write(std::string_view(row.in).substr(0, cut));
      f.filter.write(std::string_view(row.in).substr(cut));
      EXPECT_EQ(f.passed, row.out);
      EXPECT_EQ(f.filter.tracking(), row.tracking);
      EXPECT_EQ(f.filter.reportMode(), row.mode);
      EXPECT_EQ(f.filter.bracketedPaste(), row.paste);
      EXPECT_EQ(f.erased, row.erased);
      std::vector<std::string> clipboard;
      // Each command is flattened to "selection:payload" so that the row can state it as one
      // string and the comparison covers count and order too.
      for (const auto& c : f.osc52) clipboard.push_back(c.selection + ":" + c.payload);
      EXPECT_EQ(clipboard, row.clipboard);
      // One broken row would fail at nearly every offset, so the test ends at the first failing
      // cut, whose row and offset are in the traces.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The input has three fields, but the payload is everything after the second separator:
// "aGk=;more" keeps its own semicolon and counts 4 + 1 + 4 = 9 bytes. The field count is what
// tells such a command from one with the right form.
TEST(TerminalOutputFilterRows, ASelectionFieldIsKeptUpToItsLimitAndMarkedBadPastIt) {
  for (size_t length : {size_t{31}, size_t{32}, size_t{33}, size_t{40}}) {
    SCOPED_TRACE(length);
    Filtered f;
    f.filter.write("\x1b]52;" + std::string(length, 'c') + ";aGk=;more\x07");
    ASSERT_EQ(f.osc52.size(), 1u);
    const auto& c = f.osc52[0];
    // 32 characters are kept as they are. For 33 or 40 the result is still 32 long: 31 of them and
    // a "!" at the end, so a cut field cannot pass for a whole one.
    EXPECT_EQ(c.selection, length <= 32 ? std::string(length, 'c') : std::string(31, 'c') + "!");
    EXPECT_EQ(c.fieldCount, 3);
    EXPECT_EQ(c.payload, "aGk=;more");
    EXPECT_EQ(c.payloadLength, 9u);
    EXPECT_TRUE(c.payloadHeld);
  }
  // A payload written in many pieces is counted and kept whole.
  Filtered f;
  // With both fields empty so far, the payload starts at the next write. Seven pieces of 4 bytes
  // give the 28 checked below, for the length counted and for the bytes held alike.
  f.filter.write("\x1b]52;;");
  for (int i = 0; i < 7; ++i) f.filter.write("QUJD");
  f.filter.write("\x07");
  ASSERT_EQ(f.osc52.size(), 1u);
  EXPECT_EQ(f.osc52[0].selection, "");
  EXPECT_EQ(f.osc52[0].fieldCount, 2);
  EXPECT_EQ(f.osc52[0].payloadLength, 28u);
  EXPECT_EQ(f.osc52[0].payload.size(), 28u);
  // A string's code longer than any taken out is handed on as it comes, not held back.
  Filtered code;
  // No terminator follows, so the bytes can have come out only because the filter gave up on the
  // code and not because the string ended.
  code.filter.write("\x1b]1234567890");
  EXPECT_EQ(code.passed, "\x1b]1234567890");
}

// Characters of every length, written in two parts cut at every offset: the screen shows each
// whole, once, whatever the cut.
TEST(TerminalScreenRows, CharactersCutAtEveryOffsetShowWhole) {
  // The letters stand between characters of 2, 3 and 4 bytes, and the last one is followed by a
  // combining accent, 15 bytes in all. A byte lost or shown twice at a cut would therefore disturb
  // a letter that is easy to see.
  const std::string text = "a\xc3\xa9" "b\xe2\x82\xac" "c\xf0\x9f\x98\x80" "d\xcc\x81";
  const QString shown = QString::fromUtf8(text);
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    Emulator e;
    e.write(text.substr(0, cut));
    e.write(text.substr(cut));
    EXPECT_EQ(e.terminal->lineText(0), shown);
  }
  // Three writes: a four-byte character in three parts.
  Emulator e;
  // F0 9F, then 98, then 80: the middle write neither starts nor ends the character, so the bytes
  // held back must build up over more than one write.
  e.write("x\xf0\x9f");
  e.write("\x98");
  e.write("\x80y");
  EXPECT_EQ(e.terminal->lineText(0), QString::fromUtf8("x\xf0\x9f\x98\x80y"));
}

// Keys go through the emulator alone, without a widget. The text is what the toolkit would deliver
// with the key, and it may be empty, in which case the key and modifiers have to be enough.
TEST(TerminalScreenRows, KeysAndTypedTextBecomeWhatTheShellExpects) {
  struct Row {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    std::optional<QString> sent;  // none: the key is not the emulator's
  };
  // Control with a letter gives the letter's low five bits: C is 0x43, which becomes 0x03, whether
  // or not the event carries that text. Alt puts an ESC before the text. In "1;5D" the 5 is 1 plus
  // 4 for control. Shift on its own sends nothing and is not taken.
  const Row rows[] = {
      {"return", Qt::Key_Return, Qt::NoModifier, "\r", "\r"},
      {"back tab", Qt::Key_Backtab, Qt::ShiftModifier, "", "\x1b[Z"},
      {"back tab without its shift", Qt::Key_Backtab, Qt::NoModifier, "", "\x1b[Z"},
      {"tab", Qt::Key_Tab, Qt::NoModifier, "\t", "\t"},
      {"backspace", Qt::Key_Backspace, Qt::NoModifier, "", "\x7f"},
      {"up", Qt::Key_Up, Qt::NoModifier, "", "\x1b[A"},
      {"control left", Qt::Key_Left, Qt::ControlModifier, "", "\x1b[1;5D"},
      {"delete", Qt::Key_Delete, Qt::NoModifier, "", "\x1b[3~"},
      {"F1", Qt::Key_F1, Qt::NoModifier, "", "\x1bOP"},
      {"F12", Qt::Key_F12, Qt::NoModifier, "", "\x1b[24~"},
      {"control C without text", Qt::Key_C, Qt::ControlModifier, "", "\x03"},
      {"control Z with its control text", Qt::Key_Z, Qt::ControlModifier, "\x1a", "\x1a"},
      {"alt x", Qt::Key_X, Qt::AltModifier, "x", "\x1bx"},
      {"typed accent", Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\xc3\xa9"), QString::fromUtf8("\xc3\xa9")},
      {"a control character as text", Qt::Key_unknown, Qt::NoModifier, "\x7f", "\x7f"},
      {"nothing to send", Qt::Key_Shift, Qt::ShiftModifier, "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Emulator e;
    // The return value says whether the emulator used the key, so it has to agree with whether
    // anything is expected to be sent.
    const bool taken = e.terminal->keyInput(row.key, row.modifiers, row.text);
    EXPECT_EQ(taken, row.sent.has_value());
    QString sent;
    // The output is joined first, because the rows state what is sent for a key, not in how many
    // pieces it is handed over.
    for (const auto& piece : e.output) sent += piece;
    EXPECT_EQ(sent, row.sent.value_or(QString()));
  }
}

TEST(TerminalScreen, EraseSavedLinesKeepsTheScreenOnly) {
  Emulator e;
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + (i < 30 ? "\r\n" : "");
  e.write(text);
  ASSERT_EQ(e.terminal->lineCount(), 30);
  // Skips the 6 saved lines. What is left is the screen, which the erase must leave as it is.
  const QStringList screen = e.terminal->bufferText().mid(6);
  e.write("\x1b[3");  // split inside the sequence
  e.write("J");
  EXPECT_EQ(e.terminal->lineCount(), 24);
  EXPECT_EQ(e.terminal->bufferText(), screen);
  EXPECT_EQ(screen.front(), "line 7");
  // The other erase-display forms keep their stock meaning: CSI 2 J blanks the screen.
  e.write("\x1b[2J");
  EXPECT_EQ(e.terminal->lineText(e.terminal->lineCount() - 1), "");
}

TEST(TerminalScreen, ScrollbackKeepsTenThousandLines) {
  Emulator e;
  std::string text;
  // The text of each line is its own number counted from 0, so the text of the oldest line kept is
  // also the number of lines dropped.
  for (int i = 0; i < 10030; ++i) text += std::to_string(i) + "\r\n";
  e.write(text);
  EXPECT_EQ(e.terminal->lineCount(), 10000 + 24);
  // 10031 lines were made (the last is the empty one under the cursor): the oldest 7 went.
  EXPECT_EQ(e.terminal->lineText(0), "7");
  // Line numbers go on counting past dropped lines, while the index given to lineText starts again
  // at the oldest line kept. A selection stored by line number thus keeps pointing at the same
  // text.
  EXPECT_EQ(e.terminal->firstLineNumber(), 7);
}

// What the screen shows and what copying gives back, for output that the emulator library
// alone would show otherwise. Each stream also runs split at every byte.
TEST(TerminalScreenFaults, TheScreenShowsWhatTheProgramWrote) {
  // The lines listed are compared from the top of the buffer. Rows below them are not looked at.
  struct Row {
    const char* name;
    std::string bytes;
    QStringList lines;  // the first lines of the screen
    bool altScreen = false;
  };
  // In "restored twice" the second restore goes back to the same saved place, so "d" replaces "c".
  // CSI 3 b repeats the last character with its mark three more times, which makes four. Writing
  // over either half of a wide character must blank the other half and not shift the rest: in "abc
  // Zdef" the "Z" is in column 5 and column 4 is left empty. On the alternate screen the "X" is in
  // the fifth column because the cursor keeps its place on entering.
  const std::vector<Row> rows = {
      {"decomposed accent", "cafe\xcc\x81", {"cafe\xcc\x81"}},
      // The library's own screen never came back from this one.
      {"a character and its mark repeated", "e\xcc\x81\x1b[3bZ", {"e\xcc\x81" "e\xcc\x81" "e\xcc\x81" "e\xcc\x81" "Z"}},
      {"accent on a wide character", "\xe6\xbc\xa2\xcc\x81|", {"\xe6\xbc\xa2\xcc\x81|"}},
      {"two marks on one character", "n\xcc\x83\xcc\x88x", {"n\xcc\x83\xcc\x88x"}},
      {"a character after text, split anywhere",
       "ab \xe6\xbc\xa2 \xf0\xa0\x80\x80 \xc3\xbc",
       {"ab \xe6\xbc\xa2 \xf0\xa0\x80\x80 \xc3\xbc"}},
      {"cursor saved and restored", "one\x1b[s\r\ntwo\x1b[uX", {"oneX", "two"}},
      {"restored twice", "a\x1b[s\r\n\r\nb\x1b[uc\x1b[ud", {"ad", "", "b"}},
      {"with left-right margins on CSI s saves nothing",
       "\x1b[?69hone\x1b[s\r\ntwo\x1b[uX",
       {"Xne", "two"}},
      {"mode 47 enters the alternate screen", "main\x1b[?47hX", {"    X"}, true},
      {"mode 47 leaves it", "main\x1b[?47hX\x1b[?47l", {"main"}},
      {"right half of a wide character overwritten",
       "abc\xe6\xbc\xa2"
       "def\x1b[5GZ",
       {"abc Zdef"}},
      {"left half of a wide character overwritten",
       "abc\xe6\xbc\xa2"
       "def\x1b[4GY",
       {"abcY def"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (size_t at = 0; at <= row.bytes.size(); ++at) {
      Emulator e;
      e.write(row.bytes.substr(0, at));
      e.write(row.bytes.substr(at));
      const QStringList screen = e.terminal->bufferText().mid(0, static_cast<int>(row.lines.size()));
      // Text and screen kind are checked together for each split. The first split that fails is
      // reported with the screen it gave, and the rest of that row is skipped.
      if (screen != row.lines || e.terminal->isUsingAltBuffer() != row.altScreen) {
        ADD_FAILURE() << "split at " << at << ": " << screen.join(u'|').toStdString()
                      << (e.terminal->isUsingAltBuffer() ? " (alternate screen)" : "");
        break;
      }
    }
  }
}

TEST(TerminalScreenFaults, CopyingGivesBackTheCombiningMarks) {
  Emulator e;
  e.write("cafe\xcc\x81 \xe6\xbc\xa2\xcc\x81!");
  ui::TerminalController controller;
  // Selections are in line numbers, not indexes, hence firstLineNumber. The text takes 8 columns,
  // so an end at column 20 lies well past it, and the blanks in between must not come back in the
  // copy.
  controller.setSelection({e.terminal->firstLineNumber(), 0}, {e.terminal->firstLineNumber(), 20});
  EXPECT_EQ(controller.selectedText(*e.terminal), QString::fromUtf8("cafe\xcc\x81 \xe6\xbc\xa2\xcc\x81!"));
}

// From 16 on, the index is 16 + 36r + 6g + b with the steps 00, 5F, 87, AF, D7, FF, so 124 = 16 +
// 36 * 3 is AF0000. From 232 on, each grey is 8 + 10 * (index - 232), so 244 is 128, or 80 in hex.
TEST(TerminalScreenFaults, TheTwoHundredFiftySixColoursAreTheUsualTable) {
  struct Row {
    int index;
    QRgb rgb;
  };
  // The cube's ends and a middle step, the greys' ends and middle, and the window's own 16.
  const std::vector<Row> rows = {{1, 0xCD3131},   {15, 0xFFFFFF},  {16, 0x000000}, {17, 0x00005F},
                                 {124, 0xAF0000}, {231, 0xFFFFFF}, {232, 0x080808}, {244, 0x808080},
                                 {255, 0xEEEEEE}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    Emulator e;
    const std::string n = std::to_string(row.index);
    // The first cell takes the colour as its text colour and the second as its background, so both
    // ways into the table are checked with one line.
    e.write("\x1b[38;5;" + n + "mA\x1b[48;5;" + n + "mB");
    const ui::TerminalLine line = e.terminal->line(0);
    EXPECT_FALSE(line[0].defaultFg);
    // The mask drops the top byte of the colour, since the table gives red, green and blue alone.
    EXPECT_EQ(line[0].fg & 0xFFFFFF, row.rgb);
    EXPECT_EQ(line[1].bg & 0xFFFFFF, row.rgb);
  }
}

// What the screen keeps through wide characters at the edge, erases and scrolls in a colour,
// scroll regions, inserted and deleted lines and characters, the alternate screen and resizes:
// the whole buffer's text, the cursor and a few cells' looks after each stream.
TEST(TerminalScreenCells, EditsScrollsAndResizesKeepWhatTheScreenShowed) {
  // Steps run in order on one emulator. A step that only resizes has empty bytes, and one with
  // both resizes first and writes into the new size.
  struct Step {
    std::string bytes;
    int cols = 0, rows = 0;  // a resize when set
  };
  // The line counts from the oldest saved line, as lineText does, not from the top of the screen.
  // An empty text marks the second column of a wide character, while a blank cell has a space.
  struct Look {
    int line, col;
    QString text;
    std::optional<QRgb> bg = std::nullopt;  // none: the default background
    bool underline = false, reverse = false;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    QStringList head;  // the buffer's first lines
    int lineCount, cursorRow, cursorCol;
    std::vector<Look> looks = {};
  };
  const QString wide = QString::fromUtf8("\xe6\xbc\xa2");
  // Each of the 30 lines ends in a line break, so the cursor stands on an empty 31st line. On 24
  // rows this leaves 7 lines saved.
  const std::string tall = [] {
    std::string out;
    for (int i = 0; i < 30; ++i) out += "l" + std::to_string(i) + "\r\n";
    return out;
  }();
  const std::vector<Row> rows = {
      {"a wide character on the last two columns stays there",
       {{std::string(78, 'a') + "\xe6\xbc\xa2"}},
       {QString(78, u'a') + wide, ""},
       24, 0, 78,
       {{0, 78, wide}, {0, 79, ""}}},
      {"a wide character one column short of the edge wraps whole",
       {{std::string(79, 'a') + "\xe6\xbc\xa2"}},
       {QString(79, u'a'), wide},
       24, 1, 2,
       {{0, 79, " "}, {1, 0, wide}, {1, 1, ""}}},
      {"erases take the pen's background and underline",
       {{"ab\x1b[44;4m\x1b[K\x1b[2;3H\x1b[1K\x1b[0mz"}},
       {"ab", "  z"},
       24, 1, 3,
       {{0, 1, "b"}, {0, 2, " ", 0x2472C8, true}, {0, 79, " ", 0x2472C8, true}, {1, 1, " ", 0x2472C8, true},
        {1, 2, "z"}}},
      {"a full-screen erase in a colour",
       {{"text\x1b[41m\x1b[2J\x1b[0m"}},
       {"", ""},
       24, 0, 4,
       {{0, 0, " ", 0xCD3131}, {23, 79, " ", 0xCD3131}}},
      {"a line scrolled in at the bottom takes the pen's background",
       {{std::string(23, '\n') + "\x1b[42m\n\x1b[0m"}},
       {""},
       25, 23, 0,
       {{24, 5, " ", 0x0DBC79}, {23, 5, " "}}},
      {"a scroll region scrolls without saving lines",
       {{"top\x1b[2;4r\x1b[2Hr1\r\nr2\r\nr3\r\nr4\r\nr5\x1b[r\x1b[24Hbottom"}},
       {"top", "r3", "r4", "r5", ""},
       24, 23, 6},
      {"a scroll region from the top row saves what leaves it",
       {{"\x1b[1;3rr1\r\nr2\r\nr3\r\nr4\x1b[r\x1b[5Hfive"}},
       {"r1", "r2", "r3", "r4", "", "five"},
       25, 4, 4},
      {"scrolling by the whole height erases without saving",
       {{"one\r\ntwo\x1b[24S"}},
       {"", ""},
       24, 1, 3},
      {"scrolling up by a few saves them",
       {{"one\r\ntwo\r\nthree\x1b[2S"}},
       {"one", "two", "three", ""},
       26, 2, 5},
      {"a reverse index on the top row scrolls down",
       {{"one\r\ntwo\x1b[H\x1bMzero"}},
       {"zero", "one", "two"},
       24, 0, 4},
      {"inserted and deleted lines inside a region in a colour",
       {{"a\r\nb\r\nc\r\nd\r\ne\x1b[2;4r\x1b[2H\x1b[43m\x1b[L\x1b[4H\x1b[2M\x1b[0m\x1b[r"}},
       {"a", "", "b", "", "e"},
       24, 0, 0,
       {{1, 0, " ", 0xE5E510}, {3, 0, " ", 0xE5E510}, {4, 0, "e"}}},
      {"inserted and deleted characters",
       {{"abcdef\x1b[3G\x1b[45m\x1b[2@\x1b[0m\r\nuvwxyz\x1b[2G\x1b[46m\x1b[3P"}},
       {"ab  cdef", "uyz"},
       24, 1, 1,
       {{0, 2, " ", 0xBC3FBC}, {0, 4, "c"}, {1, 79, " ", 0x11A8CD}, {1, 77, " ", 0x11A8CD}, {1, 76, " "}}},
      {"a wide character pushed off the right edge by inserts",
       {{std::string(78, 'a') + "\xe6\xbc\xa2\x1b[1G\x1b[@"}},
       {" " + QString(78, u'a'), ""},
       24, 0, 0,
       {{0, 78, "a"}, {0, 79, " "}}},
      {"the alternate screen keeps no lines and leaving it restores the main screen",
       {{"main\r\n\x1b[31mred\x1b[0m\x1b[?1049h\x1b[44m\x1b[2Jalt\r\n" + tall + "\x1b[?1049l"}},
       {"main", "red", ""},
       24, 1, 3,
       {{1, 0, "r"}, {1, 5, " "}}},
      {"the alternate screen erases in the pen it was entered with",
       {{"main\x1b[42m\x1b[?1049hx"}},
       {"    x", ""},
       24, 0, 5,
       {{0, 5, " ", 0x0DBC79}, {1, 0, " ", 0x0DBC79}}},
      {"a taller screen takes saved lines back",
       {{tall}, {"", 80, 28}},
       {"l0", "l1", "l2"},
       31, 27, 0},
      {"a shorter screen saves the lines above the cursor",
       {{"one\r\ntwo\r\nthree\r\nfour\x1b[2;1H"}, {"", 80, 3}, {"X"}},
       {"one", "Xwo", "three", "four"},
       4, 0, 1},
      {"a shorter screen with blank rows under the cursor keeps every line",
       {{"one\r\ntwo"}, {"", 80, 5}},
       {"one", "two", "", "", ""},
       5, 1, 3},
      {"narrower cuts the lines and wider brings back blanks",
       {{"abcdefghij\r\n\x1b[41mred"}, {"", 5, 24}, {"", 10, 24}},
       {"abcde", "red"},
       24, 1, 3,
       {{0, 4, "e"}, {0, 6, " ", 0xCD3131}, {1, 2, "d", 0xCD3131}}},
      {"a combining mark takes the pen it came with",
       {{"\x1b[31ma\x1b[4m\xcc\x81\x1b[0mb"}},
       {QString::fromUtf8("a\xcc\x81" "b")},
       24, 0, 2,
       {{0, 0, QString::fromUtf8("a\xcc\x81"), std::nullopt, true}}},
      {"reverse video shows every cell reversed, and the lines saved meanwhile",
       {{"one\r\n\x1b[?5h" + std::string(23, '\n') + "two"}},
       {"one", ""},
       25, 23, 3,
       {{0, 0, "o", std::nullopt, false, true}, {24, 0, "t", std::nullopt, false, true},
        {23, 9, " ", std::nullopt, false, true}}},
      {"a line made double-width loses its right half to the pen",
       {{"\x1b[41m" + std::string(60, 'q') + "\x1b[44m\x1b[H\x1b#6"}},
       {QString(40, u'q'), ""},
       24, 0, 0,
       {{0, 39, "q", 0xCD3131}, {0, 40, " ", 0x2472C8}, {0, 79, " ", 0x2472C8}}},
      {"a full reset clears the screen and the pen",
       {{"\x1b[31mabc\r\ndef\x1b" "cx"}},
       {"x", ""},
       24, 0, 1,
       {{0, 0, "x"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Emulator e;
    for (const Step& step : row.steps) {
      // Most steps leave the columns at 0, which means that the emulator keeps its present size.
      if (step.cols > 0) e.terminal->resize(step.cols, step.rows, 8, 16);
      e.write(step.bytes);
    }
    const QStringList buffer = e.terminal->bufferText();
    // The whole buffer is printed on a mismatch, since the cause is often in the lines below the
    // ones compared.
    EXPECT_EQ(buffer.mid(0, static_cast<int>(row.head.size())), row.head) << buffer.join(u'|').toStdString();
    EXPECT_EQ(e.terminal->lineCount(), row.lineCount);
    EXPECT_EQ(std::pair(e.terminal->cursorRow(), e.terminal->cursorCol()), std::pair(row.cursorRow, row.cursorCol));
    for (const Look& look : row.looks) {
      SCOPED_TRACE("line " + std::to_string(look.line) + " column " + std::to_string(look.col));
      const ui::TerminalLine line = e.terminal->line(look.line);
      // Stops before the cell is read when a resize has left the line shorter than the row
      // expects.
      ASSERT_LT(look.col, static_cast<int>(line.size()));
      const ui::TerminalCell& cell = line[static_cast<size_t>(look.col)];
      EXPECT_EQ(cell.text(), look.text);
      // A default background is marked by this flag and not by a colour value, so the colour
      // itself is compared only when the row names one.
      EXPECT_EQ(cell.defaultBg, !look.bg.has_value());
      if (look.bg) {
        EXPECT_EQ(cell.bg & 0xFFFFFF, *look.bg);
      }
      EXPECT_EQ(std::pair(cell.underline, cell.reverse), std::pair(look.underline, look.reverse));
    }
  }
}

// Saved lines are kept compact; what comes back must be what the screen showed.
TEST(TerminalScrollback, SavedLinesComeBackWithTheirTextAndAttributes) {
  Emulator e;
  // 200 columns give room for the line of 200 characters and for the one that starts with 150
  // blanks, so that each entry takes exactly one row.
  e.terminal->resize(200, 24, 8, 16);
  // Each entry strains the saved form in its own way: blanks that count because they have a colour
  // or underline, marks and wide characters that need more than one plain character per cell, a
  // line filled to the edge, and changes of pen within a line. There must be fewer entries than
  // rows, so that they are all still on the screen when they are recorded.
  const std::vector<std::string> lines = {
      "\x1b[41m\x1b[K\x1b[0m",                                         // erased in a colour
      "plain text",
      "\x1b[1;31mbold red\x1b[0m \x1b[3;4;38;5;124mitalic\x1b[0m \x1b[7mrev\x1b[0m",
      "e\xcc\x81 \xe6\xbc\xa2\xcc\x81 n\xcc\x83\xcc\x88 \xf0\xa0\x80\x80 end",  // marks and wide characters
      "trailing \x1b[44m   \x1b[0m",                                    // coloured blanks at the end
      "\x1b[4m   \x1b[0m",                                                // underlined blanks only
      "\x1b[38;2;1;2;3;48;2;4;5;6m" + std::string(200, 'x') + "\x1b[0m",  // the whole width
      "",
      "\x1b[32m" + std::string(150, ' ') + "g\x1b[0m",
      "\x1b[32mab\xe6\xbc\xa2" "cd\x1b[4Gx \xe6\xbc\xa2\xe6\xbc\xa2\x1b[6Gy\x1b[0m",  // wide characters that lost a half
      "\xe2\x94\x80\xe2\x94\xbc \x1b[5mblink\x1b[25m \x1b[9;31mstruck\x1b[29m red\x1b[0m",  // pens that differ in what is not drawn
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  e.write(text);
  // This is the reference, taken while the 11 lines are still on the screen and nothing has been
  // saved.
  std::vector<ui::TerminalLine> shown;
  for (size_t i = 0; i < lines.size(); ++i) shown.push_back(e.terminal->line(static_cast<int>(i)));
  // The cursor is on row 11, so 12 of these line breaks bring it to the last row and the other 12
  // scroll. That saves the 11 lines and one blank one.
  e.write(std::string(24, '\n'));
  ASSERT_GE(e.terminal->lineCount() - e.terminal->viewHeight(), static_cast<int>(lines.size()));
  // Used for both states, so the saved lines and the restored ones are compared with the same
  // reference. A fatal check in here leaves the lambda and not the test, so the next state is
  // still looked at.
  auto expectSame = [&](const char* when) {
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(std::string(when) + ", line " + std::to_string(i));
      const ui::TerminalLine saved = e.terminal->line(static_cast<int>(i));
      ASSERT_EQ(saved.size(), shown[i].size());
      for (size_t c = 0; c < saved.size(); ++c) {
        SCOPED_TRACE(c);
        const ui::TerminalCell &a = saved[c], &b = shown[i][c];
        ASSERT_EQ(a.text(), b.text());
        ASSERT_EQ(a.defaultFg, b.defaultFg);
        ASSERT_EQ(a.defaultBg, b.defaultBg);
        // Colour values are compared only for cells that do not use the default. Under a default
        // flag the stored value is not part of what is shown.
        if (!a.defaultFg) ASSERT_EQ(a.fg, b.fg);
        if (!a.defaultBg) ASSERT_EQ(a.bg, b.bg);
        ASSERT_EQ(std::tuple(a.bold, a.italic, a.underline, a.reverse),
                  std::tuple(b.bold, b.italic, b.underline, b.reverse));
      }
    }
  };
  expectSame("saved");
  // A taller screen takes the newest saved lines back into the library's cells.
  const int saved = e.terminal->lineCount() - e.terminal->viewHeight();
  // Growing by exactly the number of saved lines, 12 here, should empty the scrollback. The order
  // of lines does not change, so the same indexes still name the same text.
  e.terminal->resize(200, 24 + saved, 8, 16);
  ASSERT_EQ(e.terminal->lineCount() - e.terminal->viewHeight(), 0) << "every saved line went back on the screen";
  expectSame("back on the screen");
}

// The mode is changed between pastes by what the program writes, so the three outputs show it off,
// on and off again. The markers enclose the pasted text, and its line break is sent as it is.
TEST(TerminalScreen, PastesAreBracketedOnlyWhenTheProgramAsks) {
  Emulator e;
  e.terminal->paste("ls\n");
  e.write("\x1b[?2004h");
  e.terminal->paste("ls\n");
  e.write("\x1b[?2004l");
  e.terminal->paste("x");
  EXPECT_EQ(e.output, (std::vector<QString>{"ls\n", "\x1b[200~ls\n\x1b[201~", "x"}));
}

TEST(TerminalReports, EncodingRows) {
  using M = ui::TerminalMouseReportMode;
  struct Row {
    const char* name;
    M mode;
    // Column and row count from 0 here and from 1 in the report, so column 4 is sent as 5.
    int code, col, row;
    bool release;
    QString expected;
  };
  // The older forms put each number into a character of its own after ESC [ M, which is hard to
  // read in a literal. Here the rows list the character codes instead.
  auto chars = [](std::initializer_list<int> codes) {
    QString s = QStringLiteral("\x1b[M");
    for (int c : codes) s += QChar(c);
    return s;
  };
  // Normal mode adds 32 to each value and 1 more to positions: column 222 becomes 255, the largest
  // byte, and 223 no longer fits and is sent as 0. The UTF-8 form reaches 2047 in the same way, at
  // column 2014. Without a separate release form, the button bits become 3: for 16 + 32 the motion
  // bit is dropped and control kept, so 16 + 3 + 32 = 51. SGR keeps the button and ends in a small
  // "m".
  const std::vector<Row> rows = {
      {"sgr press", M::sgr, 0, 0, 0, false, "\x1b[<0;1;1M"},
      {"sgr motion", M::sgr, 32, 4, 0, false, "\x1b[<32;5;1M"},
      {"sgr release", M::sgr, 0, 4, 0, true, "\x1b[<0;5;1m"},
      {"sgr shift press", M::sgr, 4, 2, 3, false, "\x1b[<4;3;4M"},
      {"normal press", M::normal, 0, 0, 0, false, chars({32, 33, 33})},
      {"normal release", M::normal, 0, 4, 0, true, chars({35, 37, 33})},
      {"normal control release", M::normal, 16 + 32, 1, 1, true, chars({51, 34, 34})},
      {"normal 223 fits", M::normal, 0, 222, 0, false, chars({32, 255, 33})},
      {"normal 224 is NUL", M::normal, 0, 223, 0, false, chars({32, 0, 33})},
      {"utf8 224", M::utf8, 0, 223, 0, false, chars({32, 256, 33})},
      {"utf8 2015 fits", M::utf8, 0, 2014, 0, false, chars({32, 2047, 33})},
      {"utf8 2016 is NUL", M::utf8, 0, 2015, 0, false, chars({32, 0, 33})},
      {"urxvt", M::urxvt, 2, 9, 4, false, "\x1b[34;10;5M"},
      {"urxvt release", M::urxvt, 0, 9, 4, true, "\x1b[35;10;5M"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ui::encodeTerminalMouseReport(row.mode, row.code, row.col, row.row, row.release), row.expected);
  }
}

// A terminal widget in a window of its own, on a clock the test moves.
class TerminalWidget : public ::testing::Test {
 protected:
  // The order matters. The engine comes first because the clock is registered under its window
  // context, and the clock is in place before the widget is built for that same context.
  void SetUp() override {
    engine_ = std::make_unique<engine::Engine>(0, 0, engine::Engine::Entry{});
    clock_ = std::make_shared<dialogs_test::FakeUiClock>();
    ui::setUiClock(ui::window_context(*engine_), clock_);
    widget_ = std::make_unique<ui::TerminalMouseInteraction>(ui::window_context(*engine_), *e_.terminal, controller_);
    // The widget asks the fixture for the modifiers, so the tests do not depend on which keys are
    // held on the machine that runs them.
    widget_->setModifiersSource([this] { return modifiers_; });
    // 80 columns of 8 px would be 640: the grid follows the view's real cell size.
    widget_->resize(800, 400);
    widget_->show();
    // Gives the toolkit time to lay out the view, since the cell positions used by the tests come
    // from its real cell size.
    crv_test::drain_events(std::chrono::milliseconds(10));
  }
  // The widget was built with the engine's window context, so it has to go before the engine does.
  void TearDown() override {
    widget_.reset();
    engine_.reset();
  }

  ui::TerminalView& view() { return widget_->view(); }
  // Aims at the middle of a cell, so rounding cannot move the pointer into a neighbour. The cell
  // at column 2, row 1 is 2.5 widths from the left and 1.5 heights below the top padding.
  QPointF at(int col, int row) {
    return {(col + 0.5) * view().cellWidth(), view().padding().top() + (row + 0.5) * view().cellHeight()};
  }
  // "button" is the one that changed, and "buttons" are those held after the event. A press of the
  // left button has it in both, a move in the second only, and a release in the first only.
  void mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, pos, view().mapToGlobal(pos), button, buttons, modifiers_);
    QApplication::sendEvent(&view(), &event);
    crv_test::drain_events(std::chrono::milliseconds(1));
  }
  // Angles have the sign the toolkit uses: positive turns away from the user and scrolls back. In
  // these tests every 40 units count as one step.
  void wheel(QPointF pos, int angle) {
    QWheelEvent event(pos, view().mapToGlobal(pos), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view(), &event);
  }
  // Hands over the output and empties the list, so each call covers what came since the previous
  // one. Calling it and ignoring the result discards earlier reports.
  QStringList sent() {
    QStringList out;
    for (const auto& text : e_.output) out << text;
    e_.output.clear();
    return out;
  }

  std::unique_ptr<engine::Engine> engine_;
  // Shared with the window context, so advancing it here moves the time that the widget sees.
  std::shared_ptr<dialogs_test::FakeUiClock> clock_;
  Emulator e_;
  ui::TerminalController controller_;
  Qt::KeyboardModifiers modifiers_ = Qt::NoModifier;
  // The widget refers to the terminal and controller above, so it is declared after them and, even
  // without TearDown, would be destroyed before them.
  std::unique_ptr<ui::TerminalMouseInteraction> widget_;
};

// A terminal view that no layout has placed yet keeps the emulator's own grid: one
// fitted to the toolkit's default widget size has a single row, and what scrolls off a
// single row is not kept, so the output of a tab opened in the background was lost.
TEST(TerminalViewGrid, OutputBeforeTheFirstLayoutIsThereOnceTheViewHasItsSize) {
  engine::Engine engine(0, 0, engine::Engine::Entry{});
  Emulator e;
  ui::TerminalController controller;
  ui::TerminalMouseInteraction widget(ui::window_context(engine), *e.terminal, controller);
  EXPECT_GT(e.terminal->viewHeight(), 1);
  e.write("$ echo one\r\none\r\n$ echo two\r\ntwo\r\n$ ");
  widget.resize(800, 400);
  widget.show();
  // The grid follows the view through the event loop, so the test waits for more rows instead of
  // checking right after show.
  ASSERT_TRUE(crv_test::run_until([&] { return e.terminal->viewHeight() > 10; }));
  const QStringList lines = e.terminal->bufferText();
  // Each entry must match a whole line. The last prompt is written as "$ " and read back as "$",
  // because blanks at the end of a line are left out.
  for (const char* line : {"$ echo one", "one", "$ echo two", "two", "$"}) {
    EXPECT_TRUE(lines.contains(QString::fromLatin1(line))) << line << " in " << lines.join('|').toStdString();
  }
}

TEST_F(TerminalWidget, DragsAreReportedInButtonEventTracking) {
  struct Row {
    const char* name;
    const char* modes;
    Qt::KeyboardModifiers modifiers;
    QStringList expected;
  };
  auto chars = [](std::initializer_list<int> codes) {
    QString s = QStringLiteral("\x1b[M");
    for (int c : codes) s += QChar(c);
    return s;
  };
  // A drag adds 32 to the button code, shift 4 and control 16. In SGR that gives 36 for a drag
  // with shift. The legacy form adds 32 more to all of them: 64 for a plain drag, 80 with control,
  // and 51 for the release with control, where the button bits turn to 3.
  const std::vector<Row> rows = {
      {"sgr", "\x1b[?1002h\x1b[?1006h", Qt::NoModifier,
       {"\x1b[<0;1;1M", "\x1b[<32;3;1M", "\x1b[<32;5;1M", "\x1b[<32;5;1M", "\x1b[<0;5;1m"}},
      {"normal", "\x1b[?1002h", Qt::NoModifier,
       {chars({32, 33, 33}), chars({64, 35, 33}), chars({64, 37, 33}), chars({64, 37, 33}), chars({35, 37, 33})}},
      {"any-event with shift", "\x1b[?1003h\x1b[?1006h", Qt::ShiftModifier,
       {"\x1b[<4;1;1M", "\x1b[<36;3;1M", "\x1b[<36;5;1M", "\x1b[<36;5;1M", "\x1b[<4;5;1m"}},
      {"control release in the legacy byte", "\x1b[?1002h", Qt::ControlModifier,
       {chars({48, 33, 33}), chars({80, 35, 33}), chars({80, 37, 33}), chars({80, 37, 33}), chars({51, 37, 33})}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one terminal, so modes set by the previous row are cleared first. Otherwise
    // the SGR form would carry over into a row that expects the legacy one.
    e_.write("\x1b[?1002l\x1b[?1003l\x1b[?1006l");
    e_.write(row.modes);
    modifiers_ = row.modifiers;
    // Empties the output before the drag, so the comparison below holds this row's reports alone.
    sent();
    mouse(QEvent::MouseButtonPress, at(0, 0), Qt::LeftButton, Qt::LeftButton);
    // While a reported drag is under way, the view's own pointer handling is held off, or the same
    // movement would also select text. The release must lift this again, which is checked at the
    // end of the row.
    EXPECT_TRUE(controller_.pointerInputSuspended());
    mouse(QEvent::MouseMove, at(2, 0), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, at(4, 0), Qt::NoButton, Qt::LeftButton);
    // One report per move event, also when the cell is the same.
    mouse(QEvent::MouseMove, at(4, 0), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, at(4, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(sent(), row.expected);
    EXPECT_FALSE(controller_.selection()) << "the view made no selection of its own";
    EXPECT_FALSE(controller_.pointerInputSuspended());
  }
}

TEST_F(TerminalWidget, PressAndReleaseTrackingLeavesTheLeftButtonToTheStockReports) {
  e_.write("\x1b[?1000h\x1b[?1006h");
  mouse(QEvent::MouseButtonPress, at(1, 2), Qt::LeftButton, Qt::LeftButton);
  // Mode 1000 reports presses and releases but no movement, so this event must add nothing. The
  // release still gives the new cell, column 7.
  mouse(QEvent::MouseMove, at(6, 2), Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, at(6, 2), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(sent(), (QStringList{"\x1b[<0;2;3M", "\x1b[<0;7;3m"}));
  // Click-only tracking reports the press alone.
  e_.write("\x1b[?9h\x1b[?1006l");
  // Mode 9 replaces mode 1000 and the report is in the legacy form again: the right button is 2,
  // sent as 2 + 32 = 34, and the first column and row are sent as 33.
  mouse(QEvent::MouseButtonPress, at(0, 0), Qt::RightButton, Qt::RightButton);
  mouse(QEvent::MouseButtonRelease, at(0, 0), Qt::RightButton, Qt::NoButton);
  EXPECT_EQ(sent(), (QStringList{QStringLiteral("\x1b[M") + QChar(34) + QChar(33) + QChar(33)}));
}

TEST_F(TerminalWidget, WheelStepsAreReportedAtTheCellUnderThePointer) {
  e_.write("\x1b[?1000h\x1b[?1006h");
  // One step up is button 64 and one step down is 65, each sent as a press. No release follows a
  // wheel step.
  wheel(at(9, 4), 40);
  wheel(at(9, 4), -40);
  EXPECT_EQ(sent(), (QStringList{"\x1b[<64;10;5M", "\x1b[<65;10;5M"}));
  // Tracking off in the alternate screen: arrows stand in for the wheel.
  e_.write("\x1b[?1000l\x1b[?1049h");
  ASSERT_TRUE(e_.terminal->isUsingAltBuffer());
  // Twice the angle of one step, so two arrows are sent.
  wheel(at(9, 4), 80);
  wheel(at(9, 4), -40);
  EXPECT_EQ(sent(), (QStringList{"\x1b[A", "\x1b[A", "\x1b[B"}));
  // Steps turned into arrows must not move the view as well.
  EXPECT_EQ(view().scrollOffset(), 0);
}

TEST_F(TerminalWidget, TheAlternateScreenCannotBeScrolledBackByTheUser) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += std::to_string(i) + "\r\n";
  e_.write(text);
  // 120 units are three steps and with no tracking each one scrolls a line, so nothing is sent to
  // the program.
  wheel(at(0, 0), 120);
  EXPECT_EQ(view().scrollOffset(), 3);
  EXPECT_TRUE(sent().isEmpty());
  // Returns to the bottom first, so the offset of 0 checked at the end is not left over from the
  // main screen.
  wheel(at(0, 0), -120);
  e_.write("\x1b[?1049h");
  EXPECT_FALSE(view().setScrollOffset(2, true));
  EXPECT_EQ(view().scrollOffset(), 0);
}

TEST_F(TerminalWidget, DraggingASelectionAboveTheViewScrollsBackEveryFiftyMilliseconds) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "row" + std::to_string(i) + "\r\n";
  e_.write(text);
  // The number of rows depends on the font in use, so the saved lines are counted here and the
  // expectations below are written in terms of them.
  const int rows = e_.terminal->viewHeight();
  const int saved = e_.terminal->lineCount() - rows;
  // The test scrolls back 4 lines before it stops, so at least 4 have to be saved.
  ASSERT_GT(saved, 3);
  mouse(QEvent::MouseButtonPress, at(2, 1), Qt::LeftButton, Qt::LeftButton);
  // One pixel above the view is enough to start the scrolling.
  mouse(QEvent::MouseMove, QPointF(at(0, 0).x(), -1), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(view().scrollOffset(), 1) << "one line at once";
  clock_->advance(std::chrono::milliseconds(49));
  EXPECT_EQ(view().scrollOffset(), 1);
  clock_->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(view().scrollOffset(), 2);
  // Two intervals pass in one call, and each must count: the offset goes from 2 to 4.
  clock_->advance(std::chrono::milliseconds(100));
  EXPECT_EQ(view().scrollOffset(), 4);
  // The selection runs from the anchor to the top row now shown.
  auto selection = controller_.selection();
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->first.line, e_.terminal->firstLineNumber() + saved - 4);
  EXPECT_EQ(selection->second.line, e_.terminal->firstLineNumber() + saved + 1);
  // Back inside: it stops.
  mouse(QEvent::MouseMove, at(0, 3), Qt::NoButton, Qt::LeftButton);
  // Four intervals' worth of time, so scrolling that had not stopped would show clearly.
  clock_->advance(std::chrono::milliseconds(200));
  EXPECT_EQ(view().scrollOffset(), 4);
  // Out again: it runs to the top of the scrollback and stops there.
  mouse(QEvent::MouseMove, QPointF(at(0, 0).x(), -1), Qt::NoButton, Qt::LeftButton);
  // More intervals than there are lines left, so the offset must stop at its limit and not run
  // past it.
  clock_->advance(std::chrono::milliseconds(50 * (saved + 5)));
  EXPECT_EQ(view().scrollOffset(), saved);
  // At the top the direction stays set, since the pointer is still above the view. The release is
  // what ends the scrolling.
  EXPECT_EQ(widget_->scrollDirection(), -1);
  mouse(QEvent::MouseButtonRelease, QPointF(at(0, 0).x(), -1), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(widget_->scrollDirection(), 0);
  EXPECT_EQ(controller_.selectedText(*e_.terminal).split(u'\n').front(), "row0");
}

}  // namespace
