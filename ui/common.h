#pragma once
// Option and build-flag helpers shared by the whole UI.

#include <QString>

namespace ui {

struct WindowContext;

// The bool of an option text: a key beginning "enable-" is on unless its
// value is "N"; any other key is on only for "Y".
bool option2bool(const QString& key, const QString& value);

// The local option `key` by the rule above; an unreachable core reads as the
// empty value.
bool mainGetLocalBoolOptionSync(WindowContext& ctx, const QString& key);

// The local option `key`; the empty text when the core cannot be asked.
QString mainGetLocalOptionText(WindowContext& ctx, const QString& key);

// The core's build flags; false while there is no bridge.
bool isIncomingOnly(WindowContext& ctx);
bool isOutgoingOnly(WindowContext& ctx);
// The core's application name; the built-in one while there is no bridge.
QString appName(WindowContext& ctx);

}  // namespace ui
