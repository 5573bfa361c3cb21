#pragma once
// What the tabbed session windows (remote desktop and camera view, file transfer, port forward,
// terminal) share: the part of their tabs state that holds the tab controller and the frame,
// where a window keeps its tabs state, the teardown that ends the pages before the window's
// environment, the closing of the window once its last tab went, and the bordered frame.

#include <QPointer>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

#include "desktop/session/session_window_messages.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/tabbar_widget.h"
#include "ground/window_context.h"

class QWidget;

namespace ui {

// The selected tab's border in every tabbed session window.
inline constexpr QRgb kSessionTabAccent = 0xFFEA4928;

// The tab controller of a session window and the frame that shows it. A kind answers only
// what it needs of the window's messages; the rest answers as a window that has no such
// sessions.
class SessionTabsBase : public SessionWindowTabs {
 public:
  ~SessionTabsBase() override;

  const std::shared_ptr<DesktopTabController>& controller() const { return controller_; }

  QCoro::Task<bool> activeSession(QString) override { co_return false; }
  QCoro::Task<bool> activeDisplaySession(QString, int) override { co_return false; }
  QStringList remoteList() const override;
  std::optional<QString> cachedSessionData(const QString&, bool) override { return std::nullopt; }
  std::optional<QString> remoteWindowCoords() override { return std::nullopt; }
  void clear() override;
  bool isEmpty() const override { return controller_->length() == 0; }
  void restoreTerminalSessions(const QString&, const std::vector<int>&) override {}

  // The frame that shows the tabs now; it answers the window's close request.
  void setFrame(DesktopTab* frame) { frame_ = frame; }
  DesktopTab* frame() const { return frame_; }

 protected:
  explicit SessionTabsBase(WindowContext& ctx) : ctx_(ctx) {}

  // Makes the window's tab controller and registers it with the window.
  void makeController(DesktopTabType type);
  // The window's title names the tab `key`.
  void showTabInTitle(const QString& key);
  qint64 windowId() const;
  // Closes this window: through the window plug-in where there is one.
  void closeWindow();
  // After a tab went: when it was the last, the window closes on the next turn, unless a tab
  // came meanwhile, the window hid or `owner` (the tabs state) went.
  void closeWindowOnceEmpty(std::weak_ptr<const void> owner);

  WindowContext& ctx_;
  std::shared_ptr<DesktopTabController> controller_;
  QPointer<DesktopTab> frame_;
};

// Where a window keeps its tabs state of type State.
template <class State>
struct SessionTabsSlot {
  std::shared_ptr<State> state;
};

// The window's tabs state of type State; null until filed.
template <class State>
std::shared_ptr<State> findSessionTabs(WindowContext& ctx) {
  auto slot = ctx.find<SessionTabsSlot<State>>();
  return slot ? slot->state : nullptr;
}

// Files `state` as the window's tabs: they answer the window's messages, and the window's close
// request goes to their frame.
template <class State>
void fileSessionTabs(WindowContext& ctx, const std::shared_ptr<State>& state) {
  ctx.state<SessionTabsSlot<State>>().state = state;
  setSessionWindowTabs(ctx, state);
  closeSessionWindowThroughFrame(ctx, std::weak_ptr<State>(state));
}

// Made once the window's environment stands, so that it goes before it: the pages end their
// sessions while the bridge is still there.
template <class State>
struct SessionTabsTeardown {
  std::weak_ptr<State> state;
  ~SessionTabsTeardown() {
    if (auto tabs = state.lock()) tabs->controller()->disposePages();
  }
};

template <class State>
void armSessionTabsTeardown(WindowContext& ctx, std::weak_ptr<State> state) {
  ctx.state<SessionTabsTeardown<State>>().state = std::move(state);
}

// The screen of a session window: its Page over the window's tabs state of type State, or an
// empty widget while the window has none.
template <class Page, class State>
QWidget* makeSessionTabsScreen(WindowContext& ctx, const char* objectName) {
  auto state = findSessionTabs<State>(ctx);
  if (!state) return new QWidget;
  auto* page = new Page(ctx, state);
  page->setObjectName(QLatin1String(objectName));
  return page;
}

// A closable tab whose icon has `shape`.
TabInfo makeSessionTab(const QString& key, const QString& label, TabIcon::Shape shape);

// Makes the frame of `state`'s tabs from `params` (its selected border in the accent) and fills
// `page` with it inside a one-point border in the theme's border colour; `cardBackground` paints
// the card colour beneath it. The frame hides the window when its session window closes.
DesktopTab* buildBorderedTabFrame(WindowContext& ctx, QWidget* page, SessionTabsBase& state, DesktopTab::Params params,
                                  bool cardBackground = false);

}  // namespace ui
