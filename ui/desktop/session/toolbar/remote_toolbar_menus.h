#pragma once
// The session toolbar's menus: display settings (with the resolution
// sub-menu and the window adjustment), keyboard settings, chat, voice call,
// recording and control actions, and the plain menu item button they share.
//
// The menus keep no copy of the session's settings: every time a menu is
// built, each section reads its values from the core and shows nothing
// until they have arrived.

#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "desktop/session/toolbar/toolbar_menu_items.h"
#include "widgets/popup_menu.h"

namespace ui {

class FFI;
struct Resolution;
struct WindowContext;

// A part of a menu whose rows arrive later: empty (and 0 high) until then;
// the menu around it is laid out again when they come.
class MenuSection : public PopupMenuEntry {
  Q_OBJECT
 public:
  explicit MenuSection(const QString& name, QWidget* parent = nullptr);
  void setRows(std::vector<PopupMenuEntry*> rows);
  const std::vector<PopupMenuEntry*>& rows() const { return rows_; }
  bool filled() const { return filled_; }

 private:
  std::vector<PopupMenuEntry*> rows_;
  bool filled_ = false;
};

namespace remote_toolbar {
// The menu item button of the toolbar's menus: closes the menu, runs the
// dismiss callback, then its action; disabled without an action.
class MenuButton : public ToolbarMenuRow {
  Q_OBJECT
 public:
  MenuButton(FFI& ffi, std::function<void()> onPressed, QWidget* child, QWidget* trailingIcon = nullptr);
};
}  // namespace remote_toolbar

// The screen a window is on, in logical pixels.
struct ScreenInfo {
  QRectF frame;
  QRectF visibleFrame;
  double scaleFactor = 1;
};

// Sizes and moves the session window so that the remote display shows at
// its natural size inside the screen's visible area.
class ScreenAdjustor : public std::enable_shared_from_this<ScreenAdjustor> {
 public:
  // Where the window's screen and frame come from; replaceable where there
  // is no window system to ask.
  struct Platform {
    std::function<std::optional<ScreenInfo>()> currentScreen;
    std::function<std::optional<QRectF>()> windowFrame;
    std::function<bool(const QRectF&)> setWindowFrame;
    std::function<std::optional<bool>()> isMaximized;
    // The work area recorded when the window entered full screen: a list of
    // two numbers, else none.
    std::function<QCoro::Task<std::optional<std::vector<double>>>()> fullscreenWorkArea;
  };

  ScreenAdjustor(FFI& ffi, std::function<void()> exitFullscreen);
  Platform& platform() { return platform_; }

  // The "Adjust Window" entry and a divider, or nothing. Made with shared ownership only.
  QWidget* adjustWindowSection(QWidget* view);
  // The view is this window's session area (its content) when none is given.
  QCoro::Task<bool> isWindowCanBeAdjusted(QPointer<QWidget> view = nullptr);
  QCoro::Task<void> doAdjustWindow(QPointer<QWidget> view = nullptr);
  void updateScreen();
  std::optional<bool> isWindowMaximized() const;
  bool isFullscreen() const;
  const std::optional<ScreenInfo>& screen() const { return screen_; }

  QCoro::Task<std::optional<QRectF>> adjustedWindowFrame(QSizeF viewSize, bool forMenu = false);
  QCoro::Task<std::optional<QRectF>> effectiveScreenFrame(bool forMenu);

 private:
  QWidget* viewOf(QWidget* view) const;

  QPointer<FFI> ffi_;
  std::function<void()> exitFullscreen_;
  Platform platform_;
  std::optional<ScreenInfo> screen_;
};

// The pure step of the adjustment: the frame for a window whose frame is
// `frame` around a view of `viewSize`, that wants the image plus `extra`
// plus its decoration, kept inside `screen`; none when it cannot be done.
std::optional<QRectF> adjustedFrameFor(QRectF frame, QSizeF viewSize, QSizeF image, QSizeF extra, QRectF screen);

// The resolution sub-menu; null when it does not apply.
class ResolutionsMenu : public QObject {
  Q_OBJECT
 public:
  ResolutionsMenu(QString id, FFI& ffi, std::shared_ptr<ScreenAdjustor> adjustor, QObject* parent = nullptr);
  // The "Resolution" row, or null when the menu does not show.
  PopupMenuEntry* build();
  static bool shown(FFI& ffi);

  QString groupValue() const { return groupValue_; }
  std::optional<Resolution> localResolution() const;
  void setLocalResolution(std::optional<std::pair<int, int>> size);
  std::optional<QRectF> scaledRect() const;
  std::optional<std::pair<int, int>> bestFit() const;
  bool remoteFitsLocal() const;
  void onChanged(std::optional<QString> value);
  QCoro::Task<void> changeResolution(int width, int height);
  QString customWidthText() const { return customWidth_; }
  QString customHeightText() const { return customHeight_; }
  void setCustomText(const QString& width, const QString& height);
  QCoro::Task<void> loadLocalResolution();
  // How long after a change the window follows the peer's new size.
  static constexpr int kAdjustDelayMs = 3000;

 private:
  std::vector<PopupMenuEntry*> children();
  void setGroupValue();
  std::pair<int, int> scaledSize() const;

  QString id_;
  QPointer<FFI> ffi_;
  std::shared_ptr<ScreenAdjustor> adjustor_;
  QString groupValue_;
  std::optional<std::pair<int, int>> local_;
  bool customMade_ = false;
  QString customWidth_;
  QString customHeight_;
};

// "Display Settings".
class DisplayMenu : public IconSubmenuButton {
  Q_OBJECT
 public:
  DisplayMenu(WindowContext& ctx, QString id, FFI& ffi, std::function<void(bool)> setFullscreen);
  std::shared_ptr<ScreenAdjustor> screenAdjustor();
  ResolutionsMenu* resolutionsMenu() const { return resolutions_; }

 private:
  std::vector<PopupMenuEntry*> entries(IconSubmenuButton& button);
  PopupMenuEntry* viewStyle(IconSubmenuButton& button);
  PopupMenuEntry* scrollStyle(IconSubmenuButton& button);

  QString id_;
  QPointer<FFI> ffi_;
  std::function<void(bool)> setFullscreen_;
  std::shared_ptr<ScreenAdjustor> adjustor_;
  QPointer<ResolutionsMenu> resolutions_;
};

// The custom-scale slider row of the display menu, with a divider.
PopupMenuEntry* customScaleMenuControls(FFI& ffi, std::function<void(int)> onChanged = {});

// "Keyboard Settings", shown only for a remote-desktop session with keyboard
// permission.
QWidget* buildKeyboardMenu(WindowContext& ctx, const QString& id, FFI& ffi);
// The keyboard modes offered for the peer, in order.
std::vector<QString> offeredKeyboardModes(FFI& ffi, bool inputSourceUi);

// The chat entry: a submenu, or a single button when voice calls are hidden.
class ChatMenu : public QWidget {
  Q_OBJECT
 public:
  ChatMenu(WindowContext& ctx, FFI& ffi);
  void textChatOnPressed();
  QWidget* button() const { return button_; }

 private:
  QPointer<FFI> ffi_;
  QWidget* button_ = nullptr;
};

// Follows the voice-call status: the red "Waiting" button, the call's
// submenu, or nothing.
class VoiceCallMenu : public QWidget {
  Q_OBJECT
 public:
  VoiceCallMenu(WindowContext& ctx, FFI& ffi);
  ~VoiceCallMenu() override;
  QWidget* button() const { return button_; }

 private:
  void rebuild();
  WindowContext& ctx_;
  QPointer<FFI> ffi_;
  QWidget* button_ = nullptr;
  std::function<void()> unlisten_;
};

// The recording button, following the recording model and the permissions.
class RecordMenu : public QWidget {
  Q_OBJECT
 public:
  RecordMenu(WindowContext& ctx, FFI& ffi);
  QWidget* button() const { return button_; }

 private:
  void rebuild();
  WindowContext& ctx_;
  QPointer<FFI> ffi_;
  QWidget* button_ = nullptr;
};

// "Control Actions".
QWidget* buildControlMenu(WindowContext& ctx, const QString& id, FFI& ffi);

}  // namespace ui
