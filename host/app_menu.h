#pragma once
// The application menu's entries that every window of the process offers
// (on macOS the menu bar's application menu).

#include <QString>

#include <functional>

class QWidget;

namespace host {

class AppMenu {
 public:
  // `quit` ends the process; it outlives every window the menu is given.
  explicit AppMenu(std::function<void()> quit) : quit_(std::move(quit)) {}

  // Gives `window` the entries: "Quit <application>", Ctrl+Q, while the
  // window is active. The entries go with the window.
  void attach(QWidget& window) const;

 private:
  std::function<void()> quit_;
};

}  // namespace host
