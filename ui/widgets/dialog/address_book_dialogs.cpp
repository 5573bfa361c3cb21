/*
 * Builds the small dialogs of the peer lists on one pattern: a function reads what it needs, gives
 * the dialog manager a builder that makes the body, and returns without waiting for the user's
 * answer. Enter and OK share one submit action, Escape and Cancel one cancel action. Where saving
 * can take time, submit starts a coroutine that awaits the callback or the address-book model and
 * closes the dialog afterwards. State that must last past the function is copied or held in a
 * shared_ptr, and the model is watched by a QPointer, because it can be gone when a wait ends.
 */
#include "widgets/dialog/address_book_dialogs.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "base/common.h"
#include "base/http_service.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/ab_model.h"
#include "models/global_ffi.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog_inputs.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

// Lays its children out left to right, wrapping to new rows.
class WrapRow : public QWidget {
 public:
  // Call this before the row is shown: setParent hides a widget, and showing the row later brings
  // its children up with it. The item gets its position at the next resize, not here.
  void add(QWidget* w) {
    w->setParent(this);
    items_.push_back(w);
    updateGeometry();
  }
  bool hasHeightForWidth() const override { return true; }
  // Measures with the same walk that resizeEvent uses to place the items, so the height promised
  // to the parent layout matches the rows that come out.
  int heightForWidth(int width) const override { return place(width, false); }
  // Assumes a row 360 wide, the minimum body width of the tag dialog; for the real width the
  // layout asks heightForWidth.
  QSize sizeHint() const override { return {360, place(360, false)}; }

 protected:
  void resizeEvent(QResizeEvent*) override { place(width(), true); }

 private:
  // Walks the items once, in order, and returns the total height; only with `apply` does it move
  // them. For width 360 and items 150, 150 and 100 wide, all 30 high, the first two sit at x 0 and
  // 156, the third would end at 412 and so starts a row at y 36, and the result is 66. No items
  // give 0.
  int place(int width, bool apply) const {
    int x = 0, y = 0, rowHeight = 0;
    for (QWidget* w : items_) {
      const QSize s = w->sizeHint();
      // The x > 0 test keeps an item wider than the whole row at the start of the row it is on;
      // without it such an item would wrap even as the first one and leave a gap above. The gap
      // after a row's last item does not count against the width.
      if (x > 0 && x + s.width() > width) {
        x = 0;
        y += rowHeight + 6;
        rowHeight = 0;
      }
      if (apply) w->setGeometry(x, y, s.width(), s.height());
      x += s.width() + 6;
      // The tallest item sets the row's height, so the next row starts clear of it.
      rowHeight = std::max(rowHeight, s.height());
    }
    return y + rowHeight;
  }
  std::vector<QWidget*> items_;
};

// The labelled note field: one to three lines high (it scrolls beyond), at
// most `maxLength` characters, with a counter beneath.
class AbNoteField : public QWidget {
 public:
  // The signals are connected after the first text is in, and changed() is called once by hand at
  // the end, because it uses box_ and counter_, which do not exist earlier.
  AbNoteField(const QString& label, const QString& text, int maxLength) : maxLength_(maxLength) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* title = plainLabel(label);
    QFont small = title->font();
    small.setPixelSize(12);
    title->setFont(small);
    title->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(title);
    edit_ = new QPlainTextEdit;
    edit_->setObjectName(QStringLiteral("abNoteField"));
    edit_->setFrameShape(QFrame::NoFrame);
    // Without this Tab would type a tab character into the note and the keyboard could not move on
    // to the buttons.
    edit_->setTabChangesFocus(true);
    edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette pal = edit_->palette();
    // The edit and its viewport stay transparent so that the rounded fill painted on the box
    // behind them shows through.
    pal.setColor(QPalette::Base, Qt::transparent);
    edit_->setPalette(pal);
    edit_->viewport()->setAutoFillBackground(false);
    // The box gives the padding: no line peeks in under the third.
    edit_->document()->setDocumentMargin(0);
    // A text over the limit is cut before it is shown, so the counter never starts above the
    // limit.
    edit_->setPlainText(text.left(maxLength_));
    edit_->moveCursor(QTextCursor::End);
    auto* box = new QWidget;
    box_ = box;
    auto* row = new QVBoxLayout(box);
    row->setContentsMargins(10, 6, 6, 6);
    row->addWidget(edit_);
    // The box is a plain QWidget without a paintEvent of its own here, so its background is drawn
    // from this object's eventFilter.
    box->installEventFilter(this);
    column->addWidget(box);
    counter_ = plainLabel();
    counter_->setObjectName(QStringLiteral("abNoteCounter"));
    counter_->setFont(small);
    counter_->setAlignment(Qt::AlignRight);
    counter_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(counter_);
    QObject::connect(edit_, &QPlainTextEdit::textChanged, this, [this] { changed(); });
    // Wrapping can change the number of lines without any edit to the text, which textChanged
    // would not report.
    QObject::connect(edit_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                     [this] { fitHeight(); });
    changed();
  }
  QString text() const { return edit_->toPlainText(); }
  QPlainTextEdit& edit() const { return *edit_; }

 protected:
  // The height is fitted again because width and font may differ from those at construction. The
  // focus is asked for in a queued call, once the show has been dealt with, and the QPointer skips
  // an edit deleted in between.
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    fitHeight();
    QMetaObject::invokeMethod(edit_, [edit = QPointer<QPlainTextEdit>(edit_)] {
      if (edit) edit->setFocus(Qt::OtherFocusReason);
    }, Qt::QueuedConnection);
  }
  // A new width wraps the text differently, so the line count, and with it the height, can change.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    fitHeight();
  }
  // Draws the box during its own paint event, when painting on it is allowed, and returns false so
  // that the event still goes on to the widget.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == box_ && event->type() == QEvent::Paint) {
      const ThemeData& theme = MyTheme::of(*this);
      QPainter p(box_);
      p.setRenderHint(QPainter::Antialiasing);
      // The focus lies on the edit inside the box, hence the test for a descendant. With no focus
      // widget at all it is false and the box is drawn without an outline.
      const bool focused = box_->isAncestorOf(QApplication::focusWidget());
      p.setPen(focused ? QPen(theme.colorScheme.primary, 1.5) : Qt::NoPen);
      p.setBrush(theme.textField.fill);
      // Half of the 1.5 wide pen, 0.75, falls outside the path; the inset of 1 keeps it from being
      // clipped at the widget's edge.
      p.drawRoundedRect(QRectF(box_->rect()).adjusted(1, 1, -1, -1), theme.textField.cornerRadius,
                        theme.textField.cornerRadius);
    }
    if (watched == box_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) box_->update();
    return false;
  }

 private:
  // Enforces the limit after the change, for typing and pasting alike. With a limit of 300, a
  // paste that makes 305 keeps the first 300, puts the cursor at the end and shows 300/300. The
  // size counts UTF-16 units, so an emoji usually takes two or more.
  void changed() {
    QString text = edit_->toPlainText();
    if (text.size() > maxLength_) {
      // setPlainText would emit textChanged and enter changed() a second time; the lines below
      // already bring the counter and the height up to date.
      QSignalBlocker block(edit_);
      text.truncate(maxLength_);
      edit_->setPlainText(text);
      edit_->moveCursor(QTextCursor::End);
    }
    counter_->setText(QStringLiteral("%1/%2").arg(text.size()).arg(maxLength_));
    box_->update();
    fitHeight();
  }
  // The plain-text layout counts its size in lines, wrapped ones included.
  void fitHeight() {
    // An empty note still gets one line; seven lines are clamped to three and the edit scrolls.
    const int lines = std::clamp(static_cast<int>(edit_->document()->size().height()), 1, 3);
    const QFontMetrics fm(edit_->font());
    const int height = lines * fm.lineSpacing() + 4 + 2 * edit_->frameWidth();
    // With a line spacing of 16 and no frame, two lines give 2 * 16 + 4 = 36. Setting the height
    // only when it differs matters because a new height can cause a resize or a new layout, which
    // lead back here.
    if (edit_->height() != height) edit_->setFixedHeight(height);
  }

  int maxLength_;
  QPlainTextEdit* edit_;
  QWidget* box_;
  QLabel* counter_;
};

// Adds the records to the book `name`: "Successful" when it answers no
// error, the error in red otherwise. True on success.
QCoro::Task<bool> add_peers_to(QPointer<AbModel> model, std::vector<nlohmann::json> maps, QString name) {
  if (!model) co_return false;
  // Taken before the wait, since model->ctx() cannot be asked once the model is gone.
  const std::weak_ptr<int> window = windowLifetime(model->ctx());
  const std::optional<QString> error = co_await model->addPeersTo(std::move(maps), name);
  // The model or the window may have gone during the wait; then there is nowhere to show a toast
  // and only the outcome is returned.
  if (!model || window.expired()) co_return !error;
  if (error) {
    model->redToast(*error);
  } else {
    model->toast(translate(model->ctx(), QStringLiteral("Successful")));
  }
  co_return !error;
}

}  // namespace

// Hands the trimmed text to onSubmit, which returns before the dialog closes. Without a validator
// any text is accepted, an empty or unchanged one included.
void renameDialog(OverlayDialogManager& dialogManager, const QString& oldName, std::function<void(QString)> onSubmit,
                  RenameDialogOptions options) {
  WindowContext& ctx = dialogManager.context();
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
      // Checks the name while the user types, trimmed in the same way as at submit. With `field`
      // as context object the connection ends when the field does.
      QObject::connect(name, &TextEditingController::changed, field, [field, name, validator = options.validator] {
        field->setErrorText(validator(name->text().trimmed()));
      });
    }
    // Serves the Cancel button and Escape, so onCancel runs for either, before the dialog closes.
    auto cancel = [options, close] {
      if (options.onCancel) options.onCancel();
      close(false);
    };
    auto submit = [name, field, bar, onSubmit, validator = options.validator, close] {
      const QString text = name->text().trimmed();
      // Checked again because the old name has not been through the validator if the user changed
      // nothing. A refused name leaves the dialog open with the error at the field.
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
  // Read once, at opening. Without the global model there are no chips, and OK hands back
  // `currentTags` unchanged.
  if (auto global = globalFFI(ctx)) allTags = global->abModel().current().tags;
  // Shared by the chip handlers and submit, which run after this function has returned. A current
  // tag that the book does not list has no chip and so stays in: with book tags a and b and
  // current tags a and x, turning a off and b on gives x, b.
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
      QObject::connect(chip, &QPushButton::toggled, chip, [chosen, tag](bool on) {
        // The test keeps a tag from being listed twice; removeAll also clears duplicates that came
        // in with `currentTags`.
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
      // The captures of a coroutine lambda live in the closure, here a temporary that ends with
      // the statement, while parameters are copied into the coroutine frame. So whatever is used
      // after the co_await is passed as a parameter. The copy of *chosen also keeps later chip
      // clicks out of the list being saved.
      [[maybe_unused]] auto run = [](QStringList tags, std::function<QCoro::Task<void>(QStringList)> onSubmit,
                                     OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
        if (onSubmit) co_await onSubmit(tags);
        // Comes after the caller's task has ended, so the dialog and its busy bar stay up during
        // the save.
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

// The icon and the question fill the title slot and there is no content. `title` is shown as
// given, not translated here, so the caller passes finished text.
void deleteConfirmDialog(OverlayDialogManager& dialogManager, std::function<QCoro::Task<void>()> onSubmit,
                         const QString& title) {
  WindowContext& ctx = dialogManager.context();
  [[maybe_unused]] auto shown = dialogManager.show<bool>([&ctx, onSubmit, title](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close,
                                                                                 QWidget*) -> QWidget* {
    auto* row = new QWidget;
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(new IconView(IconKind::cancel, 24, QColor(0xF4, 0x43, 0x36)));
    auto* text = plainLabel();
    text->setObjectName(QStringLiteral("deleteTitle"));
    QFont f = text->font();
    f.setPixelSize(21);
    text->setFont(f);
    text->setMinimumWidth(200);
    text->setMaximumWidth(420);
    // Elided with the metrics of the 21 pixel font at the same 420 that caps the label's width, so
    // a long title ends in dots instead of being cut off.
    text->setText(QFontMetrics(f).elidedText(title, Qt::ElideRight, 420));
    l->addWidget(text, 1);
    auto submit = [onSubmit, close] {
      // Parameters instead of captures, for the reason given in editAbTagDialog: the closure is
      // gone before the awaited deletion ends.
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

// `peers` is taken by value so that the coroutine frame owns the list, whatever the caller does
// with its own.
QCoro::Task<void> addPeersToAbDialog(OverlayDialogManager& dialogManager, std::vector<Peer> peers, bool abTabShown) {
  WindowContext& ctx = dialogManager.context();
  QPointer<FFI> global = globalFFI(ctx).get();
  if (!global) co_return;
  QPointer<AbModel> model = &global->abModel();
  // The book keeps the password form it wants (hash or shared password) and
  // a copy never carries one out of the book it came from.
  std::vector<nlohmann::json> maps;
  for (const Peer& peer : peers) {
    nlohmann::json map = peer.toJson();
    // Erasing a key that is absent does nothing, so a peer without these fields needs no test.
    map.erase("password");
    map.erase("hash");
    maps.push_back(std::move(map));
  }
  // A single book that is not personal does not qualify and still goes through the list of
  // writable books below.
  if (model->addressBooks().size() == 1 && model->current().isPersonal()) {
    const QString name = model->currentName();
    co_await add_peers_to(model, std::move(maps), name);
    co_return;
  }
  QStringList candidates = model->addressBooksCanWrite();
  // With writable books Home, Team and Ops and Team the current one, `abTabShown` leaves Home and
  // Ops, and the choice starts at Home. Without it Team stays in the list and is preselected.
  if (abTabShown) candidates.removeAll(model->currentName());
  if (candidates.isEmpty()) {
    debug_print(QStringLiteral("no address book to add peers to, should not happen"));
    co_return;
  }
  auto selected = std::make_shared<QString>(candidates.contains(model->currentName()) ? model->currentName()
                                                                                      : candidates.front());
  [[maybe_unused]] auto shown = dialogManager.show<bool>([&ctx, model, candidates, selected, maps](
                                                             OverlayDialogManager::SetState,
                                                             OverlayDialogManager::Close<bool> close,
                                                             QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setMinimumWidth(360);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* combo = new QComboBox;
    combo->setObjectName(QStringLiteral("abChoice"));
    combo->setEditable(true);
    // The combo's index is used as an index into `candidates`, so typed text must not become an
    // item. The field is editable for searching only.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setMinimumHeight(36);
    for (const QString& name : candidates) combo->addItem(model ? model->translatedName(name) : name, name);
    // Set before the signal is connected, which loses nothing: `selected` already holds this name.
    combo->setCurrentIndex(static_cast<int>(candidates.indexOf(*selected)));
    combo->completer()->setCompletionMode(QCompleter::PopupCompletion);
    // Matches anywhere in the name and, with the next line, in either case: typing ops finds
    // DevOps.
    combo->completer()->setFilterMode(Qt::MatchContains);
    combo->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [selected, candidates](int index) {
      // The index is -1 when no item is current; the last valid choice then stays.
      if (index >= 0 && index < candidates.size()) *selected = candidates[index];
    });
    layout->addWidget(combo);
    auto* bar = busyBar();
    layout->addWidget(bar);
    QPointer<QComboBox> field = combo;
    QPointer<QProgressBar> progress = bar;
    // One add at a time: a second OK while the first waits would send every peer again.
    auto busy = std::make_shared<bool>(false);
    auto submit = [&ctx, model, field, progress, selected, maps, busy, close] {
      if (*busy || !field || !model) return;
      const QString text = field->currentText();
      // Typing alone does not move `selected`: with Team chosen and Tea typed it is still Team.
      // Comparing with the shown text keeps the peers from going to a book other than the one the
      // user reads, and the dialog stays open for a correction.
      if (text != model->translatedName(*selected)) {
        model->redToast(translate(ctx, QStringLiteral("illegal address book name: ")) + text);
        return;
      }
      *busy = true;
      if (progress) progress->show();
      // `maps` is copied on each submit, so another try after a failure sends the full list again.
      // `busy` is shared because the coroutine can outlive the dialog's lambdas.
      [[maybe_unused]] auto run = [](QPointer<AbModel> model, std::vector<nlohmann::json> maps, QString name,
                                     QPointer<QProgressBar> progress, std::shared_ptr<bool> busy,
                                     OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
        const bool added = co_await add_peers_to(model, std::move(maps), name);
        // After a failure the dialog stays open beneath the error toast of add_peers_to; clearing
        // the flag and hiding the bar lets the user pick another book or try again.
        if (added) close(true);
        *busy = false;
        // On success the dialog has been closed just above and the bar may be deleted, hence the
        // QPointer test.
        if (progress) progress->hide();
      }(model, maps, *selected, progress, busy, close);
    };
    auto cancel = [close] { close(false); };
    return CustomAlertDialog::make(
        body,
        {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()),
         dialogButton(ctx, QStringLiteral("OK"), submit)},
        submit, cancel, dialogTitleRow(ctx, IconKind::addressBook, QStringLiteral("Add to address book")));
  });
}

void editAbPeerNoteDialog(OverlayDialogManager& dialogManager, const QString& id) {
  WindowContext& ctx = dialogManager.context();
  auto global = globalFFI(ctx);
  if (!global) return;
  QPointer<AbModel> model = &global->abModel();
  // Read once, at opening; the field does not follow later changes in the model.
  const QString note = model->getPeerNote(id);
  [[maybe_unused]] auto shown = dialogManager.show<bool>([&ctx, model, id, note](OverlayDialogManager::SetState,
                                                                                OverlayDialogManager::Close<bool> close,
                                                                                QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setMinimumWidth(380);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* field = new AbNoteField(translate(ctx, QStringLiteral("Note")), note, 300);
    layout->addWidget(field);
    auto* bar = busyBar();
    layout->addWidget(bar);
    QPointer<AbNoteField> noteField = field;
    QPointer<QProgressBar> progress = bar;
    auto submit = [model, id, noteField, progress, close] {
      if (!noteField) return;
      if (progress) progress->show();
      // The text is read from the field before the coroutine starts, so the wait depends on no
      // widget. The model is tested when the save begins, because it can go while the dialog is
      // open.
      [[maybe_unused]] auto run = [](QPointer<AbModel> model, QString id, QString text,
                                     OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
        if (model) co_await model->changeNote(id, text);
        close(true);
      }(model, id, noteField->text(), close);
    };
    auto cancel = [close] { close(false); };
    return CustomAlertDialog::make(
        body,
        {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()),
         dialogButton(ctx, QStringLiteral("OK"), submit)},
        submit, cancel, dialogTitle(ctx, QStringLiteral("Edit note")));
  });
}

// Copies what it needs from `peer`, since the dialog outlasts the call and the reference may not.
// The stored password decides only the title and whether Remove is offered; it is not put into the
// field, which starts empty.
void setSharedAbPasswordDialog(OverlayDialogManager& dialogManager, const QString& abName, const Peer& peer) {
  WindowContext& ctx = dialogManager.context();
  auto global = globalFFI(ctx);
  if (!global) return;
  QPointer<AbModel> model = &global->abModel();
  const bool hasPassword = !peer.password.isEmpty();
  const bool personal = model->current().isPersonal();
  const QString id = peer.id;
  [[maybe_unused]] auto shown = dialogManager.show<bool>([&ctx, model, abName, id, hasPassword, personal](
                                                             OverlayDialogManager::SetState,
                                                             OverlayDialogManager::Close<bool> close,
                                                             QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setMinimumWidth(380);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* password = new TextEditingController(QString(), body);
    auto* field = new PasswordWidget(ctx, *password);
    field->setObjectName(QStringLiteral("sharedPassword"));
    layout->addWidget(field);
    if (!personal) {
      auto* row = new QWidget;
      row->setObjectName(QStringLiteral("shareWarning"));
      auto* l = new QHBoxLayout(row);
      l->setContentsMargins(0, 4, 0, 0);
      l->addWidget(new IconView(IconKind::info, 16), 0, Qt::AlignTop);
      l->addWidget(dialogTip(ctx, QStringLiteral("share_warning_tip"), 12), 1);
      layout->addWidget(row);
    }
    auto* bar = busyBar();
    layout->addWidget(bar);
    QPointer<QProgressBar> progress = bar;
    // Used by OK with the typed password and by Remove with an empty one. The toast appears only
    // when the model reports success, and the model is tested again there because it may have gone
    // during the wait.
    auto save = [model, abName, id, progress, close](const QString& value) {
      if (progress) progress->show();
      [[maybe_unused]] auto run = [](QPointer<AbModel> model, QString abName, QString id, QString value,
                                     QPointer<QProgressBar> progress,
                                     OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
        bool done = false;
        if (model) done = co_await model->changeSharedPassword(abName, id, value);
        if (progress) progress->hide();
        if (done && model) model->toast(translate(model->ctx(), QStringLiteral("Successful")));
        close(true);
      }(model, abName, id, value, progress, close);
    };
    // Enter reaches this even while the OK button is disabled, so an empty text has to be stopped
    // here too; passed on, it would remove the password.
    auto submit = [password, save] {
      if (!password->text().isEmpty()) save(password->text());
    };
    auto cancel = [close] { close(false); };
    std::vector<QWidget*> actions{dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined())};
    if (hasPassword) {
      auto* remove = dialogButton(ctx, QStringLiteral("Remove"), [save] { save(QString()); });
      remove->setFill(QColor(0xF4, 0x43, 0x36));
      actions.push_back(remove);
    }
    // Starts without an action and is therefore disabled, matching the empty field. Each change of
    // the text below gives it the action or takes it away.
    auto* ok = dialogButton(ctx, QStringLiteral("OK"), {});
    actions.push_back(ok);
    QObject::connect(password, &TextEditingController::changed, ok, [password, ok, submit] {
      ok->setOnPressed(password->text().isEmpty() ? std::function<void()>() : std::function<void()>(submit));
    });
    return CustomAlertDialog::make(
        body, std::move(actions), submit, cancel,
        dialogTitleRow(ctx, IconKind::key, hasPassword ? QStringLiteral("Change Password")
                                                       : QStringLiteral("Set shared password")));
  });
}

}  // namespace ui
