/*
 * Builds the two dialogs that add to the current address book: one turns free text into tags, the
 * other adds a peer by ID with alias, note, tags and, for some books, a password. Both give up
 * early when the session's globals are missing, then hand the session's dialog manager a builder
 * that makes the widgets and the submit and cancel closures. Those closures serve both the buttons
 * and the dialog itself, and they outlive the builder call, so they reach the model through a
 * guarded pointer. The tag dialog closes without waiting for the model; the ID dialog waits and
 * stays open on an error.
 */
#include "widgets/address_book.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <memory>

#include "base/common.h"
#include "base/formatter/id_formatter.h"
#include "base/plain_text.h"
#include "ground/window_context.h"
#include "models/ab_model.h"
#include "models/global_ffi.h"
#include "widgets/address_book_internal.h"
#include "widgets/address_book_tag.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog_inputs.h"
#include "widgets/icons.h"
#include "widgets/overlay_dialog.h"

namespace ui {


QStringList splitTagNames(const QString& text) {
  // Static, so the pattern is compiled once. A run of mixed separators counts as one: "a, b;;c"
  // gives a, b and c.
  static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"));
  // An empty text splits into one empty piece, so after the removal below the result is an empty
  // list.
  QStringList names = text.trimmed().split(separators);
  // A text that begins or ends with a separator gives no empty tag.
  names.removeAll(QString());
  return names;
}

// --- The add-tag dialog.

void abAddTag(WindowContext& ctx) {
  auto global = globalFFI(ctx);
  if (!global) return;
  // A guarded pointer, because the dialog can stay open longer than the model lives; the closures
  // test it before use.
  QPointer<AbModel> ab = &global->abModel();
  // The builder keeps a reference to ctx and submit a pointer to it, so the context has to outlive
  // the open dialog.
  [[maybe_unused]] auto shown = sessionDialogs(*global).show<bool>(
      [&ctx, ab](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
        auto* body = new QWidget;
        body->setObjectName(QStringLiteral("abAddTagDialog"));
        body->setMinimumWidth(380);
        body->setMaximumWidth(500);
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        auto* hint = plainLabel(translate(ctx, QStringLiteral("whitelist_sep")));
        hint->setWordWrap(true);
        column->addWidget(hint);
        auto* field = new QPlainTextEdit;
        field->setObjectName(QStringLiteral("abAddTagField"));
        // Tab moves on to the buttons instead of typing a tab character into the names.
        field->setTabChangesFocus(true);
        field->setFixedHeight(96);
        column->addWidget(field);
        // Queued, so that the focus is asked for once the event loop runs again, when the builder
        // has returned. At this point the field has not yet been handed over to a dialog.
        QMetaObject::invokeMethod(field, [field = QPointer<QPlainTextEdit>(field)] {
          if (field) field->setFocus(Qt::OtherFocusReason);
        }, Qt::QueuedConnection);
        auto* bar = busyBar();
        column->addWidget(bar);
        QPointer<QProgressBar> busy = bar;
        QPointer<QPlainTextEdit> text = field;
        WindowContext* c = &ctx;
        // The names are checked before the model is called, so one refused name means that none of
        // the entered tags is added.
        auto submit = [c, ab, busy, text, close] {
          if (busy) busy->show();
          const QString input = text ? text->toPlainText().trimmed() : QString();
          // Blank input counts as a cancel: the dialog closes with false and the model is not
          // called.
          if (input.isEmpty()) {
            close(false);
            return;
          }
          const QStringList names = splitTagNames(input);
          const QString untagged = QString::fromLatin1(kUntagged);
          // The untagged chip shows its name translated, so both the stored name and the
          // translation are refused. Otherwise a real tag could look just like the built-in one.
          const QString untaggedShown = translate(*c, untagged);
          for (const QString& name : names) {
            // The first reserved name ends the submit. The dialog stays open with its text, so the
            // user can correct it.
            if (name == untagged || name == untaggedShown) {
              if (ab) ab->redToast(QStringLiteral("Tag name cannot be \"%1\"").arg(name));
              if (busy) busy->hide();
              return;
            }
          }
          // The lambda captures nothing and takes its data as parameters by value. Parameters are
          // copied into the coroutine frame, while captures would sit in the temporary lambda and
          // dangle after the first suspension. The task starts at once and runs on although its
          // handle is dropped.
          [[maybe_unused]] auto adding = [](QPointer<AbModel> model, QStringList tags) -> QCoro::Task<void> {
            if (model) co_await model->addTags(tags);
          }(ab, names);
          // Closes without waiting for the tags to be added, so a later failure cannot be shown in
          // this dialog.
          close(true);
        };
        auto cancel = [close] { close(false); };
        return CustomAlertDialog::make(
            body,
            {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()),
             dialogButton(ctx, QStringLiteral("OK"), submit)},
            submit, cancel, dialogTitle(ctx, translate(ctx, QStringLiteral("Add Tag"))));
      });
}

// --- The add-ID dialog.

namespace {

// Makes the right-aligned caption for the grid's first column. A required field gets a red star,
// which needs rich text, so the caption is escaped there to keep its own characters from being
// read as markup. With translated false the key itself is shown.
QWidget* label_cell(WindowContext& ctx, const QString& key, bool required = false, bool translated = true) {
  auto* label = plainLabel();
  const QString text = translated ? translate(ctx, key) : key;
  if (required) {
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<span style='color:#F44336'>*</span>") + text.toHtmlEscaped());
  } else {
    label->setText(text);
  }
  label->setMinimumWidth(100);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

}  // namespace

void addIdToCurrentAb(WindowContext& ctx) {
  auto global = globalFFI(ctx);
  if (!global) return;
  QPointer<AbModel> ab = &global->abModel();
  // A full book opens no dialog at all.
  if (ab->isCurrentAbFull()) return;
  // A copy taken on opening: tags that change in the book afterwards do not alter the chips
  // offered here.
  const QStringList bookTags = ab->current().tags;
  // Shared means neither the personal nor the legacy book. It decides whether the password row and
  // the sharing warning appear.
  const bool isShared = !ab->current().isPersonal() && ab->current().name() != QLatin1String(kLegacyAddressBookName);
  [[maybe_unused]] auto shown = sessionDialogs(*global).show<bool>(
      [&ctx, ab, bookTags, isShared](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close,
                                     QWidget*) -> QWidget* {
        auto* body = new QWidget;
        body->setObjectName(QStringLiteral("abAddIdDialog"));
        body->setMinimumWidth(380);
        body->setMaximumWidth(500);
        auto* grid = new QGridLayout(body);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(12);
        // The caption uses row and the field beside it row++, so both land on the same line and an
        // optional row that is left out leaves no gap.
        int row = 0;
        // The text controllers are given body as their parent, so they go when it goes. That is
        // why submit tests idGuard before it touches the plain controller pointers.
        auto* idController = new IDTextEditingController(QString(), body);
        DialogTextFieldOptions idOptions;
        // Formats the ID for display only; submit passes it through trimID before looking it up or
        // adding it.
        idOptions.inputFormatters.push_back([](const QString& t) { return formatID(t); });
        auto* idField = new DialogTextField(QString(), *idController, std::nullopt, idOptions);
        idField->setObjectName(QStringLiteral("abAddIdField"));
        idField->setMinimumWidth(200);
        QMetaObject::invokeMethod(idField, [field = QPointer<DialogTextField>(idField)] {
          if (field) field->field().setFocus(Qt::OtherFocusReason);
        }, Qt::QueuedConnection);
        grid->addWidget(label_cell(ctx, QStringLiteral("ID"), true, false), row, 0);
        grid->addWidget(idField, row++, 1);
        auto* alias = new TextEditingController(QString(), body);
        auto* aliasField = new DialogTextField(QString(), *alias, std::nullopt);
        aliasField->setObjectName(QStringLiteral("abAddIdAlias"));
        grid->addWidget(label_cell(ctx, QStringLiteral("Alias")), row, 0);
        grid->addWidget(aliasField, row++, 1);
        TextEditingController* password = nullptr;
        if (isShared) {
          password = new TextEditingController(QString(), body);
          auto* passwordField = new PasswordWidget(ctx, *password, false);
          passwordField->setObjectName(QStringLiteral("abAddIdPassword"));
          grid->addWidget(label_cell(ctx, QStringLiteral("Password")), row, 0);
          grid->addWidget(passwordField, row++, 1);
        }
        auto* note = new QPlainTextEdit;
        note->setObjectName(QStringLiteral("abAddIdNote"));
        note->setTabChangesFocus(true);
        // Room for three lines plus 12 pixels: a line spacing of 16 gives 60.
        note->setMaximumHeight(QFontMetrics(note->font()).lineSpacing() * 3 + 12);
        QObject::connect(note, &QPlainTextEdit::textChanged, note, [note] {
          if (note->toPlainText().size() > 300) {
            // Setting the text emits textChanged again, so signals are blocked while the note is
            // cut to its first 300 characters. Setting the text also puts the cursor at the start,
            // hence the move to the end.
            QSignalBlocker block(note);
            note->setPlainText(note->toPlainText().left(300));
            note->moveCursor(QTextCursor::End);
          }
        });
        grid->addWidget(label_cell(ctx, QStringLiteral("Note")), row, 0);
        grid->addWidget(note, row++, 1);
        // Shared by the chips' closures and submit, as all of them outlive this builder call.
        auto chosen = std::make_shared<QStringList>();
        if (!bookTags.isEmpty()) {
          auto* chips = new FlowBox;
          chips->setObjectName(QStringLiteral("abAddIdTags"));
          for (const QString& tag : bookTags) {
            // The tap closure has to repaint a chip that does not exist until its constructor
            // returns, so it gets a shared cell that is filled afterwards. The cell holds a
            // guarded pointer and does not own the chip.
            auto holder = std::make_shared<QPointer<AddressBookTag>>();
            // The tap toggles the dialog's own choice, kept in the order of choosing.
            auto* chip = new AddressBookTag(
                ctx, tag, [chosen] { return *chosen; },
                [chosen, tag, holder] {
                  if (chosen->contains(tag)) {
                    chosen->removeAll(tag);
                  } else {
                    chosen->append(tag);
                  }
                  // The choice lives outside the model, so no change signal repaints the chip; the
                  // tap has to do it.
                  if (*holder) (*holder)->update();
                },
                false);
            *holder = chip;
            chips->add(chip);
          }
          grid->addWidget(label_cell(ctx, QStringLiteral("Tags")), row, 0, Qt::AlignTop);
          grid->addWidget(chips, row++, 1);
        }
        if (isShared) {
          auto* warn = new QWidget;
          auto* l = new QHBoxLayout(warn);
          l->setContentsMargins(0, 0, 0, 0);
          l->addWidget(new IconView(IconKind::info, 16, QColor(0xFF, 0xC1, 0x07)));
          auto* text = plainLabel(translate(ctx, QStringLiteral("share_warning_tip")));
          text->setWordWrap(true);
          QFont f = text->font();
          f.setPixelSize(12);
          text->setFont(f);
          l->addWidget(text, 1);
          grid->addWidget(warn, row++, 0, 1, 2);
        }
        auto* bar = busyBar();
        grid->addWidget(bar, row++, 0, 1, 2);
        QPointer<QProgressBar> busy = bar;
        QPointer<DialogTextField> idGuard = idField;
        QPointer<QPlainTextEdit> noteGuard = note;
        QPointer<TextEditingController> passwordGuard = password;
        WindowContext* c = &ctx;
        // Checks the ID on the spot, then lets the model add it while the dialog stays open with
        // the busy bar showing.
        auto submit = [c, ab, busy, idGuard, idController, alias, passwordGuard, isShared, noteGuard, chosen,
                       close] {
          if (!idGuard) return;
          if (busy) busy->show();
          // Clears the error of an earlier attempt, so that it does not stand beside a new result.
          idGuard->setErrorText(std::nullopt);
          const QString id = trimID(idController->text());
          if (id.isEmpty()) {
            close(false);
            return;
          }
          if (!ab) return;
          // A duplicate is caught before the model is asked to add anything; the dialog stays open
          // with the error at the ID field.
          if (ab->idContainByCurrent(id)) {
            if (busy) busy->hide();
            idGuard->setErrorText(translate(*c, QStringLiteral("Already exists")));
            return;
          }
          const QString pw = isShared && passwordGuard ? passwordGuard->text() : QString();
          const QString noteText = noteGuard ? noteGuard->toPlainText() : QString();
          // As in the tag dialog, values go in as parameters so that they live in the coroutine
          // frame. The chosen tags are copied here, so taps made during the wait do not change
          // what is sent.
          [[maybe_unused]] auto adding = [](QPointer<AbModel> model, QString id, QString alias, QString password,
                                            QStringList tags, QString note, QPointer<QProgressBar> busy,
                                            QPointer<DialogTextField> field,
                                            OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
            if (!model) co_return;
            QCoro::Task<std::optional<QString>> added = model->addIdToCurrent(id, alias, password, tags, note);
            const std::optional<QString> error = co_await std::move(added);
            // No value means success. Otherwise the text is the error, and the dialog stays open
            // for another try.
            if (!error) {
              close(true);
              co_return;
            }
            // The dialog may have been cancelled during the wait, so its widgets are tested again
            // before use.
            if (busy) busy->hide();
            if (field) field->setErrorText(*error);
          }(ab, id, alias->text().trimmed(), pw, *chosen, noteText, busy, idGuard, close);
        };
        auto cancel = [close] { close(false); };
        return CustomAlertDialog::make(
            body,
            {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()),
             dialogButton(ctx, QStringLiteral("OK"), submit)},
            submit, cancel, dialogTitle(ctx, translate(ctx, QStringLiteral("Add ID"))));
      });
}

}  // namespace ui
