/*
 * Answers whether a folder chosen for installation already has something in it, and passes that on
 * to the user. needsDirectoryWarning looks at the file system and gives one of three results: no
 * warning, a warning, or an error text. confirmInstallDirectory turns the result into a dialog and
 * a final yes or no, while InstallDirectoryWarning turns the same result into an inline label. The
 * look itself is synchronous, so it blocks the calling thread in both cases.
 */
#include "desktop/widgets/install_directory_confirmation.h"

#include <QDir>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>

#include "base/common.h"
#include "base/plain_text.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

// Gives two spellings of one folder the same form before they are compared: on Windows
// `C:\Apps\Tool\` becomes `C:/Apps/Tool`.
QString normalised(const QString& path) { return QDir::cleanPath(QDir::fromNativeSeparators(path)); }

}  // namespace

std::expected<bool, QString> needsDirectoryWarning(WindowContext& ctx, const QString& path) {
  if (auto b = bind(ctx)) {
    // An unknown install state counts as not installed. The exemption then falls away and the
    // folder is inspected like any other.
    if ((*b)->mainIsInstalled().value_or(false) &&
        normalised((*b)->installInstallPath().value_or(QString())) == normalised(path)) {
      return false;
    }
  }
  namespace fs = std::filesystem;
  const fs::path folder(path.toStdString());
  std::error_code ec;
  const auto status = fs::status(folder, ec);
  if (ec) {
    // A path that is not there needs no warning; anything else that stops the look is an error.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return false;
    return std::unexpected(QString::fromStdString(ec.message()) + QStringLiteral(": ") + path);
  }
  // A plain file at the path ends here without a warning, since only a folder can list entries.
  if (!fs::is_directory(status)) return false;
  fs::directory_iterator it(folder, ec);
  // Opening the listing can fail although the status was readable, for example when the folder may
  // not be read.
  if (ec) return std::unexpected(QString::fromStdString(ec.message()) + QStringLiteral(": ") + path);
  // The first entry decides: the rest of the folder is not read.
  return it != fs::directory_iterator();
}

QCoro::Task<bool> showDirectoryDialog(OverlayDialogManager& dialogs, QString text, bool isError) {
  WindowContext& ctx = dialogs.context();
  // Text and flag are captured by copy, so the builder holds no reference to this coroutine's
  // parameters.
  OverlayDialogManager::Builder<bool> builder = [&ctx, text, isError](auto, auto close, QWidget*) -> QWidget* {
    auto* label = plainLabel(text);
    label->setObjectName(QStringLiteral("directoryDialogText"));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path or error message scrolls within 200 pixels of height instead of stretching the
    // dialog.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(label);
    scroll->setMinimumWidth(400);
    scroll->setMaximumHeight(200);
    std::vector<QWidget*> actions;
    if (isError) {
      actions.push_back(dialogButton(ctx, QStringLiteral("OK"), [close] { close(false); }));
    } else {
      actions.push_back(dialogButton(ctx, QStringLiteral("Cancel"), [close] { close(false); }, DialogButton::outlined()));
      actions.push_back(dialogButton(ctx, QStringLiteral("Continue"), [close] { close(true); }));
    }
    return CustomAlertDialog::make(scroll, actions, {}, [close] { close(false); },
                                   dialogTitle(ctx, isError ? QStringLiteral("Error") : QStringLiteral("Warning")));
  };
  auto shown = dialogs.show<bool>(std::move(builder));
  const auto answer = co_await shown;
  // A dialog that ends without an answer counts as a refusal.
  co_return answer.value_or(false);
}

QCoro::Task<bool> confirmInstallDirectory(WindowContext& ctx, QPointer<QWidget> context, OverlayDialogManager& dialogs,
                                          QString path) {
  const auto needed = needsDirectoryWarning(ctx, path);
  if (!context) co_return false;
  // Two tests follow on one value: `!needed` means the look failed, `!*needed` means it succeeded
  // and found nothing to warn about.
  if (!needed) {
    debug_print(QStringLiteral("Failed to inspect installation directory: ") + needed.error());
    co_await showDirectoryDialog(dialogs, needed.error(), true);
    co_return false;
  }
  if (!*needed) co_return true;
  const QString text = translate(ctx, QStringLiteral("install-directory-not-empty-tip")) + QLatin1Char('\n') + path;
  co_return co_await showDirectoryDialog(dialogs, text);
}

InstallDirectoryWarning::InstallDirectoryWarning(WindowContext& ctx, QString path, QWidget* parent)
    : QLabel(parent), path_(std::move(path)) {
  setTextFormat(Qt::PlainText);
  setObjectName(QStringLiteral("InstallDirectoryWarning"));
  setWordWrap(true);
  setContentsMargins(0, 8, 0, 8);
  hide();
  // Checked after this turn: nothing shows while the check runs.
  QTimer::singleShot(0, this, [this, &ctx] {
    // `this` is the timer's context object, so the check is dropped if the label is deleted first.
    // `ctx` is held by reference and must still exist when it runs.
    const auto needed = needsDirectoryWarning(ctx, path_);
    // Set before the early return, so checked() turns true even when the label stays hidden.
    checked_ = true;
    if (needed && !*needed) return;
    if (needed) {
      setText(translate(ctx, QStringLiteral("install-directory-not-empty-tip")));
      setStyleSheet(QStringLiteral("color: #E65100;"));
    } else {
      setText(translate(ctx, QStringLiteral("Error")) + QStringLiteral(": ") + needed.error());
      setStyleSheet(QStringLiteral("color: #B3261E;"));
    }
    show();
  });
}

}  // namespace ui
