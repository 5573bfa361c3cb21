/*
 * Builds the strip that carries the toolbar's grip, fullscreen and collapse buttons, and the
 * overlay that shows where a dragged toolbar would land. The grip turns mouse events into drag
 * start, update and end calls on the toolbar, with points in the toolbar's own coordinates. The
 * toolbar holds the drag state, and the preview reads edge and fraction back from it when it
 * paints. The strip takes its edge, collapsed and fullscreen states at construction and chooses
 * direction, chevron and texts from them there; the stored edge later decides which corners are
 * rounded.
 */
#include "desktop/session/toolbar/remote_toolbar.h"

#include <QApplication>
#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "base/common.h"
#include "base/theme.h"
#include "desktop/session/toolbar/toolbar_glyphs.h"
#include "desktop/session/toolbar/toolbar_menu_items.h"
#include "desktop/session/toolbar/toolbar_state.h"
#include "models/model.h"

namespace ui {

namespace {

// Used across the bar: the height on a top or bottom edge, the width on a left or right one, and
// also the size of the glyphs.
constexpr double kHandleThickness = 20;

// The grip of the handle: pressing and moving it drags the toolbar.
class DragGrip : public QWidget {
 public:
  // The toolbar is kept by reference and must outlive the grip.
  DragGrip(RemoteToolbar& toolbar, bool horizontal, QColor color) : toolbar_(toolbar) {
    setObjectName(QStringLiteral("dragGrip"));
    setCursor(Qt::SizeAllCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ToolbarGlyph(horizontal ? ToolbarGlyphKind::dragGrip : ToolbarGlyphKind::dragHandle, color,
                                       static_cast<int>(kHandleThickness)));
  }

 protected:
  // A press just arms the grip. The toolbar hears nothing until the pointer has moved far enough,
  // so a plain click does not start a drag.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    event->accept();
    pressed_ = true;
    // Taken through global coordinates into the toolbar's, because a position local to the grip
    // would change its meaning if the handle moved under the pointer.
    down_ = toolbar_.mapFromGlobal(event->globalPosition());
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    event->accept();
    if (!pressed_) return;
    const QPointF p = toolbar_.mapFromGlobal(event->globalPosition());
    if (!started_) {
      // The distance is the sum of both axes: with a start distance of 10, a move of 6 across and
      // 3 down (9) is still a click, while 6 and 4 starts the drag.
      if ((p - down_).manhattanLength() < QApplication::startDragDistance()) return;
      started_ = true;
      // The drag starts from the press point, not from where the threshold was crossed; the
      // current position reaches the toolbar with the next move.
      toolbar_.dragStart(down_);
      return;
    }
    toolbar_.dragUpdate(p);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    // Both flags are cleared before dragEnd runs, so whatever it sets off finds the grip idle. A
    // release without a started drag reports nothing.
    const bool started = started_;
    pressed_ = false;
    started_ = false;
    if (started) toolbar_.dragEnd();
  }

 private:
  RemoteToolbar& toolbar_;
  bool pressed_ = false;
  bool started_ = false;
  QPointF down_;
};

}  // namespace

// ---- the handle -----------------------------------------------------------------------------------

ToolbarHandle::ToolbarHandle(RemoteToolbar& toolbar, bool collapsed, bool fullscreen)
    : toolbar_(toolbar), edge_(toolbar.edge()) {
  setObjectName(QStringLiteral("toolbarHandle"));
  const bool horizontal = isHorizontalEdge(edge_);
  auto* layout = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
  // The 6 pixel margins lie at the two ends of the strip; across it there are none, so the
  // children get the full thickness.
  layout->setContentsMargins(horizontal ? 6 : 0, horizontal ? 0 : 6, horizontal ? 6 : 0, horizontal ? 0 : 6);
  layout->setSpacing(2);
  if (horizontal) {
    setFixedHeight(static_cast<int>(kHandleThickness));
  } else {
    setFixedWidth(static_cast<int>(kHandleThickness));
  }
  const ThemeData& theme = MyTheme::of(toolbar.ctx_);
  grip_ = new DragGrip(toolbar, horizontal, theme.colors.dragIndicator);
  layout->addWidget(grip_);
  // The monitor switch appears just on a collapsed bar, and needs a live session object to work
  // on.
  if (collapsed && toolbar.ffi_) layout->addWidget(new MinimizedMonitorSwitchButton(*toolbar.ffi_, toolbar.id_));

  // Guarded, because the button's callback may run after the toolbar is gone; it then does
  // nothing.
  QPointer<RemoteToolbar> self(&toolbar);
  // Readable on the bar whatever the theme makes of its background.
  const QColor iconColor = theme.menuBarBackground.lightnessF() < 0.5 ? QColor(0xFFE0E0E0) : QColor(0xFF424242);
  fullscreen_ = new ToolbarTextButton(
      new ToolbarGlyph(fullscreen ? ToolbarGlyphKind::fullscreenExit : ToolbarGlyphKind::fullscreen, iconColor,
                       static_cast<int>(kHandleThickness)),
      translate(toolbar.ctx_, fullscreen ? QStringLiteral("Exit Fullscreen") : QStringLiteral("Fullscreen")),
      [self, fullscreen] {
        // Asks for the opposite of the state the handle was built with, not of the state at the
        // time of the click.
        if (self) self->setFullscreen(!fullscreen);
      });
  fullscreen_->setObjectName(QStringLiteral("fullscreenButton"));
  layout->addWidget(fullscreen_);

  // The chevron points away from the view while expanded, into it while collapsed.
  ToolbarGlyphKind chevron = ToolbarGlyphKind::chevronUp;
  switch (edge_) {
    case ToolbarEdge::top: chevron = collapsed ? ToolbarGlyphKind::chevronDown : ToolbarGlyphKind::chevronUp; break;
    case ToolbarEdge::right:
      chevron = collapsed ? ToolbarGlyphKind::chevronLeft : ToolbarGlyphKind::chevronRight;
      break;
    case ToolbarEdge::bottom:
      chevron = collapsed ? ToolbarGlyphKind::chevronUp : ToolbarGlyphKind::chevronDown;
      break;
    case ToolbarEdge::left:
      chevron = collapsed ? ToolbarGlyphKind::chevronRight : ToolbarGlyphKind::chevronLeft;
      break;
  }
  // Held weakly so that the button does not keep the toolbar state alive; if it has gone by the
  // time of a click, lock() gives null and nothing is switched.
  std::weak_ptr<ToolbarState> state = toolbar.state_;
  const QUuid sessionId = toolbar.sessionId_;
  collapse_ = new ToolbarTextButton(
      new ToolbarGlyph(chevron, iconColor, static_cast<int>(kHandleThickness)),
      translate(toolbar.ctx_, collapsed ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar")),
      [state, sessionId] {
        if (auto s = state.lock()) [[maybe_unused]] auto flipped = s->switchCollapse(sessionId);
      });
  collapse_->setObjectName(QStringLiteral("collapseButton"));
  layout->addWidget(collapse_);
}

void ToolbarHandle::paintEvent(QPaintEvent*) {
  const ThemeData& theme = MyTheme::of(*this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Rounded on the side away from the screen edge.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double k = 5;
  // One flag is set per edge, and it rounds the two corners of that side. Docked at the top,
  // roundBottom gives br and bl 5 while tl and tr stay 0.
  const bool roundTop = edge_ == ToolbarEdge::bottom;
  const bool roundBottom = edge_ == ToolbarEdge::top;
  const bool roundLeft = edge_ == ToolbarEdge::right;
  const bool roundRight = edge_ == ToolbarEdge::left;
  const double tl = (roundTop || roundLeft) ? k : 0;
  const double tr = (roundTop || roundRight) ? k : 0;
  const double br = (roundBottom || roundRight) ? k : 0;
  const double bl = (roundBottom || roundLeft) ? k : 0;
  QPainterPath path;
  // Runs clockwise from the top left. With a radius of 0 the curve ends where it began, at the
  // corner itself, so square corners need no branch.
  path.moveTo(r.left() + tl, r.top());
  path.lineTo(r.right() - tr, r.top());
  path.quadTo(r.right(), r.top(), r.right(), r.top() + tr);
  path.lineTo(r.right(), r.bottom() - br);
  path.quadTo(r.right(), r.bottom(), r.right() - br, r.bottom());
  path.lineTo(r.left() + bl, r.bottom());
  path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - bl);
  path.lineTo(r.left(), r.top() + tl);
  path.quadTo(r.left(), r.top(), r.left() + tl, r.top());
  p.fillPath(path, theme.menuBarBackground);
  // The half-pixel inset of the rectangle keeps this one-pixel line inside the widget, where its
  // outer half would otherwise be cut off.
  p.setPen(QPen(theme.colors.toolbarBorder, 1));
  p.drawPath(path);
}

// ---- the drag preview -----------------------------------------------------------------------------

ToolbarDragPreview::ToolbarDragPreview(RemoteToolbar& toolbar) : QWidget(&toolbar), toolbar_(toolbar) {
  setObjectName(QStringLiteral("toolbarDragPreview"));
  // Mouse events pass through to what lies below, so the overlay does not get in the way of the
  // drag.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Empty unless a drag is running and the toolbar has both a target edge and a fraction along it.
// The size is worked out for the target edge first, since the offset depends on it.
std::optional<QRectF> ToolbarDragPreview::outline() const {
  const auto edge = toolbar_.previewEdge();
  const auto fraction = toolbar_.previewFraction();
  if (!toolbar_.dragging() || !edge || !fraction) return std::nullopt;
  const QSizeF size = toolbarSizeForEdge(*edge, toolbar_.toolbarSize());
  return QRectF(toolbarOffsetForEdge(*edge, QSizeF(toolbar_.size()), size, *fraction), size);
}

// Passing a null pixmap removes the picture, as painting skips it.
void ToolbarDragPreview::setFeedback(QPixmap pixmap, QPointF topLeft) {
  feedback_ = std::move(pixmap);
  feedbackAt_ = topLeft;
  update();
}

void ToolbarDragPreview::paintEvent(QPaintEvent*) {
  if (!toolbar_.dragging()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (const auto box = outline()) {
    const QColor primary = MyTheme::of(*this).colorScheme.primary;
    QPainterPath path;
    // The inset is half the 1.5 pixel pen, which keeps the outline within the box.
    path.addRoundedRect(box->adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    p.fillPath(path, withAlpha(primary, 0.10));
    p.setPen(QPen(withAlpha(primary, 0.55), 1.5));
    p.drawPath(path);
  }
  // Drawn last so that the dragged picture lies over the landing outline.
  if (!feedback_.isNull()) p.drawPixmap(feedbackAt_, feedback_);
}

}  // namespace ui
