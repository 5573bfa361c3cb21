#pragma once
// The state of a whole window rather than of one page or session: its id,
// full-screen and maximised state with the frame sizes that follow from them,
// and the update address. Observers connect to the change signals.

#include <QObject>
#include <QString>

namespace ui {

struct WindowContext;

class StateGlobal : public QObject {
  Q_OBJECT
 public:
  static constexpr double kWindowBorderWidth = 1.0;
  static constexpr double kResizeEdgeSize = 5.0;
  static constexpr double kTabBarHeight = 28.0;

  explicit StateGlobal(WindowContext& ctx);

  // This window's id; -1 in the main, connection-manager and install windows.
  qint64 windowId = -1;
  bool isMinimized = false;

  bool fullscreen() const { return fullscreen_; }
  bool showTabBar() const { return show_tab_bar_; }
  bool isMaximized() const { return maximized_; }
  double resizeEdgeSize() const { return resize_edge_size_; }
  double windowBorderWidth() const { return window_border_width_; }
  double tabBarHeight() const { return fullscreen_ ? 0 : kTabBarHeight; }
  const QString& updateUrl() const { return update_url_; }

  // With `procWnd` the window itself is switched too; without it the window
  // already changed and only the sizes follow.
  void setFullscreen(bool value, bool procWnd = true);
  // Ignored while in full screen.
  void setMaximized(bool value);
  double refreshResizeEdgeSize();
  void setUpdateUrl(const QString& url);

 signals:
  void fullscreenChanged(bool fullscreen);
  void maximizedChanged(bool maximized);
  void updateUrlChanged(const QString& url);

 private:
  void procFullscreenNative(bool procWnd);

  WindowContext& ctx_;
  bool fullscreen_ = false;
  bool show_tab_bar_ = true;
  bool maximized_ = false;
  double resize_edge_size_ = kResizeEdgeSize;
  double window_border_width_ = kWindowBorderWidth;
  QString update_url_;
};

// The window's state, made at the first call.
StateGlobal& stateGlobal(WindowContext& ctx);

}  // namespace ui
