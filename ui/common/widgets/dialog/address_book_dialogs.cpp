/*
 * Builds three overlay dialogs, a rename field, a set of tag chips and a delete question, and
 * hands the answer to the caller's callback. Each function gives the dialog manager a builder that
 * makes the widgets and two closures, submit and cancel, which serve both the buttons and
 * CustomAlertDialog::make. Cancel closes with false; submit runs the caller's callback first and
 * then closes with true. The rename callback is a plain function, while the tag and delete
 * callbacks are coroutines, awaited before the dialog closes.
 */
#include "common/widgets/dialog/address_book_dialogs.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "common.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog/dialog_parts.h"
#include "common/widgets/dialog_inputs.h"
#include "common/widgets/overlay_dialog.h"
#include "common/window_context.h"
#include "models/ab_model.h"
#include "models/global_ffi.h"

namespace ui {

namespace {

// Lays its children out left to right, wrapping to new rows.
class WrapRow : public QWidget {
 public:
  // The order of the calls is the order on screen. A new child gets no geometry here;
  // updateGeometry() tells the surrounding layout that the height has changed, and the next resize
  // places it.
  void add(QWidget* w) {
    w->setParent(this);
    items_.push_back(w);
    updateGeometry();
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(width, false); }
  QSize sizeHint() const override { return {360, place(360, false)}; }

 protected:
  void resizeEvent(QResizeEvent*) override { place(width(), true); }

 private:
  // Measures and lays out with the same loop, so the height promised by heightForWidth() matches
  // what resizeEvent() does. With `apply` false nothing moves. For three children of 150 by 30 in
  // a width of 360, the first two sit at x 0 and 156; the third would end at 462, so it wraps to y
  // 36 and the result is 66.
  int place(int width, bool apply) const {
    int x = 0, y = 0, rowHeight = 0;
    for (QWidget* w : items_) {
      const QSize s = w->sizeHint();
      // The x > 0 test keeps a child wider than the whole row on the current line; without it such
      // a child would wrap at x 0 and add an extra gap above itself.
      if (x > 0 && x + s.width() > width) {
        x = 0;
        y += rowHeight + 6;
        rowHeight = 0;
      }
      if (apply) w->setGeometry(x, y, s.width(), s.height());
      x += s.width() + 6;
      rowHeight = std::max(rowHeight, s.height());
    }
    return y + rowHeight;
  }
  std::vector<QWidget*> items_;
};

}  // namespace

void renameDialog(OverlayDialogManager& dialogManager, const QString& oldName, std::function<void(QString)> onSubmit,
                  RenameDialogOptions options) {
  WindowContext& ctx = dialogManager.context();
  // The builder captures copies of the name, callback and options, but the window context by
  // reference, so the context has to outlive the dialog.
  [[maybe_unused]] auto shown = dialogManager.show<bool>([&ctx, oldName, onSubmit, options](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close,
                                                                                           QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setMinimumWidth(340);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* name = new TextEditingController(oldName, body);
    auto* field = new DialogTextField(translate(ctx, QStringLiteral("Name")), *name, std::nullopt);
    field->setObjectName(QStringLiteral("renameField"));
    layout->addWidget(field);
    auto* bar = busyBar();
    layout->addWidget(bar);
    if (options.validator) {
      // Runs on edits alone, so an unacceptable starting name shows no error until the first
      // change or OK. An empty result from the validator clears the error text again.
      QObject::connect(name, &TextEditingController::changed, field, [field, name, validator = options.validator] {
        field->setErrorText(validator(name->text().trimmed()));
      });
    }
    auto cancel = [options, close] {
      if (options.onCancel) options.onCancel();
      close(false);
    };
    // Checks once more, because OK can be pressed without an edit. A refused name leaves the
    // dialog open with its error and never reaches onSubmit; both see the trimmed text.
    auto submit = [name, field, bar, onSubmit, validator = options.validator, close] {
      const QString text = name->text().trimmed();
      if (validator) {
        auto error = validator(text);
        field->setErrorText(error);
        if (error) return;
      }
      bar->show();
      if (onSubmit) onSubmit(text);
      close(true);
    };
    return CustomAlertDialog::make(
        body,
        {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()),
         dialogButton(ctx, QStringLiteral("OK"), submit)},
        submit, cancel, dialogTitleRow(ctx, IconKind::info, QStringLiteral("Rename")));
  });
}

void editAbTagDialog(OverlayDialogManager& dialogManager, const QStringList& currentTags,
                     std::function<QCoro::Task<void>(QStringList)> onSubmit) {
  WindowContext& ctx = dialogManager.context();
  QStringList allTags;
  // Without the global model the list stays empty and the dialog shows no chips.
  if (auto global = globalFFI(ctx)) allTags = global->abModel().current().tags;
  // Shared, since the chip handlers and submit must work on the same list after the builder has
  // returned. Chosen tags that the current book lacks get no chip, so they stay in the list and
  // are submitted unchanged.
  auto chosen = std::make_shared<QStringList>(currentTags);
  [[maybe_unused]] auto shown = dialogManager.show<bool>([&ctx, allTags, chosen, onSubmit](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close,
                                                                                          QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setMinimumWidth(360);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* chips = new WrapRow;
    for (const QString& tag : allTags) {
      auto* chip = new QPushButton(tag);
      chip->setObjectName(QStringLiteral("tagChip"));
      chip->setCheckable(true);
      chip->setChecked(chosen->contains(tag));
      // Connected after setChecked(), so the initial state does not count as a toggle. Switching
      // on appends at the end and switching off removes all copies, so toggling a chip off and on
      // moves its tag to the back.
      QObject::connect(chip, &QPushButton::toggled, chip, [chosen, tag](bool on) {
        if (on && !chosen->contains(tag)) chosen->append(tag);
        if (!on) chosen->removeAll(tag);
      });
      chips->add(chip);
    }
    layout->addWidget(chips);
    auto* bar = busyBar();
    layout->addWidget(bar);
    QPointer<QProgressBar> busy = bar;
    auto submit = [chosen, onSubmit, busy, close] {
      if (busy) busy->show();
      // The lambda captures nothing and takes its data as parameters, because a coroutine keeps
      // its parameters in its own frame, while captures would die with this temporary lambda at
      // the first suspension. The chosen tags are copied here, so later toggles do not alter what
      // is being submitted.
      [[maybe_unused]] auto run = [](QStringList tags, std::function<QCoro::Task<void>(QStringList)> onSubmit,
                                     OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
        if (onSubmit) co_await onSubmit(tags);
        close(true);
      }(*chosen, onSubmit, close);
    };
    auto cancel = [close] { close(false); };
    return CustomAlertDialog::make(
        body,
        {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()),
         dialogButton(ctx, QStringLiteral("OK"), submit)},
        submit, cancel, dialogTitle(ctx, QStringLiteral("Edit Tag")));
  });
}

void deleteConfirmDialog(OverlayDialogManager& dialogManager, std::function<QCoro::Task<void>()> onSubmit,
                         const QString& title) {
  WindowContext& ctx = dialogManager.context();
  [[maybe_unused]] auto shown = dialogManager.show<bool>([&ctx, onSubmit, title](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close,
                                                                                 QWidget*) -> QWidget* {
    auto* row = new QWidget;
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(new IconView(IconKind::cancel, 24, QColor(0xF4, 0x43, 0x36)));
    auto* text = new QLabel;
    text->setObjectName(QStringLiteral("deleteTitle"));
    QFont f = text->font();
    f.setPixelSize(21);
    text->setFont(f);
    text->setMinimumWidth(200);
    text->setMaximumWidth(420);
    // Cuts the text to the label's maximum width, measured with the enlarged font set above; a
    // longer title ends in an ellipsis instead of widening the dialog.
    text->setText(QFontMetrics(f).elidedText(title, Qt::ElideRight, 420));
    l->addWidget(text, 1);
    auto submit = [onSubmit, close] {
      // Parameters rather than captures, for the same lifetime reason as in editAbTagDialog(); the
      // dialog stays up until the awaited deletion has finished.
      [[maybe_unused]] auto run = [](std::function<QCoro::Task<void>()> onSubmit,
                                     OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
        if (onSubmit) co_await onSubmit();
        close(true);
      }(onSubmit, close);
    };
    auto cancel = [close] { close(false); };
    return CustomAlertDialog::make(
        nullptr,
        {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()),
         dialogButton(ctx, QStringLiteral("OK"), submit)},
        submit, cancel, row);
  });
}

}  // namespace ui
