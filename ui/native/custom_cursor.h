#pragma once
// The remote cursor's shapes as native cursors of the image view.

#include <QCursor>

#include <optional>

namespace ui {

class CursorModel;
struct CursorData;

// The native cursor that shows `data` at `scale`, registered with the
// window's cursor registry once per shape and size. Without data, or while
// the shape's pixels are being fetched again, the last cursor shown; none
// means the neutral cursor (the view shows whatever lies beneath it).
std::optional<QCursor> buildCursorOfCache(CursorModel& model, CursorData* data, double scale);

}  // namespace ui
