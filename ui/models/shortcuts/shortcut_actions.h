#pragma once
// The fixed table of actions a key combination can be bound to, grouped as
// the settings page lists them, and the filter that leaves out what this
// platform does not offer. The core reports its matches by these ids.

#include <QString>

#include <set>
#include <variant>
#include <vector>

namespace ui {

struct KeyboardShortcutActionEntry {
  QString id;
  // Passed to translate() when shown; some are translation keys.
  QString label;
};

struct KeyboardShortcutActionSubgroup {
  QString title;
  std::vector<KeyboardShortcutActionEntry> entries;
};

using KeyboardShortcutActionGroupChild =
    std::variant<KeyboardShortcutActionEntry, KeyboardShortcutActionSubgroup>;

struct KeyboardShortcutActionGroup {
  QString title;
  std::vector<KeyboardShortcutActionGroupChild> children;
};

// What the running platform offers. No flag excludes anything in this build;
// "reset_canvas" is always left out.
struct ShortcutPlatformCapabilities {
  std::set<QString> flags;
  std::set<QString> excludedActionIds;
};

// The whole table, in the order the settings page shows it (55 ids).
const std::vector<KeyboardShortcutActionGroup>& kKeyboardShortcutActionGroups();

// Every entry of `groups` in table order, a subgroup's entries in its place.
std::vector<KeyboardShortcutActionEntry> allActionEntries(
    const std::vector<KeyboardShortcutActionGroup>& groups);

// The table without the excluded ids and "reset_canvas"; a subgroup or group
// left without entries is dropped.
std::vector<KeyboardShortcutActionGroup> filterKeyboardShortcutActionGroupsForPlatform(
    const ShortcutPlatformCapabilities& capabilities);

// The ids of the table's group titled `title` (its subgroups included), in
// table order; empty for an unknown title.
std::vector<QString> _actionsInGroup(const QString& title);

}  // namespace ui
