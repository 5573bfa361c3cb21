#pragma once
// The modal dialog in which the user presses the key combination for one
// shortcut action. It shows the combination as it is pressed, says whether it
// can be saved and which other action already holds it, and answers the new
// binding. A combination needs at least one modifier and a key that has a
// name in the option's key table.

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <set>
#include <vector>

class QKeyEvent;
class QPainter;

namespace ui {

struct WindowContext;
class DialogButton;
class IconView;
class OverlayDialogManager;

struct RecordingResult {
  // {"action", "mods", "key"}, in that order.
  nlohmann::ordered_json binding;
  // The other action that held the combination, whose bindings go.
  std::optional<QString> conflictActionId;
};

using ShortcutLabelLookup = std::function<QString(const QString& actionId)>;

// The small drawings of the shortcut pages that the shared icon set lacks.
class ShortcutGlyph : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { warning, edit, clear, restore };
  ShortcutGlyph(Kind kind, int size, QColor color, QWidget* parent = nullptr);
  // The drawing as an icon for a button.
  static QIcon icon(Kind kind, int size, const QColor& color);
  static void paint(QPainter& p, Kind kind, double size, const QColor& color);
  Kind kind() const { return kind_; }
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Kind kind_;
  int size_;
  QColor color_;
};

// The dialog's body: the instruction, the combination box and the status
// line. It owns the keyboard focus while the dialog is open and takes every
// key that reaches it, Tab and Enter included, so that they can be recorded.
class RecordingDialog : public QWidget {
  Q_OBJECT
 public:
  RecordingDialog(WindowContext& ctx, QString actionId, ShortcutLabelLookup labelFor,
                  std::vector<nlohmann::ordered_json> currentBindings,
                  std::function<void()> onEscape);

  // The action buttons live in the dialog's action row; the body keeps them
  // in step with what is recorded. `save` and `replace` are shown one at a time.
  void setButtons(DialogButton* save, DialogButton* replace, std::function<void()> onSave);

  const std::set<QString>& recordedMods() const { return mods_; }
  const std::optional<QString>& recordedKey() const { return key_; }
  const std::optional<QString>& rejectedKeyLabel() const { return rejected_; }
  bool _hasRequiredPrefix() const { return !mods_.empty(); }
  bool canSave() const { return key_.has_value() && _hasRequiredPrefix(); }
  std::optional<QString> _conflictActionId() const;
  // The combination as shown in the box.
  QString _formatCombo() const;
  // The binding Save answers; none while saving is not allowed.
  std::optional<RecordingResult> _onSave() const;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void _onKeyEvent(const QKeyEvent& event);
  void refresh();

  WindowContext& ctx_;
  QString actionId_;
  ShortcutLabelLookup labelFor_;
  std::vector<nlohmann::ordered_json> bindings_;
  std::function<void()> onEscape_;

  std::set<QString> mods_;
  std::optional<QString> key_;
  std::optional<QString> rejected_;

  QLabel* combo_ = nullptr;
  QWidget* status_ = nullptr;
  IconView* statusIcon_ = nullptr;
  ShortcutGlyph* warningIcon_ = nullptr;
  QLabel* statusText_ = nullptr;
  DialogButton* save_ = nullptr;
  DialogButton* replace_ = nullptr;
  std::function<void()> onSave_;
};

// Shows the dialog for `actionId` (its translated label in the title) over
// `dialogs`; a click beside it does not close it. Completes with the new
// binding, or with none when it is cancelled (Cancel, Escape, dismissed).
QCoro::Task<std::optional<RecordingResult>> showRecordingDialog(
    WindowContext& ctx, OverlayDialogManager& dialogs, QString actionId, QString actionLabel,
    ShortcutLabelLookup labelFor, std::vector<nlohmann::ordered_json> currentBindings);

}  // namespace ui
