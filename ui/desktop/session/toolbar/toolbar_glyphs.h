#pragma once
// The small pictures of the session toolbar and its handle, drawn from
// simple shapes: each names the asset it stands for. A glyph may carry a
// short text over it (the display number of a display button).

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

namespace ui {

enum class ToolbarGlyphKind {
  pinned,            // assets/pinned.svg
  unpinned,          // assets/unpinned.svg
  close,             // assets/close.svg
  actionsMobile,     // assets/actions_mobile.svg
  displaySwitcher,   // assets/display_switcher.svg
  screen,            // assets/screen.svg
  dragGrip,          // six dots
  dragHandle,        // two lines
  fullscreen,
  fullscreenExit,
  chevronUp,
  chevronDown,
  chevronLeft,
  chevronRight,
  display,           // assets/display.svg
  keyboardMouse,     // assets/keyboard_mouse.svg
  chat,              // assets/chat.svg
  message,           // assets/message_24dp_5F6368.svg
  voiceCall,         // assets/voice_call.svg
  callWait,          // assets/call_wait.svg
  record,            // assets/rec.svg
  actions,           // assets/actions.svg
};

// The text drawn over a glyph.
struct GlyphLabel {
  QString text;
  int pixelSize = 11;
  QColor color = Qt::black;
  // -1 top, 0 centre, 1 bottom of the glyph's box.
  double verticalAlignment = 0;
};

class ToolbarGlyph : public QWidget {
  Q_OBJECT
 public:
  // `size` 0 fills whatever box the widget is given.
  ToolbarGlyph(ToolbarGlyphKind kind, QColor color, int size = 0, std::optional<GlyphLabel> label = std::nullopt,
               QWidget* parent = nullptr);
  ToolbarGlyphKind kind() const { return kind_; }
  const std::optional<GlyphLabel>& label() const { return label_; }
  QSize sizeHint() const override { return size_ > 0 ? QSize(size_, size_) : QSize(20, 20); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ToolbarGlyphKind kind_;
  QColor color_;
  int size_;
  std::optional<GlyphLabel> label_;
};

}  // namespace ui
