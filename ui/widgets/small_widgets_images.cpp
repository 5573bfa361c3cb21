// The pictures of the small widgets: the logo, avatars, the drawn assets and icons.
#include "widgets/small_widgets.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "base/common.h"
#include "base/net_module.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "widgets/icons.h"

namespace ui {

namespace {

// Gives the decoded picture of a bundled resource, or nothing if the file is absent or does not
// decode. A caller therefore never gets a null image from here.
std::optional<QImage> load_resource(const QString& name) {
  const QString path = QStringLiteral(":/") + name;
  // Asking the image reader about a missing file loads every image-format
  // plug-in, which delays the main window's first frame.
  if (!QFile::exists(path)) return std::nullopt;
  QImage image;
  if (!image.load(path)) return std::nullopt;
  return image;
}

}  // namespace

// An empty loader is replaced by load_resource, so image() can call load_ without checking it.
Logo::Logo(AssetLoader load, QWidget* parent) : QWidget(parent), load_(load ? std::move(load) : load_resource) {}

// Picks the picture for the current theme and remembers it under the dark flag. A failed search is
// remembered as well, so painting and size queries do not repeat the lookup. An asset that appears
// later is therefore not noticed by this widget.
std::optional<QImage> Logo::image() const {
  const bool dark = MyTheme::of(*this).dark;
  auto cached = cache_.find(dark);
  if (cached != cache_.end()) return cached->second;
  const QStringList names = dark ? QStringList{QStringLiteral("assets/logo_dark.png"), QStringLiteral("assets/logo.png")}
                                 : QStringList{QStringLiteral("assets/logo_light.png"), QStringLiteral("assets/logo.png")};
  std::optional<QImage> found;
  for (const auto& name : names) {
    // The themed name comes first and the neutral one is the second choice. What ends the search
    // is a filled optional, not a valid picture: a loader that returns a null QImage still stops
    // here.
    if ((found = load_(name))) break;
  }
  cache_[dark] = found;
  return found;
}

// Fits the picture into 300 by 60 and adds the margins that paintEvent takes off again: 12 left,
// 12 right and 12 on top. A 600 by 200 picture becomes 180 by 60, giving a hint of 204 by 72. With
// no picture the hint is zero; a null one reserves the full 324 by 72.
QSize Logo::sizeHint() const {
  const auto img = image();
  if (!img) return {0, 0};
  const QSize fitted = img->isNull() ? QSize(300, 60) : img->size().scaled(300, 60, Qt::KeepAspectRatio);
  return fitted + QSize(24, 12);
}

void Logo::paintEvent(QPaintEvent*) {
  const auto img = image();
  if (!img) return;
  const QRect box = rect().adjusted(12, 12, -12, 0);
  QPainter p(this);
  // An image that does not decode leaves the box empty.
  if (img->isNull()) return;
  // Bounding by the real box lets the logo shrink in a widget smaller than its hint, while it
  // never grows past 300 by 60.
  const QSize fitted = img->size().scaled(box.size().boundedTo(QSize(300, 60)), Qt::KeepAspectRatio);
  QRect target(QPoint(0, 0), fitted);
  target.moveCenter(box.center());
  p.fillRect(target, Qt::white);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, *img);
}

// Decodes the text after the first comma as base64, whatever the header before it declares. A
// wrong prefix, a missing comma, a bad character or an undecodable picture each give nothing.
std::optional<QImage> decodeDataImage(const QString& avatar) {
  const QString text = avatar.trimmed();
  if (!text.startsWith(QLatin1String("data:image/"))) return std::nullopt;
  const auto comma = text.indexOf(QLatin1Char(','));
  if (comma < 1) return std::nullopt;
  // By default Qt skips characters outside the base64 alphabet; with this flag a damaged payload
  // is refused rather than decoded into other bytes.
  const auto decoded = QByteArray::fromBase64Encoding(text.mid(comma + 1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  QImage image;
  if (!image.loadFromData(*decoded)) return std::nullopt;
  return image;
}

namespace {

// The image of an avatar, clipped; the fallback until (and unless) it loads.
class AvatarView : public QWidget {
 public:
  // The fallback becomes a child filling the box, so the view owns it from here on and deletes it
  // with itself. It may be null.
  AvatarView(int size, double radius, QWidget* fallback) : size_(size), radius_(radius), fallback_(fallback) {
    setFixedSize(size, size);
    if (fallback_) {
      fallback_->setParent(this);
      fallback_->setGeometry(rect());
    }
  }
  void setImage(QImage image) {
    image_ = std::move(image);
    if (fallback_) fallback_->hide();
    update();
  }
  // The request goes with the view.
  void fetch(const QUrl& url, const AvatarFetch& how) {
    // The box stays blank while the request runs; the fallback returns in the handler below if no
    // picture comes of it.
    if (fallback_) fallback_->hide();
    net::Request request;
    request.url = url;
    request.publicOnly = !how.localAddresses;
    request.maxBodyBytes = how.maxBytes;
    auto* call = new net::Call(request, this);
    connect(call, &net::Call::finished, this, [this, call] {
      // Deletion has to be deferred: this runs inside the call's own signal, and the reply read
      // below is a reference obtained from the call.
      call->deleteLater();
      const net::Reply& reply = call->reply();
      // An answer outside 200 to 299 is refused even if its body is a picture, such as an
      // illustrated error page.
      const bool ok = reply.outcome == net::Reply::Outcome::response && reply.status >= 200 && reply.status < 300;
      QImage image;
      if (ok && image.loadFromData(reply.body)) {
        setImage(std::move(image));
      } else if (fallback_) {
        fallback_->show();
      }
    });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Without a picture nothing is painted here, and what shows is the fallback child, if it is
    // visible.
    if (image_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), radius_, radius_);
    p.setClipPath(clip);
    // Covering the box: the shorter side fills it.
    const QSize covered = image_.size().scaled(size_, size_, Qt::KeepAspectRatioByExpanding);
    // The overhang is split between both sides and cut by the clip: a 200 by 100 picture in a box
    // of 40 is scaled to 80 by 40 and drawn from x -20.
    QRect target(QPoint(0, 0), covered);
    target.moveCenter(rect().center());
    p.drawImage(target, image_);
  }

 private:
  int size_;
  double radius_;
  QWidget* fallback_;
  QImage image_;
};

}  // namespace

// Chooses by the prefix of the trimmed text, case-sensitively: embedded pictures are decoded at
// once, web addresses are fetched later. Where no view can be made the fallback itself is
// returned, so the result is null if the fallback is. Otherwise the fallback now belongs to the
// returned view, and the caller must not place or delete it separately.
QWidget* buildAvatarWidget(const QString& avatar, int size, std::optional<double> borderRadius, QWidget* fallback,
                           AvatarFetch fetch) {
  const QString text = avatar.trimmed();
  auto give_fallback = [&]() -> QWidget* { return fallback; };
  if (text.isEmpty()) return give_fallback();
  // Half the size makes a circle: a size of 40 gives a radius of 20.
  const double radius = borderRadius.value_or(size / 2.0);
  if (text.startsWith(QLatin1String("data:image/"))) {
    auto image = decodeDataImage(text);
    if (!image) return give_fallback();
    auto* view = new AvatarView(size, radius, fallback);
    view->setImage(std::move(*image));
    return view;
  }
  if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) {
    // Strict parsing rejects a malformed address, such as one with a raw space, which the default
    // mode would try to repair.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return give_fallback();
    auto* view = new AvatarView(size, radius, fallback);
    view->fetch(url, fetch);
    return view;
  }
  return give_fallback();
}

namespace {

// Draws on a grid of 50 units scaled by the width of the box, so a width of 100 doubles the
// coordinates and turns the pen of 3 into 6 pixels. The height is not consulted, which suits the
// square boxes used here. An unknown name draws nothing.
void draw_asset(QPainter& p, const QString& asset, const QRectF& box) {
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink(0x88, 0x88, 0x88);
  const qreal u = box.width() / 50.0;
  p.save();
  p.translate(box.topLeft());
  p.scale(u, u);
  QPen pen(ink, 3);
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  if (asset == QLatin1String("assets/win.svg")) {
    // A monitor on its stand.
    p.drawRoundedRect(QRectF(6, 8, 38, 26), 3, 3);
    p.drawLine(QPointF(25, 34), QPointF(25, 41));
    p.drawLine(QPointF(16, 42), QPointF(34, 42));
  } else if (asset == QLatin1String("assets/mac.svg")) {
    // A laptop.
    p.drawRoundedRect(QRectF(10, 10, 30, 21), 2, 2);
    QPolygonF base({QPointF(5, 37), QPointF(45, 37), QPointF(41, 31), QPointF(9, 31)});
    p.drawPolygon(base);
  } else if (asset == QLatin1String("assets/linux.svg")) {
    // A terminal window with its prompt.
    p.drawRoundedRect(QRectF(6, 9, 38, 32), 3, 3);
    p.drawPolyline(QPolygonF({QPointF(13, 19), QPointF(19, 25), QPointF(13, 31)}));
    p.drawLine(QPointF(23, 32), QPointF(33, 32));
  } else if (asset == QLatin1String("assets/android.svg")) {
    // A phone.
    p.drawRoundedRect(QRectF(15, 5, 20, 40), 4, 4);
    p.setBrush(ink);
    p.drawEllipse(QPointF(25, 39), 1.5, 1.5);
  } else if (asset == QLatin1String("assets/icon.svg")) {
    // The application's mark: a screen inside an accent square.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x00, 0x71, 0xFF));
    p.drawRoundedRect(QRectF(2, 2, 46, 46), 10, 10);
    QPen white(Qt::white, 3.5);
    white.setJoinStyle(Qt::RoundJoin);
    p.setPen(white);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(12, 14, 26, 17), 2, 2);
    p.drawLine(QPointF(19, 37), QPointF(31, 37));
  }
  p.restore();
}

}  // namespace

AssetImage::AssetImage(QString asset, int size, QWidget* parent) : QWidget(parent), asset_(std::move(asset)), size_(size) {
  setObjectName(QStringLiteral("assetImage"));
  setProperty("asset", asset_);
  setFixedSize(size_, size_);
}

// Gives the same drawing as paintEvent, but as a picture that needs no visible widget.
QImage AssetImage::render() const {
  QImage image(size_, size_, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels, so it must be cleared before drawing on it.
  image.fill(Qt::transparent);
  QPainter p(&image);
  draw_asset(p, asset_, QRectF(0, 0, size_, size_));
  return image;
}

void AssetImage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  draw_asset(p, asset_, QRectF(rect()));
}

// Matches the names exactly. An empty platform gives an empty name, which getPlatformImage turns
// into a blank box; other unmatched names give "win".
QString platformImageName(const QString& platform) {
  if (platform.isEmpty()) return {};
  if (platform == QLatin1String("Mac OS")) return QStringLiteral("mac");
  if (platform == QLatin1String("Linux")) return QStringLiteral("linux");
  if (platform == QLatin1String("Android")) return QStringLiteral("android");
  return QStringLiteral("win");
}

QWidget* getPlatformImage(const QString& platform, int size) {
  const QString name = platformImageName(platform);
  if (name.isEmpty()) {
    auto* empty = new QWidget;
    // The blank box takes the same room as a picture, so rows with and without a platform stay
    // aligned.
    empty->setFixedSize(size, size);
    return empty;
  }
  return new AssetImage(QStringLiteral("assets/") + name + QStringLiteral(".svg"), size);
}

// Prefers the bundled bitmap and falls back to the drawn mark. Scaled contents stretch the bitmap
// to the square, so one that is not square would be distorted.
QWidget* loadIcon(int size) {
  if (auto png = load_resource(QStringLiteral("assets/icon.png"))) {
    auto* label = plainLabel();
    label->setObjectName(QStringLiteral("appIcon"));
    label->setFixedSize(size, size);
    label->setScaledContents(true);
    label->setPixmap(QPixmap::fromImage(*png));
    return label;
  }
  return new AssetImage(QStringLiteral("assets/icon.svg"), size);
}

// No colour gives no filter, so the caller can tell "leave the picture alone" from a tint. The
// returned function works on a copy and leaves its argument unchanged.
std::optional<std::function<QImage(const QImage&)>> svgColor(std::optional<QColor> color) {
  if (!color) return std::nullopt;
  return [c = *color](const QImage& picture) {
    QImage tinted = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&tinted);
    // SourceIn keeps the picture's alpha and replaces its colour: a half-transparent pixel tinted
    // with opaque red becomes half-transparent red. The default mode would fill the whole
    // rectangle.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(tinted.rect(), c);
    return tinted;
  };
}

// Drawn once, on the first call; the reference stays valid until static objects are destroyed at
// exit.
const QImage& iconHardDrive() {
  static const QImage image = [] {
    QImage drive(200, 200, QImage::Format_ARGB32_Premultiplied);
    drive.fill(Qt::transparent);
    QPainter p(&drive);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient body(0, 60, 0, 150);
    body.setColorAt(0, QColor(0xC9, 0xCE, 0xD6));
    body.setColorAt(1, QColor(0x8A, 0x93, 0xA1));
    p.setPen(QPen(QColor(0x5F, 0x67, 0x73), 4));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(20, 60, 160, 84), 14, 14);
    p.setPen(QPen(QColor(0x5F, 0x67, 0x73), 3));
    p.drawLine(QPointF(34, 118), QPointF(166, 118));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x32, 0xBE, 0xA6));
    p.drawEllipse(QPointF(156, 131), 6, 6);
    p.setBrush(QColor(0x5F, 0x67, 0x73));
    // Four slots 8 wide with gaps of 6, starting at x 36, 50, 64 and 78.
    for (int i = 0; i < 4; ++i) p.drawRoundedRect(QRectF(36 + i * 14, 126, 8, 10), 2, 2);
    return drive;
  }();
  return image;
}

}  // namespace ui
