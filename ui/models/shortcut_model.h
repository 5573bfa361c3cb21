#pragma once
// The session's keyboard-shortcut actions. Only what the aggregate and the
// dispatcher drive is here so far.

#include <QObject>
#include <QPointer>
#include <QString>

#include "models/model.h"

namespace ui {

class ShortcutModel : public QObject {
  Q_OBJECT
 public:
  explicit ShortcutModel(FFI* parent) : parent_(parent) {}

  void clear() {}
  void onTriggered(const QString& action) { Q_UNUSED(action); }

 private:
  QPointer<FFI> parent_;
};

}  // namespace ui
