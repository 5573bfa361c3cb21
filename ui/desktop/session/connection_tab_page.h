#pragma once
// The content of a remote-desktop window (ConnectionTabPage) and of a
// camera-view window (ViewCameraTabPage): one tab per session in the tabbed
// frame, and the window's answers to the other windows' messages. The tabs
// live in the window's SessionTabsState, which outlives rebuilt views.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <vector>
#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "desktop/session/remote_page.h"
#include "desktop/session/session_tabs_support.h"
#include "desktop/session/session_window_messages.h"
#include "desktop/session/toolbar/toolbar_state.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/tabbar_widget.h"
#include "widgets/menu_entries.h"
#include "widgets/popup_menu.h"

namespace ui {

// Puts a fingerprint on the clipboard with a toast of it; an empty one only
// tells there is none.
void onCopyFingerprint(WindowContext& ctx, const QString& fingerprint);

// Asks for the end-of-session note of the tab `id` before it closes; true
// when the user cancelled the close. False when there is no such tab.
QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString id, DesktopTabController& controller);

struct SessionTabsSettings {
  // The window asks the plug-in to close it this often, at most this many
  // times, once its last tab went.
  int closeLoopPasses = 20;
  int closeLoopIntervalMs = 100;
};

class SessionTabsState : public QObject,
                         public SessionTabsBase,
                         public std::enable_shared_from_this<SessionTabsState> {
  Q_OBJECT
 public:
  // `kind` is RemoteDesktop or ViewCamera.
  SessionTabsState(WindowContext& ctx, WindowType kind);
  ~SessionTabsState() override;

  WindowType kind() const { return kind_; }
  bool isCamera() const { return kind_ == WindowType::ViewCamera; }

  // The session of the window argument map, when it names a peer; sessions
  // handed over before wait for it (the core is bound by then).
  void openFirstSession(const nlohmann::json& windowArgs);

  QCoro::Task<void> addSession(SessionWindowArgs args) override;
  QCoro::Task<bool> activeSession(QString peerId) override;
  QCoro::Task<bool> activeDisplaySession(QString peerId, int display) override;
  std::optional<QString> cachedSessionData(const QString& peerId, bool close) override;
  std::optional<QString> remoteWindowCoords() override;
  void clear() override;

  // Each tab's key, "," and its session ID, joined with ";".
  std::optional<QString> sessionIdList() const override;
  SessionPage* page(const QString& key) const;

  // The close request of the window: true lets it close.
  QCoro::Task<bool> handleWindowCloseButton();
  // A tab's close: the audit, then the tab goes.
  QCoro::Task<void> closeTab(QString key);
  // The entries of the tab's context menu; `cancelFunc` closes the menu.
  MenuEntries tabMenuEntries(const QString& key, std::function<void()> cancelFunc);
  // The menu, for showRightMenu: its rows close it with `cancelFunc`.
  PopupMenu* _tabMenuBuilder(const QString& key, std::function<void()> cancelFunc);
  // Opens the tab's menu at a global position once its session has the
  // peer's information; the closer of the menu, or none.
  std::function<void()> openTabMenu(const QString& key, const QPoint& globalPos);
  // The toolbar flags of the tab's session; null without such a tab.
  std::shared_ptr<ToolbarState> toolbarState(const QString& key) const;
  // The content of one tab in the strip.
  QWidget* buildTab(const QString& key, QWidget* icon, QWidget* label);

 private:
  void addTab(const SessionWindowArgs& args);
  void onSelected(const QString& key);
  void onRemoveId(const QString& key);
  void closeLoopPass();
  void updateRemoteCount();

  WindowType kind_;
  std::map<QString, std::shared_ptr<ToolbarState>> toolbarStates_;
  bool ready_ = false;
  QPointer<QTimer> closeLoopTimer_;
  int closeLoopPass_ = 0;

 signals:
  void ready();
};

// Makes the window's tabs and has them answer the window's messages and its
// close request.
std::shared_ptr<SessionTabsState> installSessionTabs(WindowContext& ctx, WindowType kind);

// The window's tabs once made; null otherwise.
std::shared_ptr<SessionTabsState> sessionTabsState(WindowContext& ctx);

// The fingerprint as the tab's tooltip shows it: lines of at most 40
// characters.
QString fingerprintTooltipText(const QString& fingerprint);

class ConnectionTabPage : public QWidget {
  Q_OBJECT
 public:
  ConnectionTabPage(WindowContext& ctx, std::shared_ptr<SessionTabsState> state, QWidget* parent = nullptr);
  DesktopTab* frame() const { return frame_; }

 private:
  DesktopTab* frame_ = nullptr;
};

class ViewCameraTabPage : public QWidget {
  Q_OBJECT
 public:
  ViewCameraTabPage(WindowContext& ctx, std::shared_ptr<SessionTabsState> state, QWidget* parent = nullptr);
  DesktopTab* frame() const { return frame_; }

 private:
  DesktopTab* frame_ = nullptr;
};

// The root views of the two window kinds: the window's input source made
// ready, then the tab page.
QWidget* makeDesktopRemoteScreen(WindowContext& ctx);
QWidget* makeDesktopViewCameraScreen(WindowContext& ctx);

// Shows, while the selected tab's peer is in relative mouse mode, how to
// leave it.
class RelativeMouseModeHint : public QWidget {
  Q_OBJECT
 public:
  RelativeMouseModeHint(WindowContext& ctx, std::shared_ptr<DesktopTabController> controller,
                        QWidget* parent = nullptr);

 private:
  void refresh();
  WindowContext& ctx_;
  std::weak_ptr<DesktopTabController> controller_;
};

}  // namespace ui
