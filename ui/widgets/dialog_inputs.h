#pragma once
// The input widgets the standard dialogs share: a labelled one-line field with
// a selectable error line beneath it, the password field with its reveal
// button, the two one-time-code fields that check themselves as the user
// types, and a drop-down of key and label pairs. The calling dialog owns the
// text (a TextEditingController) and decides what to do with it.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "base/text_editing_controller.h"
#include "widgets/icons.h"
#include "widgets/small_widgets.h"

namespace ui {

struct WindowContext;
class UiTimer;

enum class KeyboardType { text, number, visiblePassword };

// Turns what the user typed or pasted into what the field keeps.
using InputFormatter = std::function<QString(const QString&)>;
// Keeps only the characters that match `pattern` one by one.
InputFormatter allowCharacters(QRegularExpression pattern);

// An icon drawn as a flat button.
class IconButton : public QWidget {
  Q_OBJECT
 public:
  IconButton(IconKind kind, int size, QWidget* parent = nullptr);
  IconView& icon() const { return *icon_; }
 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  IconView* icon_;
};

struct DialogTextFieldOptions {
  QString hintText;
  bool obscureText = false;
  QString helperText;
  std::optional<IconKind> prefixIcon;
  QWidget* suffixIcon = nullptr;
  KeyboardType keyboardType = KeyboardType::text;
  std::vector<InputFormatter> inputFormatters;
  std::optional<int> maxLength;
};

class DialogTextField : public QWidget {
  Q_OBJECT
 public:
  using Options = DialogTextFieldOptions;
  DialogTextField(const QString& label, TextEditingController& controller,
                  std::optional<QString> errorText, Options options = {}, QWidget* parent = nullptr);

  // The focusable field.
  QLineEdit& field() const { return *field_; }
  // Null while there is no error line.
  QLabel* errorLine() const { return errorLine_; }
  std::optional<QString> errorText() const;
  void setErrorText(std::optional<QString> errorText);
  void setObscureText(bool obscure);
  void setSuffix(QWidget* suffix);
  QSize sizeHint() const override;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fromController();
  // The error line in the error colour of the theme in effect here.
  void recolour();
  // Whether another field of this one's form holds the focus already.
  bool anotherFieldOfTheFormHasFocus() const;

  TextEditingController& controller_;
  Options options_;
  QWidget* box_;
  QLineEdit* field_;
  QLabel* counter_ = nullptr;
  QLabel* errorLine_ = nullptr;
  QWidget* suffix_ = nullptr;
  bool focusedOnce_ = false;
};

class PasswordWidget : public QWidget {
  Q_OBJECT
 public:
  PasswordWidget(WindowContext& ctx, TextEditingController& controller, bool autoFocus = true,
                 std::optional<QString> hintText = std::nullopt, std::optional<QString> errorText = std::nullopt,
                 std::optional<QString> labelText = std::nullopt, QWidget* parent = nullptr);
  ~PasswordWidget() override;

  bool revealed() const { return reveal_; }
  DialogTextField& textField() const { return *field_; }
  IconButton& revealButton() const { return *revealButton_; }

 private:
  DialogTextField* field_;
  IconButton* revealButton_;
  UiTimer* focusTimer_ = nullptr;
  bool reveal_ = false;
};

// The field both code fields are drawn with. The change callback gets the
// field's redraw function and its error holder; it runs only when the trimmed
// text differs from the last one seen.
class DialogVerificationCodeField : public QWidget {
  Q_OBJECT
 public:
  using ErrorHolder = SimpleWrapper<std::optional<QString>>;
  using OnChanged = std::function<void(const std::function<void()>& redraw, ErrorHolder& error)>;
  DialogVerificationCodeField(WindowContext& ctx, TextEditingController& controller, const QString& label,
                              const QString& helperText, std::optional<QString> errorText, OnChanged onChanged,
                              KeyboardType keyboardType, std::vector<InputFormatter> inputFormatters,
                              QWidget* parent = nullptr);
  ~DialogVerificationCodeField() override;

  DialogTextField& textField() const { return *field_; }
  // The message shown: the caller's error when given, else the field's own.
  std::optional<QString> shownError() const { return field_->errorText(); }
  // The caller's error (a server's rejection); it hides the field's own
  // message while set.
  void setErrorText(std::optional<QString> errorText);

 private:
  void redraw();

  TextEditingController& controller_;
  std::optional<QString> callerError_;
  ErrorHolder error_;
  OnChanged onChanged_;
  QString lastText_;
  DialogTextField* field_;
  UiTimer* focusTimer_;
};

// The common shape of the two code fields.
class ValidationField : public QWidget {
  Q_OBJECT
 public:
  ValidationField(TextEditingController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {}
  // Untrimmed.
  QString text() const { return controller_.text(); }
  virtual bool isReady() const = 0;

 protected:
  TextEditingController& controller_;
};

class Dialog2FaField : public ValidationField {
  Q_OBJECT
 public:
  Dialog2FaField(WindowContext& ctx, TextEditingController& controller, std::function<void()> onChanged,
                 std::optional<QString> title = std::nullopt, std::optional<QString> errorText = std::nullopt,
                 std::function<void()> readyCallback = {}, QWidget* parent = nullptr);
  // Every UTF-16 unit a decimal digit; the empty text counts.
  static bool isAllDigits(const QString& text);
  bool isReady() const override { return text().size() == 6 && isAllDigits(text()); }
  DialogVerificationCodeField& codeField() const { return *field_; }

 private:
  const QString errorMessage_;
  DialogVerificationCodeField* field_;
};

class DialogEmailCodeField : public ValidationField {
  Q_OBJECT
 public:
  DialogEmailCodeField(WindowContext& ctx, TextEditingController& controller, std::optional<QString> errorText,
                       std::function<void()> onChanged, std::function<void()> readyCallback,
                       QWidget* parent = nullptr);
  bool isReady() const override { return text().size() == 6; }
  DialogVerificationCodeField& codeField() const { return *field_; }

 private:
  const QString errorMessage_;
  DialogVerificationCodeField* field_;
};

// A drop-down of labels standing for keys. Choosing the label already shown
// does nothing; another calls `onChanged` with its key.
class ComboBox : public QWidget {
  Q_OBJECT
 public:
  ComboBox(QStringList keys, QStringList values, const QString& initialKey, std::function<void(const QString&)> onChanged,
           bool enabled = true, QWidget* parent = nullptr);
  const QString& shownLabel() const { return shown_; }
  QComboBox& dropDown() const { return *combo_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void choose(int index);
  // The drop-down's text colours follow the theme in effect here.
  void restyle();

  QStringList keys_;
  QStringList values_;
  std::function<void(const QString&)> onChanged_;
  bool enabled_;
  QString shown_;
  QComboBox* combo_;
};

}  // namespace ui
