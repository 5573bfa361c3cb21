#pragma once
// The settings page that lists every shortcut action of this platform with
// its binding, and lets the user record, clear and reset them. The page keeps
// no copy of the configuration: each build and each change reads the option
// "keyboard-shortcuts" again, and each change writes it whole and asks the
// core to reload it.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <optional>

#include "models/shortcuts/shortcut_actions.h"

class QVBoxLayout;

namespace ui {

struct WindowContext;
class OverlayDialogManager;

class KeyboardShortcutsPageBody : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    bool compact = false;                // one-line rows instead of list tiles
    QWidget* header = nullptr;           // taken over; shown first
    bool showToggles = false;            // the enable and pass-through checkboxes
    std::optional<QString> editTooltip = std::nullopt;  // none: "Edit", translated
  };
  KeyboardShortcutsPageBody(WindowContext& ctx, OverlayDialogManager& dialogs, Options options);

  // The configuration as an object: empty, undecodable or non-object text
  // gives {"enabled": false, "bindings": []}; a missing or null "bindings"
  // or "enabled" is filled in, in that order, at the end.
  nlohmann::ordered_json _readJson() const;
  // Stores the object's text, asks the core to reload, rebuilds while shown.
  // A failed store stops there.
  QCoro::Task<void> _writeJson(nlohmann::ordered_json object);
  // The valid bindings stay but those of `actionId` (and of `clearActionId`);
  // `binding`, if given, goes last.
  QCoro::Task<void> _setBinding(QString actionId, std::optional<nlohmann::ordered_json> binding,
                                std::optional<QString> clearActionId = std::nullopt);
  QCoro::Task<void> _onEdit(KeyboardShortcutActionEntry entry);
  QCoro::Task<void> _onClear(KeyboardShortcutActionEntry entry);
  // The translated label of any action of the table; an unknown id as it is.
  QString _labelFor(const QString& actionId) const;
  // Asks first; only OK replaces the bindings by the core's defaults.
  QCoro::Task<void> resetToDefaultsWithConfirm();
  QCoro::Task<void> _setEnabled(bool value);
  QCoro::Task<void> _setPassThrough(bool value);

  // Builds the list again from the option.
  void rebuild();

 private:
  QCoro::Task<void> _resetToDefaults();
  QWidget* _buildGroup(const KeyboardShortcutActionGroup& group,
                       const std::vector<nlohmann::ordered_json>& bindings);
  QWidget* _buildSubgroup(const KeyboardShortcutActionSubgroup& group,
                          const std::vector<nlohmann::ordered_json>& bindings);
  QWidget* _buildHeading(const QString& title, bool subgroup, int indent);
  QWidget* _buildRow(const KeyboardShortcutActionEntry& entry,
                     const std::vector<nlohmann::ordered_json>& bindings, int indent);
  QWidget* _toggleRow(const QString& label, bool value, std::function<void(bool)> onChanged);

  WindowContext& ctx_;
  QPointer<OverlayDialogManager> dialogs_;
  Options options_;
  QVBoxLayout* list_ = nullptr;
};

// The desktop page: an app bar titled "Keyboard shortcuts" with the action
// "Reset to defaults", over a compact body without the checkboxes.
class DesktopKeyboardShortcutsPage : public QWidget {
  Q_OBJECT
 public:
  DesktopKeyboardShortcutsPage(WindowContext& ctx, OverlayDialogManager& dialogs);
  KeyboardShortcutsPageBody* body() const { return body_; }

 private:
  QPointer<KeyboardShortcutsPageBody> body_;
};

}  // namespace ui
