#pragma once
// The host's own log lines, all beginning "[Corvalis] ".

#include <QString>

namespace host {

void log(const QString& message);

}  // namespace host
