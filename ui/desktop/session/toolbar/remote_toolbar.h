#pragma once
// The floating toolbar of a remote-desktop or camera-view session: docked
// at an edge of the session view at a fraction along it, with the session's
// buttons in a panel and a handle to drag it, collapse it and go full
// screen. It collapses by itself 5 s after the pointer went back to the
// remote image unless pinned.
//
// Where it docks is kept per peer in the core ("remote-menubar-edge",
// "remote-menubar-frac" and, while multi-edge docking is off,
// "remote-menubar-drag-x") and per session in a window-wide cache, so that
// a rebuilt page starts where the last one was. Loading the options (the
// docking sync) waits for the core between steps; two counters keep it
// honest: every sync start and the toolbar's end move the sync epoch (only
// the latest sync may apply), drag start and end move the drag epoch (a
// sync that saw a drag begin or end while it waited defers to after it).

#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/observable.h"
#include "desktop/session/toolbar/monitor_switch.h"

namespace ui {

class FFI;
class ToolbarState;
class UiTimer;
struct WindowContext;

// "right", "bottom" and "left" give those edges; anything else the top.
ToolbarEdge parseToolbarEdge(const QString& text);
QString toolbarEdgeWord(ToolbarEdge edge);
bool isHorizontalEdge(ToolbarEdge edge);
// Each from -1 (left, top) to 1 (right, bottom) of the view.
QPointF alignmentForEdge(ToolbarEdge edge, double fraction);
// The toolbar's top-left corner in the view.
QPointF toolbarOffsetForEdge(ToolbarEdge edge, QSizeF view, QSizeF toolbar, double fraction);
// The toolbar's size on `edge`: its longer side runs along the edge; 360 x
// 40 (turned at the sides) before it was measured.
QSizeF toolbarSizeForEdge(ToolbarEdge edge, std::optional<QSizeF> size);
// The fraction's range: the drag bounds on the top and bottom edges, 0 to 1
// at the sides.
std::pair<double, double> fractionBoundsForEdge(ToolbarEdge edge, double left, double right);
// The fraction that puts a toolbar of extent T, grabbed g from its start,
// under the pointer at p in a view of extent V; 0.5 when it does not fit.
double fractionForAlignedDrag(double p, double g, double min, double V, double max, double T);
// The fraction text to use: multi-edge off: the drag-x text, else "0.5";
// on: the fraction text, else the drag-x text on the top edge, else "0.5".
QString toolbarRawFraction(ToolbarEdge edge, const QString& dragX, bool multiEdge, const QString& fraction);
// The shortest decimal text that reads back as `value`, with at least one
// digit after the point ("0.5", "1.0").
QString fractionText(double value);
// A decimal text; none when it does not parse.
std::optional<double> parseDecimal(const QString& text);
// The drag bounds of the local options "remote-menubar-drag-left" and
// "-right": each 0 or 1 when it does not parse or is not finite, and both 0
// and 1 when they are reversed or outside 0..1, so that a clamp always has
// a range.
std::pair<double, double> toolbarDragBounds(const QString& left, const QString& right);
// The edge the pointer at p is nearest to; the edge previewed now counts 50
// closer. Without multi-edge docking always `committed`.
ToolbarEdge nearestToolbarEdge(QPointF p, QSizeF view, bool multiEdge, ToolbarEdge committed,
                               std::optional<ToolbarEdge> preview);

// Where a session's toolbar was docked, and whether multi-edge docking was
// on when that was written.
struct ToolbarDockingOptions {
  ToolbarEdge edge = ToolbarEdge::top;
  double fraction = 0.5;
  bool multiEdge = false;
};
// The window's entries, by session ID; never removed while the window lives.
struct ToolbarDockingCache {
  std::map<QString, ToolbarDockingOptions> bySession;
};
void cacheToolbarDockingOptions(WindowContext& ctx, ToolbarEdge edge, bool multiEdge, QUuid sessionId,
                                double fraction);
std::optional<ToolbarDockingOptions> cachedToolbarDockingOptions(WindowContext& ctx, QUuid sessionId);

class ToolbarHandle;
class ToolbarDragPreview;

class RemoteToolbar : public QWidget {
  Q_OBJECT
 public:
  // The page calls the listener with true when the pointer enters the remote
  // image and false when it leaves it.
  using HoverListenerSetter = std::function<void(int key, std::function<void(bool)> listener)>;
  using HoverListenerCleaner = std::function<void(int key)>;
  static constexpr std::chrono::milliseconds kAutoHideDelay{5000};

  // Fills its parent; takes pointer input only on the docked toolbar.
  RemoteToolbar(QString id, FFI& ffi, std::shared_ptr<ToolbarState> state, HoverListenerSetter setter,
                HoverListenerCleaner cleaner, QWidget* parent = nullptr);
  ~RemoteToolbar() override;

  ToolbarState& state() const { return *state_; }
  ToolbarEdge edge() const { return edge_.value(); }
  double fraction() const { return fraction_.value(); }
  bool dockingReady() const { return dockingReady_.value(); }
  bool multiEdgeDock() const { return multiEdgeDock_.value(); }
  bool dragging() const { return dragging_.value(); }
  std::optional<ToolbarEdge> previewEdge() const { return previewEdge_.value(); }
  std::optional<double> previewFraction() const { return previewFraction_.value(); }
  std::optional<QSizeF> toolbarSize() const { return toolbarSize_.value(); }
  // The docked toolbar (panel and handle), the panel, the handle and the
  // drag preview; the panel and handle change when the toolbar rebuilds.
  QWidget* dockedBox() const { return dockedBox_; }
  QWidget* panel() const { return panel_; }
  ToolbarHandle* handle() const { return handle_; }
  ToolbarDragPreview* dragPreview() const { return preview_; }
  // Whether anything of the toolbar is drawn now.
  bool drawn() const;

  // Starts the 5 s countdown to the automatic collapse again.
  int triggerAutoHide();
  // The page was rebuilt: a docking sync that is not forced.
  void widgetUpdated();
  // Loads the docking options from the core and applies them (see above).
  QCoro::Task<void> syncDockingOptions(bool force);

  // The handle's drag, with positions in this widget's coordinates.
  void dragStart(std::optional<QPointF> pointerDown);
  void dragUpdate(QPointF position);
  void dragEnd();
  double dragLeft() const { return dragLeft_; }
  double dragRight() const { return dragRight_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class ToolbarHandle;
  void rebuildContent();
  QWidget* buildPanel();
  void place();
  void measure();
  void updateInputRegion();
  void setFullscreen(bool value);
  void debouncerHideProc();
  void deferDockingOptionsSync();
  void syncDockingOptionsAfterDragIfNeeded();
  void markToolbarDragEpoch() { ++toolbarDragEpoch_; }
  void ensureDragGrabOffset(QPointF position);
  double dragGrabOffsetForEdge(ToolbarEdge edge, QSizeF size) const;
  void resetDragTracking();
  QCoro::Task<void> start(bool force);

  WindowContext& ctx_;
  QString id_;
  QPointer<FFI> ffi_;
  QUuid sessionId_;
  std::shared_ptr<ToolbarState> state_;
  HoverListenerCleaner cleaner_;
  int hoverKey_;

  Observable<ToolbarEdge> edge_{ToolbarEdge::top};
  Observable<double> fraction_{0.5};
  Observable<bool> dragging_{false};
  Observable<std::optional<ToolbarEdge>> previewEdge_;
  Observable<std::optional<double>> previewFraction_;
  Observable<std::optional<QSizeF>> toolbarSize_;
  Observable<bool> multiEdgeDock_{false};
  Observable<bool> dockingReady_{false};
  bool dockingSyncPending_ = false;
  int dockingSyncEpoch_ = 0;
  int toolbarDragEpoch_ = 0;

  UiTimer* debouncerHide_ = nullptr;
  int debouncerValue_ = 0;
  bool cursorOverImage_ = false;

  // The handle's drag bounds and the tracking of one drag.
  double dragLeft_ = 0;
  double dragRight_ = 1;
  std::optional<QPointF> pointerDownPosition_;
  std::optional<QPointF> dragGrabOffset_;
  std::optional<double> dragGrabAlongAxis_;
  std::optional<QSizeF> dragToolbarSize_;
  QPointF dragPointer_;
  QPixmap dragFeedback_;

  QWidget* dockedBox_ = nullptr;
  QWidget* panel_ = nullptr;
  ToolbarHandle* handle_ = nullptr;
  ToolbarDragPreview* preview_ = nullptr;
  std::vector<std::function<void()>> unlisten_;
  bool rebuildQueued_ = false;
  bool placing_ = false;
};

// The bar beside the panel: the drag grip, the collapsed toolbar's display
// cycle button, full screen and collapse.
class ToolbarHandle : public QWidget {
  Q_OBJECT
 public:
  ToolbarHandle(RemoteToolbar& toolbar, bool collapsed, bool fullscreen);
  QWidget* grip() const { return grip_; }
  QWidget* fullscreenButton() const { return fullscreen_; }
  QWidget* collapseButton() const { return collapse_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  RemoteToolbar& toolbar_;
  ToolbarEdge edge_;
  QWidget* grip_ = nullptr;
  QWidget* fullscreen_ = nullptr;
  QWidget* collapse_ = nullptr;
};

// Where the toolbar would land, and the handle following the pointer.
class ToolbarDragPreview : public QWidget {
  Q_OBJECT
 public:
  explicit ToolbarDragPreview(RemoteToolbar& toolbar);
  // The outline's box; none when nothing is previewed.
  std::optional<QRectF> outline() const;
  void setFeedback(QPixmap pixmap, QPointF topLeft);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  RemoteToolbar& toolbar_;
  QPixmap feedback_;
  QPointF feedbackAt_;
};

}  // namespace ui
