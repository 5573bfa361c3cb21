#pragma once
// Where the other remote-desktop windows of this process show their sessions:
// the records the windows trade through the main window, so that a pointer
// or a finger that leaves one window lands on the right remote point in the
// window it enters.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

#include "models/canvas_model.h"

namespace ui {

struct WindowContext;

// A canvas model's geometry at one moment, as other windows see it.
struct CanvasCoords {
  double x = 0;
  double y = 0;
  double scale = 1;
  double scrollX = 0;
  double scrollY = 0;
  ScrollStyle scrollStyle = ScrollStyle::scrollauto;
  QSizeF size{0, 0};

  static CanvasCoords fromCanvasModel(const CanvasModel& model);
  // Compact, every number written as a real.
  QString toJsonText() const;
  // Every number must be written as a real; none when one is not.
  static std::optional<CanvasCoords> fromJson(const nlohmann::json& json);
  bool operator==(const CanvasCoords&) const = default;
};

// A cursor model's position at one moment, as other windows see it.
struct CursorCoords {
  QPointF offset;
  QString toJsonText() const;
  static std::optional<CursorCoords> fromJson(const nlohmann::json& json);
  bool operator==(const CursorCoords&) const = default;
};

// Another remote-desktop window of this process, described for the pointer
// that leaves this window into it.
struct RemoteWindowCoords {
  QRectF windowRect;
  CanvasCoords canvas;
  CursorCoords cursor;
  QRectF remoteRect;
  // Its top-left corner relative to this window's; not written.
  QPointF relativeOffset;

  QString toJsonText() const;
  // Needs all four keys, each an object whose numbers are reals.
  static std::optional<RemoteWindowCoords> fromJson(const nlohmann::json& json);
};
std::optional<QRectF> rectFromJson(const nlohmann::json& json);

// The record of `list` whose window holds the point (x, y) of this window's
// coordinates, edges included; null when none does.
const RemoteWindowCoords* findRemoteCoords(const std::vector<RemoteWindowCoords>& list, double x, double y);

// Asks the process's main window `method`; null when nothing answered.
using MainWindowCall = std::function<QCoro::Task<QVariant>(QString method, QVariant argument)>;

// Appends the other remote-desktop windows' records, which `askMain` collects
// from the main window, to `list`, each with its offset to this window; this
// window's frame, or none when a step failed.
QCoro::Task<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(WindowContext& ctx, MainWindowCall askMain,
                                                                  std::vector<RemoteWindowCoords>& list);
// fillRemoteCoordsAndGetCurFrame bound to this window, as a model is handed it.
using OtherWindowsCollector = std::function<QCoro::Task<std::optional<QRectF>>(std::vector<RemoteWindowCoords>& list)>;

}  // namespace ui
