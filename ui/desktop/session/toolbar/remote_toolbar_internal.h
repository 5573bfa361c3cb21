#pragma once
// What the toolbar's sources share: the options its docking is kept in. For
// the toolbar's own sources only.

#include <QString>
#include <QUuid>

namespace ui {

struct WindowContext;

extern const QString kMultiEdgeOption;
extern const QString kDragLeftOption;
extern const QString kDragRightOption;
extern const QString kEdgeOption;
extern const QString kFracOption;
extern const QString kDragXOption;

// The peer options are written without waiting: a failed write is not
// reported.
void writePeerOption(WindowContext& ctx, QUuid sessionId, const QString& name, const QString& value);

}  // namespace ui
