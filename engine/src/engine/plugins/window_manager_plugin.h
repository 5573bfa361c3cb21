#pragma once
// The window manager of a process's main window: visibility (hidden at launch
// until the UI shows it), prevent close, size, position, focus, full screen
// and the operations the connection-manager window uses.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include "engine/engine.h"

namespace engine {

class WindowManagerPlugin : public QObject, public Plugin {
  Q_OBJECT
 public:
  explicit WindowManagerPlugin(EngineWindow& window);

  // The host's step after the window was ordered: keeps it hidden until show().
  void hide_at_launch();
  bool hidden_at_launch() const { return hidden_at_launch_; }

  void show();
  void hide();
  bool is_visible() const;
  void focus();
  bool is_focused() const;
  void minimize();
  void restore();
  bool is_minimized() const;
  // Closes like the user's close button (prevent close honoured).
  void close();
  void set_prevent_close(bool prevent);
  bool is_prevent_close() const;
  void set_title(const QString& title);
  void set_opacity(double opacity);
  void set_always_on_top(bool on_top);
  bool is_always_on_top() const;
  void set_size(const QSize& size);
  QSize size() const;
  void set_position(const QPoint& position);
  QPoint position() const;
  void set_bounds(const QRect& bounds);
  QRect bounds() const;
  void set_full_screen(bool full_screen);
  bool is_full_screen() const;

 signals:
  // A close request while prevent close is on.
  void closeRequested();

 private:
  EngineWindow& window_;
  bool hidden_at_launch_ = false;
};

}  // namespace engine
