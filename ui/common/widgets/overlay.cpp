/*
 * Restores the saved positions of draggable items from local UI options, each stored as text of
 * the form "x,y".
 */
#include "common/widgets/overlay.h"

#include <QStringList>

#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"

namespace ui {

void DraggableKeyPosition::load(WindowContext& ctx) {
  // Cleared first, so that every early return leaves the position unset instead of keeping an
  // earlier one.
  pos_ = kUnset;
  auto b = bind(ctx);
  if (!b) return;
  const QString text = (*b)->getLocalUiOption(key_).value_or(QString());
  if (text.isEmpty()) return;
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 2) return;
  bool x_ok = false;
  bool y_ok = false;
  const double x = parts[0].trimmed().toDouble(&x_ok);
  const double y = parts[1].trimmed().toDouble(&y_ok);
  // "12.5, 40" gives (12.5, 40), while "12,a" stays unset.
  if (x_ok && y_ok) pos_ = QPointF(x, y);
}

void DraggablePositions::load(WindowContext& ctx) {
  chat.load(ctx);
  mobile.load(ctx);
  third.load(ctx);
}

DraggablePositions& draggablePositions(WindowContext& ctx) { return ctx.state<DraggablePositions>(); }

}  // namespace ui
