#pragma once
// The session-state model of a session aggregate, and the dispatcher that
// turns the core's events for the session into model operations.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include "generated_bridge/platform_ffi.h"

namespace ui {

class FFI;

class FfiModel : public QObject {
  Q_OBJECT
 public:
  // `parent` must exist now; the model takes its session id.
  explicit FfiModel(FFI* parent);

  const QUuid& sessionId() const { return sessionId_; }

  // The dispatcher bound to this model, the session and the peer. Events for
  // an aggregate that no longer exists are dropped.
  PlatformFFI::EventHandler startEventListener(const QUuid& sessionId, const QString& peerId);
  // Makes that dispatcher the window's fallback for global events that no
  // registered handler takes.
  void updateEventListener(const QUuid& sessionId, const QString& peerId);

 private:
  QPointer<FFI> parent_;
  QUuid sessionId_;
};

}  // namespace ui
