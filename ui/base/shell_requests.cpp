/*
 * Emits rebuild requests on the window's signal object; without a connected listener nothing
 * happens.
 */
#include "base/shell_requests.h"

namespace ui {

ShellRequests& shellRequests(WindowContext& ctx) { return ctx.state<ShellRequests>(); }

void reloadCurrentWindow(WindowContext& ctx) { emit shellRequests(ctx).rebuildRequested(); }

}  // namespace ui
