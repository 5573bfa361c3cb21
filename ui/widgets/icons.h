#pragma once
// The few icons the dialogs and small widgets draw, painted from simple
// shapes in the colour given (or the text colour of the theme in effect).

#include <QColor>
#include <QWidget>

#include <optional>

namespace ui {

enum class IconKind {
  cancel,         // a cross in a circle
  checkCircle,
  hourglass,
  adminShield,
  info,
  lockOutline,
  visibility,     // an open eye
  visibilityOff,  // a crossed-out eye
  close,
  arrowDropDown,
  chat,
  key,
  addressBook,  // a bound book with a person on its cover
  person,
  mail,          // an envelope
  errorOutline,  // an exclamation mark in a circle
};

class IconView : public QWidget {
  Q_OBJECT
 public:
  IconView(IconKind kind, int size, std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);

  IconKind kind() const { return kind_; }
  void setKind(IconKind kind);
  std::optional<QColor> color() const { return color_; }
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  IconKind kind_;
  int size_;
  std::optional<QColor> color_;
};

}  // namespace ui
