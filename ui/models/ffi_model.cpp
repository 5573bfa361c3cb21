#include "models/ffi_model.h"

#include <QDebug>

#include "common/window_context.h"
#include "generated_bridge/platform_ffi.h"
#include "models/global_ffi.h"
#include "models/server_model.h"

namespace ui {

FfiModel::FfiModel(FFI* parent) : parent_(parent), sessionId_(parent->sessionId()) {}

PlatformFFI::EventHandler FfiModel::startEventListener(const QUuid& sessionId, const QString& peerId) {
  Q_UNUSED(sessionId);
  Q_UNUSED(peerId);
  return [model = QPointer<FfiModel>(this)](PlatformFFI::Event evt) -> QCoro::Task<void> {
    if (!model || !model->parent_) co_return;
    FFI& parent = *model->parent_;
    const QString name = evt.value(QLatin1String("name")).toString();
    if (name == QLatin1String("show_elevation")) {
      parent.serverModel().setShowElevation(evt.value(QLatin1String("show")).toString() == QLatin1String("true"));
    } else {
      qDebug().noquote() << QStringLiteral("Event is not handled in the fixed branch: ") + name;
    }
  };
}

void FfiModel::updateEventListener(const QUuid& sessionId, const QString& peerId) {
  if (!parent_) return;
  platformFFI(parent_->context()).setEventCallback(startEventListener(sessionId, peerId));
}

}  // namespace ui
