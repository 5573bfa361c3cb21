#pragma once
// The session's keyboard-shortcut actions: a registry from action id to what
// the action does, fed by the session actions and the toolbar, and triggered
// by the core's "shortcut_triggered" and by the UI's own key matching. Also
// the access to the option "keyboard-shortcuts" for the settings switches.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "models/session_facts.h"
#include "models/shortcuts/shortcut_utils.h"

namespace ui {

struct WindowContext;

// The window's parsed "keyboard-shortcuts", so that a key event costs no
// call into the core. It is read again after this window writes the option
// (reloadKeyboardShortcuts) and whenever the focused window changes: the
// settings page lives in another window, so a change made there is followed
// by the user coming back here.
class ShortcutConfigCache {
 public:
  explicit ShortcutConfigCache(WindowContext& ctx);
  ~ShortcutConfigCache();
  ShortcutConfigCache(const ShortcutConfigCache&) = delete;
  ShortcutConfigCache& operator=(const ShortcutConfigCache&) = delete;

  // The raw configuration, or with `active` the one filtered for this platform.
  const ShortcutConfig& config(bool active);
  // The next config() reads the option from the core again.
  void markStale() { stale_ = true; }

 private:
  WindowContext& ctx_;
  bool stale_ = true;
  bool parsed_ = false;
  QString text_;
  ShortcutConfig raw_;
  ShortcutConfig active_;
  QMetaObject::Connection focusWatch_;
};

// Asks the core to read the bindings again after a write of the option, and
// has this window's cache read it too.
void reloadKeyboardShortcuts(WindowContext& ctx);

class ShortcutModel : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<QCoro::Task<void>()>;

  ShortcutModel(WindowContext& ctx, const SessionFacts& session);

  // Ignored unless the session exists and is not closed; a later
  // registration replaces an earlier one.
  void register_(const QString& actionId, Handler callback);
  // The callback runs before the handler of each of the ids.
  void registerRefresher(const std::vector<QString>& actionIds, Handler callback);
  void clear();
  // Drops the handler of the id; its refresher stays.
  void remove(const QString& actionId) { handlers_.erase(actionId); }
  bool hasHandler(const QString& actionId) const { return handlers_.contains(actionId); }
  // Starts the action's work at once and returns when it first waits; errors
  // are logged, never returned. A closed session or an action whose toolbar
  // section the build hides does nothing.
  void onTriggered(const QString& actionId);

  // --- The option "keyboard-shortcuts".
  // Read from the window's cache; `active` filters for this platform.
  const ShortcutConfig& config(bool active = false) const;
  // The action the active configuration binds to this key-down, by the keys
  // and modifiers the event reports; never in a camera-view session.
  std::optional<QString> matchKeyEvent(const QKeyEvent& event) const;
  bool isEnabled() const { return config().enabled(); }
  bool isPassThrough() const { return config().passThrough(); }
  // Writes the flag and asks the core to reload. Switching on the first time
  // (no "bindings" member yet) seeds the core's defaults. False, with nothing
  // written or reloaded, when the write failed or the defaults are not a list.
  QCoro::Task<bool> setEnabled(bool on) { return setEnabled(ctx_, on); }
  QCoro::Task<bool> setPassThrough(bool on) { return setPassThrough(ctx_, on); }
  // The same for a window without a session (the settings pages); the flags
  // are read from the option anew.
  static bool isEnabled(WindowContext& ctx);
  static bool isPassThrough(WindowContext& ctx);
  static QCoro::Task<bool> setEnabled(WindowContext& ctx, bool on);
  static QCoro::Task<bool> setPassThrough(WindowContext& ctx, bool on);
  static ShortcutPlatformCapabilities currentPlatformCapabilities() { return {}; }

 private:
  using SharedHandler = std::shared_ptr<Handler>;
  bool sessionOpen() const;
  QCoro::Task<void> run(QString actionId);
  static QCoro::Task<bool> writeOption(WindowContext& ctx, nlohmann::ordered_json object);

  const SessionFacts& session_;
  WindowContext& ctx_;
  std::map<QString, Handler> handlers_;
  std::map<QString, SharedHandler> refreshers_;
};

// The build option that hides the toolbar section of the action, or none.
std::optional<QString> _toolbarOptionForShortcut(const QString& actionId);

}  // namespace ui
