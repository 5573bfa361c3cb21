#pragma once
// Key combinations as the user reads them: "Cmd+Shift+K". The modifier words
// always come in the order Cmd, Control, Option, Shift, whatever order a
// binding stores its modifiers in.

#include <QString>

#include <optional>
#include <set>

namespace ui {

struct WindowContext;

// The word for a key name: "Del", "PgUp", "7" for "digit7", "F5" for "f5".
QString shortcutKeyDisplay(const QString& keyName);
// The modifiers held (unknown names ignored), then the key's word, joined
// with "+"; empty when neither is given.
QString formatShortcutCombo(const std::set<QString>& mods, const std::optional<QString>& keyName);

class ShortcutDisplay {
 public:
  ShortcutDisplay() = delete;

  // The text of the action's first valid binding in the window's
  // "keyboard-shortcuts"; none when there is none. With `requireEnabled`,
  // also none while shortcuts are off or pass through to the peer. The last
  // option text read is decoded only once.
  static std::optional<QString> formatFor(WindowContext& ctx, const QString& actionId,
                                          bool requireEnabled = true);
  static QString _keyDisplay(const QString& keyName) { return shortcutKeyDisplay(keyName); }
};

}  // namespace ui
