// The terminal's output path: shell-like output (text, SGR colours, cursor moves) written
// through our output filter into the emulator, beside the same bytes written straight into the
// emulator library (vterm_input_write on a screen of the same size) in the same run, and into
// the library handing each scrolled-off line to a callback that keeps nothing; at a quarter,
// half and all of the given size (100 MB: 96 MB of whole rounds).
// Also counts the view's repaints for many writes that arrive within one frame, and what the
// saved lines hold after 1 MiB of coloured erased lines at 200 columns, beside the library's
// own cells of the same lines kept as they come (the bound is 4x the output + 1 MiB).
//
// Usage: bench_terminal [megabytes (100)]

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <vterm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "models/corvalis_terminal.h"
#include "test_support/heap_meter.h"
#include "widgets/terminal_view.h"

namespace {

// One screenful of what a busy shell prints: coloured listings, a progress line redrawn in
// place, cursor moves and plain text.
std::string sample_block() {
  std::string out;
  for (int i = 0; i < 40; ++i) {
    out += "\x1b[01;34mdirectory_" + std::to_string(i) + "\x1b[0m  \x1b[01;32mscript.sh\x1b[0m  notes.txt  data-" +
           std::to_string(i * 7) + ".csv\r\n";
    out += "compiling src/module_" + std::to_string(i) + ".cpp ... \x1b[33mwarning\x1b[0m: unused value\r\n";
    out += "\x1b[2K\rprogress " + std::to_string(i) + "% [" + std::string(static_cast<size_t>(i % 30), '#') + "]";
    out += "\x1b[1A\x1b[10C\x1b[1B\r\n";
  }
  return out;
}

// Lines erased in a colour, as a full-screen program or a coloured prompt leaves them: each
// is a few bytes of output and a whole row of coloured blanks.
std::string colouredErasedLines(size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) {
    out += "\x1b[" + std::to_string(41 + i % 7) + "m\x1b[K\x1b[0m";
    if (i % 4 == 0) out += "\x1b[1;33m" + std::to_string(i) + "\x1b[0m";
    out += "\r\n";
  }
  out.resize(bytes);
  return out;
}

// The library's cells of each saved line without its trailing blank default cells, in a
// list of byte strings: what the saved lines cost when they are kept as they come.
struct RawScrollback {
  std::deque<std::string> lines;
  static int push(int cols, const VTermScreenCell* cells, void* user) {
    auto* self = static_cast<RawScrollback*>(user);
    int kept = cols;
    while (kept > 0 && (cells[kept - 1].chars[0] == 0 || cells[kept - 1].chars[0] == ' ') &&
           VTERM_COLOR_IS_DEFAULT_BG(&cells[kept - 1].bg) && !cells[kept - 1].attrs.reverse &&
           !cells[kept - 1].attrs.underline) {
      --kept;
    }
    self->lines.emplace_back(reinterpret_cast<const char*>(cells), static_cast<size_t>(kept) * sizeof(VTermScreenCell));
    if (self->lines.size() > static_cast<size_t>(ui::CorvalisTerminal::kMaxScrollback)) self->lines.pop_front();
    return 1;
  }
};

void scrollbackMemory() {
  constexpr size_t kOutput = 1024 * 1024;
  constexpr double kMiB = 1024.0 * 1024.0;
  const std::string output = colouredErasedLines(kOutput);

  size_t before = test_support::heap_in_use();
  test_support::reset_heap_peak();
  size_t rawHeld = 0, rawPeak = 0, rawLines = 0;
  {
    VTerm* vt = vterm_new(24, 200);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    RawScrollback raw;
    VTermScreenCallbacks callbacks{};
    callbacks.sb_pushline = &RawScrollback::push;
    vterm_screen_set_callbacks(screen, &callbacks, &raw);
    vterm_screen_reset(screen, 1);
    const size_t start = test_support::heap_in_use();
    for (size_t at = 0; at < output.size(); at += 4096) {
      const std::string_view chunk = std::string_view(output).substr(at, 4096);
      vterm_input_write(vt, chunk.data(), chunk.size());
    }
    rawHeld = test_support::heap_in_use() - start;
    rawPeak = test_support::heap_peak() - before;
    rawLines = raw.lines.size();
    vterm_free(vt);
  }

  before = test_support::heap_in_use();
  test_support::reset_heap_peak();
  ui::CorvalisTerminal terminal([] { return ui::TerminalClipboardWritePermission::denied; },
                                nullptr, nullptr);
  terminal.resize(200, 24, 8, 16);
  const size_t start = test_support::heap_in_use();
  for (size_t at = 0; at < output.size(); at += 4096)
    terminal.writeBytes(std::string_view(output).substr(at, 4096));
  const size_t oursHeld = test_support::heap_in_use() - start;
  const size_t oursPeak = test_support::heap_peak() - before;
  const double bound = 4.0 * static_cast<double>(kOutput) + kMiB;

  std::printf("scrollback: 1 MiB of coloured erased lines at 200 columns\n");
  std::printf("  library cells kept as they come: %8.2f MiB held, %8.2f MiB peak, %zu lines\n",
              rawHeld / kMiB, rawPeak / kMiB, rawLines);
  std::printf("  text and attribute runs:         %8.2f MiB held, %8.2f MiB peak, %d lines\n",
              oursHeld / kMiB, oursPeak / kMiB, terminal.lineCount() - terminal.viewHeight());
  std::printf("  ratio (ours / library cells):    %8.3f\n",
              static_cast<double>(oursHeld) / static_cast<double>(rawHeld));
  std::printf("  peak / (4x output + 1 MiB):      %8.3f   (target <= 1)\n",
              static_cast<double>(oursPeak) / bound);
}

template <class Write>
double seconds_for(const std::vector<std::string>& chunks, Write&& write) {
  const auto start = std::chrono::steady_clock::now();
  for (const auto& chunk : chunks) write(chunk);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The library alone as the emulator sees it: a screen of the same size with the alternate
// screen on, optionally handed each scrolled-off line by a callback that keeps nothing (what
// the library itself spends to give a line away, which any scrollback pays).
struct PlainLibrary {
  VTerm* vt = vterm_new(24, 80);
  VTermScreenCallbacks callbacks{};
  explicit PlainLibrary(bool takeLines) {
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    if (takeLines) {
      callbacks.sb_pushline = [](int, const VTermScreenCell*, void*) { return 1; };
      vterm_screen_set_callbacks(screen, &callbacks, nullptr);
    }
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
  }
  ~PlainLibrary() { vterm_free(vt); }
  void write(const std::string& c) { vterm_input_write(vt, c.data(), c.size()); }
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 100.0;
  scrollbackMemory();

  // 4 KiB chunks, as a pseudo-terminal hands them over.
  const std::string block = sample_block();
  std::string round_text;
  while (round_text.size() < 4 * 1024 * 1024) round_text += block;
  std::vector<std::string> chunks;
  for (size_t at = 0; at < round_text.size(); at += 4096) chunks.push_back(round_text.substr(at, 4096));
  const auto rounds_for = [&](double mb) {
    return std::max(1, static_cast<int>(mb * 1024 * 1024 / static_cast<double>(round_text.size())));
  };

  // Three sizes, so that a cost that grows with the output shows. The three paths take turns
  // round by round, so that a change in the machine's load falls on all of them alike.
  std::printf("terminal output in 4 KiB writes (ratios: ours over the library alone; target <= 1.3)\n");
  std::printf("  %8s  %10s  %14s  %10s  %8s  %14s  %8s\n", "MB", "library s", "+line hand-off", "ours s",
              "ratio", "hand-off ratio", "ours MB/s");
  int keptLines = 0;
  for (const double share : {0.25, 0.5, 1.0}) {
    const int rounds = rounds_for(megabytes * share);
    const double total_mb = static_cast<double>(round_text.size()) * rounds / (1024.0 * 1024.0);
    PlainLibrary plain(false), handOff(true);
    ui::CorvalisTerminal terminal([] { return ui::TerminalClipboardWritePermission::denied; }, nullptr, nullptr);
    double plain_s = 0, handOff_s = 0, ours_s = 0;
    for (int r = 0; r < rounds; ++r) {
      plain_s += seconds_for(chunks, [&](const std::string& c) { plain.write(c); });
      handOff_s += seconds_for(chunks, [&](const std::string& c) { handOff.write(c); });
      ours_s += seconds_for(chunks, [&](const std::string& c) { terminal.writeBytes(c); });
    }
    std::printf("  %8.1f  %10.3f  %14.3f  %10.3f  %8.3f  %14.3f  %8.1f\n", total_mb, plain_s, handOff_s, ours_s,
                ours_s / plain_s, handOff_s / plain_s, total_mb / ours_s);
    keptLines = terminal.lineCount() - terminal.viewHeight();
  }
  std::printf("  (hand-off ratio: the library giving each scrolled-off line to a callback that keeps nothing)\n");
  std::printf("  scrollback lines kept:  %d\n", keptLines);
  ui::CorvalisTerminal terminal([] { return ui::TerminalClipboardWritePermission::denied; }, nullptr, nullptr);

  // Many writes inside one turn of the event loop: the view paints once.
  ui::TerminalController controller;
  ui::TerminalView view(terminal, controller);
  view.resize(800, 480);
  view.show();
  QApplication::processEvents();
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  view.installEventFilter(&counter);
  constexpr int kWrites = 1000;
  for (int i = 0; i < kWrites; ++i) terminal.writeBytes(chunks[static_cast<size_t>(i) % chunks.size()]);
  QApplication::processEvents();
  QApplication::processEvents();
  std::printf("  repaints for %d writes within one frame: %d\n", kWrites, counter.paints);
  return 0;
}
