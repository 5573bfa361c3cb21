#pragma once
// The rows every settings tab is made of: a card with a title, a checkbox
// bound to one option, a radio button of a group, a button, an indented
// labelled sub-row, the lock card of the tabs that must be unlocked first and
// a help icon with a tip. Only the checkbox row keeps a value of its own.

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace ui {

struct WindowContext;
class OverlayDialogManager;

inline constexpr int kSettingCardWidth = 540;
inline constexpr int kSettingSubRowIndent = 48;

// Paints `label` in the disabled text colour while `enabled` is false, and in
// the default colour otherwise.
void setSettingLabelEnabled(QLabel& label, bool enabled);

// A titled group of rows, 540 wide, at the left of its tab.
class SettingCard : public QWidget {
  Q_OBJECT
 public:
  SettingCard(WindowContext& ctx, const QString& title, const std::vector<QWidget*>& children, QWidget* parent = nullptr);
  QLabel& titleLabel() const { return *title_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* title_;
};

// How an OptionCheckBox reads, writes and shows its option.
struct OptionCheckBoxOptions {
  using Getter = std::function<bool()>;
  using Setter = std::function<QCoro::Task<void>(QString key, bool value)>;
  bool enabled = true;
  // Shown instead of the stored value; the row can then not be changed.
  std::optional<bool> fakeValue;
  // A server option when true, a local one otherwise.
  bool isServer = true;
  Getter optGetter;
  Setter optSetter;
  bool reverse = false;
  // Placed right after the label, the rest of the row left empty.
  QWidget* trailing = nullptr;
  // Gets the value read back after a change (not negated).
  std::function<void(bool)> update;
};

// A checkbox row bound to the option `key`. It shows the stored value (or
// what `optGetter` reads), negated with `reverse`; a change goes through the
// setter and then shows what reads back, so a setter that stores nothing
// leaves the row as the store has it.
class OptionCheckBox : public QWidget {
  Q_OBJECT
 public:
  using Getter = OptionCheckBoxOptions::Getter;
  using Setter = OptionCheckBoxOptions::Setter;
  using Options = OptionCheckBoxOptions;

  OptionCheckBox(WindowContext& ctx, const QString& label, QString key, Options options = {},
                  QWidget* parent = nullptr);

  QCheckBox& checkBox() const { return *box_; }
  QLabel& label() const { return *label_; }
  bool value() const { return value_; }
  bool fixed() const { return fixed_; }
  // Whether a tap changes anything.
  bool changeable() const { return enabled_ && !fixed_; }

  // The change to `state` as the checkbox reports it (none is ignored);
  // completes after the read-back.
  QCoro::Task<void> onChanged(std::optional<bool> state);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool read() const;
  void show(bool value);

  WindowContext& ctx_;
  QString key_;
  Options options_;
  bool enabled_;
  bool fixed_;
  bool value_ = false;
  QCheckBox* box_;
  QLabel* label_;
};

// One radio button of a group with its label at its right. Without
// `onChanged` the row is disabled; otherwise the button and a tap on the row
// report `value`.
class SettingRadio : public QWidget {
  Q_OBJECT
 public:
  SettingRadio(WindowContext& ctx, QString value, const QString& groupValue, const QString& label,
         std::function<void(const QString&)> onChanged, QWidget* parent = nullptr);
  QRadioButton& radio() const { return *radio_; }
  QLabel& label() const { return *label_; }
  const QString& value() const { return value_; }
  void choose();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString value_;
  std::function<void(const QString&)> onChanged_;
  QRadioButton* radio_;
  QLabel* label_;
};

// A raised button with a translated label; `styleSheet` replaces its look and
// `tip` (a translation key) becomes its tooltip.
QPushButton* SettingButton(WindowContext& ctx, const QString& label, std::function<void()> action, bool enabled = true,
                     const QString& styleSheet = {}, const QString& tip = {});

// An indented sub-row: the translated label, ": ", then `child`.
class SubLabeledWidget : public QWidget {
  Q_OBJECT
 public:
  SubLabeledWidget(WindowContext& ctx, const QString& label, QWidget* child, bool enabled = true,
                    QWidget* parent = nullptr);
  QLabel& label() const { return *label_; }

 private:
  QLabel* label_;
};

// The lock card of a tab whose settings must be unlocked first: nothing when
// not `locked`. Its button asks for the unlock PIN when one is set and the
// build allows it, else for administrator rights; `unlock` runs once either
// is given.
QWidget* _lock(WindowContext& ctx, OverlayDialogManager& dialogs, bool locked, const QString& label,
               std::function<void()> unlock);
// What the lock card's button does.
QCoro::Task<void> unlockSettings(WindowContext& ctx, QPointer<OverlayDialogManager> dialogs,
                                 std::function<void()> unlock);

// A small help icon whose translated tip shows when the pointer rests on it
// or, after 250 ms, when it is tapped.
class InfoTooltipIcon : public QLabel {
  Q_OBJECT
 public:
  InfoTooltipIcon(WindowContext& ctx, const QString& tip, QWidget* parent = nullptr);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  WindowContext& ctx_;
};

}  // namespace ui
