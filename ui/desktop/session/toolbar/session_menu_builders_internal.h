#pragma once
// What the session-menu builders (the control menu, the display menu's
// items, the keyboard menu's toggles and the virtual displays) share. For
// the builders' own sources only.

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace ui {

class CorvalisImpl;
class FFI;
struct TTextMenu;
struct WindowContext;

// The peer option that lets typing reach a Wayland peer.
extern const QString kWaylandKeyboardOption;

bool hiddenByBuild(CorvalisImpl* c, const char* option);
bool toggleSync(const FFI& ffi, const char* option);
bool atLeast(WindowContext& ctx, const QString& version, const char* min);

// Flips a session toggle; the caller awaits it when what follows reads it.
QCoro::Task<void> toggleOption(QPointer<FFI> ffi, QString option);
// An item's toggle: a null value is ignored.
std::function<void(std::optional<bool>)> toggler(QPointer<FFI> ffi, const char* option);
// As toggler(), with `then` once the toggle flipped.
std::function<void(std::optional<bool>)> togglerThen(QPointer<FFI> ffi, const char* option,
                                                     std::function<QCoro::Task<void>(FFI&)> then);

void dropOwned(FFI& ffi, const std::vector<QString>& owned);
std::vector<TTextMenu> registerTextMenuShortcuts(FFI& ffi, std::vector<TTextMenu> items,
                                                 const std::vector<QString>& owned);

QLabel* itemLabel(const QString& text);

}  // namespace ui
