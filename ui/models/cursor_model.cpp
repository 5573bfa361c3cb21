/*
 * Turns the cursor shapes a peer sends into decoded images and scaled PNG rasters, and maps local
 * points onto the remote screen to move the peer's pointer. Shape bytes enter through
 * updateCursorData, which fills cacheMap_ and images_; _updateCurData then makes the entry
 * matching id_ current and emits changed. Pixels dropped to bound memory come back through
 * restorePixels, which asks the bridge for the shape and re-enters updateCursorData. Fetches carry
 * the generation_ they started under, and clear raises it, so a late answer cannot refill emptied
 * caches. The position half keeps x_ and y_ in remote pixels, derived from the canvas's scale and
 * offset plus the display origin.
 */
#include "models/cursor_model.h"

#include <QBuffer>
#include <QDebug>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "base/image.h"
#include "base/shared_state.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/plugins/desktop_plugins.h"
#include "ground/window_context.h"
#include "models/event_record.h"
#include "models/canvas_model.h"
#include "models/image_model.h"

namespace ui {

namespace {

using namespace std::chrono_literals;

// An empty array is the failure signal that _updateCache tests for.
QByteArray encodePng(const QImage& image) {
  QByteArray out;
  QBuffer buffer(&out);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return {};
  return out;
}

// Seventeen significant digits identify a double exactly, so the log shows the very scale that was
// refused.
QString number(double value) { return QString::number(value, 'g', 17); }

// A translucent blue disc with a denser dot in its middle.
QByteArray defaultCursorPng() {
  QImage image(32, 32, QImage::Format_RGBA8888);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 122, 255, 90));
  p.drawEllipse(QPointF(16, 16), 8, 8);
  p.setBrush(QColor(0, 122, 255, 220));
  p.drawEllipse(QPointF(16, 16), 2.5, 2.5);
  p.end();
  return encodePng(image);
}

// A red prohibition sign with a white arrow over its lower right, as a
// palette image.
QByteArray forbiddenCursorPng() {
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  // Without antialiasing the drawing holds only a few flat colours, which the palette of the
  // Indexed8 conversion below has room for.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(QColor(220, 30, 30), 3));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(13, 13), 10, 10);
  p.drawLine(QPointF(6, 6), QPointF(20, 20));
  QPainterPath arrow;
  arrow.moveTo(18, 16);
  arrow.lineTo(18, 30);
  arrow.lineTo(21, 27);
  arrow.lineTo(24, 31);
  arrow.lineTo(26, 30);
  arrow.lineTo(23, 26);
  arrow.lineTo(28, 26);
  arrow.closeSubpath();
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(Qt::white);
  p.drawPath(arrow);
  p.end();
  return encodePng(image.convertToFormat(QImage::Format_Indexed8));
}

// Works in stages: a PNG that does not load changes nothing, and pixels the engine refuses leave
// decoded set but image empty.
void initPredefined(PredefinedCursor& cursor) {
  QImage decoded;
  if (!decoded.loadFromData(cursor.png, "PNG")) return;
  // The raw bytes are handed on as rgba8888 below, so the pixels must really be in that layout.
  if (cursor.id == QLatin1String("-2") || decoded.format() != QImage::Format_RGBA8888) {
    decoded = decoded.convertToFormat(QImage::Format_RGBA8888);
  }
  cursor.decoded = decoded;
  cursor.image.reset();
  // Four bytes a pixel leave no padding at the row ends, so the buffer is exactly width * height *
  // 4 bytes: 4096 for a 32 x 32 shape.
  const QByteArray bytes(reinterpret_cast<const char*>(decoded.constBits()),
                         static_cast<qsizetype>(decoded.sizeInBytes()));
  auto engineImage = decodeImageFromPixels(bytes, decoded.width(), decoded.height(), PixelFormat::rgba8888);
  if (!engineImage) {
    qDebug().noquote() << QStringLiteral("decodeImageFromPixels failed, pre-defined cursor ") + cursor.id;
    return;
  }
  cursor.image = std::make_shared<QImage>(*engineImage);
  auto data = std::make_shared<CursorData>();
  data->id = cursor.id;
  data->data = encodePng(decoded);
  // The default dot's getters answer 16 for a side of 32, its centre; the forbidden sign has no
  // getters, so its hotspot is 0, the top-left corner.
  data->hotxOrigin = data->hotx = cursor.hotxGetter ? cursor.hotxGetter(decoded.width()) : 0;
  data->hotyOrigin = data->hoty = cursor.hotyGetter ? cursor.hotyGetter(decoded.height()) : 0;
  data->width = data->rasterWidth = decoded.width();
  data->height = data->rasterHeight = decoded.height();
  data->image = decoded.copy();
  cursor.cache = std::move(data);
}

}  // namespace

// --- CursorData.

double CursorData::_limitScale(double s) {
  const bool valid = std::isfinite(s) && s > 0;
  // NaN, infinity, zero and negatives fall back to the scale last applied. A valid scale is
  // lowered until the longer side fits: for 256 x 128 the cap is 512 / 256 = 2, so 3 becomes 2.
  const double r = valid ? std::min(s, double(kMaxRasterSide) / std::max(width, height)) : scale;
  const bool rejected = !valid || r != s;
  // Logs only the first of a run of refusals; an accepted scale clears the flag and arms the
  // message again.
  if (rejected && !scaleRejected) {
    qDebug().noquote() << QStringLiteral("Cursor ") + id + QStringLiteral(": rejected scale ") + number(s) +
                              QStringLiteral(" for ") + QString::number(width) + QStringLiteral("x") +
                              QString::number(height) + QStringLiteral("; using ") + number(r) +
                              QStringLiteral(" (maximum raster side ") + QString::number(kMaxRasterSide) +
                              QStringLiteral(").");
  }
  scaleRejected = rejected;
  return r;
}

double CursorData::_checkUpdateScale(double s) {
  double r = _limitScale(s);
  // Raises small scales so the longer side reaches the minimum: 32 x 16 at 0.25 becomes 12 / 32 =
  // 0.375, a 12 x 6 raster. Exactly 1 is exempt, so a tiny shape keeps its own size when unscaled.
  if (r != 1) r = std::max(r, double(kMinRasterSide) / std::max(width, height));
  // Rounding up keeps a thin side from vanishing: 3 pixels at 0.2 give 1, not 0.
  const int w = static_cast<int>(std::ceil(width * r));
  const int h = static_cast<int>(std::ceil(height * r));
  if (w != rasterWidth || h != rasterHeight) {
    // With the pixels released there is nothing to resize from. The old PNG has the wrong size, so
    // it is dropped, and returning here leaves scale and hotspot matching the recorded raster
    // size.
    if (!image) {
      data.reset();
      return r;
    }
    QImage scaled;
    // alphaWeightedReduce reads four bytes a pixel, hence the conversion before it. Enlargements
    // and palette images take Qt's smooth scaling instead.
    if (r < 1 && image->format() != QImage::Format_Indexed8) {
      scaled = alphaWeightedReduce(image->convertToFormat(QImage::Format_RGBA8888), w, h);
    } else {
      scaled = image->convertToFormat(QImage::Format_RGBA8888)
                   .scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    data = encodePng(scaled);
    rasterWidth = w;
    rasterHeight = h;
  }
  scale = r;
  // Uses the real raster ratio instead of r, because the sides were rounded up: a hotspot of 10 on
  // a width of 33 at 0.5 becomes 10 * 17 / 33, about 5.15. Starting from the origin values keeps
  // rounding from piling up over repeated rescales.
  hotx = hotxOrigin * rasterWidth / width;
  hoty = hotyOrigin * rasterHeight / height;
  return r;
}

// The key is built from the scale applied, not the one asked for, so two requests limited to the
// same scale share a native cursor. For 32 x 32 at 1.5 the numbers are 480000000 twice, then 48
// twice.
QString CursorData::updateGetKey(double s) {
  const double r = _checkUpdateScale(s);
  return peerId + QLatin1Char('_') + id + QLatin1Char('_') + QString::number(std::llround(width * r * 1e7)) +
         QLatin1Char('_') + QString::number(std::llround(height * r * 1e7)) + QLatin1Char('_') +
         QString::number(static_cast<qint64>(std::ceil(width * r))) + QLatin1Char('_') +
         QString::number(static_cast<qint64>(std::ceil(height * r)));
}

// Each output pixel averages the block of source pixels it covers. Colours are summed multiplied
// by alpha and divided by the alpha sum, while alpha itself is a plain mean.
QImage alphaWeightedReduce(const QImage& source, int width, int height) {
  QImage out(width, height, QImage::Format_RGBA8888);
  const int sw = source.width();
  const int sh = source.height();
  const double fx = double(sw) / width;
  const double fy = double(sh) / height;
  for (int j = 0; j < height; ++j) {
    const int y0 = static_cast<int>(fy * j);
    // Every block spans at least one row and ends inside the source. Five rows reduced to two give
    // a step of 2.5 and the blocks 0-1 and 2-4.
    const int y1 = std::min(sh, std::max(y0 + 1, static_cast<int>(fy * (j + 1))));
    uchar* dst = out.scanLine(j);
    for (int i = 0; i < width; ++i) {
      const int x0 = static_cast<int>(fx * i);
      const int x1 = std::min(sw, std::max(x0 + 1, static_cast<int>(fx * (i + 1))));
      quint64 a = 0, r = 0, g = 0, b = 0, count = 0;
      for (int y = y0; y < y1; ++y) {
        const uchar* row = source.constScanLine(y);
        for (int x = x0; x < x1; ++x) {
          const uchar* px = row + x * 4;
          a += px[3];
          r += quint64(px[0]) * px[3];
          g += quint64(px[1]) * px[3];
          b += quint64(px[2]) * px[3];
          ++count;
        }
      }
      uchar* d = dst + i * 4;
      // A fully transparent block has no colour to recover, and dividing by its alpha sum would
      // divide by zero.
      if (a == 0 || count == 0) {
        d[0] = d[1] = d[2] = d[3] = 0;
      } else {
        // An opaque red pixel beside a transparent one gives 255 * 255 / 255 = 255 for red and 255
        // / 2 = 127 for alpha, so the edge fades without turning dark.
        d[0] = static_cast<uchar>(r / a);
        d[1] = static_cast<uchar>(g / a);
        d[2] = static_cast<uchar>(b / a);
        d[3] = static_cast<uchar>(a / count);
      }
    }
  }
  return out;
}

// --- Built-in shapes.

PredefinedCursors::PredefinedCursors(WindowContext&) {
  // A new CursorModel starts with this same id in id_.
  preDefaultCursor.id = QStringLiteral("-1");
  preDefaultCursor.png = defaultCursorPng();
  preDefaultCursor.hotxGetter = [](int w) { return w / 2.0; };
  preDefaultCursor.hotyGetter = [](int h) { return h / 2.0; };
  initPredefined(preDefaultCursor);
  preForbiddenCursor.id = QStringLiteral("-2");
  preForbiddenCursor.png = forbiddenCursorPng();
  initPredefined(preForbiddenCursor);
}

CursorWindowState& cursorWindowState(WindowContext& ctx) { return ctx.state<CursorWindowState>(); }
PredefinedCursors& predefinedCursors(WindowContext& ctx) { return ctx.state<PredefinedCursors>(); }

// --- CursorModel: shapes.

CursorModel::CursorModel(WindowContext& ctx, const SessionFacts& session, CanvasModel& canvas,
                         const ImageModel& image, Links links)
    : ctx_(ctx),
      session_(session),
      canvas_(canvas),
      imageModel_(image),
      links_(std::move(links)),
      lastPeerMouse_(uiClock(ctx_).now() - 3000s) {
  auto& state = cursorWindowState(ctx_);
  // The serial prefixes this model's native keys, keeping them apart from those of other models
  // that draw on the same counter. The first model gets 1.
  serial_ = ++state.nextSerial;
}

CursorModel::~CursorModel() = default;

void CursorModel::notifyListeners() { emit changed(); }

// Only selects the shape: image_ and cache_ follow when _updateCurData next runs, for instance
// through updateCursorId. A different id drops the unavailable mark, so a shape that failed before
// can be fetched again when it is reselected.
void CursorModel::setId(const QString& id) {
  if (id != id_) unavailableId_.reset();
  id_ = id;
}

QCoro::Task<void> CursorModel::updateCursorData(QString id, int hotx, int hoty, int width, int height,
                                                engine::ByteData rgba) {
  const int g = generation_;
  if (unavailableId_ == id) unavailableId_.reset();
  // Refuses sizes the bytes do not cover, so nothing reads past them.
  auto decoded = decodeImageFromPixels(std::move(rgba), width, height, PixelFormat::rgba8888);
  if (!decoded) {
    _markUnavailable(g, id);
    co_return;
  }
  auto engineImage = std::make_shared<QImage>(*decoded);
  if (!_updateCache(g, id, *engineImage, width, height, hotx, hoty)) {
    _markUnavailable(g, id);
    co_return;
  }
  // Removing the old entry and appending the new one keeps one image per id and puts the latest at
  // the recently used end.
  std::shared_ptr<QImage> old;
  for (auto it = images_.begin(); it != images_.end(); ++it) {
    if (it->first == id) {
      old = it->second.image;
      images_.erase(it);
      break;
    }
  }
  images_.emplace_back(id, ImageEntry{engineImage, double(hotx), double(hoty)});
  // image_ may still show this shape after id_ has moved to one not yet decoded. Pointing it at
  // the new image also keeps the eviction test in _evictImages matching this entry.
  if (old && old == image_) image_ = engineImage;
  _updateCurData();
  // A shape that arrives while another is current has to be counted among the retained ones here,
  // or the limit on kept pixels would miss it.
  if (id != id_) {
    if (auto it = cacheMap_.find(id); it != cacheMap_.end()) _switchedAway(*it->second);
  }
}

bool CursorModel::_updateCache(int g, const QString& id, const QImage& image, int width, int height, double hotx,
                               double hoty) {
  QImage source = image.convertToFormat(QImage::Format_RGBA8888).copy();
  const QByteArray png = encodePng(image);
  if (png.isEmpty()) return false;
  const QString platform = session_.peerInfo().platform;
  if (platform == QLatin1String("Linux") || platform == QLatin1String("Windows")) {
    QImage fromPng;
    if (!fromPng.loadFromData(png, "PNG")) {
      qDebug().noquote() << QStringLiteral("Unable to decode cursor ") + id + QStringLiteral(" PNG for resizing");
      return false;
    }
    source = fromPng.convertToFormat(QImage::Format_RGBA8888);
  }
  auto data = std::make_shared<CursorData>();
  data->peerId = peerId_;
  data->id = id;
  data->image = std::move(source);
  data->data = png;
  data->hotxOrigin = data->hotx = hotx;
  data->hotyOrigin = data->hoty = hoty;
  data->width = data->rasterWidth = width;
  data->height = data->rasterHeight = height;
  // Nothing is stored once clear has raised generation_. The failures above also return with
  // cacheMap_ untouched, so an earlier entry for this id stays.
  if (generation_ != g) return false;
  cacheMap_[id] = std::move(data);
  return true;
}

bool CursorModel::_updateCurData() {
  const auto found = cacheMap_.find(id_);
  const std::shared_ptr<CursorData> p = found != cacheMap_.end() ? found->second : nullptr;
  const bool unavailable = unavailableId_ == id_;
  const std::shared_ptr<CursorData> previous = cache_;
  // While the new shape is merely not here yet, cache_ keeps the previous one so there is still
  // something to show; only a shape known to be unavailable empties it.
  if (p || unavailable) cache_ = p;
  if (previous && previous != cache_) _switchedAway(*previous);
  bool hadImage = false;
  for (auto it = images_.begin(); it != images_.end(); ++it) {
    if (it->first != id_) continue;
    // Moves the entry to the back, the recently used end. The erase invalidates the iterator, so
    // the loop must stop after this.
    auto entry = std::move(*it);
    images_.erase(it);
    image_ = entry.second.image;
    hotx_ = entry.second.hotx;
    hoty_ = entry.second.hoty;
    images_.push_back(std::move(entry));
    hadImage = true;
    break;
  }
  if (!hadImage && unavailable) image_.reset();
  _evictImages();
  notifyListeners();
  // False means neither an image nor a cached raster exists, which is what makes updateCursorId
  // fetch the shape.
  return hadImage || p != nullptr;
}

void CursorModel::_evictImages() {
  auto shown = ShowRemoteCursorState::find(ctx_, peerId_);
  const std::size_t limit = shown && shown->value() ? kMaxImages : 1;
  // Signed arithmetic matters: 3 images under a limit of 64 give -61 and no eviction, where
  // unsigned values would wrap to a huge excess.
  std::ptrdiff_t excess = static_cast<std::ptrdiff_t>(images_.size()) - static_cast<std::ptrdiff_t>(limit);
  for (auto it = images_.begin(); it != images_.end() && excess > 0;) {
    // Walks from the least recently used end, passing over the current shape and whatever image_
    // still shows, even if the limit is then exceeded.
    if (it->first != id_ && it->second.image != image_) {
      it = images_.erase(it);
      --excess;
    } else {
      ++it;
    }
  }
}

void CursorModel::_switchedAway(CursorData& data) {
  // Erasing first means an id pushed again below moves to the newest place instead of standing in
  // the list twice.
  std::erase(retainedPixelIds_, data.id);
  // A registered native cursor stands in for the pixels, so they can go at once; other shapes wait
  // in a bounded queue.
  if (nativeRegisteredIds_.contains(data.id)) {
    data.releasePixels();
    return;
  }
  retainedPixelIds_.push_back(data.id);
  // The 65th id pushes out the oldest. Only its pixels go: the entry stays in cacheMap_ with its
  // size and hotspot.
  while (retainedPixelIds_.size() > kMaxRetainedPixels) {
    const QString oldest = retainedPixelIds_.front();
    retainedPixelIds_.erase(retainedPixelIds_.begin());
    // The current shape can be listed after being switched back to; it leaves the list but keeps
    // its pixels.
    if (oldest == id_) continue;
    if (auto it = cacheMap_.find(oldest); it != cacheMap_.end()) it->second->releasePixels();
  }
}

void CursorModel::updateCursorId(const nlohmann::json& evt) {
  // The shape is taken from id_, so setId has to run before this.
  Q_UNUSED(evt);
  if (!_updateCurData()) restorePixels(id_);
}

std::shared_ptr<QImage> CursorModel::image() {
  const bool decoded = std::any_of(images_.begin(), images_.end(), [&](const auto& e) { return e.first == id_; });
  // Starts a fetch for a known shape whose decoded image was evicted. The caller meanwhile gets
  // image_ as it stands, possibly an older shape, and changed is emitted once the pixels arrive.
  if (!decoded && cacheMap_.contains(id_)) restorePixels(id_);
  return image_;
}

void CursorModel::restorePixels(const QString& id) {
  // One fetch per id at a time, only for the current shape, and none after a failure until the
  // unavailable mark is cleared.
  if (id != id_ || unavailableId_ == id || fetchingIds_.contains(id)) return;
  // Inserted before the runner starts, because a QCoro task begins running at once and the runner
  // erases the id when it finishes.
  fetchingIds_.insert(id);
  const int g = generation_;
  QPointer<CursorModel> self(this);
  // Takes everything as parameters, which live in the coroutine frame; captures would die with the
  // lambda when this function returns.
  auto runner = [](QPointer<CursorModel> self, QString id, int g) -> QCoro::Task<void> {
    co_await self->fetchAndUpdate(id, g);
    if (self) self->fetchingIds_.erase(id);
  };
  [[maybe_unused]] auto task = runner(self, id, g);
}

QCoro::Task<bool> CursorModel::fetchAndUpdate(QString id, int g) {
  QPointer<CursorModel> self(this);
  std::optional<CursorShape> shape;
  auto bridge = bind(ctx_);
  if (!bridge) {
    _markUnavailable(g, id);
    qDebug().noquote() << QStringLiteral("Failed to fetch cursor ") + id + QStringLiteral(": ") +
                              bridge.error().message;
    co_return false;
  }
  auto answer = co_await (*bridge)->sessionGetCursorShape(session_.sessionId(), id);
  // The model may have been destroyed during the await, so no member may be touched before this
  // check.
  if (!self) co_return false;
  // An error here and an empty shape below both mark the id unavailable, which keeps image() from
  // asking again on each call.
  if (!answer) {
    _markUnavailable(g, id);
    qDebug().noquote() << QStringLiteral("Failed to fetch cursor ") + id + QStringLiteral(": ") +
                              answer.error().message;
    co_return false;
  }
  shape = std::move(*answer);
  if (generation_ != g) co_return false;
  if (!shape) {
    _markUnavailable(g, id);
    qDebug().noquote() << QStringLiteral("Cursor ") + id + QStringLiteral(" is not kept by the core");
    co_return false;
  }
  co_await updateCursorData(id, shape->hotx, shape->hoty, shape->width, shape->height, std::move(shape->colors));
  co_return true;
}

// Ignores results from before a clear and ids no longer current. Otherwise the refresh empties
// image_ and cache_, unless the shape is still held from earlier.
void CursorModel::_markUnavailable(int g, const QString& id) {
  if (generation_ != g || id != id_) return;
  unavailableId_ = id;
  _updateCurData();
}

// image_ shares ownership of its picture, so the one on show outlives this.
void CursorModel::disposeImages() { images_.clear(); }

void CursorModel::clear() {
  image_.reset();
  firstUpdateMouseTime_.reset();
  gotMouseControl_ = true;
  disposeImages();
  auto* registry = ctx_.engine.plugin<engine::CustomCursorPlugin>();
  // The native cursors must be deleted while cacheKeys_ still names them; the set is emptied only
  // afterwards.
  for (const auto& key : cacheKeys_) {
    qDebug().noquote() << QStringLiteral("deleting cursor with key ") + key;
    if (registry) registry->delete_cursor(key);
  }
  cacheKeys_.clear();
  lastShownKey_.reset();
  cache_.reset();
  cacheMap_.clear();
  nativeRegisteredIds_.clear();
  retainedPixelIds_.clear();
  unavailableId_.reset();
  // Fetches still under way compare this number and drop their answers.
  ++generation_;
}

QString CursorModel::nativeKey(CursorData& data, double scale) {
  const QString key = QString::number(serial_) + QLatin1Char('_') + data.updateGetKey(scale);
  // A key not yet registered means this size has no native cursor. Clearing the mark stops
  // _switchedAway from dropping pixels still needed to make one.
  if (!cacheKeys_.contains(key)) nativeRegisteredIds_.erase(data.id);
  return key;
}

void CursorModel::registered(CursorData& data) {
  nativeRegisteredIds_.insert(data.id);
  std::erase(retainedPixelIds_, data.id);
  // The current shape keeps its pixels, since a change of scale needs them for a new raster.
  if (data.id == id_) return;
  auto it = cacheMap_.find(data.id);
  // The pointer comparison spares data that is not the map's own, such as an object since replaced
  // by newer bytes.
  if (it != cacheMap_.end() && it->second.get() == &data) data.releasePixels();
}

void CursorModel::shown(const CursorData& data, const QString& key) {
  // The forbidden sign is never what the view falls back to.
  if (data.id != QLatin1String("-2")) lastShownKey_ = key;
}

// --- CursorModel: position.

QCoro::Task<void> CursorModel::updateCursorPosition(nlohmann::json evt, QString peerId) {
  const auto now = uiClock(ctx_).now();
  // The count starts at the first report after construction or clear: a report 1999 ms later still
  // belongs to connecting, one at 2000 ms takes control for the peer.
  if (!firstUpdateMouseTime_) firstUpdateMouseTime_ = now;
  // The peer reports its pointer once at connection; only later moves are
  // its user's.
  if (now - *firstUpdateMouseTime_ >= 2000ms) {
    gotMouseControl_ = false;
    lastPeerMouse_ = now;
  }
  x_ = eventString(evt, "x").toDouble();
  y_ = eventString(evt, "y").toDouble();
  if (auto moved = RemoteCursorMovedState::find(ctx_, peerId)) moved->set(true);
  notifyListeners();
  co_return;
}

// The constructor sets lastPeerMouse_ 3000 s into the past, so this is false until the peer's
// pointer has moved.
bool CursorModel::isPeerControlProtected() const { return uiClock(ctx_).now() - lastPeerMouse_ < 1000ms; }

void CursorModel::updateDisplayOrigin(double x, double y, bool updateCursorPos) {
  displayOriginX_ = x;
  displayOriginY_ = y;
  if (updateCursorPos) {
    x_ = x + 1;
    y_ = y + 1;
    // The task starts at once but is not awaited, so the canvas reset and the notification below
    // do not wait for the peer.
    [[maybe_unused]] auto task = moveRemoteMouse(x, y);
  }
  canvas_.resetOffset();
  notifyListeners();
}

QCoro::Task<void> CursorModel::moveRemoteMouse(double x, double y) {
  if (links_.moveRemoteMouse) co_await links_.moveRemoteMouse(x, y);
}

double CursorModel::scale() const { return canvas_.scale(); }

double CursorModel::devicePixelRatio() const { return canvas_.devicePixelRatio(); }

// Undoes the canvas offset, then the scale, then adds the display origin. With canvas x 100, scale
// 0.5 and origin 1920, local 300 maps to (300 - 100) / 0.5 + 1920 = 2320.
QPointF CursorModel::remote(double lx, double ly) const {
  const CanvasModel& canvas = canvas_;
  const double s = canvas.scale();
  return {(lx - canvas.x()) / s + displayOriginX_, (ly - canvas.y() - canvas.getAdjustY()) / s + displayOriginY_};
}

// The view's size and offset in remote pixels: a canvas at x -200 with scale 2 and a view 800 wide
// shows 400 pixels, starting 100 right of the origin.
QRectF CursorModel::getVisibleRect() const {
  const QSizeF size = canvas_.size();
  const double s = canvas_.scale();
  const double cx = canvas_.x();
  const double cy = canvas_.y();
  return {displayOriginX_ - cx / s, displayOriginY_ - cy / s, size.width() / s, size.height() / s};
}

namespace {
// Edges included, unlike QRectF::contains for points on the far edges.
bool containsInclusive(const QRectF& r, QPointF p) {
  return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}
}  // namespace

std::optional<QPointF> CursorModel::getRemotePosInRect(QPointF local) const {
  const QPointF p = remote(local.x(), local.y());
  if (!containsInclusive(getVisibleRect(), p)) return std::nullopt;
  // Without a displays rect only the visible area limits the point.
  if (const auto displays = session_.displaysRect(); displays && !containsInclusive(*displays, p)) {
    return std::nullopt;
  }
  return p;
}

bool CursorModel::shouldBlock(double, double) const { return false; }

QCoro::Task<bool> CursorModel::move(double x, double y) {
  if (shouldBlock(x, y)) {
    lastIsBlocked_ = true;
    co_return false;
  }
  lastIsBlocked_ = false;
  const auto p = getRemotePosInRect({x, y});
  if (!p) co_return false;
  x_ = p->x();
  y_ = p->y();
  // Listeners hear of the new position before the await, so the local cursor does not lag behind
  // the peer.
  notifyListeners();
  co_await moveRemoteMouse(x_, y_);
  co_return true;
}

// Puts the cursor at the remote point under the image area's top-left corner and tells only local
// listeners, not the peer.
void CursorModel::moveLocal() {
  const QPointF p = remote(0, 0);
  x_ = p.x();
  y_ = p.y();
  notifyListeners();
}

// --- Moves made by touch.

void CursorModel::updatePan(QPointF delta, QPointF localPosition, bool touchMode) {
  if (touchMode) {
    _handleTouchMode(delta, localPosition);
    return;
  }
  if (!imageModel_.image()) return;
  CanvasModel& canvas = canvas_;
  const double s = canvas.scale();
  if (!(s > 0)) return;
  const QRectF v = getVisibleRect();
  const QPointF c = v.center();
  const auto r = session_.displaysRect();
  const double rightEdge = displayOriginX_ + (r ? r->width() : 1280);
  const double bottomEdge = displayOriginY_ + (r ? r->height() : 720);

  // Per axis: how far the cursor may go, and whether the view pans along.
  const auto axis = [](double d, double centre, double pos, double low, double high, double origin, double far,
                       bool& pans) {
    pans = false;
    if (d > 0) {
      // The view pans once the cursor would pass its centre and display remains beyond the edge.
      // With 0 to 400 visible, the cursor at 195, a move of 10 and the far edge at 1000, 205
      // passes 200, so the view pans. At the display's end the cursor moves on alone, up to the
      // visible edge.
      if (centre < pos + d && far > std::round(high)) {
        pans = true;
        return std::min(d, far - std::round(high));
      }
      return std::min(d, high - pos);
    }
    if (d < 0) {
      if (centre > pos + d && origin < std::round(low)) {
        pans = true;
        return std::max(d, origin - std::round(low));
      }
      return std::max(d, low - pos);
    }
    return d;
  };
  bool panX = false;
  bool panY = false;
  const double dx = axis(delta.x() / s, c.x(), x_, v.left(), v.right(), displayOriginX_, rightEdge, panX);
  const double dy = axis(delta.y() / s, c.y(), y_, v.top(), v.bottom(), displayOriginY_, bottomEdge, panY);
  if ((dx == 0 && dy == 0) || !r) return;
  const auto p = _clampIntoDisplay(*r, x_ + dx, y_ + dy);
  if (!p) return;
  const double changeX = p->x() - x_;
  const double changeY = p->y() - y_;
  x_ = p->x();
  y_ = p->y();
  // Pans by the change left after clamping, so view and cursor stay in step. The sign flips
  // because the canvas shifts against the cursor, and the scale turns remote pixels into local
  // ones: 10 at 0.5 pans by -5.
  if (panX && changeX != 0) canvas.panX(-changeX * s);
  if (panY && changeY != 0) canvas.panY(-changeY * s);
  [[maybe_unused]] auto task = moveRemoteMouse(x_, y_);
  notifyListeners();
}

void CursorModel::_handleTouchMode(QPointF delta, QPointF localPosition) {
  if (!remoteWindowCoords_.empty() && currentWindowFrame_) {
    // The finger has left this window for another session window: the
    // cursor goes where that window shows the point.
    const double ratio = canvas_.devicePixelRatio() > 0 ? canvas_.devicePixelRatio() : 1.0;
    const double lx = localPosition.x();
    const double ly = localPosition.y();
    // The frame is divided by the device pixel ratio to compare with the local point: a width of
    // 1600 at ratio 2 ends at 800.
    const bool inside = 0 <= lx && lx <= currentWindowFrame_->width() / ratio && 0 <= ly &&
                        ly <= currentWindowFrame_->height() / ratio;
    if (!inside) {
      // If no other session window lies under the finger, control falls through to the ordinary
      // move below.
      if (const auto* other = findRemoteCoords(remoteWindowCoords_, lx, ly)) {
        const double s = other->canvas.scale;
        if (!(s > 0)) return;
        // The same mapping as remote(), but with the other window's offset and scale. x_ and y_ of
        // this model stay as they are.
        const double rx = (lx - other->relativeOffset.x() / ratio) / s + other->cursor.offset.x();
        const double ry = (ly - other->relativeOffset.y() / ratio) / s + other->cursor.offset.y();
        [[maybe_unused]] auto task = moveRemoteMouseThenNotify(rx, ry);
        return;
      }
    }
  }
  const auto r = session_.displaysRect();
  if (!r) return;
  const double s = scale();
  if (!(s > 0)) return;
  // Clamps onto `rect` when the point lies within it on at least one axis.
  const auto clampInto = [](const QRectF& rect, QPointF p) -> std::optional<QPointF> {
    // In a 1000 x 500 rect at the origin, (1010, 200) becomes (1000, 200), while (1010, 600) is
    // outside on both axes and refused.
    const bool inX = p.x() >= rect.left() && p.x() <= rect.right();
    const bool inY = p.y() >= rect.top() && p.y() <= rect.bottom();
    if (!inX && !inY) return std::nullopt;
    return QPointF(std::clamp(p.x(), rect.left(), rect.right()), std::clamp(p.y(), rect.top(), rect.bottom()));
  };
  auto p = clampInto(*r, {x_ + delta.x() / s, y_ + delta.y() / s});
  if (!p) return;
  // Clamped to the display first and the visible part second, so the cursor cannot leave what the
  // user sees.
  p = clampInto(getVisibleRect(), *p);
  if (!p) return;
  x_ = p->x();
  y_ = p->y();
  [[maybe_unused]] auto task = moveRemoteMouseThenNotify(x_, y_);
}

QCoro::Task<void> CursorModel::moveRemoteMouseThenNotify(double x, double y) {
  QPointer<CursorModel> self(this);
  co_await moveRemoteMouse(x, y);
  // The model may be gone by the time the send completes, hence the guarded pointer.
  if (self) self->notifyListeners();
}

std::optional<QPointF> CursorModel::_clampIntoDisplay(const QRectF& r, double x, double y) const {
  const bool windows = session_.peerInfo().platform == QLatin1String("Windows");
  // A display from 0 to 1920 ends at 1920 for a Windows peer and at 1919 for others.
  const double right = windows ? r.right() : r.right() - 1;
  const double bottom = windows ? r.bottom() : r.bottom() - 1;
  // Overshoots of up to 5 pixels snap to the edge before the test below, so a small miss at a
  // corner still lands: (1923, 1083) on a 1920 x 1080 Linux display becomes (1919, 1079).
  if (x >= r.left() - 5 && x < r.left()) x = r.left();
  if (x > right && x <= right + 5) x = right;
  if (y >= r.top() - 5 && y < r.top()) y = r.top();
  if (y > bottom && y <= bottom + 5) y = bottom;
  const bool inX = x >= r.left() && x <= right;
  const bool inY = y >= r.top() && y <= bottom;
  // A point outside on both axes is refused; one outside on a single axis is clamped however far
  // off it is.
  if (!inX && !inY) return std::nullopt;
  return QPointF(std::clamp(x, r.left(), right), std::clamp(y, r.top(), bottom));
}

void CursorModel::trySetRemoteWindowCoords() {
  if (!links_.collectOtherWindows) return;
  // Taking a new number here makes any collection still running from an earlier pan stale.
  const int generation = ++windowCoordsGeneration_;
  QPointer<CursorModel> self(this);
  // Runs from the event loop after the current event. Having the model as context object cancels
  // the timer if the model is destroyed first.
  QTimer::singleShot(0, this, [self, generation] {
    [[maybe_unused]] auto task = [](QPointer<CursorModel> self, int generation,
                                    OtherWindowsCollector collect) -> QCoro::Task<void> {
      // The collector fills this local list, and the members are replaced only after the check
      // below, so a stale result leaves them untouched.
      std::vector<RemoteWindowCoords> list;
      auto frame = co_await collect(list);
      if (!self || self->windowCoordsGeneration_ != generation) co_return;
      self->remoteWindowCoords_ = std::move(list);
      self->currentWindowFrame_ = frame;
    }(self, generation, self->links_.collectOtherWindows);
  });
}

void CursorModel::clearRemoteWindowCoords() {
  ++windowCoordsGeneration_;
  currentWindowFrame_.reset();
  remoteWindowCoords_.clear();
}

// The default updateCursorPos applies, so the peer's mouse is sent to that corner as well.
void initializeCursorAndCanvas(CursorModel& cursor, const std::optional<QRectF>& lastDisplaysRect) {
  cursor.updateDisplayOrigin(lastDisplaysRect ? lastDisplaysRect->left() : 0.0,
                             lastDisplaysRect ? lastDisplaysRect->top() : 0.0);
}

}  // namespace ui
