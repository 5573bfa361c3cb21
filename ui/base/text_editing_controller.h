#pragma once
// The text of an input field, kept apart from the field that edits it so
// that dialogs, formatters and pages can hold and change it without a widget.

#include <QObject>
#include <QString>

namespace ui {

// The text of a field, shared between the dialog and the field that edits it.
// `changed` is emitted for every edit and every cursor move.
class TextEditingController : public QObject {
  Q_OBJECT
 public:
  explicit TextEditingController(QString text = {}, QObject* parent = nullptr)
      : QObject(parent), text_(std::move(text)) {}
  const QString& text() const { return text_; }
  void setText(const QString& text);
  int cursorPosition() const { return cursor_; }
  void setCursorPosition(int position);

 signals:
  void changed();

 private:
  QString text_;
  int cursor_ = 0;
};

}  // namespace ui
