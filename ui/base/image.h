#pragma once
// Raw pixels from the core (cursor images, video frames) as images.

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <optional>
#include <span>

#include "engine/native_value.h"

namespace ui {

// The byte order of the pixels: cursors come as RGBA, video frames as BGRA.
enum class PixelFormat { rgba8888, bgra8888 };

// An image of `width` x `height` over the first width * height * 4 bytes of
// `pixels`. The image shares the bytes without copying where their address
// allows it and keeps them alive as long as it lives; a change to the image
// copies it first. Sizes come from the peer: a size that is not positive, too
// large, or larger than the bytes given is refused with a log line, and the
// result is none.
std::optional<QImage> decodeImageFromPixels(engine::ByteData pixels, int width, int height, PixelFormat format);
std::optional<QImage> decodeImageFromPixels(QByteArray pixels, int width, int height, PixelFormat format);
// For bytes that stay valid only for the call (a frame in the core's memory):
// they are copied once, into the image.
std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height,
                                            PixelFormat format);

}  // namespace ui
