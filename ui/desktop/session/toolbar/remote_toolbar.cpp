#include "desktop/session/toolbar/remote_toolbar.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <tuple>

#include "base/common.h"
#include "base/options.h"
#include "base/theme.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/session/toolbar/remote_toolbar_menus.h"
#include "desktop/session/toolbar/toolbar_glyphs.h"
#include "desktop/session/toolbar/toolbar_menu_items.h"
#include "desktop/session/toolbar/toolbar_state.h"
#include "ground/window_context.h"
#include "models/ffi_model.h"
#include "models/model.h"
#include "models/state_model.h"
#include "widgets/dialog/audit_note_dialogs.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

constexpr double kHandleThickness = 20;
constexpr double kEdgeHysteresis = 50;
const QString kMultiEdgeOption = QStringLiteral("allow-multi-edge-toolbar-dock");
const QString kDragLeftOption = QStringLiteral("remote-menubar-drag-left");
const QString kDragRightOption = QStringLiteral("remote-menubar-drag-right");
const QString kEdgeOption = QStringLiteral("remote-menubar-edge");
const QString kFracOption = QStringLiteral("remote-menubar-frac");
const QString kDragXOption = QStringLiteral("remote-menubar-drag-x");

// The peer options are written without waiting: a failed write is not
// reported.
void writePeerOption(WindowContext& ctx, QUuid sessionId, const QString& name, const QString& value) {
  if (auto b = bind(ctx)) [[maybe_unused]] auto written = (*b)->sessionPeerOption(sessionId, name, value);
}

}  // namespace

// ---- geometry -------------------------------------------------------------------------------------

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
  const double a = 2 * fraction - 1;
  switch (edge) {
    case ToolbarEdge::top: return {a, -1};
    case ToolbarEdge::right: return {1, a};
    case ToolbarEdge::bottom: return {a, 1};
    case ToolbarEdge::left: return {-1, a};
  }
  return {a, -1};
}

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

double fractionForAlignedDrag(double p, double g, double min, double V, double max, double T) {
  const double room = V - T;
  const double v = room > 0 ? (p - g) / room : 0.5;
  return std::min(max, std::max(min, v));
}

QString toolbarRawFraction(ToolbarEdge edge, const QString& dragX, bool multiEdge, const QString& fraction) {
  if (!multiEdge) return dragX.isEmpty() ? QStringLiteral("0.5") : dragX;
  if (!fraction.isEmpty()) return fraction;
  if (edge == ToolbarEdge::top && !dragX.isEmpty()) return dragX;
  return QStringLiteral("0.5");
}

QString fractionText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  QString text = QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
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
  ctx.state<ToolbarDockingCache>().bySession[sessionId.toString()] = ToolbarDockingOptions{edge, fraction, multiEdge};
}

std::optional<ToolbarDockingOptions> cachedToolbarDockingOptions(WindowContext& ctx, QUuid sessionId) {
  const auto& map = ctx.state<ToolbarDockingCache>().bySession;
  const auto it = map.find(sessionId.toString());
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// ---- the panel ------------------------------------------------------------------------------------

namespace {

// The panel's card: a one-pixel border of radius 4 on the menu-bar colour.
class ToolbarPanel : public QWidget {
 public:
  explicit ToolbarPanel(bool horizontal) : horizontal_(horizontal) {
    setObjectName(QStringLiteral("toolbarPanel"));
    auto* layout = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
    layout->setContentsMargins(horizontal ? 4 : 1, horizontal ? 1 : 4, horizontal ? 4 : 1, horizontal ? 1 : 4);
    layout->setSpacing(0);
    layout->setAlignment(horizontal ? Qt::AlignVCenter : Qt::AlignHCenter);
  }
  void add(QWidget* item) {
    static_cast<QBoxLayout*>(layout())->addWidget(item, 0, horizontal_ ? Qt::AlignVCenter : Qt::AlignHCenter);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemeData& theme = MyTheme::of(*this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.fillPath(path, theme.menuBarBackground);
    p.setPen(QPen(theme.colors.toolbarBorder, 1));
    p.drawPath(path);
  }

 private:
  bool horizontal_;
};

// The grip of the handle: pressing and moving it drags the toolbar.
class DragGrip : public QWidget {
 public:
  DragGrip(RemoteToolbar& toolbar, bool horizontal, QColor color) : toolbar_(toolbar) {
    setObjectName(QStringLiteral("dragGrip"));
    setCursor(Qt::SizeAllCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ToolbarGlyph(horizontal ? ToolbarGlyphKind::dragGrip : ToolbarGlyphKind::dragHandle, color,
                                       static_cast<int>(kHandleThickness)));
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    event->accept();
    pressed_ = true;
    down_ = toolbar_.mapFromGlobal(event->globalPosition());
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    event->accept();
    if (!pressed_) return;
    const QPointF p = toolbar_.mapFromGlobal(event->globalPosition());
    if (!started_) {
      if ((p - down_).manhattanLength() < QApplication::startDragDistance()) return;
      started_ = true;
      toolbar_.dragStart(down_);
      return;
    }
    toolbar_.dragUpdate(p);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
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
  if (collapsed && toolbar.ffi_) layout->addWidget(new MinimizedMonitorSwitchButton(*toolbar.ffi_, toolbar.id_));

  QPointer<RemoteToolbar> self(&toolbar);
  // Readable on the bar whatever the theme makes of its background.
  const QColor iconColor = theme.menuBarBackground.lightnessF() < 0.5 ? QColor(0xFFE0E0E0) : QColor(0xFF424242);
  fullscreen_ = new ToolbarTextButton(
      new ToolbarGlyph(fullscreen ? ToolbarGlyphKind::fullscreenExit : ToolbarGlyphKind::fullscreen, iconColor,
                       static_cast<int>(kHandleThickness)),
      translate(toolbar.ctx_, fullscreen ? QStringLiteral("Exit Fullscreen") : QStringLiteral("Fullscreen")),
      [self, fullscreen] {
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
  const bool roundTop = edge_ == ToolbarEdge::bottom;
  const bool roundBottom = edge_ == ToolbarEdge::top;
  const bool roundLeft = edge_ == ToolbarEdge::right;
  const bool roundRight = edge_ == ToolbarEdge::left;
  const double tl = (roundTop || roundLeft) ? k : 0;
  const double tr = (roundTop || roundRight) ? k : 0;
  const double br = (roundBottom || roundRight) ? k : 0;
  const double bl = (roundBottom || roundLeft) ? k : 0;
  QPainterPath path;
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
  p.setPen(QPen(theme.colors.toolbarBorder, 1));
  p.drawPath(path);
}

// ---- the drag preview -----------------------------------------------------------------------------

ToolbarDragPreview::ToolbarDragPreview(RemoteToolbar& toolbar) : QWidget(&toolbar), toolbar_(toolbar) {
  setObjectName(QStringLiteral("toolbarDragPreview"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

std::optional<QRectF> ToolbarDragPreview::outline() const {
  const auto edge = toolbar_.previewEdge();
  const auto fraction = toolbar_.previewFraction();
  if (!toolbar_.dragging() || !edge || !fraction) return std::nullopt;
  const QSizeF size = toolbarSizeForEdge(*edge, toolbar_.toolbarSize());
  return QRectF(toolbarOffsetForEdge(*edge, QSizeF(toolbar_.size()), size, *fraction), size);
}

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
    path.addRoundedRect(box->adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    p.fillPath(path, withAlpha(primary, 0.10));
    p.setPen(QPen(withAlpha(primary, 0.55), 1.5));
    p.drawPath(path);
  }
  if (!feedback_.isNull()) p.drawPixmap(feedbackAt_, feedback_);
}

// ---- the toolbar ----------------------------------------------------------------------------------

RemoteToolbar::RemoteToolbar(QString id, FFI& ffi, std::shared_ptr<ToolbarState> state, HoverListenerSetter setter,
                             HoverListenerCleaner cleaner, QWidget* parent)
    : QWidget(parent),
      ctx_(ffi.context()),
      id_(std::move(id)),
      ffi_(&ffi),
      sessionId_(ffi.sessionId()),
      state_(std::move(state)),
      cleaner_(std::move(cleaner)),
      hoverKey_(static_cast<int>(::qHash(reinterpret_cast<quintptr>(this)))) {
  setObjectName(QStringLiteral("RemoteToolbar"));
  dockedBox_ = new QWidget(this);
  dockedBox_->setObjectName(QStringLiteral("remote_toolbar_root"));
  auto* boxLayout = new QBoxLayout(QBoxLayout::TopToBottom, dockedBox_);
  boxLayout->setContentsMargins(0, 0, 0, 0);
  boxLayout->setSpacing(0);
  preview_ = new ToolbarDragPreview(*this);
  // The docked box is placed by hand: a change of what it holds places it again.
  dockedBox_->installEventFilter(this);

  debouncerHide_ = uiClock(ctx_).createTimer(this);
  debouncerHide_->setCallback([this] { debouncerHideProc(); });

  QPointer<RemoteToolbar> self(this);
  if (setter) {
    setter(hoverKey_, [self](bool enter) {
      if (!self) return;
      if (enter) self->triggerAutoHide();
      self->cursorOverImage_ = enter;
    });
  }

  // The drag bounds; one that does not parse is written back as its default.
  if (auto b = bind(ctx_)) {
    CorvalisImpl* core = *b;
    const QString left = core->mainGetLocalOption(kDragLeftOption).value_or(QString());
    const QString right = core->mainGetLocalOption(kDragRightOption).value_or(QString());
    if (!parseDecimal(left) || !std::isfinite(*parseDecimal(left))) {
      [[maybe_unused]] auto written = core->mainSetLocalOption(kDragLeftOption, QStringLiteral("0.0"));
    }
    if (!parseDecimal(right) || !std::isfinite(*parseDecimal(right))) {
      [[maybe_unused]] auto written = core->mainSetLocalOption(kDragRightOption, QStringLiteral("1.0"));
    }
    std::tie(dragLeft_, dragRight_) = toolbarDragBounds(left, right);
  }

  // A usable cache entry places the toolbar in its first frame.
  const auto cached = cachedToolbarDockingOptions(ctx_, sessionId_);
  const bool multiEdge = mainGetLocalBoolOptionSync(ctx_, kMultiEdgeOption);
  const bool stale = cached && cached->multiEdge && !multiEdge;
  if (cached && !stale) {
    edge_.set(cached->edge);
    fraction_.set(cached->fraction);
    multiEdgeDock_.set(multiEdge);
    dockingReady_.set(true);
  }

  auto onChange = [self](bool rebuild) {
    return [self, rebuild](const auto&) {
      if (!self) return;
      if (rebuild) {
        self->rebuildContent();
      } else {
        self->place();
      }
    };
  };
  auto watch = [this](auto& observable, auto listener) {
    const uint64_t id = observable.listen(listener);
    unlisten_.push_back([&observable, id] { observable.unlisten(id); });
  };
  // The state lives in the tab and outlives the toolbar; unlisten at the end.
  watch(state_->show, onChange(false));
  watch(state_->hide, onChange(false));
  watch(state_->collapse, onChange(true));
  watch(state_->pinObservable(), onChange(true));
  watch(edge_, onChange(true));
  watch(fraction_, onChange(false));
  watch(dockingReady_, onChange(false));
  watch(multiEdgeDock_, onChange(true));
  watch(dragging_, onChange(false));
  auto repaintPreview = [self](const auto&) {
    if (self) self->preview_->update();
  };
  watch(previewEdge_, repaintPreview);
  watch(previewFraction_, repaintPreview);
  connect(&stateGlobal(ctx_), &StateGlobal::fullscreenChanged, this, [this] { rebuildContent(); });
  connect(&sessionDialogs(ffi), &OverlayDialogManager::mobileActionsOverlayVisibleChanged, this,
          [this] { rebuildContent(); });

  rebuildContent();
  // After the first frame: the docking sync (forced without a usable
  // entry), then the toolbar's flags.
  const bool force = !cached || stale;
  QTimer::singleShot(0, this, [self, force] {
    if (self) [[maybe_unused]] auto started = self->start(force);
  });
}

RemoteToolbar::~RemoteToolbar() {
  ++dockingSyncEpoch_;
  for (auto& unlisten : unlisten_) unlisten();
  if (cleaner_) cleaner_(hoverKey_);
}

QCoro::Task<void> RemoteToolbar::start(bool force) {
  QPointer<RemoteToolbar> self(this);
  std::shared_ptr<ToolbarState> state = state_;
  const QUuid sessionId = sessionId_;
  co_await syncDockingOptions(force);
  if (!self) co_return;
  co_await state->init(sessionId);
}

void RemoteToolbar::widgetUpdated() {
  QPointer<RemoteToolbar> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) [[maybe_unused]] auto synced = self->syncDockingOptions(false);
  });
}

bool RemoteToolbar::drawn() const { return state_->show.value() && dockingReady_.value() && !state_->hide.value(); }

int RemoteToolbar::triggerAutoHide() {
  ++debouncerValue_;
  debouncerHide_->start(kAutoHideDelay, false);
  return debouncerValue_;
}

void RemoteToolbar::debouncerHideProc() {
  if (state_->pin()) return;
  // Only the flag: the session toggle "collapse_toolbar" stays as it was.
  if (!state_->collapse.value() && cursorOverImage_ && !dragging_.value()) state_->collapse.set(true);
}

void RemoteToolbar::setFullscreen(bool value) { stateGlobal(ctx_).setFullscreen(value); }

QWidget* RemoteToolbar::buildPanel() {
  FFI& ffi = *ffi_;
  const ToolbarEdge edge = edge_.value();
  auto* panel = new ToolbarPanel(isHorizontalEdge(edge));
  QPointer<RemoteToolbar> self(this);
  std::weak_ptr<ToolbarState> weakState = state_;

  // 1. Pin.
  const bool pinned = state_->pin();
  IconMenuButton::Params pin;
  pin.icon = new ToolbarGlyph(pinned ? ToolbarGlyphKind::pinned : ToolbarGlyphKind::unpinned, Qt::white);
  pin.tooltip = pinned ? QStringLiteral("Unpin Toolbar") : QStringLiteral("Pin Toolbar");
  pin.color = QColor(pinned ? ToolbarTheme::accentColor : ToolbarTheme::inactiveColor);
  pin.hoverColor = QColor(pinned ? ToolbarTheme::accentColor : ToolbarTheme::hoverInactiveColor);
  pin.topLevel = true;
  pin.onPressed = [weakState] {
    if (auto s = weakState.lock()) [[maybe_unused]] auto flipped = s->switchPin();
  };
  auto* pinButton = new IconMenuButton(ctx_, std::move(pin));
  pinButton->setObjectName(QStringLiteral("PinMenu"));
  panel->add(pinButton);

  // 2. The display cycle (it follows the displays and privacy mode itself).
  panel->add(new MainMonitorSwitchButton(ffi, id_));

  // 3. Mobile actions, for an Android peer.
  if (ffi.ffiModel().peerInfo().platform == QLatin1String("Android")) {
    OverlayDialogManager& dialogs = sessionDialogs(ffi);
    const bool visible = dialogs.mobileActionsOverlayVisible();
    IconMenuButton::Params mobile;
    mobile.icon = new ToolbarGlyph(ToolbarGlyphKind::actionsMobile, Qt::white);
    mobile.tooltip = QStringLiteral("Mobile Actions");
    mobile.color = QColor(visible ? ToolbarTheme::accentColor : ToolbarTheme::inactiveColor);
    mobile.hoverColor = QColor(visible ? ToolbarTheme::accentColor : ToolbarTheme::hoverInactiveColor);
    mobile.topLevel = true;
    QPointer<OverlayDialogManager> guard(&dialogs);
    mobile.onPressed = [guard] {
      if (guard) guard->setMobileActionsOverlayVisible(!guard->mobileActionsOverlayVisible());
    };
    auto* button = new IconMenuButton(ctx_, std::move(mobile));
    button->setObjectName(QStringLiteral("MobileActionMenu"));
    panel->add(button);
  }

  // 4. The display selector.
  panel->add(new MonitorMenu(ffi, id_, edge));

  // 5 to 10: the control, display, keyboard, chat, voice-call and recording menus.
  auto b = bind(ctx_);
  auto buildin = [&](const char* key) {
    return b && (*b)->mainGetBuildinOption(QString::fromLatin1(key)).value_or(QString()) == QLatin1String("Y");
  };
  panel->add(buildControlMenu(ctx_, id_, ffi));
  if (!buildin("hide-toolbar-display-settings")) {
    panel->add(new DisplayMenu(ctx_, id_, ffi, [self](bool on) {
      if (self) self->setFullscreen(on);
    }));
  }
  if (ffi.connType() == ConnType::defaultConn && !buildin("hide-toolbar-keyboard-settings")) {
    panel->add(buildKeyboardMenu(ctx_, id_, ffi));
  }
  panel->add(new ChatMenu(ctx_, ffi));
  panel->add(new VoiceCallMenu(ctx_, ffi));
  panel->add(new RecordMenu(ctx_, ffi));

  // 11. Close, after the end-of-session note.
  IconMenuButton::Params close;
  close.icon = new ToolbarGlyph(ToolbarGlyphKind::close, Qt::white);
  close.tooltip = QStringLiteral("Close");
  close.color = QColor(ToolbarTheme::redColor);
  close.hoverColor = QColor(0xFFD32F2F);
  close.topLevel = true;
  QPointer<FFI> guard(&ffi);
  WindowContext* ctx = &ctx_;
  const QString id = id_;
  close.onPressed = [guard, ctx, id] {
    [[maybe_unused]] auto closing = [](QPointer<FFI> ffi, WindowContext* ctx, QString id) -> QCoro::Task<void> {
      if (!ffi) co_return;
      const bool cancelled = co_await showConnEndAuditDialogCloseCanceled(*ffi);
      if (cancelled) co_return;
      closeConnection(*ctx, id);
    }(guard, ctx, id);
  };
  auto* closeButton = new IconMenuButton(ctx_, std::move(close));
  closeButton->setObjectName(QStringLiteral("CloseMenu"));
  panel->add(closeButton);
  return panel;
}

void RemoteToolbar::rebuildContent() {
  if (!ffi_) return;
  // The handle under the pointer keeps the drag; the rebuild waits for its end.
  if (dragging_.value()) {
    rebuildQueued_ = true;
    return;
  }
  rebuildQueued_ = false;
  auto* layout = static_cast<QBoxLayout*>(dockedBox_->layout());
  for (QWidget* old : {panel_, static_cast<QWidget*>(handle_)}) {
    if (!old) continue;
    layout->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  panel_ = nullptr;
  handle_ = nullptr;

  const ToolbarEdge edge = edge_.value();
  const bool collapsed = state_->collapse.value();
  if (!collapsed) panel_ = buildPanel();
  handle_ = new ToolbarHandle(*this, collapsed, stateGlobal(ctx_).fullscreen());
  // The handle faces the middle of the view.
  const bool horizontal = isHorizontalEdge(edge);
  layout->setDirection(horizontal ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  const Qt::Alignment across = horizontal ? Qt::AlignHCenter : Qt::AlignVCenter;
  const bool handleFirst = edge == ToolbarEdge::bottom || edge == ToolbarEdge::right;
  if (handleFirst) layout->addWidget(handle_, 0, across);
  if (panel_) layout->addWidget(panel_, 0, across);
  if (!handleFirst) layout->addWidget(handle_, 0, across);
  // Shown now, not after the layout's queued show, so that they count for the size.
  if (panel_) panel_->show();
  handle_->show();
  if (!collapsed) triggerAutoHide();
  place();
}

bool RemoteToolbar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == dockedBox_ && event->type() == QEvent::LayoutRequest) {
    dockedBox_->layout()->activate();
    place();
  }
  return QWidget::eventFilter(watched, event);
}

void RemoteToolbar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void RemoteToolbar::place() {
  // Showing this widget delivers its pending resize, which places again.
  if (placing_) return;
  placing_ = true;
  const bool visible = drawn();
  dockedBox_->setVisible(visible);
  preview_->setGeometry(rect());
  preview_->raise();
  if (visible) {
    dockedBox_->layout()->activate();
    const QSize hint = dockedBox_->sizeHint().boundedTo(size());
    const QPointF offset = toolbarOffsetForEdge(edge_.value(), QSizeF(size()), QSizeF(hint), fraction_.value());
    dockedBox_->setGeometry(QRect(offset.toPoint(), hint));
    measure();
  }
  if (handle_) {
    // While dragged the handle is neither drawn nor pressed; it stays so the drag goes on.
    if (dragging_.value()) {
      auto* hidden = new QGraphicsOpacityEffect(handle_);
      hidden->setOpacity(0);
      handle_->setGraphicsEffect(hidden);
    } else {
      handle_->setGraphicsEffect(nullptr);
    }
  }
  preview_->update();
  updateInputRegion();
  placing_ = false;
}

void RemoteToolbar::measure() {
  if (dragging_.value()) return;
  const QSizeF measured(dockedBox_->size());
  if (measured.isEmpty()) return;
  if (toolbarSize_.value() != measured) toolbarSize_.set(measured);
}

void RemoteToolbar::updateInputRegion() {
  // The view under the toolbar keeps the pointer everywhere else.
  if (dragging_.value()) {
    clearMask();
    setVisible(true);
    return;
  }
  if (dockedBox_->isHidden()) {
    setVisible(false);
    return;
  }
  setMask(QRegion(dockedBox_->geometry()));
  setVisible(true);
}

// ---- docking sync ---------------------------------------------------------------------------------

QCoro::Task<void> RemoteToolbar::syncDockingOptions(bool force) {
  const int epoch = ++dockingSyncEpoch_;
  if (dragging_.value()) {
    deferDockingOptionsSync();
    co_return;
  }
  QPointer<RemoteToolbar> self(this);
  WindowContext& ctx = ctx_;
  const QUuid sessionId = sessionId_;
  auto b = bind(ctx);
  if (!b || !ffi_) co_return;
  CorvalisImpl* core = *b;
  const int dragEpoch = toolbarDragEpoch_;
  const bool multiEdge = mainGetLocalBoolOptionSync(ctx, kMultiEdgeOption);
  const auto cached = cachedToolbarDockingOptions(ctx, sessionId);
  // Without an entry the peer options wait for the peer's information; the
  // page's rebuild on its arrival syncs again.
  if (!cached && !ffi_->ffiModel().peerInfo().infoReceived.value()) co_return;
  const bool written = cached ? cached->multiEdge : multiEdgeDock_.value();
  if (!force && cached && multiEdge == written) {
    dockingSyncPending_ = false;
    co_return;
  }
  auto stillLatest = [&] { return self && dockingSyncEpoch_ == epoch; };

  QString fraction = (co_await core->sessionGetOption(sessionId, kFracOption)).value_or(std::nullopt).value_or(QString());
  if (!stillLatest()) co_return;
  const QString dragX =
      (co_await core->sessionGetOption(sessionId, kDragXOption)).value_or(std::nullopt).value_or(QString());
  if (!stillLatest()) co_return;

  ToolbarEdge edge = ToolbarEdge::top;
  bool carryOver = false;
  if (!multiEdge) {
    edge = ToolbarEdge::top;
  } else if (force || written || !cached) {
    const QString word =
        (co_await core->sessionGetOption(sessionId, kEdgeOption)).value_or(std::nullopt).value_or(QString());
    if (!stillLatest()) co_return;
    edge = parseToolbarEdge(word);
  } else {
    // The entry was written while multi-edge docking was off: it stays put.
    edge = cached->edge;
    fraction = fractionText(cached->fraction);
    carryOver = true;
  }
  const QString raw = toolbarRawFraction(edge, dragX, multiEdge, fraction);
  const auto [left, right] = toolbarDragBounds(core->mainGetLocalOption(kDragLeftOption).value_or(QString()),
                                               core->mainGetLocalOption(kDragRightOption).value_or(QString()));
  const auto [min, max] = fractionBoundsForEdge(edge, left, right);
  const auto parsed = parseDecimal(raw);
  const double value = std::clamp(parsed && std::isfinite(*parsed) ? *parsed : 0.5, min, max);
  if (!stillLatest()) co_return;
  if (dragging_.value() || toolbarDragEpoch_ != dragEpoch) {
    deferDockingOptionsSync();
    co_return;
  }
  edge_.set(edge);
  fraction_.set(value);
  multiEdgeDock_.set(multiEdge);
  dockingReady_.set(true);
  cacheToolbarDockingOptions(ctx, edge, multiEdge, sessionId, value);
  dockingSyncPending_ = false;
  if (!multiEdge || carryOver) {
    writePeerOption(ctx, sessionId, kEdgeOption, toolbarEdgeWord(edge));
    writePeerOption(ctx, sessionId, kFracOption, fractionText(value));
  }
}

void RemoteToolbar::deferDockingOptionsSync() {
  dockingSyncPending_ = true;
  if (!dragging_.value()) syncDockingOptionsAfterDragIfNeeded();
}

void RemoteToolbar::syncDockingOptionsAfterDragIfNeeded() {
  if (!dockingSyncPending_) return;
  QPointer<RemoteToolbar> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) [[maybe_unused]] auto synced = self->syncDockingOptions(false);
  });
}

// ---- dragging -------------------------------------------------------------------------------------

void RemoteToolbar::ensureDragGrabOffset(QPointF position) {
  if (dragGrabOffset_) return;
  const ToolbarEdge edge = edge_.value();
  dragToolbarSize_ = toolbarSizeForEdge(edge, toolbarSize_.value());
  dragGrabOffset_ = position - toolbarOffsetForEdge(edge, QSizeF(size()), *dragToolbarSize_, fraction_.value());
  dragGrabAlongAxis_ = isHorizontalEdge(edge) ? dragGrabOffset_->x() : dragGrabOffset_->y();
}

double RemoteToolbar::dragGrabOffsetForEdge(ToolbarEdge edge, QSizeF size) const {
  const double along = dragGrabAlongAxis_.value_or(0);
  return std::clamp(along, 0.0, isHorizontalEdge(edge) ? size.width() : size.height());
}

void RemoteToolbar::resetDragTracking() {
  pointerDownPosition_.reset();
  dragGrabOffset_.reset();
  dragGrabAlongAxis_.reset();
  dragToolbarSize_.reset();
}

void RemoteToolbar::dragStart(std::optional<QPointF> pointerDown) {
  markToolbarDragEpoch();
  pointerDownPosition_ = pointerDown;
  if (pointerDownPosition_) ensureDragGrabOffset(*pointerDownPosition_);
  // What follows the pointer: the handle as it looks, held where it was grabbed.
  if (handle_) {
    const QPointF handleAt = handle_->mapTo(this, QPointF(0, 0));
    dragPointer_ = pointerDown.value_or(handleAt);
    dragFeedback_ = handle_->grab();
    preview_->setFeedback(dragFeedback_, handleAt);
  }
  previewEdge_.set(edge_.value());
  previewFraction_.set(fraction_.value());
  dragging_.set(true);
}

void RemoteToolbar::dragUpdate(QPointF p) {
  if (!dragging_.value()) return;
  ensureDragGrabOffset(p);
  const QSizeF view(size());
  const ToolbarEdge e = nearestToolbarEdge(p, view, multiEdgeDock_.value(), edge_.value(), previewEdge_.value());
  previewEdge_.set(e);
  const QSizeF s = toolbarSizeForEdge(e, dragToolbarSize_);
  const double g = dragGrabOffsetForEdge(e, s);
  if (isHorizontalEdge(e)) {
    previewFraction_.set(fractionForAlignedDrag(p.x(), g, dragLeft_, view.width(), dragRight_, s.width()));
  } else {
    previewFraction_.set(fractionForAlignedDrag(p.y(), g, 0, view.height(), 1, s.height()));
  }
  if (handle_) {
    // Free with multi-edge docking, sideways only without it.
    const QPointF handleAt = handle_->mapTo(this, QPointF(0, 0));
    QPointF delta = p - dragPointer_;
    if (!multiEdgeDock_.value()) delta.setY(0);
    preview_->setFeedback(dragFeedback_, handleAt + delta);
  }
}

void RemoteToolbar::dragEnd() {
  if (!dragging_.value()) return;
  const auto e = previewEdge_.value();
  const auto f = previewFraction_.value();
  previewEdge_.set(std::nullopt);
  previewFraction_.set(std::nullopt);
  dragFeedback_ = QPixmap();
  preview_->setFeedback(QPixmap(), QPointF());
  dragging_.set(false);
  markToolbarDragEpoch();
  resetDragTracking();
  syncDockingOptionsAfterDragIfNeeded();
  if (e && f) {
    const bool multiEdge = multiEdgeDock_.value();
    fraction_.set(*f);
    edge_.set(*e);
    cacheToolbarDockingOptions(ctx_, *e, multiEdge, sessionId_, *f);
    writePeerOption(ctx_, sessionId_, kEdgeOption, toolbarEdgeWord(*e));
    writePeerOption(ctx_, sessionId_, kFracOption, fractionText(*f));
    if (!multiEdge) writePeerOption(ctx_, sessionId_, kDragXOption, fractionText(*f));
  }
  // The handle is built again after a drag (so the countdown starts again).
  rebuildContent();
}

}  // namespace ui
