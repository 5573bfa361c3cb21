#pragma once
// The app's standard alert: a title, a body and a row of actions on the
// dialog background, with its keys: Escape cancels, Enter submits until Tab
// has moved the focus once (Enter then acts on the focused control). The
// translated buttons of dialogs, and the button that counts down.

#include <QFrame>
#include <QMargins>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "widgets/icons.h"

namespace ui {

struct WindowContext;
class UiTimer;

// A translated dialog button, filled in the accent colour or outlined.
class DialogButton : public QPushButton {
  Q_OBJECT
 public:
  struct Options {
    std::optional<IconKind> icon;
    bool isOutline = false;
    std::optional<int> fontSize;
  };
  static Options outlined() {
    Options o;
    o.isOutline = true;
    return o;
  }
  // Without `onPressed` the button is disabled.
  DialogButton(WindowContext& ctx, QString text, std::function<void()> onPressed, Options options);

  // The untranslated label.
  const QString& key() const { return key_; }
  bool isOutline() const { return options_.isOutline; }
  void setOnPressed(std::function<void()> onPressed);
  // In place of the theme's fill of a filled button (a red Remove).
  void setFill(QColor fill);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

  WindowContext& ctx_;

 private:
  QString key_;
  Options options_;
  std::function<void()> onPressed_;
  std::optional<QColor> fill_;
};

DialogButton* dialogButton(WindowContext& ctx, const QString& text, std::function<void()> onPressed,
                           DialogButton::Options options = {});

// An outlined button whose label ends with the seconds left, " (5s)". Once
// the count has reached 0, the next tick stops it and, with auto-submit, runs
// the action: N + 1 seconds after the button appeared.
class CountDownButton : public DialogButton {
  Q_OBJECT
 public:
  CountDownButton(WindowContext& ctx, QString text, std::function<void()> onPressed, int timeoutSeconds,
                  bool autoSubmit);
  int countdownSeconds() const { return countdownSeconds_; }
  bool counting() const;

 private:
  void tick();
  void relabel();

  QString label_;
  std::function<void()> action_;
  int countdownSeconds_;
  bool autoSubmit_;
  UiTimer* timer_;
};

class CustomAlertDialog : public QFrame {
  Q_OBJECT
 public:
  // Every member has its default written out, so that designated
  // initializers may leave any of them out.
  struct Params {
    QWidget* title = nullptr;
    std::optional<QMargins> titlePadding = std::nullopt;
    QWidget* content = nullptr;
    std::vector<QWidget*> actions = {};
    int contentMaxWidth = 500;
    std::function<void()> onSubmit = {};
    std::function<void()> onCancel = {};
  };
  // Every alert is made here; the caller (its dialog manager) owns it.
  static CustomAlertDialog* make(Params params);
  // The usual alert: a body, its actions and its two key actions.
  static CustomAlertDialog* make(QWidget* content, std::vector<QWidget*> actions = {},
                                 std::function<void()> onSubmit = {}, std::function<void()> onCancel = {},
                                 QWidget* title = nullptr);
  ~CustomAlertDialog() override;

  const std::vector<QWidget*>& actions() const { return actions_; }
  bool tabMarked() const { return tabMark_; }
  // A new build: the Tab mark starts false and the dialog asks for the focus again.
  Q_INVOKABLE void rebuild();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void hideEvent(QHideEvent* event) override;

 private:
  explicit CustomAlertDialog(Params params);
  bool mine(QObject* receiver) const;
  // True when the key was taken.
  bool handleKey(QKeyEvent& key);

  std::vector<QWidget*> actions_;
  std::function<void()> onSubmit_;
  std::function<void()> onCancel_;
  bool tabMark_ = false;
  QPointer<QWidget> returnFocus_;
};

// The title used by the message boxes: translated, at font size 21.
QWidget* dialogTitle(WindowContext& ctx, const QString& title);

}  // namespace ui
