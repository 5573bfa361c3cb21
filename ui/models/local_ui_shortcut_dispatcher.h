#pragma once
// Runs the keyboard shortcuts the UI matches itself (in a view-only session)
// for one session's input model, and consumes the whole press of a key whose
// key-down fired one: its repeats and its key-up never reach the peer. Some
// actions run when that key is released, the rest at once. After a shortcut
// fired in a view-only session it remembers which modifiers the peer must be
// given again before the next key.

#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QString>

#include <concepts>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "models/shortcuts/shortcut_utils.h"

namespace ui {

struct WindowContext;
class ShortcutModel;
class LocalUiShortcutDispatcher;

// Shared by the dispatchers of all sessions of a window: a key pressed in one
// tab and released after a switch to another is still consumed, and its
// deferred action runs for the session where it was pressed.
struct LocalUiShortcutWindowState {
  // Keys whose key-down fired a shortcut and whose key-up has not come yet.
  PhysicalKeySet firedKeys_;
  // Actions to run when that key is released.
  std::map<PhysicalKey, std::pair<LocalUiShortcutDispatcher*, QString>> keyUpActions_;
};

// A key event record with its physical key as `usbHid` and a `type` whose
// values include `down` and `up`.
template <class Event>
concept KeyRecord = requires(const Event& e) {
  { e.usbHid } -> std::convertible_to<PhysicalKey>;
  { e.type == decltype(e.type)::down } -> std::convertible_to<bool>;
  { e.type == decltype(e.type)::up } -> std::convertible_to<bool>;
};

class LocalUiShortcutDispatcher : public QObject {
  Q_OBJECT
 public:
  using Matcher = std::function<std::optional<QString>()>;
  using Action = std::function<void(const QString& actionId)>;

  // The actions that run on the key-up of the key that completed the combination.
  static bool isDeferredAction(const QString& actionId);
  // The callback an input model gives its dispatcher: the session's
  // ShortcutModel::onTriggered while the model exists (it does nothing once
  // the session is closed).
  static Action sessionAction(ShortcutModel& shortcuts);

  LocalUiShortcutDispatcher(WindowContext& ctx, Action onAction);
  ~LocalUiShortcutDispatcher() override;

  // True when the event is consumed. Without a matcher only the repeats and
  // the key-up of a key that fired are consumed. A key-up runs the key's
  // deferred action; a key-down that `match` binds fires its action (or
  // defers it). `viewOnly` marks the session for the modifier restore.
  bool tryDispatch(const QKeyEvent& event, const Matcher& match = {}, bool viewOnly = false);
  bool tryDispatch(PhysicalKey key, bool isKeyDown, const Matcher& match, bool isKeyUp,
                   bool viewOnly);
  // The keyboard path's own event records (a `type` of down, repeat or up,
  // and the full USB HID usage `usbHid`) go the same way.
  template <class Event>
  requires KeyRecord<Event>
  bool tryDispatch(const Event& event, const Matcher& match = {}, bool viewOnly = false) {
    using Type = decltype(event.type);
    return tryDispatch(event.usbHid, event.type == Type::down, match, event.type == Type::up,
                       viewOnly);
  }

  // The modifiers to press again on the peer before this event goes out: the
  // scheduled ones still held, handed out (once) at the down of a
  // non-modifier key; empty otherwise. Key-downs and repeats count as downs.
  std::vector<PhysicalKey> takeModifiersToRestore(const QKeyEvent& event,
                                                  const PhysicalKeySet& held);
  std::vector<PhysicalKey> takeModifiersToRestore(PhysicalKey key, bool isDown,
                                                  const PhysicalKeySet& held);
  template <class Event>
  requires KeyRecord<Event> std::vector<PhysicalKey> takeModifiersToRestore(
      const Event& event, const PhysicalKeySet& held) {
    return takeModifiersToRestore(event.usbHid, event.type != decltype(event.type)::up, held);
  }

  // After a shortcut fired in a view-only session, the first key event
  // schedules the held modifiers (but its own key) for a restore and answers
  // true; every other call answers false.
  bool resumeModifiersAfterViewOnly(PhysicalKey key, const PhysicalKeySet& held);

  // Drops this dispatcher's pending actions and restore; keys still held stay
  // consumed until released.
  void clear();

  const std::set<PhysicalKey>& modifiersToRestore() const { return modifiersToRestore_; }
  bool resumeAfterViewOnly() const { return resumeAfterViewOnly_; }
  int generation() const { return generation_; }

 private:
  void _trigger(const QString& action);
  void dropKeyUpActions();
  LocalUiShortcutWindowState& shared() const;

  Action onAction_;
  std::set<PhysicalKey> modifiersToRestore_;
  bool resumeAfterViewOnly_ = false;
  int generation_ = 0;
  WindowContext& ctx_;
};

}  // namespace ui
