#pragma once
// The only content of the window that `--install` opens: the installation
// folder and three options, the licence link, and the hand-over of the
// installation to the core; or running without installing.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace ui {

struct WindowContext;
class DesktopTabController;
class InstallDirectoryWarning;

struct InstallPageSettings {
  // The printer query's limit.
  std::chrono::milliseconds printerTimeout{5000};
  // The folder chooser, started at the given folder; empty when cancelled.
  std::function<QString(WindowContext& ctx, const QString& start)> chooseFolder;
  QString licenseUrl = QStringLiteral("https://www.amberlyn.example/privacy");
};

class InstallPageBody : public QWidget {
  Q_OBJECT
 public:
  explicit InstallPageBody(WindowContext& ctx, QWidget* parent = nullptr);

  QLineEdit* pathField() const { return path_; }
  QCheckBox* startMenuOption() const { return startmenu_; }
  QCheckBox* desktopIconOption() const { return desktopicon_; }
  QCheckBox* printerOption() const { return printer_; }
  QPushButton* changePathButton() const { return changePath_; }
  QPushButton* installButton() const { return install_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* runWithoutInstallButton() const { return runWithout_; }
  QProgressBar* progress() const { return progress_; }
  InstallDirectoryWarning* directoryWarning() const { return warning_; }
  QLabel* errorLine() const { return error_; }
  bool btnEnabled() const { return btnEnabled_; }
  bool showProgress() const { return showProgress_; }

  // " startmenu", " desktopicon", " printer" for the options that are on.
  QString optionText() const;
  QCoro::Task<void> selectInstallPath();
  QCoro::Task<void> install();
  // Closes the window's global aggregate and the window.
  void onWindowClose();

 private:
  QCoro::Task<void> loadPrinterStatus();
  QCoro::Task<void> doInstall(QString path);
  void setBtnEnabled(bool enabled);
  void setShowProgress(bool shown);
  void refreshWarning();

  WindowContext& ctx_;
  bool btnEnabled_ = true;
  bool cancelEnabled_ = true;
  bool showProgress_ = false;
  QLineEdit* path_ = nullptr;
  QPushButton* changePath_ = nullptr;
  QWidget* warningHolder_ = nullptr;
  InstallDirectoryWarning* warning_ = nullptr;
  QCheckBox* startmenu_ = nullptr;
  QCheckBox* desktopicon_ = nullptr;
  QCheckBox* printer_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* install_ = nullptr;
  QPushButton* runWithout_ = nullptr;
  QLabel* error_ = nullptr;
};

// The frame with the one tab "install" holding the body.
class InstallPage : public QWidget {
  Q_OBJECT
 public:
  explicit InstallPage(WindowContext& ctx, QWidget* parent = nullptr);
  ~InstallPage() override;
  InstallPageBody* body() const { return body_; }

 private:
  WindowContext& ctx_;
  std::shared_ptr<DesktopTabController> controller_;
  InstallPageBody* body_ = nullptr;
};

}  // namespace ui
