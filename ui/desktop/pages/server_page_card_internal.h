#pragma once
// What the parts of a connection-manager card share: the client it shows, the click guard,
// and the small white glyphs of its tiles, buttons and log cards.

#include <QColor>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <functional>

class QPainter;
class QRectF;
class QVBoxLayout;

namespace ui {

struct WindowContext;
class ServerModel;
struct Client;

ServerModel* serverOf(WindowContext& ctx);

const Client* findClient(WindowContext& ctx, int64_t id);

// Runs `action` once the click guard let the click through.
void guarded(WindowContext& ctx, int64_t id, std::function<void()> action);

void clearLayout(QVBoxLayout* layout, QWidget*& content);

// The small white glyphs of the tiles, buttons and log cards.
enum class Glyph { keyboard, clipboard, speaker, file, restart, camera, eyeOff, chat, fileTransfer, arrow, remove,
                   newFolder, moved, shield, call, callEnd, callOff, reply, brokenLink };

void drawGlyph(QPainter& p, Glyph glyph, const QRectF& box, const QColor& colour);

class GlyphView : public QWidget {
 public:
  GlyphView(Glyph glyph, int size, QColor colour, double rotation = 0);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Glyph glyph_;
  QColor colour_;
  double rotation_;
};

// The side-page button of the header: a chat bubble, or the file log of a file transfer.
class GlyphButton : public QPushButton {
 public:
  explicit GlyphButton(Glyph glyph);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Glyph glyph_;
};

}  // namespace ui
