/*
 * Signals a text or cursor change only when the value differs, so a listener writing it back stops
 * there.
 */
#include "base/text_editing_controller.h"

namespace ui {

void TextEditingController::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  cursor_ = static_cast<int>(text_.size());
  emit changed();
}

void TextEditingController::setCursorPosition(int position) {
  if (position == cursor_) return;
  cursor_ = position;
  emit changed();
}

}  // namespace ui
