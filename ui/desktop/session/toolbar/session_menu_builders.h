#pragma once
// The session-menu builders: free functions that turn the state of one
// session into plain item records for the toolbar's menus, and bind the
// keyboard-shortcut action each item stands for, so that a shortcut runs
// exactly what the item would, under the same conditions. Nothing is cached:
// every build reads the core and the session anew.

#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace ui {

class FFI;
class PopupMenuEntry;
struct PeerInfo;
struct WindowContext;

// A text item. Without `onPressed` the item is disabled; a divider ignores
// everything but `divider`.
struct TTextMenu {
  // Builds the item's widget: the label, or a row for the OS-password item.
  std::function<QWidget*()> child;
  // What the child shows, for the menus' search and for tests.
  QString label;
  std::function<void()> onPressed;
  // The widget at the end of the item (the OS-password edit icon).
  std::function<QWidget*()> trailingIcon;
  bool divider = false;
  std::optional<QString> actionId;
};

struct TToggleMenu {
  QString child;  // the translated label
  bool value = false;
  // Called with the new state; null values are ignored. Empty: disabled.
  std::function<void(std::optional<bool>)> onChanged;
  std::optional<QString> actionId;
};

template <class T>
struct TRadioMenu {
  QString child;
  T value;
  T groupValue;
  std::function<void(std::optional<T>)> onChanged;
  std::optional<QString> actionId;
};

// What the builders keep per window.
struct SessionMenuState {
  // Set by the OS-password edit icon, so that the press reaching the item
  // too does not type the password.
  bool osPasswordEditing = false;
  // Sessions (UUID text) whose Wayland typing consent is not asked again.
  std::set<QString> waylandKeyboardPromptSuppressed;
};
SessionMenuState& sessionMenuState(WindowContext& ctx);

// When the toolbar last switched privacy mode (none: long ago): a page rebuilt
// within 3 s of it keeps its dialogs and its overlay state, since the switch
// itself rebuilds.
struct TogglePrivacyModeTime {
  std::optional<std::chrono::steady_clock::time_point> time;
};

// --- Owned shortcut action ids, in list order.
const std::vector<QString>& controlsActionIds();
const std::vector<QString>& keyboardTogglesActionIds();
const std::vector<QString>& cursorActionIds();
const std::vector<QString>& displayToggleActionIds();
const std::vector<QString>& viewStyleActionIds();
const std::vector<QString>& imageQualityActionIds();
const std::vector<QString>& codecActionIds();

// Drops the handlers of `owned`, then binds each item's action id: a
// disabled item leaves its id unbound. Returns the list unchanged.
// A permission counts as granted unless the peer withheld it.
bool permissionGranted(const FFI& ffi, const char* name);

// Toggles a session option and reads it back; `fallback` when the session is gone or the read
// gives none.
QCoro::Task<bool> toggleAndRead(QPointer<FFI> f, QString option, bool fallback);

std::vector<TToggleMenu> _registerToggleMenuShortcuts(FFI& ffi, std::vector<TToggleMenu> items,
                                                      const std::vector<QString>& owned);
std::vector<TRadioMenu<QString>> _registerRadioMenuShortcuts(FFI& ffi, std::vector<TRadioMenu<QString>> items,
                                                             const std::vector<QString>& owned);

// --- The control menu.
// `context` opens further connections of the peer and must be alive while
// the items are used.
std::vector<TTextMenu> toolbarControls(QWidget* context, const QString& id, FFI& ffi);
void handleOsPasswordAction(FFI& ffi);
void handleOsPasswordEditIcon(FFI& ffi);
// Completes when the dialog is gone.
QCoro::Task<void> showWaylandKeyboardInputWarningDialog(QString sessionId, FFI& ffi, QString peerId,
                                                        std::function<QCoro::Task<void>()> onConsent);
bool isWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& sessionId);
void setWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& sessionId);
void clearWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& sessionId);
bool shouldShowWaylandKeyboardPrompt(WindowContext& ctx, bool allowOption, const QString& sessionId, bool wayland);

// --- The display menu's items.
QCoro::Task<std::vector<TToggleMenu>> toolbarDisplayToggle(QString id, FFI& ffi);
QCoro::Task<std::vector<TToggleMenu>> toolbarCursor(QString id, FFI& ffi);
QCoro::Task<std::vector<TRadioMenu<QString>>> toolbarCodec(FFI& ffi);
QCoro::Task<std::vector<TRadioMenu<QString>>> toolbarImageQuality(QString id, FFI& ffi);
QCoro::Task<std::vector<TRadioMenu<QString>>> toolbarViewStyle(FFI& ffi);
// Binds no shortcut.
std::vector<TToggleMenu> toolbarPrivacyMode(const QString& privacyModeState, FFI& ffi);
bool _isWindowsMode1PrivacyImpl(const QString& implKey);

// --- The keyboard menu's toggles and the virtual displays.
std::vector<TToggleMenu> toolbarKeyboardToggles(FFI& ffi);
bool showVirtualDisplayMenu(FFI& ffi);
// The rows of the virtual-display sub-menu; `callback` runs after each
// command. The rows follow the peer's privacy mode while they live.
std::vector<PopupMenuEntry*> getVirtualDisplayMenuChildren(FFI& ffi, const QString& id,
                                                           std::function<void()> callback = {});

// Makes each builder the refresher of its ids, so that a shortcut rebuilds
// before its handler runs, and binds the handlers once. Once the page
// (`context`) is gone, the next toolbar shortcut clears the registrations.
void registerToolbarShortcuts(QWidget* context, const QString& id, FFI& ffi);

}  // namespace ui
