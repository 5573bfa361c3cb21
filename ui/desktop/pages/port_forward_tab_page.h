#pragma once
// The port-forward window: one tab per peer in the tabbed frame, each a
// PortForwardPage, and the window's answers to the other windows' messages
// ("new_port_forward", "onDestroy", "rebuild"). The tabs live in the window's
// PortForwardTabsState, which outlives rebuilt views.

#include <QWidget>

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "desktop/session/session_tabs_support.h"

namespace ui {

class PortForwardPage;

class PortForwardTabsState : public SessionTabsBase, public std::enable_shared_from_this<PortForwardTabsState> {
 public:
  explicit PortForwardTabsState(WindowContext& ctx);

  // The tab of the window argument map, once the core is bound.
  void openFirstSession(const nlohmann::json& windowArgs);
  PortForwardPage* page(const QString& peerId) const;

  // Raises the window; a peer that has a tab already gets no second one.
  QCoro::Task<void> addSession(SessionWindowArgs args) override;

 private:
  void addTab(const SessionWindowArgs& args);
};

// Makes the window's tabs and has them answer the window's messages and its
// close request.
std::shared_ptr<PortForwardTabsState> installPortForwardTabs(WindowContext& ctx);
std::shared_ptr<PortForwardTabsState> portForwardTabsState(WindowContext& ctx);

class PortForwardTabPage : public QWidget {
  Q_OBJECT
 public:
  PortForwardTabPage(WindowContext& ctx, std::shared_ptr<PortForwardTabsState> state, QWidget* parent = nullptr);
  DesktopTab* frame() const { return frame_; }

 private:
  DesktopTab* frame_ = nullptr;
};

// The window's root, "DesktopPortForwardScreen": the tab page.
QWidget* makeDesktopPortForwardScreen(WindowContext& ctx);

}  // namespace ui
