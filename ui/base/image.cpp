/*
 * Turns raw four-byte pixels into a QImage, sharing the caller's bytes where possible. Each
 * overload checks the size first. The two that own their bytes then wrap them if the address is
 * aligned, or else hand a view to the span overload, which copies row by row. All end in finish,
 * which corrects the channel order where the machine has no matching format.
 */
#include "base/image.h"

#include <QtEndian>

#include <cstring>
#include <limits>
#include <memory>

#include "ground/debug_print.h"

namespace ui {

namespace {

constexpr int kBytesPerPixel = 4;

// The byte count of the image, or none (logged) when the description is unusable.
std::optional<qsizetype> checked_size(std::size_t available, int width, int height) {
  auto refuse = [](const QString& why) {
    debug_print(QStringLiteral("ImageDescriptor.raw failed: ") + why);
    return std::nullopt;
  };
  if (width <= 0 || height <= 0) return refuse(QStringLiteral("size %1x%2").arg(width).arg(height));
  // One row's bytes must fit an int for QImage.
  if (width > std::numeric_limits<int>::max() / kBytesPerPixel) {
    return refuse(QStringLiteral("width %1 too large").arg(width));
  }
  // Cannot overflow: the width is below 2^29 after the check above and the height below 2^31, so
  // the product stays under 2^62. A 1920x1080 image needs 8294400 bytes.
  const uint64_t needed = uint64_t(width) * uint64_t(height) * kBytesPerPixel;
  if (needed > uint64_t(std::numeric_limits<qsizetype>::max())) {
    return refuse(QStringLiteral("size %1x%2 too large").arg(width).arg(height));
  }
  // Surplus bytes are accepted and ignored.
  if (needed > available) {
    return refuse(QStringLiteral("%1 bytes for %2x%3, %4 needed").arg(available).arg(width).arg(height).arg(needed));
  }
  return static_cast<qsizetype>(needed);
}

// BGRA bytes are what QImage calls ARGB32 on a little-endian machine.
constexpr bool kNativeBgra = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;

QImage::Format image_format(PixelFormat format) {
  // On a big-endian machine BGRA is labelled RGBA here, with red and blue exchanged until finish
  // swaps them.
  return format == PixelFormat::rgba8888 || !kNativeBgra ? QImage::Format_RGBA8888 : QImage::Format_ARGB32;
}

// BGRA on a machine where no format reads it: swapped into RGBA.
QImage finish(QImage image, PixelFormat format) {
  if (format == PixelFormat::bgra8888 && !kNativeBgra) return image.rgbSwapped();
  return image;
}

// QImage requires 32-bit aligned data for the buffers it wraps.
bool shareable(const uint8_t* data) { return reinterpret_cast<uintptr_t>(data) % alignof(uint32_t) == 0; }

template <class Owner>
QImage shared_image(Owner owner, const uint8_t* data, int width, int height, PixelFormat format) {
  // The owner moves to the heap and is deleted by QImage's cleanup function when the last image
  // sharing the buffer goes. The data pointer was taken before the move, so moving an Owner must
  // leave its bytes where they are.
  auto* kept = new Owner(std::move(owner));
  return QImage(
      data, width, height, width * kBytesPerPixel, image_format(format),
      [](void* info) { delete static_cast<Owner*>(info); }, kept);
}

}  // namespace

std::optional<QImage> decodeImageFromPixels(engine::ByteData pixels, int width, int height, PixelFormat format) {
  const auto bytes = pixels.bytes();
  if (!checked_size(bytes.size(), width, height)) return std::nullopt;
  if (!shareable(bytes.data())) return decodeImageFromPixels(bytes, width, height, format);
  return finish(shared_image(std::move(pixels), bytes.data(), width, height, format), format);
}

std::optional<QImage> decodeImageFromPixels(QByteArray pixels, int width, int height, PixelFormat format) {
  const auto* data = reinterpret_cast<const uint8_t*>(pixels.constData());
  if (!checked_size(static_cast<std::size_t>(pixels.size()), width, height)) return std::nullopt;
  // The copy is complete before this function returns and releases the pixels.
  if (!shareable(data)) return decodeImageFromPixels(std::span(data, std::size_t(pixels.size())), width, height, format);
  return finish(shared_image(std::move(pixels), data, width, height, format), format);
}

std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height,
                                            PixelFormat format) {
  const auto size = checked_size(pixels.size(), width, height);
  if (!size) return std::nullopt;
  QImage image(width, height, image_format(format));
  if (image.isNull()) {
    debug_print(QStringLiteral("instantiateCodec failed: no memory for %1x%2").arg(width).arg(height));
    return std::nullopt;
  }
  // Source rows are packed without padding, while scanLine follows the image's own stride. The
  // wide type keeps y * row from overflowing an int.
  const qsizetype row = qsizetype(width) * kBytesPerPixel;
  for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), pixels.data() + y * row, std::size_t(row));
  return finish(std::move(image), format);
}

}  // namespace ui
