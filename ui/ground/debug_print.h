#pragma once
// One line of the UI's debug log, written as given: no quotes around it.

#include <QDebug>
#include <QString>

namespace ui {

inline void debug_print(const QString& line) { qDebug().noquote() << line; }

}  // namespace ui
