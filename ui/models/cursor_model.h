#pragma once
// The remote cursor of a session: its shapes and its position. Only what the
// aggregate and the dispatcher drive is here so far.

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "engine/native_value.h"
#include "models/model.h"

namespace ui {

class CursorModel : public QObject {
  Q_OBJECT
 public:
  explicit CursorModel(FFI* parent) : parent_(parent) {}

  const QString& peerId() const { return peerId_; }
  void setPeerId(const QString& peerId) { peerId_ = peerId; }
  const QString& currentId() const { return currentId_; }
  // A different id drops the cached data of the current cursor.
  void setCurrentId(const QString& id) {
    if (id != currentId_) hasCurrentData_ = false;
    currentId_ = id;
  }
  double x() const { return x_; }
  double y() const { return y_; }

  QCoro::Task<void> updateCursorData(QString id, int hotx, int hoty, int width, int height,
                                     engine::ByteData colors) {
    Q_UNUSED(hotx);
    Q_UNUSED(hoty);
    Q_UNUSED(width);
    Q_UNUSED(height);
    Q_UNUSED(colors);
    hasCurrentData_ = id == currentId_;
    co_return;
  }
  void updateCursorId(const QJsonObject& evt) { Q_UNUSED(evt); }
  QCoro::Task<void> updateCursorPosition(QJsonObject evt, QString peerId) {
    Q_UNUSED(peerId);
    x_ = evt.value(QLatin1String("x")).toString().toDouble();
    y_ = evt.value(QLatin1String("y")).toString().toDouble();
    co_return;
  }
  void clear() {
    currentId_.clear();
    hasCurrentData_ = false;
  }
  void disposeImages() {}

 private:
  QPointer<FFI> parent_;
  QString peerId_;
  QString currentId_;
  bool hasCurrentData_ = false;
  double x_ = 0;
  double y_ = 0;
};

}  // namespace ui
