#pragma once
// The option "keyboard-shortcuts" and its rules: key and modifier names, the
// normalising of a bindings value, the parsed configuration and the rule by
// which a binding matches a key combination. Every reader here is lenient:
// bad text or bad bindings give the empty configuration or are dropped.

#include <QKeyEvent>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <vector>

#include "models/shortcuts/shortcut_actions.h"

namespace ui {

inline constexpr const char* kKeyboardShortcutsOption = "keyboard-shortcuts";

// A key by its place on the keyboard: its USB HID usage with the page in the
// upper half (0x70004 is the A key); 0 for a key without one.
using PhysicalKey = quint32;
using PhysicalKeySet = std::set<PhysicalKey>;

namespace hid {
inline constexpr PhysicalKey kControlLeft = 0x700E0;
inline constexpr PhysicalKey kShiftLeft = 0x700E1;
inline constexpr PhysicalKey kAltLeft = 0x700E2;
inline constexpr PhysicalKey kMetaLeft = 0x700E3;
inline constexpr PhysicalKey kControlRight = 0x700E4;
inline constexpr PhysicalKey kShiftRight = 0x700E5;
inline constexpr PhysicalKey kAltRight = 0x700E6;
inline constexpr PhysicalKey kMetaRight = 0x700E7;
}  // namespace hid

// The physical key a toolkit key names, keypad aside: the left one of a
// modifier, and for the shifted digits of a US layout their digit key; 0 for
// a key without one.
PhysicalKey physicalKeyOfQtKey(int key);
// The physical key of a toolkit key event: its native scan code's; for an
// event without a known one (a synthetic event), the toolkit key's with the
// keypad flag, a modifier counting as its left key.
PhysicalKey physicalKeyOf(const QKeyEvent& event);
// Left and right Control, Shift, Option and Command.
bool isModifierKey(PhysicalKey key);

// The key's name in a binding ("a", "digit1", "f5", "arrow_left" ...); none
// for keys that cannot be bound (Escape, punctuation, the keypad but Enter,
// modifiers, keys outside the keyboard page).
std::optional<QString> physicalKeyName(PhysicalKey key);
std::optional<QString> shortcutKeyNameForEvent(const QKeyEvent& event);

// "primary", "ctrl", "alt", "shift", each at most once, in that order;
// other names are dropped.
QStringList canonicalShortcutModsForSave(const std::set<QString>& mods);
// The held modifiers in saved order: Command is "primary", Control "ctrl",
// Option "alt".
QStringList heldShortcutMods(Qt::KeyboardModifiers modifiers);
// The names of the held modifiers, in the order the configuration saves them.
QStringList shortcutModsHeld(bool primary, bool ctrl, bool alt, bool shift);

// The valid bindings of a decoded "bindings" value, in order, duplicates kept;
// anything but a list gives none.
std::vector<nlohmann::ordered_json> shortcutBindingMapsFrom(const nlohmann::ordered_json& value);
// The core's defaults, normalised, without excluded actions and never with
// "send_ctrl_alt_del" or "reset_canvas".
std::vector<nlohmann::ordered_json> filterDefaultBindingsForPlatform(
    const nlohmann::ordered_json& list, const ShortcutPlatformCapabilities& capabilities);
// True when the object has no "bindings" member at all.
bool shouldSeedDefaultShortcutBindings(const nlohmann::ordered_json& object);

// The parsed, immutable form of the option.
class ShortcutConfig {
 public:
  ShortcutConfig() = default;

  bool enabled() const { return enabled_; }
  bool passThrough() const { return passThrough_; }
  const std::vector<nlohmann::ordered_json>& bindings() const { return bindings_; }

  // Empty, undecodable or non-object text gives the empty configuration; a
  // flag is on only for the JSON value true.
  static ShortcutConfig parse(const QString& text);
  // Both flags, and every binding whose action the platform does not
  // withhold (actions outside the table are kept).
  ShortcutConfig forPlatform(const ShortcutPlatformCapabilities& capabilities) const;

  // The action of the first binding for the key name and the held modifiers
  // (in saved order); none while off or passing through, and never for a
  // combination without modifiers.
  std::optional<QString> match(const QString& keyName, const QStringList& heldMods) const;
  // As above, for a key-down event and the modifiers it reports.
  std::optional<QString> matchEvent(const QKeyEvent& event) const;

 private:
  bool enabled_ = false;
  bool passThrough_ = false;
  std::vector<nlohmann::ordered_json> bindings_;
};

}  // namespace ui
