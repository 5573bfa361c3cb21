/*
 * Translates Qt's application state and the window's events into the UI's own two signals. The
 * constructor takes the current application state, then subscribes to its changes and filters the
 * events of the engine's window. Window events pass through deliver, application states through
 * setLifecycleState, which drops repeats.
 */
#include "base/window_events.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include "ground/window_context.h"

namespace ui {

namespace {

AppLifecycleState fromQt(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive: return AppLifecycleState::resumed;
    case Qt::ApplicationInactive: return AppLifecycleState::inactive;
    case Qt::ApplicationHidden: return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended: return AppLifecycleState::paused;
  }
  // Reached only for a value outside the four cases above; no Qt state maps to detached.
  return AppLifecycleState::resumed;
}

}  // namespace

SessionWindowEvents::SessionWindowEvents(WindowContext& ctx) {
  // Without a GUI application the cast gives null, and the state stays resumed.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    lifecycle_ = fromQt(app->applicationState());
    connect(app, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { setLifecycleState(fromQt(state)); });
  }
  if (QWidget* window = ctx.engine.window()) window->installEventFilter(this);
}

void SessionWindowEvents::setLifecycleState(AppLifecycleState state) {
  if (state == lifecycle_) return;
  // Stored before the signal, so a listener that asks lifecycleState() already sees the new state.
  lifecycle_ = state;
  emit lifecycleChanged(state);
}

bool SessionWindowEvents::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::WindowActivate: deliver(WindowEventKind::focus); break;
    case QEvent::WindowDeactivate: deliver(WindowEventKind::blur); break;
    case QEvent::Move: deliver(WindowEventKind::move); break;
    case QEvent::Resize: deliver(WindowEventKind::resize); break;
    case QEvent::WindowStateChange: {
      auto* window = qobject_cast<QWidget*>(watched);
      if (!window) break;
      const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
      const Qt::WindowStates now = window->windowState();
      // Flags are compared one by one because they combine. Minimising a maximised window adds a
      // flag and keeps the maximised one, so only minimize is told, and only restore on the way
      // back. Going from minimised straight to full screen tells restore, then enterFullScreen.
      auto gained = [&](Qt::WindowState s) { return !(before & s) && (now & s); };
      auto lost = [&](Qt::WindowState s) { return (before & s) && !(now & s); };
      if (gained(Qt::WindowMinimized)) deliver(WindowEventKind::minimize);
      if (lost(Qt::WindowMinimized)) deliver(WindowEventKind::restore);
      if (gained(Qt::WindowMaximized)) deliver(WindowEventKind::maximize);
      if (gained(Qt::WindowFullScreen)) deliver(WindowEventKind::enterFullScreen);
      if (lost(Qt::WindowFullScreen)) deliver(WindowEventKind::leaveFullScreen);
      break;
    }
    default: break;
  }
  // The base filter returns false, so the window still handles the event itself.
  return QObject::eventFilter(watched, event);
}

SessionWindowEvents& sessionWindowEvents(WindowContext& ctx) { return ctx.state<SessionWindowEvents>(); }

}  // namespace ui
