/*
 * Builds the widgets that the dialogs share, leaving their layout and closing to the caller. The
 * title row and the busy bar are created without a parent, so the caller must put them in a layout
 * or widget that takes them over. The busy bar and the error line start hidden: a dialog shows the
 * bar itself while it waits, and the error line follows the text it is given.
 */
#include "widgets/dialog/dialog_parts.h"

#include <QHBoxLayout>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "widgets/custom_alert_dialog.h"

namespace ui {

QWidget* dialogTitleRow(WindowContext& ctx, std::optional<IconKind> icon, const QString& title,
                        std::optional<QColor> iconColor) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("dialogTitleRow"));
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  if (icon) {
    l->addWidget(new IconView(*icon, 24, iconColor));
    l->addSpacing(8);
  }
  l->addWidget(dialogTitle(ctx, title), 1);
  return row;
}

QLabel* dialogTip(WindowContext& ctx, const QString& key, int pixelSize) {
  auto* label = plainLabel(translate(ctx, key));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont f = label->font();
  f.setPixelSize(pixelSize);
  label->setFont(f);
  return label;
}

DialogButton* cancelButton(WindowContext& ctx, std::function<void(bool)> close) {
  return dialogButton(
      ctx, QStringLiteral("Cancel"), [close = std::move(close)] { close(false); }, DialogButton::outlined());
}

QProgressBar* busyBar() {
  auto* bar = new QProgressBar;
  bar->setObjectName(QStringLiteral("busyBar"));
  // An equal minimum and maximum of 0 makes Qt draw a moving busy indicator instead of a
  // percentage.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  bar->hide();
  return bar;
}

ErrorLine::ErrorLine() {
  // Server error texts land here.
  setTextFormat(Qt::PlainText);
  setObjectName(QStringLiteral("errorLine"));
  setWordWrap(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, QColor(0xE0, 0x4F, 0x5F));
  setPalette(pal);
  hide();
}

void ErrorLine::setError(const QString& text) {
  setText(text);
  // Setting an empty text is how a caller clears the line.
  setVisible(!text.isEmpty());
}

}  // namespace ui
