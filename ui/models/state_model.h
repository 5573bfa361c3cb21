#pragma once
// The state of a whole window rather than of one page or session: its id,
// full-screen, maximised and minimised state with the frame sizes that follow
// from them, keyboard focus, the local service's status, the update address,
// the core's input source and a few per-peer memories shared by every tab of
// the window. Nothing of it is stored. Observers connect to the change
// signals, which are emitted synchronously and only on a real change.

#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <map>
#include <optional>

namespace ui {

struct WindowContext;

// The local service's status, in this order.
enum class SvcStatus { notReady, connecting, ready };
// "SvcStatus." followed by the name.
QString toString(SvcStatus status);

class StateGlobal : public QObject {
  Q_OBJECT
 public:
  static constexpr double kWindowBorderWidth = 1.0;
  static constexpr double kResizeEdgeSize = 5.0;
  static constexpr double kTabBarHeight = 28.0;

  explicit StateGlobal(WindowContext& ctx);

  // This window's id; -1 in the main, connection-manager and install windows.
  qint64 windowId = -1;
  // Set when the tab window is minimised, cleared when it is maximised or
  // unmaximised; read when the window is brought back.
  bool isMinimized = false;

  bool fullscreen() const { return fullscreen_; }
  // Always the negation of fullscreen() once setFullscreen ran.
  bool showTabBar() const { return show_tab_bar_; }
  bool isMaximized() const { return maximized_; }
  double resizeEdgeSize() const { return resize_edge_size_; }
  double windowBorderWidth() const { return window_border_width_; }
  double tabBarHeight() const { return fullscreen_ ? 0 : kTabBarHeight; }
  SvcStatus svcStatus() const { return svc_status_; }
  int videoConnCount() const { return video_conn_count_; }
  bool isFocused() const { return focused_; }
  // The narrow layout; nothing in this system asks for it.
  bool isPortrait() const { return false; }
  const QString& updateUrl() const { return update_url_; }

  // With `procWnd` the window itself is asked to switch too (not awaited);
  // without it the window already changed and only the sizes follow. The
  // same value again does nothing.
  void setFullscreen(bool value, bool procWnd = true);
  // Ignored while in full screen.
  void setMaximized(bool value);
  // 0 in full screen or maximised, else 5; returns the new size.
  double refreshResizeEdgeSize();
  // For pages that size the edge themselves around full screen.
  void setResizeEdgeSize(double size);
  void setSvcStatus(SvcStatus status);
  void setVideoConnCount(int count);
  void setFocused(bool focused);
  void setUpdateUrl(const QString& url);

  // The core's input source, asked of the core when nothing is cached yet or
  // when `force`d; a failed question leaves the cache as it was.
  QString getInputSource(bool force = false);
  // Gives the core the input source for the session, then reads it back
  // into the cache.
  QCoro::Task<void> setInputSource(QUuid sessionId, QString value);

  // Whether relative mouse mode is active in the peer's session.
  const std::map<QString, bool>& relativeMouseModeState() const { return relative_mouse_mode_; }
  void setRelativeMouseModeState(const QString& peerId, bool active);
  void removeRelativeMouseModeState(const QString& peerId);

  // The resolution menu's last choice per peer display; an entry may hold
  // "no choice" (absent text). Unknown peers and displays give none.
  void resetLastResolutionGroupValues(const QString& peerId);
  void setLastResolutionGroupValue(const QString& peerId, int display, std::optional<QString> value);
  std::optional<QString> getLastResolutionGroupValue(const QString& peerId, int display) const;

 signals:
  void fullscreenChanged(bool fullscreen);
  void showTabBarChanged(bool shown);
  void maximizedChanged(bool maximized);
  void resizeEdgeSizeChanged(double size);
  void windowBorderWidthChanged(double width);
  void svcStatusChanged(ui::SvcStatus status);
  void videoConnCountChanged(int count);
  void focusedChanged(bool focused);
  void updateUrlChanged(const QString& url);
  void relativeMouseModeStateChanged();

 private:
  void procFullscreenNative(bool procWnd);
  void set_window_border_width(double width);

  WindowContext& ctx_;
  bool fullscreen_ = false;
  bool show_tab_bar_ = true;
  bool maximized_ = false;
  double resize_edge_size_ = kResizeEdgeSize;
  double window_border_width_ = kWindowBorderWidth;
  SvcStatus svc_status_ = SvcStatus::notReady;
  int video_conn_count_ = 0;
  bool focused_ = false;
  QString update_url_;
  QString input_source_;
  std::map<QString, bool> relative_mouse_mode_;
  std::map<QString, std::map<int, std::optional<QString>>> last_resolution_group_values_;
};

// The window's state, made at the first call.
StateGlobal& stateGlobal(WindowContext& ctx);

// Brings this window to the front: restored when it is minimised, shown and focused. Minimised
// as the tab heard it, or as the window itself knows it: a minimise by the window manager does
// not always reach the tab.
void raiseWindow(WindowContext& ctx);

// Keys come from the UI's own key events ("Input source 2") rather than being
// captured by the core.
bool isInputSourceUi(WindowContext& ctx);

}  // namespace ui
