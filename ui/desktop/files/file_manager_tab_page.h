#pragma once
// The file-transfer window: one tab per peer in the tabbed frame, each a
// FileManagerPage, and the window's answers to the other windows' messages
// ("new_file_transfer", "onDestroy", "rebuild"). The tabs live in the window's
// FileTransferTabsState, which outlives rebuilt views.

#include <QWidget>

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "desktop/session/session_tabs_support.h"

namespace ui {

class FileManagerPage;

class FileTransferTabsState : public SessionTabsBase, public std::enable_shared_from_this<FileTransferTabsState> {
 public:
  explicit FileTransferTabsState(WindowContext& ctx);

  // The tab of the window argument map, once the core is bound.
  void openFirstSession(const nlohmann::json& windowArgs);
  FileManagerPage* page(const QString& peerId) const;

  // Raises the window; a peer that has a tab already gets no second one.
  QCoro::Task<void> addSession(SessionWindowArgs args) override;
  // The window's close button: whether the window may close.
  QCoro::Task<bool> handleWindowCloseButton();

 private:
  void addTab(const SessionWindowArgs& args);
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
