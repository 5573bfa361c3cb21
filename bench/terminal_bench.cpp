// The terminal's output path: 100 MB of shell-like output (text, SGR colours, cursor moves)
// written through our output filter into the emulator, beside the same bytes written straight
// into the emulator library (vterm_input_write on a screen of the same size) in the same run.
// Also counts the view's repaints for many writes that arrive within one frame.
//
// Usage: bench_terminal [megabytes (100)]

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <vterm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "models/corvalis_terminal.h"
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

template <class Write>
double seconds_for(const std::vector<std::string>& chunks, int rounds, Write&& write) {
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (const auto& chunk : chunks) write(chunk);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 100.0;

  // 4 KiB chunks, as a pseudo-terminal hands them over.
  const std::string block = sample_block();
  std::string round_text;
  while (round_text.size() < 4 * 1024 * 1024) round_text += block;
  std::vector<std::string> chunks;
  for (size_t at = 0; at < round_text.size(); at += 4096) chunks.push_back(round_text.substr(at, 4096));
  const int rounds = std::max(1, static_cast<int>(megabytes * 1024 * 1024 / static_cast<double>(round_text.size())));
  const double total_mb = static_cast<double>(round_text.size()) * rounds / (1024.0 * 1024.0);

  VTerm* plain = vterm_new(24, 80);
  vterm_set_utf8(plain, 1);
  VTermScreen* screen = vterm_obtain_screen(plain);
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
  const double plain_s =
      seconds_for(chunks, rounds, [&](const std::string& c) { vterm_input_write(plain, c.data(), c.size()); });
  vterm_free(plain);

  ui::CorvalisTerminal terminal([] { return ui::TerminalClipboardWritePermission::denied; }, nullptr, nullptr);
  const double ours_s = seconds_for(chunks, rounds, [&](const std::string& c) { terminal.writeBytes(c); });

  std::printf("terminal output: %.1f MB in 4 KiB writes\n", total_mb);
  std::printf("  vterm_input_write alone:        %8.3f s  %8.1f MB/s\n", plain_s, total_mb / plain_s);
  std::printf("  filter + emulator + scrollback: %8.3f s  %8.1f MB/s\n", ours_s, total_mb / ours_s);
  std::printf("  ratio (ours / plain):           %8.3f   (target <= 1.2, >= 10 MB/s)\n", ours_s / plain_s);
  std::printf("  scrollback lines kept:          %8d\n", terminal.lineCount() - terminal.viewHeight());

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
