#pragma once
// The native windows of the process: this engine's window, with or without
// the window-manager plug-in, and the other windows by id.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

#include "ground/window_context.h"

class QWidget;

namespace engine {
class EngineWindow;
class WindowManagerPlugin;
}  // namespace engine

namespace ui {

// How a window is set up when it starts.
struct WindowOptions {
  bool titleBarHidden = true;
  bool transparentBackground = true;
  bool skipTaskbar = false;
  std::optional<QSize> size;
  bool center = false;
  std::optional<bool> alwaysOnTop;
};

// The native window of this engine: through the window-manager plug-in where
// the window has one (the main window of a process), else directly.
class WindowOps {
 public:
  explicit WindowOps(WindowContext& ctx);

  void show();
  void hide();
  void focus();
  void minimize();
  // Back from minimised.
  void restore();
  void set_opacity(double opacity);
  double opacity() const;
  void set_prevent_close(bool prevent);
  void set_title(const QString& title);
  void set_always_on_top(bool on_top);
  void set_size(const QSize& size);
  // Sizes the window; one the user may not resize stays so, at its new size.
  void set_size_of_fixed(const QSize& size);
  // The available area of the window's screen (else the primary screen).
  QRect work_area() const;
  void move_to(const QPoint& position);
  void place_top_right();
  void place_center();
  void apply(const WindowOptions& options);

 private:
  engine::EngineWindow& window_;
  engine::WindowManagerPlugin* wm_;
};

// The native window of a window id: this window for none, a negative id or
// its own id; another window through the multi-window plug-in; null when
// that window does not exist.
engine::EngineWindow* windowById(WindowContext& ctx, std::optional<qint64> windowId);

// Centres the window in the work area of its screen.
void centerWindow(QWidget& window);

}  // namespace ui
