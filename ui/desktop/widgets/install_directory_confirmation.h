#pragma once
// Before installing into a folder that already holds files, the user is
// warned and must confirm; the same warning shows under the path field while
// it is typed. Reinstalling the installed application in place needs no
// warning.

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <expected>

namespace ui {

struct WindowContext;
class OverlayDialogManager;

// Whether installing into `path` needs the warning: a folder exists there and
// lists at least one entry, unless it is the installed application's own
// folder. The error text when the folder cannot be inspected.
std::expected<bool, QString> needsDirectoryWarning(WindowContext& ctx, const QString& path);

// The warning (or error) dialog: its text selectable; "Continue" answers true,
// "Cancel", "OK" and dismissing answer false.
QCoro::Task<bool> showDirectoryDialog(OverlayDialogManager& dialogs, QString text, bool isError = false);

// True when the installation may go on into `path`. Asks the user about a
// folder that holds files; a folder that cannot be inspected is shown as an
// error and answers false. `context` gone meanwhile: false.
QCoro::Task<bool> confirmInstallDirectory(WindowContext& ctx, QPointer<QWidget> context, OverlayDialogManager& dialogs,
                                          QString path);

// The inline warning under the path field, checked once for its path.
class InstallDirectoryWarning : public QLabel {
  Q_OBJECT
 public:
  InstallDirectoryWarning(WindowContext& ctx, QString path, QWidget* parent = nullptr);
  const QString& path() const { return path_; }
  // Once the check ran: whether anything is shown.
  bool checked() const { return checked_; }

 private:
  QString path_;
  bool checked_ = false;
};

}  // namespace ui
