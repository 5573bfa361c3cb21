/*
 * Does the arithmetic and text conversion behind toolbar docking, and keeps each session's last
 * placement in the window context. A position is a fraction from 0 to 1 of the free room along an
 * edge, so it survives changes of view size. Stored text is parsed leniently: what cannot be used
 * falls back to the top edge, the middle or the full range.
 */
#include "desktop/session/toolbar/remote_toolbar.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "ground/window_context.h"

namespace ui {

namespace {

// Head start given to the edge already previewed, so that the preview does not flicker between two
// edges near a corner.
constexpr double kEdgeHysteresis = 50;

}  // namespace

// Matches the exact lower-case words of toolbarEdgeWord; anything else, including empty text, is
// the top edge.
ToolbarEdge parseToolbarEdge(const QString& text) {
  if (text == QLatin1String("right")) return ToolbarEdge::right;
  if (text == QLatin1String("bottom")) return ToolbarEdge::bottom;
  if (text == QLatin1String("left")) return ToolbarEdge::left;
  return ToolbarEdge::top;
}

QString toolbarEdgeWord(ToolbarEdge edge) {
  switch (edge) {
    case ToolbarEdge::top: return QStringLiteral("top");
    case ToolbarEdge::right: return QStringLiteral("right");
    case ToolbarEdge::bottom: return QStringLiteral("bottom");
    case ToolbarEdge::left: return QStringLiteral("left");
  }
  return QStringLiteral("top");
}

bool isHorizontalEdge(ToolbarEdge edge) { return edge == ToolbarEdge::top || edge == ToolbarEdge::bottom; }

QPointF alignmentForEdge(ToolbarEdge edge, double fraction) {
  // Maps 0..1 to -1..1 with 0 as the centre: 0.25 becomes -0.5.
  const double a = 2 * fraction - 1;
  switch (edge) {
    case ToolbarEdge::top: return {a, -1};
    case ToolbarEdge::right: return {1, a};
    case ToolbarEdge::bottom: return {a, 1};
    case ToolbarEdge::left: return {-1, a};
  }
  return {a, -1};
}

// Top-left corner of the toolbar in the view. The fraction spreads only the room left over: 1000
// wide with a 400 wide toolbar at 0.5 gives x = 300.
QPointF toolbarOffsetForEdge(ToolbarEdge edge, QSizeF view, QSizeF toolbar, double fraction) {
  const double dx = view.width() - toolbar.width();
  const double dy = view.height() - toolbar.height();
  switch (edge) {
    case ToolbarEdge::top: return {dx * fraction, 0};
    case ToolbarEdge::right: return {dx, dy * fraction};
    case ToolbarEdge::bottom: return {dx * fraction, dy};
    case ToolbarEdge::left: return {0, dy * fraction};
  }
  return {dx * fraction, 0};
}

// The longer side always runs along the edge, so a size measured on one edge serves for the
// others: 40 x 360 becomes 360 x 40 at the top. Fixed sizes stand in until one is known.
QSizeF toolbarSizeForEdge(ToolbarEdge edge, std::optional<QSizeF> size) {
  const bool horizontal = isHorizontalEdge(edge);
  if (!size) return horizontal ? QSizeF(360, 40) : QSizeF(40, 360);
  const double longer = std::max(size->width(), size->height());
  const double shorter = std::min(size->width(), size->height());
  return horizontal ? QSizeF(longer, shorter) : QSizeF(shorter, longer);
}

std::pair<double, double> fractionBoundsForEdge(ToolbarEdge edge, double left, double right) {
  return isHorizontalEdge(edge) ? std::pair{left, right} : std::pair{0.0, 1.0};
}

// Inverse of toolbarOffsetForEdge along one axis: pointer 350, grab 50, view 1000 and toolbar 400
// give 300 / 600 = 0.5. A toolbar that fills the view has no room to divide by and takes the
// middle, still subject to the bounds.
double fractionForAlignedDrag(double p, double g, double min, double V, double max, double T) {
  const double room = V - T;
  const double v = room > 0 ? (p - g) / room : 0.5;
  return std::min(max, std::max(min, v));
}

QString toolbarRawFraction(ToolbarEdge edge, const QString& dragX, bool multiEdge, const QString& fraction) {
  if (!multiEdge) return dragX.isEmpty() ? QStringLiteral("0.5") : dragX;
  if (!fraction.isEmpty()) return fraction;
  // The sideways position describes a horizontal placement at the top, so it can stand in for a
  // missing fraction on that edge only.
  if (edge == ToolbarEdge::top && !dragX.isEmpty()) return dragX;
  return QStringLiteral("0.5");
}

QString fractionText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminating zero, hence the explicit length. It gives the shortest text
  // that reads back as the same double, independent of locale.
  QString text = QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
  // A whole number keeps a decimal mark, so 1 is written as "1.0".
  if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
    text += QStringLiteral(".0");
  }
  return text;
}

std::optional<double> parseDecimal(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok) return std::nullopt;
  return value;
}

// For example "0.2" and "1.5" give 0.2..1, while "0.8" and "0.3" give 0..1.
std::pair<double, double> toolbarDragBounds(const QString& left, const QString& right) {
  // Each bound on its own: one that does not parse or lies outside 0..1 is the edge's end, and
  // the other is kept.
  auto bound = [](const QString& text, double fallback) {
    const auto v = parseDecimal(text);
    return v && std::isfinite(*v) && *v >= 0 && *v <= 1 ? *v : fallback;
  };
  const double l = bound(left, 0);
  const double r = bound(right, 1);
  // A clamp needs low <= high: reversed bounds are not a range the toolbar can keep to.
  if (l > r) return {0.0, 1.0};
  return {l, r};
}

ToolbarEdge nearestToolbarEdge(QPointF p, QSizeF view, bool multiEdge, ToolbarEdge committed,
                               std::optional<ToolbarEdge> preview) {
  if (!multiEdge) return committed;
  const std::pair<ToolbarEdge, double> distances[] = {
      {ToolbarEdge::top, p.y()},
      {ToolbarEdge::right, view.width() - p.x()},
      {ToolbarEdge::bottom, view.height() - p.y()},
      {ToolbarEdge::left, p.x()},
  };
  std::optional<ToolbarEdge> best;
  double bestDistance = 0;
  for (auto [edge, distance] : distances) {
    // With top previewed, a pointer 100 from the top and 60 from the left compares 50 with 60 and
    // stays at the top; at 40 from the left it switches. On a tie the edge listed first wins.
    if (preview && edge == *preview) distance -= kEdgeHysteresis;
    if (!best || distance < bestDistance) {
      best = edge;
      bestDistance = distance;
    }
  }
  return *best;
}

void cacheToolbarDockingOptions(WindowContext& ctx, ToolbarEdge edge, bool multiEdge, QUuid sessionId,
                                double fraction) {
  // Replaces any earlier entry of the session. The struct takes the fraction before the mode,
  // unlike the parameters.
  ctx.state<ToolbarDockingCache>().bySession[sessionId.toString()] = ToolbarDockingOptions{edge, fraction, multiEdge};
}

std::optional<ToolbarDockingOptions> cachedToolbarDockingOptions(WindowContext& ctx, QUuid sessionId) {
  const auto& map = ctx.state<ToolbarDockingCache>().bySession;
  const auto it = map.find(sessionId.toString());
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace ui
