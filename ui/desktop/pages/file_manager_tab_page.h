#pragma once
// The file-transfer window: one tab per peer in the tabbed frame, each a
// FileManagerPage, and the window's answers to the other windows' messages
// ("new_file_transfer", "onDestroy", "rebuild"). The tabs live in the window's
// FileTransferTabsState, which outlives rebuilt views.

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "desktop/pages/session_window_messages.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/tabbar_widget.h"

namespace ui {

class FileManagerPage;

class FileTransferTabsState : public SessionWindowTabs, public std::enable_shared_from_this<FileTransferTabsState> {
 public:
  explicit FileTransferTabsState(WindowContext& ctx);
  ~FileTransferTabsState() override;

  const std::shared_ptr<DesktopTabController>& controller() const { return controller_; }
  // The tab of the window argument map, once the core is bound.
  void openFirstSession(const QJsonObject& windowArgs);
  FileManagerPage* page(const QString& peerId) const;

  // Raises the window; a peer that has a tab already gets no second one.
  QCoro::Task<void> addSession(SessionWindowArgs args) override;
  QCoro::Task<bool> activeSession(QString) override { co_return false; }
  QCoro::Task<bool> activeDisplaySession(QString, int) override { co_return false; }
  QStringList remoteList() const override;
  std::optional<QString> cachedSessionData(const QString&, bool) override { return std::nullopt; }
  std::optional<QString> remoteWindowCoords() override { return std::nullopt; }
  void clear() override;
  // The window's close button: whether the window may close.
  QCoro::Task<bool> handleWindowCloseButton();
  bool isEmpty() const override { return controller_->length() == 0; }
  void restoreTerminalSessions(const QString&, const std::vector<int>&) override {}

  void setFrame(DesktopTab* frame) { frame_ = frame; }
  DesktopTab* frame() const { return frame_; }

 private:
  void addTab(const SessionWindowArgs& args);
  qint64 windowId() const;

  WindowContext& ctx_;
  std::shared_ptr<DesktopTabController> controller_;
  QPointer<DesktopTab> frame_;
};

// Makes the window's tabs and has them answer the window's messages and its
// close request.
std::shared_ptr<FileTransferTabsState> installFileTransferTabs(WindowContext& ctx);
std::shared_ptr<FileTransferTabsState> fileTransferTabsState(WindowContext& ctx);

class FileManagerTabPage : public QWidget {
  Q_OBJECT
 public:
  FileManagerTabPage(WindowContext& ctx, std::shared_ptr<FileTransferTabsState> state, QWidget* parent = nullptr);
  DesktopTab* frame() const { return frame_; }

 private:
  DesktopTab* frame_ = nullptr;
};

// The window's root, "DesktopFileTransferScreen": the tab page.
QWidget* makeDesktopFileTransferScreen(WindowContext& ctx);

}  // namespace ui
