/*
 * Draws the frames of a test picture into one BGRA buffer, and packs pixels of that layout as a
 * PNG with zlib. The constructor paints a complete first frame; each advance then puts the
 * background back over what the last frame drew, moves the step on and paints the square or the
 * padlock, then the texts, then the cursor, so later ones lie on top. dirty_ carries the text and
 * cursor places from one frame to the next, while the square's place is worked out from step_.
 * Shapes are clipped to the picture, so they may lie partly outside it.
 */
#include "peer_picture.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <zlib.h>

namespace corvalis_core {
namespace {

constexpr int32_t kSquare = 64;  // side of the moving square of the test picture
constexpr int32_t kSquareStep = 8;
constexpr int32_t kCursorSide = 16;

// 5x7 glyphs, one row per byte, the leftmost pixel in bit 4. Lower-case letters are drawn as
// upper-case ones; a character without a glyph is drawn as a full cell, so that every key shows.
struct Glyph {
  char c;
  std::array<uint8_t, 7> rows;
};
constexpr Glyph kGlyphs[] = {
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'.', {0, 0, 0, 0, 0, 0x0C, 0x0C}},
    {',', {0, 0, 0, 0, 0x0C, 0x04, 0x08}},
    {'-', {0, 0, 0, 0x1F, 0, 0, 0}},
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0, 0x04}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0, 0x04}},
    {':', {0, 0x0C, 0x0C, 0, 0x0C, 0x0C, 0}},
    {'+', {0, 0x04, 0x04, 0x1F, 0x04, 0x04, 0}},
};

// Works on single bytes, so a character of several bytes, as in UTF-8, takes one cell for each of
// them. The cast to unsigned char is needed because toupper is undefined for negative values other
// than EOF.
const std::array<uint8_t, 7>& glyph(char c) {
  static constexpr std::array<uint8_t, 7> kUnknown{0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F};
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Glyph& g : kGlyphs) {
    if (g.c == upper) return g.rows;
  }
  return kUnknown;
}

constexpr int32_t kCell = 6 * TestPicture::kGlyphScale;  // a glyph and the space after it

}  // namespace

// step_ is 0 here, so the square starts in the top-left corner. The width is cast before
// multiplying so that the byte count is computed in size_t and not in int32_t.
TestPicture::TestPicture(int32_t width, int32_t height, int32_t seed, bool whole_changes)
    : width_(width), height_(height), seed_(seed), whole_changes_(whole_changes), pixels_(static_cast<size_t>(width) * height * 4) {
  paint_background({0, 0, width_, height_});
  paint_square();
}

// The strip is 9 * 3 = 27 pixels high and ends kMargin above the bottom edge: for a height of 480
// it starts at 445 and ends at 472.
int32_t TestPicture::text_top() const { return height_ - kMargin - 7 * kGlyphScale - 2 * kGlyphScale; }

// The remainder keeps the square inside the picture: at a width of 640 it wraps at 576, after 72
// steps. A picture narrower than the square gets the divisor 1 and so the position 0.
int32_t TestPicture::x0() const {
  return std::max(0, static_cast<int32_t>((step_ * kSquareStep) % std::max(1, width_ - kSquare)));
}
// Half the horizontal speed, 4 pixels a step. It wraps on its own count, at a height of 480 after
// 104 steps.
int32_t TestPicture::y0() const {
  return std::max(0, static_cast<int32_t>((step_ * kSquareStep / 2) % std::max(1, height_ - kSquare)));
}

void TestPicture::advance(const PeerOverlay& overlay) {
  // The two backgrounds differ, so a change of the lock repaints everything; the older rectangles
  // can be dropped because the full one covers them.
  if (overlay.locked != locked_) {
    locked_ = overlay.locked;
    dirty_ = {{0, 0, width_, height_}};
  }
  // step_ has not moved yet, so this is where the last frame put the square. After the increment
  // it would name the new place and the old square would stay visible.
  dirty_.push_back({x0(), y0(), kSquare, kSquare});
  // The exchange leaves dirty_ empty, ready for the rectangles that the painting below adds for
  // the next frame.
  for (const Rect& r : std::exchange(dirty_, {})) paint_background(r);
  if (whole_changes_ && !locked_ && width_ > 0) {
    // Every row changes at both its ends, so that whatever copies the changed part of a row
    // copies all of it, while the peer's own cost stays small beside the UI's.
    const auto red = static_cast<uint8_t>((step_ + 1) * 37);
    for (int32_t y = 0; y < height_; ++y) {
      uint8_t* row = pixels_.data() + static_cast<size_t>(y) * width_ * 4;
      // Byte 2 of a BGRA pixel is red. The value grows by 37 a frame modulo 256, so neighbouring
      // frames differ: step 5 writes 222 and step 6 writes 3.
      row[2] = red;
      row[(static_cast<size_t>(width_) - 1) * 4 + 2] = red;
    }
  }
  ++step_;
  if (locked_) {
    // Drawn again each frame, because restoring the background under an old cursor or strip may
    // have cut into it. It needs no dirty_ entry: unlocking repaints the whole picture.
    paint_lock_symbol();
  } else {
    paint_square();
  }
  if (!overlay.typed.empty()) paint_text(overlay.typed, text_top());
  if (!overlay.notice.empty()) paint_text(overlay.notice, notice_top());
  if (overlay.cursor) paint_cursor(overlay.cursor->first, overlay.cursor->second);
}

void TestPicture::fill(Rect r, uint8_t b, uint8_t g, uint8_t red, uint8_t a) {
  // Clamping both edges clips the rectangle: x = -5 with w = 16 fills columns 0 to 10, and one
  // wholly outside fills nothing.
  const int32_t left = std::clamp(r.x, 0, width_), right = std::clamp(r.x + r.w, 0, width_);
  const int32_t top = std::clamp(r.y, 0, height_), bottom = std::clamp(r.y + r.h, 0, height_);
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* p = pixels_.data() + (static_cast<size_t>(y) * width_ + left) * 4;
    for (int32_t x = left; x < right; ++x) {
      *p++ = b;
      *p++ = g;
      *p++ = red;
      *p++ = a;
    }
  }
}

// A pixel's colour depends only on its own position, the seed and the lock, so a repainted
// rectangle joins its surroundings without a seam.
void TestPicture::paint_background(Rect r) {
  if (locked_) {
    fill(r, 0x60, 0x30, 0x20);
    return;
  }
  const int32_t left = std::clamp(r.x, 0, width_), right = std::clamp(r.x + r.w, 0, width_);
  const int32_t top = std::clamp(r.y, 0, height_), bottom = std::clamp(r.y + r.h, 0, height_);
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* p = pixels_.data() + (static_cast<size_t>(y) * width_ + left) * 4;
    // Blue runs from 0 to 255 across and green likewise downwards; the max avoids a division by
    // zero in a picture one pixel wide or high. Red is constant and wraps, so seed 3 gives 288 -
    // 256 = 32.
    for (int32_t x = left; x < right; ++x) {
      *p++ = static_cast<uint8_t>(x * 255 / std::max(1, width_ - 1));
      *p++ = static_cast<uint8_t>(y * 255 / std::max(1, height_ - 1));
      *p++ = static_cast<uint8_t>(seed_ * 96);
      *p++ = 255;
    }
  }
}

void TestPicture::paint_square() { fill({x0(), y0(), kSquare, kSquare}, 255, 255, 255); }

// A padlock in the middle: a body and a shackle above it.
void TestPicture::paint_lock_symbol() {
  const int32_t cx = width_ / 2, cy = height_ / 2;
  fill({cx - 40, cy - 10, 80, 60}, 0xE0, 0xE0, 0xE0);
  fill({cx - 28, cy - 50, 10, 40}, 0xE0, 0xE0, 0xE0);
  fill({cx + 18, cy - 50, 10, 40}, 0xE0, 0xE0, 0xE0);
  fill({cx - 28, cy - 50, 56, 10}, 0xE0, 0xE0, 0xE0);
}

// White glyphs on a black strip, the newest character last.
void TestPicture::paint_text(const std::string& text, int32_t top) {
  // Only the last kShownCharacters bytes are kept, which limits the strip to 24 * 18 + 6 = 438
  // pixels.
  const std::string shown = text.size() > kShownCharacters ? text.substr(text.size() - kShownCharacters) : text;
  const Rect strip{kMargin, top, static_cast<int32_t>(shown.size()) * kCell + 2 * kGlyphScale,
                   9 * kGlyphScale};
  fill(strip, 0, 0, 0);
  // The next frame clears the strip's full old width, so a shorter text leaves no remains.
  dirty_.push_back(strip);
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto& rows = glyph(shown[i]);
    const int32_t gx = strip.x + 2 * kGlyphScale + static_cast<int32_t>(i) * kCell;
    const int32_t gy = strip.y + kGlyphScale;
    for (int32_t row = 0; row < 7; ++row) {
      for (int32_t col = 0; col < 5; ++col) {
        // Bit 4 is column 0, so a row value of 0x11 lights columns 0 and 4, each as a block of 3 x
        // 3 pixels.
        if (rows[row] & (0x10 >> col))
          fill({gx + col * kGlyphScale, gy + row * kGlyphScale, kGlyphScale, kGlyphScale}, 255, 255, 255);
      }
    }
  }
}

// An arrow with its tip at the point: white inside a black edge, seen on any background.
void TestPicture::paint_cursor(int32_t x, int32_t y) {
  for (int32_t i = 0; i < kCursorSide; ++i) {
    // Row i covers columns 0 to i, which makes a right triangle with its upright side at x.
    for (int32_t j = 0; j <= i; ++j) {
      const bool edge = j == 0 || j == i || i == kCursorSide - 1;
      const uint8_t v = edge ? 0 : 255;
      fill({x + j, y + i, 1, 1}, v, v, v);
    }
  }
  dirty_.push_back({x, y, kCursorSide, kCursorSide});
}

namespace {
// Most significant byte first, as PNG wants its numbers: 640 becomes 00 00 02 80.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void put_chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  // The length before this point counts the data alone, while the checksum covers type and data,
  // so its range starts after the length.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}
}  // namespace

std::vector<uint8_t> encode_png_bgra(const uint8_t* pixels, int32_t width, int32_t height) {
  // Each row: filter byte 0, then RGBA.
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) * 4 + 1));
  for (int32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    const uint8_t* p = pixels + static_cast<size_t>(y) * width * 4;
    for (int32_t x = 0; x < width; ++x, p += 4) raw.insert(raw.end(), {p[2], p[1], p[0], p[3]});
  }
  // compress2 takes the buffer's capacity in packed_size and leaves the real length there, to
  // which the buffer is then cut.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK)
    return {};
  packed.resize(packed_size);

  std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  put_u32(header, static_cast<uint32_t>(width));
  put_u32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits per channel, RGBA, deflate, no filter choice, no interlace
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", {});
  return out;
}

}  // namespace corvalis_core
