#pragma once
// One tab of the file-transfer window: a file-transfer session with the peer,
// the local and the remote pane side by side and the session's job list.
// Files dropped from the desktop on the remote pane are uploaded to its
// folder. The page starts the session when it is made and ends it when it goes.

#include <QPointer>
#include <QString>
#include <QWidget>

#include "models/job_controller.h"

#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

class QVBoxLayout;
class QScrollArea;

namespace ui {

struct WindowContext;
class DesktopTabController;
class FFI;
class FileManagerView;

// The session aggregates of the window's file-transfer pages, under "ft_" and the peer ID.
struct FileTransferFfis {
  std::map<QString, std::weak_ptr<FFI>> byTag;
};

struct FileManagerPageArgs {
  QString id;
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  QString loginMethod;
  std::optional<bool> forceRelay;
  std::optional<QString> connToken;
};

class FileManagerPage : public QWidget {
  Q_OBJECT
 public:
  FileManagerPage(WindowContext& ctx, FileManagerPageArgs args, QPointer<DesktopTabController> tabController,
                  QWidget* parent = nullptr);
  ~FileManagerPage() override;

  FFI& ffi() const { return *ffi_; }
  const QString& id() const { return args_.id; }
  FileManagerView* localPane() const { return local_; }
  FileManagerView* remotePane() const { return remote_; }
  QWidget* jobList() const { return jobList_; }
  // Uploads dropped local paths into the remote pane's folder; a drop on the
  // local pane does nothing. False when a dropped file could not be read.
  bool handleDragDone(const QStringList& paths, bool onRemotePane);
  void rebuildJobs();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  WindowContext& ctx_;
  FileManagerPageArgs args_;
  QPointer<DesktopTabController> tabController_;
  std::shared_ptr<FFI> ffi_;
  QString wakeKey_;
  FileManagerView* local_ = nullptr;
  FileManagerView* remote_ = nullptr;
  QScrollArea* jobScroll_ = nullptr;
  QWidget* jobList_ = nullptr;
  std::vector<std::tuple<int, JobType, JobState, bool>> jobRowsShape_;

  std::vector<std::tuple<int, JobType, JobState, bool>> jobRowsShape() const;
};

}  // namespace ui
