#pragma once
// The remote cursor of a session: which shape the peer shows, the decoded
// images and native cursors of its shapes, and where the cursor is on the
// peer's screen with the mapping of local image-area points onto it.
//
// Memory stays bounded however many shapes a peer sends: only a few decoded
// images are kept, pixels of shapes not in use are dropped once their native
// cursor exists (the core keeps every shape and gives it back on request),
// and native rasters are capped in size.

#include <QByteArray>
#include <QImage>
#include <nlohmann/json_fwd.hpp>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "engine/native_value.h"
#include "models/session_facts.h"
#include "models/window_coords.h"

namespace ui {

class CanvasModel;
class ImageModel;
struct WindowContext;

// One cursor shape, with the PNG raster for the native cursor at the size it
// was last asked for.
struct CursorData {
  // A raster side above this is refused; the scale is lowered to fit.
  static constexpr int kMaxRasterSide = 512;
  // A scaled raster is at least this long on its longer side.
  static constexpr int kMinRasterSide = 12;

  QString peerId;
  QString id;
  std::optional<QImage> image;  // resize source (RGBA8888, or indexed)
  double scale = 1.0;
  std::optional<QByteArray> data;  // PNG at rasterWidth x rasterHeight
  double hotxOrigin = 0;
  double hotyOrigin = 0;
  double hotx = 0;
  double hoty = 0;
  int width = 0;
  int height = 0;
  int rasterWidth = 0;
  int rasterHeight = 0;
  bool scaleRejected = false;

  void releasePixels() {
    image.reset();
    data.reset();
  }
  // Brings the raster to scale `s` (within limits) and answers its native key.
  QString updateGetKey(double s);
  // The scale to use for `s`: `s` when valid and within the raster cap.
  double _limitScale(double s);
  double _checkUpdateScale(double s);
};

// Shrinks `source` (RGBA8888, not premultiplied) to `width` x `height`
// weighting each colour by its alpha, so that transparent pixels do not
// darken the edges.
QImage alphaWeightedReduce(const QImage& source, int width, int height);

// A built-in shape: the default dot and the forbidden sign.
struct PredefinedCursor {
  std::shared_ptr<QImage> image;
  std::optional<QImage> decoded;
  std::shared_ptr<CursorData> cache;
  QByteArray png;
  QString id;
  std::function<double(int)> hotxGetter;
  std::function<double(int)> hotyGetter;
};

// The window's built-in shapes, drawn when first asked for: the main window
// shows none, and drawing them would delay its first frame.
struct PredefinedCursors {
  explicit PredefinedCursors(WindowContext& ctx);
  PredefinedCursor preDefaultCursor;
  PredefinedCursor preForbiddenCursor;
};
// The counter behind CursorModel::serial.
struct CursorWindowState {
  int nextSerial = 0;
};
CursorWindowState& cursorWindowState(WindowContext& ctx);
PredefinedCursors& predefinedCursors(WindowContext& ctx);
inline const PredefinedCursor& preDefaultCursor(WindowContext& ctx) { return predefinedCursors(ctx).preDefaultCursor; }
inline const PredefinedCursor& preForbiddenCursor(WindowContext& ctx) {
  return predefinedCursors(ctx).preForbiddenCursor;
}

class CursorModel : public QObject {
  Q_OBJECT
 public:
  // Most decoded images kept while the remote cursor is shown.
  static constexpr std::size_t kMaxImages = 64;
  // Most inactive shapes whose pixels are kept.
  static constexpr std::size_t kMaxRetainedPixels = 64;

  struct ImageEntry {
    std::shared_ptr<QImage> image;
    double hotx = 0;
    double hoty = 0;
  };

  // What the model asks of the rest of the session and of the other windows.
  struct Links {
    // Sends the peer's mouse to the remote point (x, y).
    std::function<QCoro::Task<void>(double x, double y)> moveRemoteMouse;
    OtherWindowsCollector collectOtherWindows;
  };
  // `canvas` and `image` outlive the model.
  CursorModel(WindowContext& ctx, const SessionFacts& session, CanvasModel& canvas, const ImageModel& image,
              Links links);
  ~CursorModel() override;

  WindowContext& context() const { return ctx_; }
  const QString& peerId() const { return peerId_; }
  void setPeerId(const QString& peerId) { peerId_ = peerId; }

  // --- Shapes.
  const QString& id() const { return id_; }
  void setId(const QString& id);
  // The name the aggregate uses.
  void setCurrentId(const QString& id) { setId(id); }
  const QString& currentId() const { return id_; }

  // Caches a shape the peer sent; sizes that do not match the bytes are refused.
  QCoro::Task<void> updateCursorData(QString id, int hotx, int hoty, int width, int height, engine::ByteData rgba);
  void updateCursorId(const nlohmann::json& evt);
  // The current shape's image; asks the core again for dropped pixels.
  std::shared_ptr<QImage> image();
  std::shared_ptr<QImage> currentImage() const { return image_; }
  double hotx() const { return hotx_; }
  double hoty() const { return hoty_; }
  std::shared_ptr<CursorData> cache() const { return cache_; }
  const std::map<QString, std::shared_ptr<CursorData>>& cacheMap() const { return cacheMap_; }
  const std::list<std::pair<QString, ImageEntry>>& images() const { return images_; }
  const std::set<QString>& cacheKeys() const { return cacheKeys_; }
  const std::set<QString>& fetchingIds() const { return fetchingIds_; }
  const std::set<QString>& nativeRegisteredIds() const { return nativeRegisteredIds_; }
  const std::vector<QString>& retainedPixelIds() const { return retainedPixelIds_; }
  const std::optional<QString>& lastShownKey() const { return lastShownKey_; }
  const std::optional<QString>& unavailableId() const { return unavailableId_; }
  int serial() const { return serial_; }
  int generation() const { return generation_; }

  void restorePixels(const QString& id);
  void disposeImages();
  void clear();

  // Native cursor bookkeeping.
  QString nativeKey(CursorData& data, double scale);
  void registered(CursorData& data);
  void addKey(const QString& key) { cacheKeys_.insert(key); }
  void shown(const CursorData& data, const QString& key);

  // --- Position (remote pixels) and the mapping of local image-area points.
  double x() const { return x_; }
  double y() const { return y_; }
  QPointF offset() const { return {x_, y_}; }
  double displayOriginX() const { return displayOriginX_; }
  double displayOriginY() const { return displayOriginY_; }
  bool gotMouseControl() const { return gotMouseControl_; }
  void setGotMouseControl(bool value) { gotMouseControl_ = value; }
  bool lastIsBlocked() const { return lastIsBlocked_; }

  QCoro::Task<void> updateCursorPosition(nlohmann::json evt, QString peerId);
  // True for 1000 ms after each move of the peer's own pointer.
  bool isPeerControlProtected() const;
  void updateDisplayOrigin(double x, double y, bool updateCursorPos = true);
  double scale() const;
  double devicePixelRatio() const;
  QRectF getVisibleRect() const;
  std::optional<QPointF> getRemotePosInRect(QPointF local) const;
  bool isInRemoteRect(QPointF local) const { return getRemotePosInRect(local).has_value(); }
  // Moves the remote cursor to the remote point under `local`; false when
  // that is off the shown display.
  QCoro::Task<bool> move(double x, double y);
  bool shouldBlock(double x, double y) const;
  void moveLocal();
  // A finger's move by `delta` (local pixels): like a touch pad, the cursor
  // moves by the delta and the view follows it while it can; in touch mode
  // the cursor moves by the delta within the display and the visible part.
  void updatePan(QPointF delta, QPointF localPosition, bool touchMode);
  // Bracket a one-finger pan; they keep the other session windows' places
  // for a pan that crosses into them.
  void trySetRemoteWindowCoords();
  void clearRemoteWindowCoords();
  const std::optional<QRectF>& currentWindowFrame() const { return currentWindowFrame_; }
  const std::vector<RemoteWindowCoords>& remoteWindowCoords() const { return remoteWindowCoords_; }

 signals:
  void changed();

 private:
  QCoro::Task<bool> fetchAndUpdate(QString id, int g);
  bool _updateCache(int g, const QString& id, const QImage& image, int width, int height, double hotx, double hoty);
  bool _updateCurData();
  void _evictImages();
  void _switchedAway(CursorData& data);
  void _markUnavailable(int g, const QString& id);
  void notifyListeners();
  QCoro::Task<void> moveRemoteMouse(double x, double y);
  QCoro::Task<void> moveRemoteMouseThenNotify(double x, double y);
  QPointF remote(double lx, double ly) const;
  void _handleTouchMode(QPointF delta, QPointF localPosition);
  // The display's clamp of a point, as the mouse path clamps one.
  std::optional<QPointF> _clampIntoDisplay(const QRectF& r, double x, double y) const;

  WindowContext& ctx_;
  const SessionFacts& session_;
  CanvasModel& canvas_;
  const ImageModel& imageModel_;
  Links links_;

  std::shared_ptr<QImage> image_;
  std::list<std::pair<QString, ImageEntry>> images_;  // least recently used first
  std::shared_ptr<CursorData> cache_;
  std::map<QString, std::shared_ptr<CursorData>> cacheMap_;
  std::set<QString> cacheKeys_;
  double x_ = -10000;
  double y_ = -10000;
  QString id_ = QStringLiteral("-1");
  double hotx_ = 0;
  double hoty_ = 0;
  double displayOriginX_ = 0;
  double displayOriginY_ = 0;
  std::optional<std::chrono::steady_clock::time_point> firstUpdateMouseTime_;
  bool gotMouseControl_ = true;
  std::chrono::steady_clock::time_point lastPeerMouse_;
  QString peerId_;
  bool lastIsBlocked_ = false;
  std::optional<QRectF> currentWindowFrame_;
  std::vector<RemoteWindowCoords> remoteWindowCoords_;
  // A collection that finishes after its pan ended is dropped.
  int windowCoordsGeneration_ = 0;
  std::set<QString> fetchingIds_;
  int serial_ = 0;
  std::set<QString> nativeRegisteredIds_;
  std::vector<QString> retainedPixelIds_;  // oldest first
  std::optional<QString> lastShownKey_;
  std::optional<QString> unavailableId_;
  int generation_ = 0;
};

// Places the cursor at the origin of the shown displays (`lastDisplaysRect`'s
// top-left, or 0) and centres the canvas; the first frame of a connection runs
// it. No stored record is read back on this platform.
void initializeCursorAndCanvas(CursorModel& cursor, const std::optional<QRectF>& lastDisplaysRect);

}  // namespace ui
