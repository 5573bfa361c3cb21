#pragma once
// What the session-level shortcut actions do: display and tab switching,
// full screen, recording, chat and voice call, view-only and cursor toggles,
// keyboard modes, virtual displays and privacy modes. The remote page
// registers them on the session's ShortcutModel once it is built.

#include <QString>

#include <memory>
#include <optional>

#include "desktop/session/toolbar/monitor_switch.h"

namespace ui {

class FFI;
class DesktopTabController;
class ToolbarState;
struct PeerInfo;

// Registers the handlers on `ffi`'s ShortcutModel; the tab actions only with
// a tab controller, the toolbar's only with its flags.
void registerSessionShortcutActions(FFI& ffi, DesktopTabController* tabController = nullptr,
                                    std::shared_ptr<ToolbarState> toolbar = nullptr);

// Next (+1) or previous (-1) display, wrapping; from "all displays" to the
// last or the first. Nothing with one display or where privacy mode forbids.
void switchDisplayBy(FFI& ffi, int delta);
// A display (-1: all) in its own window when the peer runs several UI
// sessions and the session asks for individual windows, else in this tab.
void openDisplay(FFI& ffi, int index, bool updateCursorPos = true);

// The implementation key the peer lists for the tip key, or none.
std::optional<QString> findPrivacyImpl(const PeerInfo& peerInfo, const QString& tip);
// Whether privacy mode `impl` may be switched now; tells the user when the
// display must be changed first.
bool checkPrivacyModeAllowed(FFI& ffi, const QString& impl);

}  // namespace ui
