#pragma once
// Where and how large a session's remote image is shown in the image area:
// the scale of the chosen view style, the image's offset, and how an image
// larger than the area is brought into view (the image follows the mouse,
// scroll bars, or scrolling near the edges). The view, the cursor painter
// and the input model read the geometry here; the core keeps the settings.

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/observable.h"
#include "base/ui_clock.h"
#include "models/session_facts.h"

namespace ui {

class CanvasModel;
struct WindowContext;

enum class ScrollStyle { scrollauto, scrollbar, scrolledge };
QString toString(ScrollStyle style);
// Rejects any other text with "Unknown ScrollStyle string value: '<text>'".
std::expected<ScrollStyle, QString> scrollStyleFromString(const QString& text);

enum class EdgeScrollState { inactive, armed, active };

// The record of one view-style computation.
struct ViewStyle {
  QString style;
  double width = 1080.0;  // the image area
  double height = 720.0;
  int displayWidth = 1080;
  int displayHeight = 720;

  // Sizes compare to 1/100 of a pixel.
  friend bool operator==(const ViewStyle& a, const ViewStyle& b);
  // "adaptive": the factor that fits the display into the area, aspect kept;
  // 1 for every other style or a zero size.
  double scale() const;
};

// The scroll position of one axis of the scroll-bar and edge-scroll views;
// it has a position only while such a view is attached.
struct ScrollController {
  bool attached = false;
  double position = 0;
  double minExtent = 0;
  double maxExtent = 0;
  double viewport = 0;
  // Tells the attached view to move; set by the view while attached.
  std::function<void(double)> jumpTo;
};

// Scrolls the edge-scroll view frame by frame while the pointer stays in the
// edge band and the local cursor cannot be bumped back out of it.
class EdgeScrollFallbackState {
 public:
  // The ticker belongs to `page` and runs on `clock`.
  EdgeScrollFallbackState(CanvasModel& canvas, UiClock& clock, QObject* page);
  ~EdgeScrollFallbackState();
  EdgeScrollFallbackState(const EdgeScrollFallbackState&) = delete;
  EdgeScrollFallbackState& operator=(const EdgeScrollFallbackState&) = delete;

  // The encroachment scrolled per 60 Hz interval, one tenth of it.
  QPointF delta;
  // Nothing while the ticker runs.
  void start();
  void stop();
  bool isRunning() const;

  // Ticks come at about 60 Hz; the scroll follows the time that passed.
  static constexpr std::chrono::milliseconds kTickInterval{16};

 private:
  void onTick();

  CanvasModel& canvas_;
  UiClock& clock_;
  QPointer<UiTimer> ticker_;
  UiClock::TimePoint startedAt_{};
  std::chrono::milliseconds lastTick_{0};
  bool nextEventIsFirst_ = true;
};

class CanvasModel : public QObject {
  Q_OBJECT
 public:
  // Moves the local mouse by (dx, dy) through the main window; true when it
  // moved.
  using BumpMouse = std::function<QCoro::Task<bool>(qint64 dx, qint64 dy)>;

  CanvasModel(WindowContext& ctx, const SessionFacts& session, BumpMouse bumpMouse);

  // The window's logical size and device pixel ratio; the session window's by
  // default. Replaced where the image area lives elsewhere.
  struct WindowMetrics {
    QSizeF size;
    double devicePixelRatio = 1.0;
  };
  std::function<WindowMetrics()> windowMetrics;

  // The gaps between the image area and the window's edges.
  double windowBorderWidth() const;
  double tabBarHeight() const;
  double leftToEdge() const { return windowBorderWidth(); }
  double rightToEdge() const { return windowBorderWidth(); }
  double bottomToEdge() const { return windowBorderWidth(); }
  double topToEdge() const { return tabBarHeight() + windowBorderWidth(); }

  const QString& id() const { return id_; }
  void setId(const QString& peerId) { id_ = peerId; }
  const QUuid& sessionId() const { return sessionId_; }
  // Position of the image's top-left corner in the image area (logical pixels).
  double x() const { return x_; }
  double y() const { return y_; }
  // Logical pixels per remote pixel.
  double scale() const { return scale_; }
  double devicePixelRatio() const { return devicePixelRatio_; }
  const QSizeF& size() const { return size_; }
  double scrollX() const { return scrollX_; }
  double scrollY() const { return scrollY_; }
  ScrollStyle scrollStyle() const { return scrollStyle_; }
  int edgeScrollEdgeThickness() const { return edgeScrollEdgeThickness_; }
  EdgeScrollState edgeScrollState() const { return edgeScrollState_; }
  const ViewStyle& viewStyle() const { return viewStyle_; }
  ScrollController horizontalController;
  ScrollController verticalController;
  // The image is larger than the area after the last view-style computation.
  Observable<bool> imageOverflow{false};
  // The cursor is drawn into the video of the shown display.
  bool cursorEmbedded() const;

  QSizeF getSize() const;
  void updateSize() { size_ = getSize(); }
  // Of the shown displays' bounding rectangle; 1080 x 720 without one.
  int getDisplayWidth() const;
  int getDisplayHeight() const;

  QCoro::Task<void> updateViewStyle(bool refreshMousePos = true);
  // Not awaited beyond the style fetch: the fractions are recomputed after
  // `delay` and the next painted frame.
  QCoro::Task<void> tryUpdateScrollStyle(std::chrono::milliseconds delay, std::optional<QString> style = std::nullopt);
  // Fails with the unknown-style error for a text that names no style.
  QCoro::Task<std::expected<void, QString>> updateScrollStyle();
  QCoro::Task<void> initializeEdgeScrollEdgeThickness();
  void updateEdgeScrollEdgeThickness(int value);

  void updateScrollPercent();
  // An infinite or not-a-number fraction is stored as 0.
  void setScrollPercent(double x, double y);
  // (positions, maxima); 0 on an axis without an attached view.
  std::pair<QPointF, QPointF> getScrollInfo() const;
  void pushScrollPositionToUI(double x, double y);
  void resetOffset();
  // The image follows the mouse (scrollauto); image-area coordinates.
  void moveDesktopMouse(double x, double y);
  // Scroll style scrolledge; image-area coordinates. Awaits the main
  // window's answer when the local cursor is bumped.
  QCoro::Task<void> edgeScrollMouse(double x, double y);
  void performEdgeScroll(QPointF delta);
  // The remote page supplies the ticker of the fallback scrolling; without
  // it (the camera page) the fallback never runs.
  void initializeEdgeScrollFallback(QObject* page);
  void rearmEdgeScroll() { edgeScrollState_ = EdgeScrollState::armed; }
  void disableEdgeScroll();
  void cancelEdgeScroll();
  bool bumpMouseAvailable() const { return bumpMouseAvailable_; }
  EdgeScrollFallbackState* edgeScrollFallbackState() const { return edgeScrollFallbackState_.get(); }
  void panX(double dx);
  void panY(double dy);
  double getAdjustY() const { return 0; }
  void updateLocalCursor();
  void activateLocalCursor();
  void clear();
  void notifyListeners() { emit changed(); }

 signals:
  void changed();

 private:
  void _resetCanvasOffset(int displayWidth, int displayHeight);
  WindowMetrics currentMetrics() const;

  WindowContext& ctx_;
  const SessionFacts& session_;
  BumpMouse bumpMouse_;
  QString id_;
  QUuid sessionId_;
  double x_ = 0;
  double y_ = 0;
  double scale_ = 1.0;
  double devicePixelRatio_ = 1.0;
  QSizeF size_;
  double scrollX_ = 0;
  double scrollY_ = 0;
  ScrollStyle scrollStyle_ = ScrollStyle::scrollauto;
  int edgeScrollEdgeThickness_ = 100;
  EdgeScrollState edgeScrollState_ = EdgeScrollState::inactive;
  std::unique_ptr<EdgeScrollFallbackState> edgeScrollFallbackState_;
  bool bumpMouseAvailable_ = true;
  ViewStyle viewStyle_;

  // Set directly where no view drives the geometry.
 public:
  void setX(double x) { x_ = x; }
  void setY(double y) { y_ = y; }
  void setScale(double scale) { scale_ = scale; }
  void setSize(QSizeF size) { size_ = size; }
  void setDevicePixelRatio(double ratio) { devicePixelRatio_ = ratio; }
};

// Stores the view state of the session as its "canvas" UI option.
QCoro::Task<void> setCanvasConfig(WindowContext& ctx, QUuid sessionId, int currentDisplay, double xCursor,
                                  double yCursor, double xCanvas, double yCanvas, double scale);

}  // namespace ui
