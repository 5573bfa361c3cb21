#pragma once
// The sessions of a session window as a plain list of tabs, until the
// window's tab page takes their place: enough for the other windows to hand
// sessions to the window, ask about them and move them away.

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "desktop/session/session_window_messages.h"
#include "ground/window_context.h"

namespace ui {

class PendingSessionTabs : public SessionWindowTabs, public std::enable_shared_from_this<PendingSessionTabs> {
 public:
  struct Tab {
    // The peer ID; for a terminal the peer ID, "_" and the terminal number.
    QString key;
    QString sessionId;
    int display = 0;
  };

  PendingSessionTabs(WindowContext& ctx, WindowType kind) : ctx_(ctx), kind_(kind) {}

  // The session the window was started with; the window shows itself.
  QCoro::Task<void> openFirstSession(SessionWindowArgs args);

  QCoro::Task<void> addSession(SessionWindowArgs args) override;
  QCoro::Task<bool> activeSession(QString peerId) override;
  QCoro::Task<bool> activeDisplaySession(QString peerId, int display) override;
  QStringList remoteList() const override;
  std::optional<QString> cachedSessionData(const QString& peerId, bool close) override;
  std::optional<QString> remoteWindowCoords() override { return std::nullopt; }
  void clear() override;
  bool isEmpty() const override { return tabs_.empty(); }
  void restoreTerminalSessions(const QString& peerId, const std::vector<int>& terminalIds) override;

  const std::vector<Tab>& tabs() const { return tabs_; }
  // -1 without tabs.
  int selected() const { return selected_; }

 private:
  QCoro::Task<void> add(SessionWindowArgs args, bool raise);
  void append(Tab tab);
  QCoro::Task<void> raise();

  WindowContext& ctx_;
  WindowType kind_;
  std::vector<Tab> tabs_;
  int selected_ = -1;
};

}  // namespace ui
