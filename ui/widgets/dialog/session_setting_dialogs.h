#pragma once
// Two settings of one open session, opened from its toolbar: the trackpad
// speed and the custom image quality with its frame rate. Both write through
// the session's calls to the core.

#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

namespace ui {

class FFI;

// The speed is a whole percentage from 10 to 1000; a text outside that stays
// in the dialog with a red toast.
void trackpadSpeedDialog(QUuid sessionId, FFI& ffi);

// The frame-rate slider and quality above 100 are offered only where the
// peer and the connection can take them. The first slider report sends both
// values, later ones only the changed one; "Close" sends whatever was not
// sent yet, so the starting values reach the core.
QCoro::Task<void> customImageQualityDialog(QUuid sessionId, QString peerId, FFI& ffi);

}  // namespace ui
