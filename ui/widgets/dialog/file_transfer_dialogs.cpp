// The questions of a file-transfer session: overwrite, remove and rename,
// shown through the session's dialog manager inside its page.

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

#include "base/common.h"
#include "base/plain_text.h"
#include "ground/window_context.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog/session_dialog_prompts.h"
#include "widgets/icons.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

// Shows `title` exactly as given, without looking up a translation, so callers pass text that is
// ready to display. `ctx` plays no part in the result.
QWidget* warningTitle(WindowContext& ctx, const QString& title) {
  auto* row = new QWidget;
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(new IconView(IconKind::info, 22, QColor(Qt::red)));
  auto* text = plainLabel(title);
  text->setWordWrap(true);
  QFont f = text->font();
  f.setPixelSize(16);
  text->setFont(f);
  // The stretch gives the text the width the icon leaves, which is what lets a long title wrap.
  l->addWidget(text, 1);
  (void)ctx;
  return row;
}

QLabel* bodyText(const QString& text) {
  auto* label = plainLabel(text);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// `onChange` runs at each toggle, not when the dialog closes, so the caller has the choice before
// the answer arrives and keeps it even if the user then cancels. An empty `onChange` is allowed.
QCheckBox* allConflictsBox(WindowContext& ctx, bool checked, std::function<void(bool)> onChange) {
  auto* box = new QCheckBox(translate(ctx, QStringLiteral("Do this for all conflicts")));
  box->setObjectName(QStringLiteral("forAllConflicts"));
  // Set before the signal is connected, so the initial state is not reported as a change by the
  // user.
  box->setChecked(checked);
  QObject::connect(box, &QCheckBox::toggled, box, [onChange](bool on) {
    if (onChange) onChange(on);
  });
  return box;
}

}  // namespace

// Asks with three possible outcomes: true means overwrite, false means cancel, and no value means
// skip. Callers must keep false and no value apart. The strings and the callback are taken by
// value because the coroutine suspends while the dialog is open. The session ID is not used here,
// since the dialog goes to the manager this object holds.
QCoro::Task<std::optional<bool>> DialogSessionPrompts::fileOverwriteConfirm(const QUuid&, QString title,
                                                                            QString content, bool showCheckbox,
                                                                            bool identical,
                                                                            std::function<void(bool)> onRemember) {
  if (!dialogs_) co_return std::nullopt;
  WindowContext& ctx = ctx_;
  QPointer<OverlayDialogManager> dialogs = dialogs_;
  // Skip is the answer "none"; a dialog taken down from outside answers it too.
  auto asked = dialogs->show<int>([&ctx, title, content, showCheckbox, identical, onRemember](
                                      auto, OverlayDialogManager::Close<int> close, QWidget*) -> QWidget* {
    auto* body = new QWidget;
    auto* l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(bodyText(translate(ctx, QStringLiteral("This file exists, skip or overwrite this file?"))));
    auto* path = bodyText(content);
    QFont bold = path->font();
    bold.setBold(true);
    path->setFont(bold);
    l->addWidget(path);
    // `content` is the path shown in bold above. This extra line appears only when the caller has
    // found both files to be identical.
    if (identical) l->addWidget(bodyText(translate(ctx, QStringLiteral("identical_file_tip"))));
    if (showCheckbox) l->addWidget(allConflictsBox(ctx, false, onRemember));
    // The buttons close with a number, as a bool could not carry three answers: 0 is Cancel, 1 is
    // Skip and 2 is OK. The submit and cancel handlers passed below reuse 2 and 0, and the code
    // after the await maps the numbers back.
    std::vector<QWidget*> actions{
        dialogButton(ctx, QStringLiteral("Cancel"), [close] { close(0); }, DialogButton::outlined()),
        dialogButton(ctx, QStringLiteral("Skip"), [close] { close(1); }, DialogButton::outlined()),
        dialogButton(ctx, QStringLiteral("OK"), [close] { close(2); })};
    return CustomAlertDialog::make(body, std::move(actions), [close] { close(2); }, [close] { close(0); },
                                   warningTitle(ctx, title));
  });
  std::optional<int> answer;
  // A dialog that ends with DialogError gives no value, the same result as Skip, so the exception
  // does not reach the caller.
  try {
    answer = co_await asked;
  } catch (const DialogError&) {
    co_return std::nullopt;
  }
  if (!answer || *answer == 1) co_return std::nullopt;
  // Only 0 and 2 get this far, so 2 becomes true (overwrite) and 0 becomes false (cancel).
  co_return *answer == 2;
}

// Returns true for OK, false for Cancel, and no value when there is no manager or the dialog ended
// without an answer. Only true is consent to remove, so a caller must not test merely whether a
// value is present. Unlike the overwrite question, the check box starts from the caller's
// `checked`.
QCoro::Task<std::optional<bool>> DialogSessionPrompts::fileRemoveConfirm(const QUuid&, QString title, QString content,
                                                                         bool showCheckbox, bool checked,
                                                                         std::function<void(bool)> onCheck) {
  if (!dialogs_) co_return std::nullopt;
  WindowContext& ctx = ctx_;
  QPointer<OverlayDialogManager> dialogs = dialogs_;
  auto asked = dialogs->show<bool>([&ctx, title, content, showCheckbox, checked, onCheck](
                                       auto, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("fileRemoveDialog"));
    body->setFixedWidth(400);
    body->setMinimumHeight(100);
    auto* l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(bodyText(content));
    auto* warn = bodyText(translate(ctx, QStringLiteral("This is irreversible!")));
    QFont bold = warn->font();
    bold.setBold(true);
    warn->setFont(bold);
    QPalette pal = warn->palette();
    pal.setColor(QPalette::WindowText, Qt::red);
    warn->setPalette(pal);
    l->addWidget(warn);
    if (showCheckbox) l->addWidget(allConflictsBox(ctx, checked, onCheck));
    std::vector<QWidget*> actions{
        dialogButton(ctx, QStringLiteral("Cancel"), [close] { close(false); },
                     DialogButton::Options{.icon = IconKind::close, .isOutline = true, .fontSize = std::nullopt}),
        dialogButton(ctx, QStringLiteral("OK"), [close] { close(true); },
                     DialogButton::Options{.icon = IconKind::checkCircle, .isOutline = false, .fontSize = std::nullopt})};
    // The submit handler gives the same answer as the OK button, so submitting the dialog confirms
    // the removal.
    return CustomAlertDialog::make(body, std::move(actions), [close] { close(true); }, [close] { close(false); },
                                   warningTitle(ctx, title));
  });
  try {
    // The answer is passed on unchanged, which keeps a dismissed dialog (no value) distinct from a
    // pressed Cancel (false).
    std::optional<bool> answer = co_await asked;
    co_return answer;
  } catch (const DialogError&) {
    co_return std::nullopt;
  }
}

// Returns the new name once `check` accepts it, or no value on Cancel, on dismissal or without a
// manager. `check` returns the text of the problem, or nothing when the name is fine. It must be
// callable, as it is run without a test for an empty function.
QCoro::Task<std::optional<QString>> DialogSessionPrompts::fileRename(
    const QUuid&, QString label, QString name, std::function<std::optional<QString>(const QString&)> check) {
  if (!dialogs_) co_return std::nullopt;
  WindowContext& ctx = ctx_;
  QPointer<OverlayDialogManager> dialogs = dialogs_;
  auto asked = dialogs->show<QString>([&ctx, label, name, check](auto, OverlayDialogManager::Close<QString> close,
                                                                 QWidget*) -> QWidget* {
    auto* body = new QWidget;
    auto* l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(plainLabel(label));
    auto* field = new QLineEdit(name);
    field->setObjectName(QStringLiteral("renameField"));
    l->addWidget(field);
    auto* error = plainLabel();
    error->setObjectName(QStringLiteral("renameError"));
    QPalette pal = error->palette();
    pal.setColor(QPalette::WindowText, Qt::red);
    error->setPalette(pal);
    error->hide();
    l->addWidget(error);
    // A shown problem belongs to the text that was refused, so the first edit after it hides it.
    // With the label as context object, the connection ends when the label is destroyed.
    QObject::connect(field, &QLineEdit::textChanged, error, [error] { error->hide(); });
    // Serves both the OK button and the dialog's submit handler, so no path can return a name that
    // skipped `check`.
    auto submit = [field, error, check, close] {
      const QString text = field->text();
      if (auto problem = check(text)) {
        error->setText(*problem);
        error->show();
        // Leaving without calling `close` keeps the dialog open with the typed text, so the user
        // can correct it.
        return;
      }
      // The text goes back exactly as it was checked, with no trimming in between.
      close(text);
    };
    std::vector<QWidget*> actions{
        dialogButton(ctx, QStringLiteral("Cancel"), [close] { close(std::nullopt); },
                     DialogButton::Options{.icon = IconKind::close, .isOutline = true, .fontSize = std::nullopt}),
        dialogButton(ctx, QStringLiteral("OK"), submit, DialogButton::Options{.icon = IconKind::checkCircle, .isOutline = false, .fontSize = std::nullopt})};
    return CustomAlertDialog::make(body, std::move(actions), submit, [close] { close(std::nullopt); });
  });
  try {
    std::optional<QString> answer = co_await asked;
    co_return answer;
  } catch (const DialogError&) {
    co_return std::nullopt;
  }
}

}  // namespace ui
