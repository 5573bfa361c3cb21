#pragma once
// The one formatter for log lines that show launch arguments, window
// messages, events or deep links: secrets are masked before they reach a log.

#include <QString>
#include <QStringList>
#include <QVariant>

namespace ui {

inline constexpr const char* kRedacted = "***";

// `text` with every secret masked: in JSON, the values of the keys
// "password", "connToken" and "access_token" (any letter case, at any depth,
// and texts inside the JSON too); in a link (a scheme and "//"), the value of
// every query key and the path of a password or configuration link, the rest
// of the link as written; in any other text, a value after one of those keys
// in quotes (JSON cut short). Text without them comes back unchanged.
QString redact_for_log(const QString& text);

// A launch-argument list as one log text: each argument through
// redact_for_log, and the value after "--password" masked.
QString redact_args_for_log(const QStringList& args);

// A window message's argument as one log text: nothing as "null", a text
// through redact_for_log, a map or list as its masked JSON.
QString redact_value_for_log(const QVariant& value);

}  // namespace ui
