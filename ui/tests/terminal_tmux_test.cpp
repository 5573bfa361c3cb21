// The terminal's screen beside tmux, an emulator nobody here wrote: the same bytes go to both,
// and every cell of the saved lines and the screen must agree in text and attributes, also when
// our side gets the bytes split in two at any offset or one byte at a time.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/corvalis_terminal.h"

namespace {

using ui::CorvalisTerminal;
using ui::TerminalCell;

constexpr int kCols = 80;
constexpr int kRows = 24;

// The usual 256-colour table past the window's 16, written out independently of ours.
QRgb standardColor(int index) {
  // The first 16 colours are the window's own choice, and tmux reports them by index only, so both
  // sides take them from the same palette.
  if (index < 16) return ui::terminalPaletteColor(index);
  static constexpr int kCube[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
  if (index < 232) {
    // Past 16 come 6 * 6 * 6 colours with red changing slowest: 124 gives i = 108, so red is step
    // 3 and green and blue are step 0, which is AF0000.
    const int i = index - 16;
    return qRgb(kCube[i / 36], kCube[(i / 6) % 6], kCube[i % 6]);
  }
  static constexpr int kGreys[24] = {0x08, 0x12, 0x1C, 0x26, 0x30, 0x3A, 0x44, 0x4E,
                                     0x58, 0x62, 0x6C, 0x76, 0x80, 0x8A, 0x94, 0x9E,
                                     0xA8, 0xB2, 0xBC, 0xC6, 0xD0, 0xDA, 0xE4, 0xEE};
  // 24 greys take up 232 to 255, so the index must not go beyond 255. 244 is entry 12, 0x80.
  return qRgb(kGreys[index - 232], kGreys[index - 232], kGreys[index - 232]);
}

// What one character cell shows: its text with combining marks, and how it is drawn.
struct Glyph {
  QString text;
  TerminalCell attrs;
};

// A colour counts only where it is not the default. Code 39 merely sets the flag and leaves the
// old value in fg, so comparing it regardless would report differences nobody can see.
bool sameLook(const TerminalCell& a, const TerminalCell& b) {
  return a.defaultFg == b.defaultFg && a.defaultBg == b.defaultBg &&
         (a.defaultFg || a.fg == b.fg) && (a.defaultBg || a.bg == b.bg) && a.bold == b.bold &&
         a.italic == b.italic && a.underline == b.underline && a.reverse == b.reverse;
}

// The mask removes the alpha byte of QRgb, so colours read as six digits, such as fg=af0000.
std::string describe(const Glyph& g) {
  const TerminalCell& a = g.attrs;
  QString text = QStringLiteral("'%1'").arg(g.text);
  text += a.defaultFg ? QStringLiteral(" fg=default")
                      : QStringLiteral(" fg=%1").arg(a.fg & 0xFFFFFF, 6, 16, QChar('0'));
  text += a.defaultBg ? QStringLiteral(" bg=default")
                      : QStringLiteral(" bg=%1").arg(a.bg & 0xFFFFFF, 6, 16, QChar('0'));
  if (a.bold) text += " bold";
  if (a.italic) text += " italic";
  if (a.underline) text += " underline";
  if (a.reverse) text += " reverse";
  return text.toStdString();
}

// Gives one glyph per character, as tmux's capture does, so that a wide character does not shift
// the places after it.
std::vector<Glyph> ourGlyphs(const ui::TerminalLine& line) {
  std::vector<Glyph> out;
  for (const TerminalCell& cell : line) {
    if (cell.ch == 0) continue;  // the right half of a wide character
    out.push_back({cell.text(), cell});
  }
  return out;
}

// Reads tmux's capture: SGR sequences set the attributes of the characters after them, a
// combining mark belongs to the character before it. The attributes run on across lines.
class CaptureReader {
 public:
  std::vector<Glyph> line(const QString& text) {
    std::vector<Glyph> out;
    // UCS-4 gives one entry per character, also for U+20000, which takes two units in a QString.
    const QList<uint> chars = text.toUcs4();
    for (qsizetype i = 0; i < chars.size(); ++i) {
      const char32_t c = chars[i];
      // Parameters run up to the first byte from 0x40 to 0x7E. Only sequences ending in 'm' change
      // the pen, others are skipped. If the line ends first, the rest of it is dropped.
      if (c == 0x1b && i + 1 < chars.size() && chars[i + 1] == '[') {
        qsizetype end = i + 2;
        while (end < chars.size() && !(chars[end] >= 0x40 && chars[end] <= 0x7e)) ++end;
        if (end < chars.size() && chars[end] == 'm') {
          sgr(QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.data()) + i + 2,
                                end - i - 2));
        }
        i = end;
        continue;
      }
      const auto category = QChar::category(c);
      // A mark at the start of a line has no character to join and becomes a glyph of its own.
      if (!out.empty() &&
          (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
           category == QChar::Mark_SpacingCombining)) {
        out.back().text += QString::fromUcs4(&c, 1);
        continue;
      }
      out.push_back({QString::fromUcs4(&c, 1), pen_});
    }
    return out;
  }

 private:
  void sgr(const QString& params) {
    QList<int> p;
    // An empty parameter reads as 0, so ESC[m resets like ESC[0m. Of a parameter with colons only
    // the first number is used: 4:3 is taken as 4.
    for (const QString& part : params.split(u';')) p << part.section(u':', 0, 0).toInt();
    if (p.isEmpty()) p << 0;
    for (qsizetype i = 0; i < p.size(); ++i) {
      const int n = p[i];
      // Moves i past the numbers it used, or they would be read as codes: the 1 in 38;5;1 would
      // turn on bold. When too few numbers follow, neither the colour nor i changes.
      auto extended = [&](QRgb& color, bool& isDefault) {
        if (i + 2 < p.size() && p[i + 1] == 5) {
          color = standardColor(p[i + 2]);
          isDefault = false;
          i += 2;
        } else if (i + 4 < p.size() && p[i + 1] == 2) {
          color = qRgb(p[i + 2], p[i + 3], p[i + 4]);
          isDefault = false;
          i += 4;
        }
      };
      // 30 to 37 and 40 to 47 choose colours 0 to 7, the 90s and 100s choose 8 to 15, so 94 is
      // colour 12. Codes not listed leave the pen alone.
      if (n == 0)
        pen_ = TerminalCell{};
      else if (n == 1)
        pen_.bold = true;
      else if (n == 3)
        pen_.italic = true;
      else if (n == 4)
        pen_.underline = true;
      else if (n == 7)
        pen_.reverse = true;
      else if (n == 22)
        pen_.bold = false;
      else if (n == 23)
        pen_.italic = false;
      else if (n == 24)
        pen_.underline = false;
      else if (n == 27)
        pen_.reverse = false;
      else if (n >= 30 && n <= 37)
        pen_.fg = standardColor(n - 30), pen_.defaultFg = false;
      else if (n >= 90 && n <= 97)
        pen_.fg = standardColor(n - 90 + 8), pen_.defaultFg = false;
      else if (n >= 40 && n <= 47)
        pen_.bg = standardColor(n - 40), pen_.defaultBg = false;
      else if (n >= 100 && n <= 107)
        pen_.bg = standardColor(n - 100 + 8), pen_.defaultBg = false;
      else if (n == 38)
        extended(pen_.fg, pen_.defaultFg);
      else if (n == 48)
        extended(pen_.bg, pen_.defaultBg);
      else if (n == 39)
        pen_.defaultFg = true;
      else if (n == 49)
        pen_.defaultBg = true;
    }
  }
  // Lives as long as the reader, so one reader must take all lines of a capture from top to
  // bottom.
  TerminalCell pen_;
};

// tmux on a socket of its own, with a window of our size and no status line.
class Tmux {
 public:
  // The process id and the counter keep the socket apart from those of other test processes and of
  // earlier streams in this one.
  Tmux()
      : socket_(QStringLiteral("amberlyn-test-%1-%2")
                    .arg(QCoreApplication::applicationPid())
                    .arg(++count_)) {}
  // Also ends the window's sleep. This runs before the members are destroyed, so the server is
  // gone when its folder is removed.
  ~Tmux() { run({"kill-server"}); }

  // The saved lines and then the screen after `bytes`, one capture line each.
  std::optional<QStringList> screenAfter(const std::string& bytes) {
    // Going through a file keeps the escape bytes out of the shell command, where they would need
    // quoting. The file is closed before tmux starts, so that cat finds all of it.
    QFile file(dir_.filePath("stream"));
    if (!file.open(QIODevice::WriteOnly)) return std::nullopt;
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    file.close();
    // The signal comes after cat has ended. The sleep keeps the window open, since tmux would
    // close it together with its command.
    const QString command =
        QStringLiteral("cat '%1'; tmux wait-for -S written; sleep 60").arg(file.fileName());
    // The options come before new-session in the same call, because the window must be made with
    // them: a status line would take one of its rows, and the history limit applies to windows
    // created afterwards.
    if (!run({"set", "-g", "status", "off", ";", "set", "-g", "history-limit", "1000", ";",
              "new-session", "-d", "-x", QString::number(kCols), "-y", QString::number(kRows),
              command})) {
      return std::nullopt;
    }
    if (!run({"wait-for", "written"})) return std::nullopt;
    QByteArray out;
    // -e keeps the attributes as escape sequences, -N keeps spaces at line ends, and -S - starts
    // at the oldest saved line.
    if (!run({"capture-pane", "-p", "-e", "-N", "-S", "-"}, &out)) return std::nullopt;
    QStringList lines = QString::fromUtf8(out).split(u'\n');
    // The output ends in a line break, which leaves one empty entry after the split. Only that one
    // goes: blank lines of the screen count when the buffers are compared.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
  }

 private:
  bool run(const QStringList& args, QByteArray* out = nullptr) {
    QProcess tmux;
    // The private socket and the empty configuration keep the user's own tmux and settings out of
    // the result.
    tmux.start(QStringLiteral("tmux"), QStringList{"-L", socket_, "-f", "/dev/null"} + args);
    // After 20 s the process is killed and waited for, so that QProcess is not destroyed while it
    // still runs.
    if (!tmux.waitForFinished(20000)) {
      tmux.kill();
      tmux.waitForFinished();
      return false;
    }
    if (out) *out = tmux.readAllStandardOutput();
    return tmux.exitStatus() == QProcess::NormalExit && tmux.exitCode() == 0;
  }

  static inline int count_ = 0;
  QTemporaryDir dir_;
  QString socket_;
};

struct Stream {
  const char* name;
  std::string bytes;
};

// More lines than the screen has, so that the first ones are saved lines.
std::string scrollingLines() {
  std::string out;
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    out += "\x1b[" + std::to_string(31 + i % 7) + "m" + n + "\x1b[0m";
    if (i % 3 == 0)
      out += " \x1b[1mb\x1b[22m\x1b[3;4mi\x1b[0m\x1b[7mr\x1b[27m e\xcc\x81\xe6\xbc\xa2";
    // At most 16 + 28 * 7 = 212, within the colour cube. The '|' keeps the coloured blanks from
    // being the last thing on the line, where tmux might leave them out.
    if (i % 4 == 0) out += "\x1b[48;5;" + std::to_string(16 + i * 7) + "m  \x1b[0m|";
    // Every ninth line is also a third one, so at least 9 columns come before the dashes: 9 + 78 =
    // 87, past the 80 of the window.
    if (i % 9 == 0) out += std::string(78, '-');  // wraps
    if (i % 5 == 0) out += "\x1b[44m\x1b[K\x1b[0m";
    out += "\r\n";
  }
  return out;
}

// Some literals are cut before a 'd' because a hex escape takes in every hex digit that follows:
// "\x81d" would be one number. In the overwritten line the wide character fills columns 4 and 5,
// so Z at 5 hits its right half and Y at 4 its left half.
const std::vector<Stream>& streams() {
  static const std::vector<Stream> all = {
      {"combining marks",
       "cafe\xcc\x81 \xe6\xbc\xa2\xcc\x81 \x1b[1;31mre\xcc\x81"
       "d\x1b[0m n\xcc\x83\xcc\x88!"},
      {"multi-byte characters",
       "a\xc3\xbc \xe2\x82\xac \xe6\xbc\xa2\xe5\xad\x97 \xf0\xa0\x80\x80 "
       "z\r\n\x1b[32m\xc3\xa9t\xc3\xa9\x1b[0m"},
      {"cursor saved and restored",
       "one\x1b[s\r\ntwo\x1b[uX\r\n\x1b[3;10Hpos\x1b[s\x1b[6;1Hfar\x1b[u!"},
      {"mode 47 entered", "main screen\r\n\x1b[?47halt\x1b[5;5Hhere"},
      {"mode 47 left", "main\r\nsecond\x1b[?47halt text\x1b[?47l back"},
      {"256 colours",
       "\x1b[38;5;124mA\x1b[38;5;16mB\x1b[38;5;231mC\x1b[38;5;244mD\x1b[48;5;232mE\x1b[48;5;255mF"
       "\x1b[38;5;1mG\x1b[38;5;9mH\x1b[31mI\x1b[94mJ\x1b[0m\x1b[38;2;10;20;30mK\x1b[48;5;67mL\x1b["
       "0m"},
      {"wide characters overwritten",
       "abc\xe6\xbc\xa2"
       "def\x1b[5GZ\r\nabc\xe6\xbc\xa2"
       "def\x1b[4GY\r\n"},
      {"attributes scrolling into the saved lines", scrollingLines()},
  };
  return all;
}

using Screen = std::vector<std::vector<Glyph>>;

Screen readCapture(const QStringList& capture) {
  CaptureReader reader;
  Screen screen;
  for (const QString& line : capture) screen.push_back(reader.line(line));
  return screen;
}

// Compares our buffer with tmux's screen; an empty text when they agree.
std::string difference(const CorvalisTerminal& terminal, const Screen& tmux) {
  // With equal counts, the index into tmux below stays in range.
  if (terminal.lineCount() != static_cast<int>(tmux.size())) {
    return "lines: ours " + std::to_string(terminal.lineCount()) + ", tmux " +
           std::to_string(tmux.size());
  }
  for (int i = 0; i < terminal.lineCount(); ++i) {
    const std::vector<Glyph> ours = ourGlyphs(terminal.line(i));
    const std::vector<Glyph>& theirs = tmux[static_cast<size_t>(i)];
    const auto where = [&] {
      return "line " + std::to_string(i) + " (" + terminal.lineText(i).toStdString() + "), glyph ";
    };
    // Only extra glyphs on tmux's side end the comparison here. Missing ones are judged one by one
    // below, where blanks are allowed.
    if (theirs.size() > ours.size()) return where() + "count: ours " + std::to_string(ours.size());
    for (size_t g = 0; g < ours.size(); ++g) {
      // tmux leaves out the blanks after the last character written, also erased ones.
      if (g >= theirs.size()) {
        // Only the text has to be blank. The colours of such a cell cannot be compared, as tmux
        // gives nothing for it.
        if (ours[g].text != u' ')
          return where() + std::to_string(g) + ": ours " + describe(ours[g]) + ", tmux none";
        continue;
      }
      if (ours[g].text != theirs[g].text || !sameLook(ours[g].attrs, theirs[g].attrs)) {
        return where() + std::to_string(g) + ": ours " + describe(ours[g]) + ", tmux " +
               describe(theirs[g]);
      }
    }
  }
  return {};
}

std::unique_ptr<CorvalisTerminal> newTerminal() {
  return std::make_unique<CorvalisTerminal>(
      [] { return ui::TerminalClipboardWritePermission::denied; }, nullptr, nullptr);
}

TEST(TerminalScreenAgainstTmux, EveryCellAgreesForEverySplitOfTheStream) {
  for (const Stream& stream : streams()) {
    SCOPED_TRACE(stream.name);
    Tmux tmux;
    // tmux runs once per stream, and its screen is the measure for the whole, the split and the
    // bytewise writes.
    const std::optional<QStringList> capture = tmux.screenAfter(stream.bytes);
    ASSERT_TRUE(capture) << "tmux ran";
    const Screen screen = readCapture(*capture);
    {
      auto whole = newTerminal();
      whole->writeBytes(stream.bytes);
      const std::string diff = difference(*whole, screen);
      EXPECT_EQ(diff, "") << "written whole";
      // Splits of a stream that already differs when whole would only repeat the same failure.
      if (!diff.empty()) continue;
    }
    // From 1 to size - 1, so neither part is empty. The cuts also fall inside escape sequences and
    // multi-byte characters, which the terminal must carry over to the next write. Each cut gets a
    // new terminal, so that nothing remains from the one before.
    for (size_t at = 1; at < stream.bytes.size(); ++at) {
      auto split = newTerminal();
      split->writeBytes(std::string_view(stream.bytes).substr(0, at));
      split->writeBytes(std::string_view(stream.bytes).substr(at));
      const std::string diff = difference(*split, screen);
      if (!diff.empty()) {
        ADD_FAILURE() << "split at byte " << at << ": " << diff;
        // The first bad offset is enough to find the cause; the bytewise run still follows.
        break;
      }
    }
    auto bytewise = newTerminal();
    for (char c : stream.bytes) bytewise->writeBytes(std::string_view(&c, 1));
    EXPECT_EQ(difference(*bytewise, screen), "") << "one byte at a time";
  }
}

}  // namespace
