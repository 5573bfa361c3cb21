/*
 * Builds the toolbar button for the control actions. Its menu is generated from the list of
 * controls whenever the children are asked for, so the rows reflect the session at that moment. A
 * control with a keyboard shortcut gets a composite row, with its label on the left and the
 * shortcut in a label that can be cut short on the right.
 */
#include "desktop/session/toolbar/remote_toolbar_menus.h"

#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

#include "base/common.h"
#include "base/theme.h"
#include "desktop/session/toolbar/remote_toolbar_menus_internal.h"
#include "models/model.h"
#include "models/shortcuts/shortcut_display.h"

namespace ui {

namespace {
// One line of text, cut with an ellipsis when it gets less room than it wants.
class ElidedLabel : public QLabel {
 public:
  // The full text is kept apart because the label's own text becomes the shortened one. Plain text
  // format keeps characters such as "<" from being read as markup.
  explicit ElidedLabel(const QString& text) : full_(text) {
    setTextFormat(Qt::PlainText);
    setText(text);
  }
  QString fullText() const { return full_; }
  // Lets a layout shrink the label down to its set minimum width; QLabel's own hint would hold out
  // for the whole text.
  QSize minimumSizeHint() const override { return QSize(minimumWidth(), QLabel::minimumSizeHint().height()); }
  // Measured on the full text, so a label that was cut asks for its full width again when room
  // returns. A 60 pixel text with a left margin of 16 asks for 60 + 16 + 2 = 78.
  QSize sizeHint() const override {
    const QMargins m = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(full_) + m.left() + m.right() + 2, QLabel::sizeHint().height());
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    const int room = contentsRect().width();
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, room);
    // Setting the text invalidates the layout, so an unchanged text is left alone.
    if (shown != text()) QLabel::setText(shown);
  }

 private:
  QString full_;
};
}  // namespace

QWidget* buildControlMenu(WindowContext& ctx, const QString& id, FFI& ffi) {
  QPointer<FFI> f(&ffi);
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("ControlMenu"));
  // The menu may be asked for after the holder is gone; the controls then get a null context
  // widget.
  QPointer<QWidget> context(holder);
  IconSubmenuButton::Params p;
  p.tooltip = QStringLiteral("Control Actions");
  p.svg = QStringLiteral("assets/actions.svg");
  p.icon = glyph(ToolbarGlyphKind::actions);
  p.menuChildrenGetter = [f, id, context](IconSubmenuButton&) {
    std::vector<PopupMenuEntry*> out;
    if (!f) return out;
    WindowContext& ctx = f->context();
    for (const TTextMenu& item : toolbarControls(context.data(), id, *f)) {
      if (item.divider) {
        out.push_back(divider());
        continue;
      }
      QWidget* label = item.child ? item.child() : rowLabel(item.label);
      const auto shortcut = item.actionId ? ShortcutDisplay::formatFor(ctx, *item.actionId) : std::nullopt;
      if (shortcut) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        // Both may shrink when the menu is narrow; the label keeps the room it can.
        label->setMinimumWidth(std::min(label->sizeHint().width(), 40));
        line->addWidget(label, 1);
        auto* keys = new ElidedLabel(*shortcut);
        keys->setObjectName(QStringLiteral("shortcutText"));
        keys->setContentsMargins(16, 0, 0, 0);
        const ThemeData& theme = MyTheme::of(ctx);
        QFont small = keys->font();
        // One point smaller than the default but at least 6: 9 becomes 8. A font sized in pixels
        // reports -1 and also ends up at 6.
        small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1));
        keys->setFont(small);
        QPalette pal = keys->palette();
        pal.setColor(QPalette::WindowText, theme.hintColor.value_or(QColor(Qt::gray)));
        keys->setPalette(pal);
        // The 36 pixels include the left margin of 16, so at its narrowest the shortcut has 20
        // pixels of text.
        keys->setMinimumWidth(std::min(keys->sizeHint().width(), 36));
        line->addWidget(keys);
        // From here on the composite row stands in for the label, and the button below is built
        // the same way with or without a shortcut.
        label = row;
      }
      QWidget* trailing = item.trailingIcon ? item.trailingIcon() : nullptr;
      auto* button = new remote_toolbar::MenuButton(*f, item.onPressed, label, trailing);
      if (item.actionId) button->setObjectName(QStringLiteral("control_") + *item.actionId);
      out.push_back(button);
    }
    return out;
  };
  auto* layout = bareLayout(holder);
  auto* button = new IconSubmenuButton(ctx, ffi, std::move(p));
  button->setObjectName(QStringLiteral("controlSubmenuButton"));
  layout->addWidget(button);
  return holder;
}

}  // namespace ui
