#pragma once
// The terminal window: any number of terminal tabs, each a TerminalPage, over one shared session
// per peer; the window's answers to the other windows' messages; closing tabs and the window so
// that a peer that keeps its terminals keeps them for a later restore; and the one notice
// through which a remote program's clipboard writes reach the user.
//
// The tabs live in the window's TerminalTabsState, which outlives rebuilt views.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "desktop/session/session_tabs_support.h"
#include "desktop/terminal/terminal_connection_manager.h"

class QKeyEvent;
class QPushButton;

namespace ui {

class TerminalPage;

// Where a clipboard write came from.
struct TerminalClipboardSource {
  QString peerId;
  QString tabKey;
  int terminalId = 0;
  friend bool operator==(const TerminalClipboardSource&, const TerminalClipboardSource&) = default;
};

struct TerminalClipboardNoticeRequest {
  TerminalClipboardSource source;
  QString text;
  // The option was undecided: the notice's buttons store the user's choice.
  bool needsPermission = false;
};

// The one pending clipboard request of a window and the state of its notice: several blocked
// writes share one notice, and `busy` keeps an action or a close from running twice.
class TerminalClipboardNoticeCoordinator : public QObject {
  Q_OBJECT
 public:
  using CanWrite = std::function<bool(const TerminalClipboardSource&)>;

  // The request to show a notice for, when none is shown yet; none when the write is dropped
  // or the shown notice now acts on it.
  std::optional<TerminalClipboardNoticeRequest> recordBlocked(const CanWrite& canWrite, const QString& option,
                                                              const TerminalClipboardSource& source,
                                                              const QString& text);
  std::optional<TerminalClipboardNoticeRequest> currentForSource(const TerminalClipboardSource& source) const;
  // False when no notice is shown; else the notice is busy closing.
  bool beginClose();
  // The request for an action, when the notice is shown, idle and holds one; busy afterwards.
  std::optional<TerminalClipboardNoticeRequest> claimCurrentAction();
  void releaseAction();
  // Back to hidden, without a notification.
  void clear();

  const std::optional<TerminalClipboardNoticeRequest>& current() const { return current_; }
  bool visible() const { return visible_; }
  bool busy() const { return busy_; }
  bool actionsEnabled() const { return visible_ && !busy_ && current_.has_value(); }

 signals:
  void changed();

 private:
  std::optional<TerminalClipboardNoticeRequest> current_;
  bool visible_ = false;
  bool busy_ = false;
};

// Whether a blocked write can reach the user at all.
bool canHandleTerminalClipboardWriteRequest(bool canConfigure, const QString& option);
// Writes `text` when `canWrite` still allows it, then `persist` (when given); true only when
// both went through.
QCoro::Task<bool> completeTerminalClipboardWrite(std::function<bool()> canWrite, QString text,
                                                 std::function<QCoro::Task<bool>()> persist);

// The banner at the top of the window that shows the coordinator's request.
class TerminalClipboardNotice : public QWidget {
  Q_OBJECT
 public:
  TerminalClipboardNotice(WindowContext& ctx, TerminalClipboardNoticeCoordinator& coordinator, bool needsPermission,
                          std::function<void()> onNegative, std::function<void()> onPositive,
                          QWidget* parent = nullptr);
  QPushButton* negativeButton() const { return negative_; }
  QPushButton* positiveButton() const { return positive_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  void refresh();
  QPointer<TerminalClipboardNoticeCoordinator> coordinator_;
  QPushButton* negative_ = nullptr;
  QPushButton* positive_ = nullptr;
};

class TerminalTabsState : public SessionTabsBase, public std::enable_shared_from_this<TerminalTabsState> {
 public:
  // How long a batch close waits for the terminals to close, and restored tabs apart.
  static constexpr std::chrono::milliseconds kBatchCloseLimit{4000};
  static constexpr std::chrono::milliseconds kRestoreSpacing{300};

  explicit TerminalTabsState(WindowContext& ctx);
  ~TerminalTabsState() override;

  TerminalClipboardNoticeCoordinator& noticeCoordinator() { return coordinator_; }
  // The notice shown now; null when none.
  TerminalClipboardNotice* notice() const { return notice_; }
  int nextTerminalId() const { return nextTerminalId_; }
  TerminalPage* page(const QString& tabKey) const;

  // The first tab, from the window's argument map, once the core is bound.
  void openFirstSession(const nlohmann::json& windowArgs);

  // "new_terminal": raises the window and adds the tab.
  QCoro::Task<void> addSession(SessionWindowArgs args) override;
  // True, and the window raised, when the selected tab is the peer's.
  QCoro::Task<bool> activeSession(QString peerId) override;
  void clear() override;
  QCoro::Task<void> destroy() override { co_await closeAllTabs(); }
  void restoreTerminalSessions(const QString& peerId, const std::vector<int>& terminalIds) override;

  // Peer ID and terminal id of a tab key; none (logged) for a key of another form.
  static std::optional<std::pair<QString, int>> parseTabKey(const QString& key);
  static QString tabKey(const QString& peerId, int terminalId);

  // The given id (the next id moves past it), or the next id.
  int takeTerminalId(std::optional<int> requested);
  void addNewTerminal(const QString& peerId, std::optional<int> terminalId = std::nullopt);
  void addNewTerminalForCurrentPeer();

  QCoro::Task<void> closeTab(QString tabKey);
  QCoro::Task<void> closeAllTabs();
  QCoro::Task<void> closeWindowFromConnection();
  // True when the window may close.
  QCoro::Task<bool> handleWindowCloseButton();
  // A key-down anywhere in the window; true when it was used.
  bool handleKeyEvent(const QKeyEvent& event);
  // The tab menu of a peer, at a global position.
  void openTabMenu(const QString& tabKey, const QPoint& globalPos);

 private:
  void addTab(const TerminalConnectionArgs& connection, int terminalId);
  TabInfo createTerminalTab(const TerminalConnectionArgs& connection, int terminalId);
  QCoro::Task<void> closeTerminalSessionIfNeeded(QString tabKey, std::optional<int> peerTabCount, bool persistAll);
  void restoreNext(QString peerId, std::vector<int> pending);
  std::vector<int> terminalIdsOf(const QString& peerId) const;

  bool canConfigureClipboardPermission() const;
  bool canHandleClipboardWriteRequest() const;
  bool canWriteClipboard(const TerminalClipboardSource& source) const;
  void handleClipboardWriteBlocked(const TerminalClipboardSource& source, const QString& text);
  void handleClipboardWriteSucceeded(const TerminalClipboardSource& source);
  void showClipboardNotice(const TerminalClipboardNoticeRequest& request);
  QCoro::Task<void> handleClipboardPositiveAction();
  QCoro::Task<void> handleClipboardNegativeAction();
  void closeClipboardNotice();
  void closeClipboardNoticeForTab(const QString& tabKey);
  void handleClipboardNoticeClosed();
  void dropClipboardNotice();

  TerminalClipboardNoticeCoordinator coordinator_;
  int nextTerminalId_ = 1;
  bool closingAll_ = false;
  QSet<QString> closingTabKeys_;
  std::function<void()> noticeClose_;
  QPointer<TerminalClipboardNotice> notice_;
};

// Makes the window's tabs and has them answer the window's messages and its close request.
std::shared_ptr<TerminalTabsState> installTerminalTabs(WindowContext& ctx);
std::shared_ptr<TerminalTabsState> terminalTabsState(WindowContext& ctx);

// The tab strip frame of the terminal window, with the window-wide keys.
class TerminalTabPage : public QWidget {
  Q_OBJECT
 public:
  TerminalTabPage(WindowContext& ctx, std::shared_ptr<TerminalTabsState> state, QWidget* parent = nullptr);
  ~TerminalTabPage() override;
  DesktopTab* frame() const { return frame_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  WindowContext& ctx_;
  std::weak_ptr<TerminalTabsState> state_;
  DesktopTab* frame_ = nullptr;
};

// The window's root, "DesktopTerminalScreen": the tab page.
QWidget* makeDesktopTerminalScreen(WindowContext& ctx);

}  // namespace ui
