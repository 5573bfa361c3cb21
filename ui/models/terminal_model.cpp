#include "models/terminal_model.h"

#include <QDebug>

namespace ui {

int TerminalModel::getTerminalIdFromEvt(const QJsonObject& evt) {
  const QJsonValue value = evt.value(QLatin1String("terminal_id"));
  if (value.isDouble()) return value.toInt();
  bool ok = false;
  const int id = value.toString().toInt(&ok);
  if (ok) return id;
  qDebug().noquote() << "[TerminalModel] terminal_id missing or not a number";
  return 0;
}

}  // namespace ui
