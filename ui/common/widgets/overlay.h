#pragma once
// The positions that the floating views of a session window keep across
// sessions, in UI-side local options.

#include <QPointF>
#include <QString>

#include "common/window_context.h"

namespace ui {

class DraggableKeyPosition {
 public:
  // The position of a view that has none yet.
  static constexpr QPointF kUnset{-999999, -999999};

  explicit DraggableKeyPosition(QString key) : key_(std::move(key)) {}

  const QString& key() const { return key_; }
  QPointF pos() const { return pos_; }
  bool isInvalid() const { return pos_ == kUnset; }
  // Reads the stored "x,y"; anything else leaves the position unset.
  void load(WindowContext& ctx);

 private:
  QString key_;
  QPointF pos_ = kUnset;
};

class DraggablePositions {
 public:
  DraggableKeyPosition chat{QStringLiteral("draggablePositionChat")};
  DraggableKeyPosition mobile{QStringLiteral("draggablePositionMobile")};
  // Loaded and kept like the others; nothing on this platform moves it.
  DraggableKeyPosition third{QStringLiteral("draggablePositionIOS")};

  void load(WindowContext& ctx);
};

// This window's positions.
DraggablePositions& draggablePositions(WindowContext& ctx);

}  // namespace ui
