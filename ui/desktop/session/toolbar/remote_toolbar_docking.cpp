/*
 * Keeps the toolbar's edge and position along it in step with the stored options, and moves both
 * during a drag. A sync reads the options through awaited calls, then sets the edge and fraction
 * values and the per-session cache together. A drag changes only the preview values until it ends,
 * when the result is committed, cached and written out. The two must not overlap: a sync that
 * meets a drag marks itself pending and is run again from the event loop afterwards.
 */
#include "desktop/session/toolbar/remote_toolbar.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

#include "base/options.h"
#include "bridge/corvalis_impl.h"
#include "desktop/session/toolbar/remote_toolbar_internal.h"
#include "desktop/session/toolbar/toolbar_menu_items.h"
#include "models/ffi_model.h"
#include "models/model.h"

namespace ui {

// ---- docking sync ---------------------------------------------------------------------------------

QCoro::Task<void> RemoteToolbar::syncDockingOptions(bool force) {
  // Raised before the drag check, so even a call that is only deferred makes an older sync still
  // waiting on a read give up.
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
  // The mode the current placement was stored under. If it matches the option and an entry exists,
  // an unforced sync has nothing to read.
  const bool written = cached ? cached->multiEdge : multiEdgeDock_.value();
  if (!force && cached && multiEdge == written) {
    dockingSyncPending_ = false;
    co_return;
  }
  // Must be checked after every co_await: the toolbar may be gone, or a newer sync may have
  // started. self is tested first because the epoch is a member of the toolbar.
  auto stillLatest = [&] { return self && dockingSyncEpoch_ == epoch; };

  // Both a failed read and an option that was never set end up as an empty string, which
  // toolbarRawFraction treats as no value.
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
  // Text that is not a finite number counts as the middle, and the bounds apply after that: "0.95"
  // with a right bound of 0.8 gives 0.8 on the top edge but stays 0.95 on the left one.
  const double value = std::clamp(parsed && std::isfinite(*parsed) ? *parsed : 0.5, min, max);
  if (!stillLatest()) co_return;
  // The reads took time. dragging_ shows a drag still under way, the epoch one that came and went
  // meanwhile; in both cases the values read here may be older than the user's placement.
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
  // With multi-edge docking off, or just switched on, the placement did not come from the edge and
  // fraction options, so they are brought into line with what is shown.
  if (!multiEdge || carryOver) {
    writePeerOption(ctx, sessionId, kEdgeOption, toolbarEdgeWord(edge));
    writePeerOption(ctx, sessionId, kFracOption, fractionText(value));
  }
}

void RemoteToolbar::deferDockingOptionsSync() {
  dockingSyncPending_ = true;
  // During a drag dragEnd starts the pending sync. If the drag is already over nobody else would,
  // so it is queued here.
  if (!dragging_.value()) syncDockingOptionsAfterDragIfNeeded();
}

void RemoteToolbar::syncDockingOptionsAfterDragIfNeeded() {
  if (!dockingSyncPending_) return;
  QPointer<RemoteToolbar> self(this);
  // Runs on a later turn of the event loop, after dragEnd has cached its result; an unforced sync
  // then ends early if the mode is unchanged.
  QTimer::singleShot(0, this, [self] {
    if (self) [[maybe_unused]] auto synced = self->syncDockingOptions(false);
  });
}

// ---- dragging -------------------------------------------------------------------------------------

void RemoteToolbar::ensureDragGrabOffset(QPointF position) {
  // Fixed once per drag, since the toolbar's place and size at the grab are the reference for all
  // later moves. With a 1000 wide view, a 400 wide toolbar and fraction 0.5 the toolbar starts at
  // 300, so a pointer at 350 holds it at 50.
  if (dragGrabOffset_) return;
  const ToolbarEdge edge = edge_.value();
  dragToolbarSize_ = toolbarSizeForEdge(edge, toolbarSize_.value());
  dragGrabOffset_ = position - toolbarOffsetForEdge(edge, QSizeF(size()), *dragToolbarSize_, fraction_.value());
  dragGrabAlongAxis_ = isHorizontalEdge(edge) ? dragGrabOffset_->x() : dragGrabOffset_->y();
}

// Carries the distance from the toolbar's start over to another edge, where along may mean y
// instead of x. The clamp keeps the grab point within the toolbar's length.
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

// Without a pointer position the grab offset is left for the first dragUpdate to set, and the
// feedback is measured from the handle's corner.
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
  // Set last, so whatever reacts to it finds the preview already filled in.
  dragging_.set(true);
}

void RemoteToolbar::dragUpdate(QPointF p) {
  if (!dragging_.value()) return;
  ensureDragGrabOffset(p);
  const QSizeF view(size());
  const ToolbarEdge e = nearestToolbarEdge(p, view, multiEdgeDock_.value(), edge_.value(), previewEdge_.value());
  previewEdge_.set(e);
  const QSizeF s = toolbarSizeForEdge(e, dragToolbarSize_);
  // Taken anew on every move, because the preview may have changed edge and with it the axis the
  // grab offset applies to.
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
  // Copied before the preview is cleared below; they are the only record of where the drag ended.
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
    // With a single edge the position is read back from this option, not from the fraction option;
    // see toolbarRawFraction.
    if (!multiEdge) writePeerOption(ctx_, sessionId_, kDragXOption, fractionText(*f));
  }
  // The handle is built again after a drag (so the countdown starts again).
  rebuildContent();
}

}  // namespace ui
