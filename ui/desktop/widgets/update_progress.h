#pragma once
// The update of an installed application, in the main window: the core
// verifies the release and names its package, downloads it while a bar shows
// how far it is, and installs it after a five-second countdown. The UI only
// asks and polls through the common values of the core and follows the
// global events "download-new-version" and "update-me".

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace engine {
class Engine;
}

namespace ui {

struct WindowContext;
class UiTimer;

struct UpdateFlowSettings {
  std::chrono::milliseconds pollInterval{300};
  // Cancel waits this long between its looks for the downloader's end, this often at most.
  std::chrono::milliseconds cancelWaitInterval{300};
  int cancelWaitTries = 10;
  int countdownSeconds = 5;
};

// Runs the whole flow for the release page `releasePageUrl`; returns when the
// download dialog is shown or the flow has ended.
QCoro::Task<void> handleUpdate(WindowContext& ctx, QString releasePageUrl);

// The download bar of the download dialog; it starts the download and polls
// its state while it lives.
class UpdateProgress : public QWidget {
  Q_OBJECT
 public:
  struct Shared {
    QString downloadId;
    std::function<void()> onCanceled;
  };
  UpdateProgress(WindowContext& ctx, QString releasePageUrl, QString downloadUrl, std::shared_ptr<Shared> shared,
                 QWidget* parent = nullptr);
  ~UpdateProgress() override;

  std::optional<qint64> totalSize() const { return totalSize_; }
  qint64 downloadedSize() const { return downloadedSize_; }
  // The done share of the bar, 0 to 1.
  double fraction() const;
  QSize sizeHint() const override { return {400, 20}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  static QCoro::Task<void> forwardDownloadEvent(QPointer<UpdateProgress> self, nlohmann::json event);
  QCoro::Task<void> handleDownloadNewVersion(nlohmann::json event);
  void updateDownloadData();
  void onError(const QString& error);
  void cancelQueryTimer();

  WindowContext& ctx_;
  engine::Engine* engine_;
  QString releasePageUrl_;
  QString downloadUrl_;
  std::shared_ptr<Shared> shared_;
  UiTimer* queryTimer_ = nullptr;
  std::optional<qint64> totalSize_;
  qint64 downloadedSize_ = 0;
  bool finished_ = false;
  int getDataFailedCount_ = 0;
};

}  // namespace ui
