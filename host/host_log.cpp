/*
 * Writes each message at Qt's warning level, with noquote() keeping quotation marks off.
 */
#include "host_log.h"

#include <QDebug>

namespace host {

void log(const QString& message) { qWarning().noquote() << QStringLiteral("[Corvalis] ") + message; }

}  // namespace host
