#pragma once
// The visible-area size of the screen each window was on when it last began
// to enter full screen, kept for the UI to ask for while the window is full
// screen or after.

#include <QObject>
#include <QSizeF>

#include <map>
#include <optional>

#include "engine/engine.h"

namespace host {

class WorkAreaSizes : public QObject {
 public:
  // Records the size of every window `notifier` announces; an entry goes
  // with its window.
  explicit WorkAreaSizes(engine::WindowNotifier& notifier);

  // None when `window` never began to enter full screen.
  std::optional<QSizeF> of(const QWidget* window) const;

 private:
  void record(QWidget* window);

  std::map<const QWidget*, QSizeF> sizes_;
};

}  // namespace host
