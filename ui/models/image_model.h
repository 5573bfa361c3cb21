#pragma once
// The frames of a session: copies each BGRA frame the core hands over into
// the image the view paints, and hands the core's buffer back. The image is
// kept and overwritten in place while the display's size stays the same, so
// a frame costs one copy and no allocation.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "models/session_facts.h"

namespace ui {

class CanvasModel;
struct WindowContext;

// The largest display side a frame may claim; larger sizes are refused.
inline constexpr int kMaxFrameSide = 16384;

// A view of the core's bytes as a width x height BGRA image; none when the
// size is empty or too large, or the bytes are fewer than the size needs.
std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height);

// Copies into `kept` what differs in `frame` (both 32-bit images of one size) and answers the
// smallest rectangle holding every pixel that differed; empty when none did. One pass: each row
// is read until its first and from its end back to its last difference, and only the pixels
// between are written, so an unchanged frame costs one read of both and a whole change about one
// copy.
QRect copyChangedPixels(const QImage& frame, QImage& kept);

class ImageModel : public QObject {
  Q_OBJECT
 public:
  // `canvas` outlives the model; the first image of a connection sets it up.
  ImageModel(WindowContext& ctx, const SessionFacts& session, CanvasModel& canvas);

  // The start-up placement of the cursor and canvas, which the aggregate owns;
  // run on the first frame after the canvas was set up. Unset, the canvas is
  // only centred.
  std::function<void()> initializeCursorAndCanvas;
  // Run with the peer ID on the first frame of every connection.
  std::vector<std::function<void(const QString&)>> firstImageCallbacks;
  void addCallbackOnFirstImage(std::function<void(const QString&)> callback) {
    firstImageCallbacks.push_back(std::move(callback));
  }

  const std::optional<QImage>& image() const { return image_; }
  bool useTextureRender() const { return useTextureRender_; }
  // Frames copied into the image since construction: one per frame taken, an unchanged one
  // included.
  uint64_t pixelCopies() const { return pixelCopies_; }
  // What the latest `changed` touched, in the image's pixels: the rectangle a frame changed
  // (empty when it changed nothing), or none when every view repaints whole (a new image, another
  // renderer). Read it in a slot of `changed`.
  const std::optional<QRect>& damage() const { return damage_; }

  // Takes the display's frame (a view of the core's memory, valid until
  // nextRgba) and hands the buffer back with exactly one nextRgba, also when
  // the frame cannot be decoded. While a view will paint the frame (see
  // framePainter), the release waits for that paint, at most
  // kPaintWait: the peer makes its next frame only then, so no frame is
  // copied over before it was shown.
  QCoro::Task<void> onRgba(int display, std::span<const uint8_t> rgba);
  // Answers whether a view will paint the image it was told about; none, or
  // false, releases every frame as soon as it is copied. `owner` names the
  // view, so that only it can take its answer back.
  void setFramePainter(const QObject* owner, std::function<bool()> willPaint);
  void clearFramePainter(const QObject* owner);
  // The view painted the current image: the frames held for it go back.
  void framePainted();
  static constexpr std::chrono::milliseconds kPaintWait{100};
  // Shows `image`; none releases the shown one without notifying. The first
  // image after none sets the canvas up first.
  QCoro::Task<void> update(std::optional<QImage> image);
  void setUseTextureRender(bool value);
  void updateUserTextureRender();
  void disposeImage() { image_.reset(); }

 signals:
  void changed();

 private:
  QCoro::Task<void> decodeAndUpdate(int display, std::span<const uint8_t> rgba);
  void releaseHeld();

  WindowContext& ctx_;
  const SessionFacts& session_;
  CanvasModel& canvas_;
  std::optional<QImage> image_;
  std::optional<QRect> damage_;
  bool useTextureRender_ = false;
  uint64_t pixelCopies_ = 0;
  const QObject* painterOwner_ = nullptr;
  std::function<bool()> willPaint_;
  // Displays whose frame waits for the view's paint before it goes back.
  std::vector<int> held_;
  QTimer* paintWait_ = nullptr;
};

}  // namespace ui
