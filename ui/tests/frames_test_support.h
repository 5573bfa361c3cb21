#pragma once
// A scripted session with displays of a chosen size, the known test picture
// its frames carry, and the view that paints them, offscreen.

#include <QImage>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "desktop/session/remote_image_paint.h"
#include "engine/plugins/desktop_plugins.h"
#include "models/canvas_model.h"
#include "models/image_model.h"
#include "session_test_support.h"

namespace frames_test {

using session_test::run_task;
using session_test::sid;

// Four quadrants of known colours (0xffRRGGBB), top-left, top-right,
// bottom-left, bottom-right.
inline constexpr QRgb kQuadrants[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffff00};

// The picture as the core sends it: BGRA bytes, row after row.
inline std::vector<uint8_t> quadrant_picture(int width, int height) {
  std::vector<uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const QRgb c = kQuadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
      uint8_t* p = bytes.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      p[0] = static_cast<uint8_t>(qBlue(c));
      p[1] = static_cast<uint8_t>(qGreen(c));
      p[2] = static_cast<uint8_t>(qRed(c));
      p[3] = 255;
    }
  }
  return bytes;
}

// The quadrant picture with a white square of side `side` whose top-left corner is at (x, y).
inline std::vector<uint8_t> square_picture(int width, int height, int x, int y, int side) {
  std::vector<uint8_t> bytes = quadrant_picture(width, height);
  for (int row = y; row < std::min(height, y + side); ++row) {
    std::fill_n(bytes.begin() + (static_cast<std::ptrdiff_t>(row) * width + x) * 4, std::min(side, width - x) * 4,
                uint8_t{255});
  }
  return bytes;
}

inline std::string displays_json(const std::vector<std::pair<int, int>>& sizes) {
  std::string out = "[";
  int x = 0;
  for (const auto& [w, h] : sizes) {
    if (out.size() > 1) out += ",";
    out += "{\"x\":" + std::to_string(x) + ",\"y\":0,\"width\":" + std::to_string(w) +
           ",\"height\":" + std::to_string(h) + ",\"cursor_embedded\":0}";
    x += w;
  }
  return out + "]";
}

class FramesFixture : public session_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    textures_ = &engine_->registrar_for("TextureRendererPlugin")
                     .add_plugin(std::make_unique<engine::TextureRendererPlugin>());
  }

  // A session whose peer reported displays of these sizes; its image area is
  // `area` at pixel ratio `ratio`.
  // `version`, when given, is the version the peer reports (it decides whether the peer
  // serves several UI sessions).
  ui::FFI& shown(const std::vector<std::pair<int, int>>& sizes, QSizeF area = QSizeF(1600, 900), double ratio = 1.0,
                 const QString& version = {}) {
    // A peer of its own: view settings are kept per peer.
    auto& ffi = started(QStringLiteral("scripted-frames-%1").arg(++peers_));
    set_area(ffi, area, ratio);
    auto info = session_test::peer_info_event(displays_json(sizes));
    if (!version.isEmpty()) info[QStringLiteral("version")] = version;
    inject(ffi, info);
    EXPECT_TRUE(info_received(ffi));
    return ffi;
  }
  static void set_area(ui::FFI& ffi, QSizeF area, double ratio) {
    auto& canvas = ffi.canvasModel();
    // The window around the area: borders on three sides and the tab bar.
    const QSizeF window(area.width() + canvas.leftToEdge() + canvas.rightToEdge(),
                        area.height() + canvas.topToEdge() + canvas.bottomToEdge());
    canvas.windowMetrics = [window, ratio] { return ui::CanvasModel::WindowMetrics{window, ratio}; };
  }
  void set_style(ui::FFI& ffi, const QString& style, std::optional<int> percent = std::nullopt) {
    ASSERT_TRUE(run_task([](ui::CorvalisImpl& b, QUuid id, QString s, std::optional<int> p) -> QCoro::Task<void> {
      co_await b.sessionSetViewStyle(id, s);
      if (p) co_await b.sessionSetUiOption(id, QStringLiteral("custom_scale_percent"), QString::number(*p));
    }(bridge(), ffi.sessionId(), style, percent)));
    ASSERT_TRUE(run_task(ffi.canvasModel().updateViewStyle()));
  }
  // Sends the picture as display 0's frame and waits until it is shown.
  void show_picture(ui::FFI& ffi, int width, int height) {
    frame_round_trip_bytes(ffi, 0, quadrant_picture(width, height));
    ASSERT_TRUE(crv_test::run_until([&] { return ffi.imageModel().image().has_value(); }));
  }
  void frame_round_trip_bytes(const ui::FFI& ffi, int display, std::vector<uint8_t> bytes) {
    ASSERT_TRUE(corvalis_core::test::inject_session_frame(sid(ffi), display, std::move(bytes)));
    ASSERT_TRUE(crv_test::run_until([&] { return !corvalis_core::test::session_frame_pending(sid(ffi), display); }));
  }

  engine::TextureRendererPlugin* textures_ = nullptr;
  int peers_ = 0;
};

}  // namespace frames_test
