#pragma once
// Decides whether the user may scroll a terminal view's scrollback: not while the peer's
// program shows the alternate screen, which has no scrollback of its own.

#include <functional>

#include "models/corvalis_terminal.h"

namespace ui {

class TerminalScrollController {
 public:
  explicit TerminalScrollController(std::function<CorvalisTerminal*()> terminal) : terminal_(std::move(terminal)) {}
  // Offsets the user asks for (drag, wheel, trackpad); the program's own scrolling always moves.
  bool acceptsUserOffset() const {
    CorvalisTerminal* terminal = terminal_ ? terminal_() : nullptr;
    return terminal == nullptr || !terminal->isUsingAltBuffer();
  }

 private:
  std::function<CorvalisTerminal*()> terminal_;
};

}  // namespace ui
