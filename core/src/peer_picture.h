// The picture of one display of a simulated peer: a gradient with a white square that moves
// along a diagonal, and over it what the peer was sent, so that a person (or a test reading
// pixels) sees control work: the peer's cursor where the pointer last went and the last typed
// characters in the bottom-left corner. A locked peer shows its lock screen instead. What the
// peer's system last did on a request of the session (Ctrl+Alt+Del, a restart) stands in a strip
// in the top-left corner.
//
// Only the places that change are redrawn per frame (the square's, the cursor's and the text
// strip's), so a frame costs little at any size. The bytes are BGRA, row after row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvalis_core {

// What the peer draws over its test picture.
struct PeerOverlay {
  std::optional<std::pair<int32_t, int32_t>> cursor;  // in this display's pixels; none off the display
  std::string typed;  // the last characters typed, shown as they come
  bool locked = false;
  std::string notice;  // the top strip's text; none while empty
};

class TestPicture {
 public:
  // `whole_changes`: every frame changes every row at both its ends, not only the square's place.
  TestPicture(int32_t width, int32_t height, int32_t seed, bool whole_changes = false);

  // The next frame: the square moves one step and the overlay is drawn as given.
  void advance(const PeerOverlay& overlay);

  const uint8_t* data() const { return pixels_.data(); }
  size_t size() const { return pixels_.size(); }

  // The text strip's place: glyphs of kGlyphScale-times 5x7 cells in the bottom-left corner.
  static constexpr int32_t kGlyphScale = 3;
  static constexpr int32_t kMargin = 8;
  static constexpr size_t kShownCharacters = 24;
  int32_t text_top() const;
  static constexpr int32_t notice_top() { return kMargin; }

 private:
  struct Rect {
    int32_t x, y, w, h;
  };
  int32_t x0() const;
  int32_t y0() const;
  void paint_background(Rect r);
  void paint_square();
  void paint_text(const std::string& text, int32_t top);
  void paint_cursor(int32_t x, int32_t y);
  void paint_lock_symbol();
  void fill(Rect r, uint8_t b, uint8_t g, uint8_t r_, uint8_t a = 255);

  int32_t width_, height_, seed_;
  bool whole_changes_;
  uint64_t step_ = 0;
  bool locked_ = false;
  std::vector<Rect> dirty_;  // drawn over last frame: background again before the next
  std::vector<uint8_t> pixels_;
};

// A PNG file of `width` x `height` BGRA pixels, row after row; empty when it could not be made.
std::vector<uint8_t> encode_png_bgra(const uint8_t* pixels, int32_t width, int32_t height);

}  // namespace corvalis_core
