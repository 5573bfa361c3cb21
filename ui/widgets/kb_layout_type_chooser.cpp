#include "widgets/kb_layout_type_chooser.h"

#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/window_context.h"

namespace ui {

KBLayoutType& kbLayoutType(WindowContext& ctx) {
  return ctx.state<KBLayoutType>();
}

void loadKBLayoutType(WindowContext& ctx) {
  if (auto b = bind(ctx))
    kbLayoutType(ctx).value.set((*b)->getLocalKbLayoutType().value_or(QString()));
}

QString getLocalPlatformForKBLayoutType(const QString&) {
  // Only a local platform whose key codes depend on the layout type needs
  // the choice; this build runs on none of them.
  return QString();
}

QCoro::Task<void> showKBLayoutTypeChooserIfNeeded(QString peerPlatform, OverlayDialogManager&) {
  if (getLocalPlatformForKBLayoutType(peerPlatform).isEmpty()) co_return;
}

}  // namespace ui
