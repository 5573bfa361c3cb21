/*
 * Docks the floating toolbar over the session view and rebuilds or moves it as its state changes.
 * Changes that alter the content go to rebuildContent, which replaces the panel and the handle and
 * ends in place; changes that merely show, hide or move it go straight to place, which positions
 * the box, records its size and sets the region that takes the pointer. The constructor restores a
 * cached docking before it subscribes, builds once, and queues the docking sync. A drag holds
 * rebuilds back and freezes the measured size, because the handle under the pointer has to survive
 * it.
 */
#include "desktop/session/toolbar/remote_toolbar.h"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "base/common.h"
#include "base/options.h"
#include "base/theme.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/session/toolbar/remote_toolbar_internal.h"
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

const QString kMultiEdgeOption = QStringLiteral("allow-multi-edge-toolbar-dock");
const QString kDragLeftOption = QStringLiteral("remote-menubar-drag-left");
const QString kDragRightOption = QStringLiteral("remote-menubar-drag-right");
const QString kEdgeOption = QStringLiteral("remote-menubar-edge");
const QString kFracOption = QStringLiteral("remote-menubar-frac");
const QString kDragXOption = QStringLiteral("remote-menubar-drag-x");

// Without a bound core nothing is written, and the result of a write is dropped, so a caller can't
// tell whether the option was stored.
void writePeerOption(WindowContext& ctx, QUuid sessionId, const QString& name, const QString& value) {
  if (auto b = bind(ctx)) [[maybe_unused]] auto written = (*b)->sessionPeerOption(sessionId, name, value);
}

// ---- the panel ------------------------------------------------------------------------------------

namespace {

// The panel's card: a one-pixel border of radius 4 on the menu-bar colour.
class ToolbarPanel : public QWidget {
 public:
  explicit ToolbarPanel(bool horizontal) : horizontal_(horizontal) {
    setObjectName(QStringLiteral("toolbarPanel"));
    auto* layout = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
    // Four pixels at the two ends of the row and one along its long sides, which keeps the buttons
    // off the border line.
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
    // A one-pixel pen is centred on its path, so the half-pixel inset puts the line on whole
    // pixels: a panel 100 wide is outlined from 0.5 to 99.5, which covers its first and last pixel
    // column.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.fillPath(path, theme.menuBarBackground);
    p.setPen(QPen(theme.colors.toolbarBorder, 1));
    p.drawPath(path);
  }

 private:
  bool horizontal_;
};

}  // namespace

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

  // The hover setter and the observables keep their listeners outside this object, so these hold a
  // guarded pointer and do nothing once the toolbar is gone.
  QPointer<RemoteToolbar> self(this);
  if (setter) {
    setter(hoverKey_, [self](bool enter) {
      if (!self) return;
      // Entering the image restarts the countdown. Leaving it just clears the flag, so a countdown
      // that runs out while the pointer is elsewhere collapses nothing.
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
    // Takes the texts as they were read before the repair above; toolbarDragBounds applies the
    // same defaults, so nothing has to be read back. Without a core the bounds stay 0 and 1.
    std::tie(dragLeft_, dragRight_) = toolbarDragBounds(left, right);
  }

  // A usable cache entry places the toolbar in its first frame.
  const auto cached = cachedToolbarDockingOptions(ctx_, sessionId_);
  const bool multiEdge = mainGetLocalBoolOptionSync(ctx_, kMultiEdgeOption);
  // An entry written with multi-edge docking on may name an edge that is not permitted now that it
  // is off. The reverse is fine: an entry written with it off stays usable after it is turned on.
  const bool stale = cached && cached->multiEdge && !multiEdge;
  if (cached && !stale) {
    // Set before the listeners are attached, so these four values cause no rebuild of their own;
    // the rebuildContent call below reads them.
    edge_.set(cached->edge);
    fraction_.set(cached->fraction);
    multiEdgeDock_.set(multiEdge);
    // Until this is true drawn() keeps the toolbar hidden, so it doesn't show at a default place
    // and then jump.
    dockingReady_.set(true);
  }

  // True rebuilds the panel and the handle, for values that buildPanel or the layout reads while
  // building (edge, pin, collapse). False places the existing widgets again, which is enough for
  // values that affect visibility or position.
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
    // Holds the observable by reference. That works because the observables are members of this
    // toolbar or of the state it shares, and the destructor calls these closures before either is
    // released.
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
  // buildPanel reads the overlay's visibility for the colour of the mobile actions button, so a
  // change made elsewhere needs a new panel too.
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
  // The toolbar may be destroyed while the sync is awaited, and the coroutine does not keep it
  // alive. The local copies of the state and the session ID belong to the coroutine, so nothing
  // after the wait reads a member.
  std::shared_ptr<ToolbarState> state = state_;
  const QUuid sessionId = sessionId_;
  co_await syncDockingOptions(force);
  if (!self) co_return;
  co_await state->init(sessionId);
}

// Queued so that the sync starts from the event loop and not inside the caller's own rebuild.
void RemoteToolbar::widgetUpdated() {
  QPointer<RemoteToolbar> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) [[maybe_unused]] auto synced = self->syncDockingOptions(false);
  });
}

bool RemoteToolbar::drawn() const { return state_->show.value() && dockingReady_.value() && !state_->hide.value(); }

// The returned count rises by one with each restart, so two different values tell a caller that
// the countdown was started again in between.
int RemoteToolbar::triggerAutoHide() {
  ++debouncerValue_;
  debouncerHide_->start(kAutoHideDelay, false);
  return debouncerValue_;
}

void RemoteToolbar::debouncerHideProc() {
  // The conditions are checked when the time is up, and the timer is not started again here. If
  // the toolbar is pinned, dragged or the pointer is off the image at that moment, it stays open
  // until something calls triggerAutoHide again, such as the next entry into the image.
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
  // Weak, so that a button's handler does not extend the life of the state; a press after its end
  // does nothing.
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
    // Just flips the overlay. The button's colour follows through the visibility signal connected
    // in the constructor, which builds the panel again.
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
  auto buildin = [&](const char* key) { return buildinOptionYes(ctx_, QString::fromLatin1(key)); };
  panel->add(buildControlMenu(ctx_, id_, ffi));
  if (!buildin("hide-toolbar-display-settings")) {
    panel->add(new DisplayMenu(ctx_, id_, ffi, [self](bool on) {
      if (self) self->setFullscreen(on);
    }));
  }
  // The keyboard menu belongs to the default connection type; other session types go without it
  // whatever the option says.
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
    // The lambda captures nothing and gets its values as parameters, because a coroutine copies
    // its parameters into its own frame while captures stay in the closure. A rebuild during the
    // dialog may delete the button and the closure with it, and the coroutine still has what it
    // needs to close the session.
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
  // The old widgets leave the layout and are hidden at once, so they no longer count for its size.
  // They are deleted later because a press on one of their own buttons, such as the pin, can lead
  // to this rebuild while its handler is still running.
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
  // Docked at the bottom, the middle of the view lies above the box, so the handle comes before
  // the panel; at the right edge it lies to the left, with the same order. At the top and left
  // edges the handle comes last.
  const bool handleFirst = edge == ToolbarEdge::bottom || edge == ToolbarEdge::right;
  if (handleFirst) layout->addWidget(handle_, 0, across);
  if (panel_) layout->addWidget(panel_, 0, across);
  if (!handleFirst) layout->addWidget(handle_, 0, across);
  // Shown now, not after the layout's queued show, so that they count for the size.
  if (panel_) panel_->show();
  handle_->show();
  // An expanded panel gets a full countdown from each rebuild, so one that was just opened does
  // not collapse on time left from earlier.
  if (!collapsed) triggerAutoHide();
  place();
}

bool RemoteToolbar::eventFilter(QObject* watched, QEvent* event) {
  // Qt posts this event when a child's size hint or visibility changes. The layout is activated
  // first so that place works with the new size hint; the event then goes on to the base class.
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
    // A view smaller than the toolbar cuts it down: a hint of 900 x 40 in a view of 800 x 600
    // becomes 800 x 40, and the offset is worked out for that size.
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
      // The handle takes ownership of the effect and deletes the one set before, so a fresh one on
      // each call during a drag does not pile up.
      handle_->setGraphicsEffect(hidden);
    } else {
      handle_->setGraphicsEffect(nullptr);
    }
  }
  preview_->update();
  // Has to follow the visibility and geometry changes above, since it reads both from the docked
  // box.
  updateInputRegion();
  placing_ = false;
}

void RemoteToolbar::measure() {
  // Keeps the size from before the drag while one is running. An empty size is ignored as well, so
  // toolbarSize_ has no value until a real measurement arrives, and an equal size does not notify
  // again.
  if (dragging_.value()) return;
  const QSizeF measured(dockedBox_->size());
  if (measured.isEmpty()) return;
  if (toolbarSize_.value() != measured) toolbarSize_.set(measured);
}

void RemoteToolbar::updateInputRegion() {
  // The view under the toolbar keeps the pointer everywhere else.
  if (dragging_.value()) {
    // A mask clips painting as well as input, so it is lifted while dragging to let the preview
    // draw anywhere in the view.
    clearMask();
    setVisible(true);
    return;
  }
  // Tests the box's own hidden flag rather than isVisible(), which is also false while this widget
  // is hidden. With isVisible() a toolbar hidden once would stay hidden, since this is the place
  // that shows it again.
  if (dockedBox_->isHidden()) {
    setVisible(false);
    return;
  }
  // The box is a direct child, so its geometry is already in this widget's coordinates.
  setMask(QRegion(dockedBox_->geometry()));
  setVisible(true);
}

}  // namespace ui
