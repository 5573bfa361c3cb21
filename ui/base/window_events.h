#pragma once
// What happens to a session window as a whole (focus, minimise, full screen,
// moves) and to the application (its life-cycle state), told to the pages
// that follow the window's state. One per window; it watches the engine's
// window and the application from the first use.

#include <QObject>

namespace ui {

struct WindowContext;

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

enum class WindowEventKind {
  focus,
  blur,
  minimize,
  restore,
  maximize,
  resize,
  move,
  enterFullScreen,
  leaveFullScreen,
};

class SessionWindowEvents : public QObject {
  Q_OBJECT
 public:
  explicit SessionWindowEvents(WindowContext& ctx);

  AppLifecycleState lifecycleState() const { return lifecycle_; }

  // Tells every listener; the window watcher calls it, and so can a test.
  void deliver(WindowEventKind kind) { emit windowEvent(kind); }
  // The same state again tells nobody.
  void setLifecycleState(AppLifecycleState state);

 signals:
  void windowEvent(ui::WindowEventKind kind);
  void lifecycleChanged(ui::AppLifecycleState state);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  AppLifecycleState lifecycle_ = AppLifecycleState::resumed;
};

SessionWindowEvents& sessionWindowEvents(WindowContext& ctx);

}  // namespace ui
