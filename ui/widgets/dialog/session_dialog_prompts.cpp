/*
 * Answers a remote session's requests for user attention with dialogs and toasts in one window.
 * Dialogs go through a shared overlay manager that is tested before use; each dialog is built in a
 * callback whose buttons report to the core, to a caller's function or to the connection itself.
 * Toasts bypass that manager and sit directly on the window's overlay layer. Much of the work
 * outlives the call that started it, so callbacks hold copies of their arguments, guarded pointers
 * to the manager or widgets, and a plain reference to the window context, which has to outlive
 * them.
 */
#include "widgets/dialog/session_dialog_prompts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/plugins/desktop_plugins.h"
#include "engine/plugins/window_manager_plugin.h"
#include "ground/window_context.h"
#include "models/model.h"
#include "models/printer_options.h"
#include "shell/multi_window_manager.h"
#include "shell/open_connection.h"
#include "shell/uni_links.h"
#include "shell/window_placement.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog/connection_dialogs.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

// A toast that a click closes; the layer of the window's toasts holds it.
class SessionToast : public QFrame {
 public:
  // The layer becomes the parent and is dereferenced for its theme, so it must not be null. An
  // empty text gives a busy bar in place of a label, which is how peerToast shows activity without
  // words.
  SessionToast(QWidget* layer, const QString& text, bool error) : QFrame(layer) {
    setObjectName(QStringLiteral("sessionToast"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(20, 8, 20, 8);
    if (text.isEmpty()) {
      auto* bar = busyBar();
      bar->setFixedWidth(120);
      bar->show();
      l->addWidget(bar);
    } else {
      auto* label = plainLabel(text);
      label->setObjectName(QStringLiteral("toastText"));
      label->setWordWrap(true);
      label->setMaximumWidth(460);
      QFont f = label->font();
      f.setPixelSize(16);
      label->setFont(f);
      QPalette pal = label->palette();
      pal.setColor(QPalette::WindowText,
                   error ? QColor(Qt::red) : MyTheme::color(*layer).toastText);
      label->setPalette(pal);
      l->addWidget(label);
    }
    // The toast has no layout in the layer that would keep it in position, so it watches the
    // layer's resize events and places itself again.
    layer->installEventFilter(this);
    // The size has to be settled before placing, since the position is worked out from it. The
    // explicit show is needed because a child added to an already visible parent stays hidden, and
    // raise puts it above its siblings.
    adjustSize();
    place();
    show();
    raise();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Returning false in every case lets the layer still handle its own resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return false;
  }
  // Deletion is deferred because the toast is still inside its own event handler. The timer and
  // the text slot in peerToast hold guarded pointers, so an early click leaves them null and not
  // dangling.
  void mousePressEvent(QMouseEvent*) override { deleteLater(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(MyTheme::color(*this).toastBg);
    p.drawRoundedRect(QRectF(rect()), 20, 20);
  }

 private:
  // Centres the toast across the layer, with its middle at 90% of the layer's height. In a 1000 by
  // 800 layer a 200 by 40 toast lands at x = (1000 - 200) / 2 = 400 and y = 720 - 20 = 700.
  void place() {
    const QWidget* layer = parentWidget();
    if (!layer) return;
    const QSize s = sizeHint();
    resize(s);
    move((layer->width() - s.width()) / 2,
         static_cast<int>(layer->height() * 0.9 - s.height() / 2.0));
  }
};

// The window's text toast, which the next one replaces.
struct SessionTextToastSlot {
  QPointer<QWidget> shown;
};

void set_local_option(WindowContext& ctx, const QString& key, const QString& value) {
  // Without a bridge nothing is stored. The task is dropped and not awaited, so the caller goes on
  // before the write is finished and learns nothing of its result.
  if (auto b = bind(ctx)) {
    [[maybe_unused]] auto task = (*b)->mainSetLocalOption(key, value);
  }
}

// The choices of one open print-job dialog.
struct PrinterDialogState {
  // One instance is shared by the dialog's widgets and its OK and Cancel handlers, so what the
  // user picks in the body is what the buttons later read.
  bool saveSettings = false;
  bool dontShowAgain = false;
  // Kept while the default printer is chosen, so switching back to the selected printer brings the
  // earlier pick back.
  QString printerName;
  // Empty stands for the default printer and "selected" for the one named in printerName.
  QString action;
};

// The widgets write straight into the shared state and nothing is collected from them when the
// dialog closes. The printer choice and the "don't show again" tick therefore take effect only
// through the handlers in printJob.
QWidget* printer_dialog_body(WindowContext& ctx, const PrinterOptions& options,
                             std::shared_ptr<PrinterDialogState> state) {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("printerJobBody"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  auto* tip = plainLabel(translate(ctx, QStringLiteral("print-incoming-job-confirm-tip")));
  tip->setWordWrap(true);
  column->addWidget(tip);

  auto* group = new QButtonGroup(body);
  auto* useDefault =
      new QRadioButton(translate(ctx, QStringLiteral("use-the-default-printer-tip")));
  useDefault->setObjectName(QStringLiteral("printerDefault"));
  auto* useSelected =
      new QRadioButton(translate(ctx, QStringLiteral("use-the-selected-printer-tip")));
  useSelected->setObjectName(QStringLiteral("printerSelected"));
  group->addButton(useDefault);
  group->addButton(useSelected);
  // The initial checks are made before the toggled handlers are connected, so opening the dialog
  // does not rewrite the state it was opened with.
  useDefault->setChecked(state->action.isEmpty());
  useSelected->setChecked(state->action == QLatin1String("selected"));
  column->addWidget(useDefault);
  column->addWidget(useSelected);

  auto* list = new QListWidget;
  list->setObjectName(QStringLiteral("printerList"));
  list->addItems(options.printerNames);
  // The height follows the number of printers between 3 and 8 rows of 30 pixels, plus the frame.
  // Two printers still give 3 rows or 90 pixels, while twelve give 8 rows or 240 pixels and the
  // rest is reached by scrolling.
  const int rows = std::clamp(static_cast<int>(options.printerNames.size()), 3, 8);
  list->setFixedSize(500, rows * 30 + 2 * list->frameWidth());
  for (int i = 0; i < list->count(); ++i) list->item(i)->setSizeHint(QSize(480, 30));
  column->addWidget(list);

  // The selected printer's row in the accent colour, faint while the default
  // printer is chosen.
  auto paintRows = [list, state] {
    // Repaints every row from the state, so it has to run after each change of action or
    // printerName. Rows are matched by text, and a stored printer that is no longer in the list
    // simply leaves no row marked.
    const QColor accent = MyTheme::of(*list).colorScheme.primary;
    for (int i = 0; i < list->count(); ++i) {
      QListWidgetItem* item = list->item(i);
      QColor colour = accent;
      if (state->action != QLatin1String("selected")) colour.setAlphaF(0.5);
      item->setBackground(item->text() == state->printerName ? QBrush(colour) : QBrush());
    }
  };
  paintRows();
  QObject::connect(list, &QListWidget::itemClicked, list,
                   [state, paintRows](QListWidgetItem* item) {
                     // The list stays enabled while the default printer is chosen, so clicks have
                     // to be ignored here; otherwise a click would change the remembered printer
                     // without it being in use.
                     if (state->action != QLatin1String("selected")) return;
                     state->printerName = item->text();
                     paintRows();
                   });
  QObject::connect(useDefault, &QRadioButton::toggled, body, [state, paintRows](bool on) {
    // Choosing one radio button also toggles the other off. Only the "on" signal is acted on, so a
    // switch changes the state once whatever the order of the two signals.
    if (!on) return;
    state->action = QString();
    paintRows();
  });
  QObject::connect(useSelected, &QRadioButton::toggled, body, [state, paintRows](bool on) {
    if (!on) return;
    state->action = QStringLiteral("selected");
    paintRows();
  });

  auto* save = new QCheckBox(translate(ctx, QStringLiteral("save-settings-tip")));
  save->setObjectName(QStringLiteral("printerSaveSettings"));
  save->setChecked(state->saveSettings);
  // This tick is stored at once, so it persists even if the dialog is then cancelled. The tick
  // below it only reaches the state and waits for OK or Cancel.
  QObject::connect(save, &QCheckBox::toggled, body, [&ctx, state](bool on) {
    state->saveSettings = on;
    [[maybe_unused]] auto task = mainSetLocalBoolOption(ctx, kPrinterDialogSaveKey, on);
  });
  column->addWidget(save);
  auto* dontShow = new QCheckBox(translate(ctx, QStringLiteral("dont-show-again-tip")));
  dontShow->setObjectName(QStringLiteral("printerDontShowAgain"));
  QObject::connect(dontShow, &QCheckBox::toggled, body,
                   [state](bool on) { state->dontShowAgain = on; });
  column->addWidget(dontShow);
  return body;
}

// This window's file chooser; a session window has none of its own, so one
// is made on its window for the call.
QString save_panel(WindowContext& ctx, const QString& title, const QString& name) {
  const QStringList extensions{QStringLiteral("png")};
  // In the user's pictures folder, or the home folder without one: a bare name opened the
  // panel in whatever folder the process was started from.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  const QString suggested = QDir(folder).filePath(name);
  // The window's registered chooser is preferred. The temporary one further down lives only until
  // the end of its statement, which is enough because save_file hands back the path as its return
  // value.
  if (auto* chooser = ctx.engine.plugin<engine::FileChooserPlugin>()) {
    return chooser->save_file(title, suggested, extensions);
  }
  // With no window to attach a chooser to, the empty path reads as a cancelled save, which
  // save_screenshot turns into a discard.
  if (!ctx.engine.window()) return QString();
  return engine::FileChooserPlugin(*ctx.engine.window()).save_file(title, suggested, extensions);
}

// The core's answer to the user's choice: an error text, empty on success.
QCoro::Task<QString> handle_screenshot(WindowContext& ctx, QUuid sessionId, QString action) {
  auto b = bind(ctx);
  // A missing bridge, like an answer without a value, gives an empty text, which callers treat as
  // no error.
  if (!b) co_return QString();
  co_return (co_await (*b)->sessionHandleScreenshot(sessionId, action)).value_or(QString());
}

// Finishes "Save as" once the chooser has returned. The texts and the guard are taken by value
// because the coroutine can be suspended after its caller has returned; the context is a reference
// and must live longer.
QCoro::Task<void> save_screenshot(WindowContext& ctx, QPointer<OverlayDialogManager> guard,
                                  QUuid sessionId, QString title, QString path) {
  // An empty path means no file was chosen. The core is still answered, with the same "2" that the
  // Cancel button sends.
  if (path.isEmpty()) {
    co_await handle_screenshot(ctx, sessionId, QStringLiteral("2"));
    co_return;
  }
  // The path travels inside the action after the prefix "0:", so /tmp/a.png is sent as
  // "0:/tmp/a.png".
  const QString error = co_await handle_screenshot(ctx, sessionId, QStringLiteral("0:") + path);
  // The manager may have been destroyed while the core was answering, so the guard is tested after
  // the wait and not before it.
  if (!error.isEmpty() && guard) {
    msgBox(ctx, sessionId, QStringLiteral("custom-nook-nocancel-hasclose-error"), title, error,
           QString(), *guard);
  }
}

QCoro::Task<void> answer_screenshot(WindowContext& ctx, QPointer<OverlayDialogManager> guard,
                                    QUuid sessionId, QString action) {
  // The answer is awaited first, so the dialog stays up until the core has replied. It is then
  // dismissed through the manager, since this coroutine is given no close function.
  co_await handle_screenshot(ctx, sessionId, action);
  if (guard) guard->dismissAll();
}

}  // namespace

DialogSessionPrompts::DialogSessionPrompts(FFI& ffi)
    : ctx_(ffi.context()), dialogs_(&sessionDialogs(ffi)) {}

void installDialogPrompts(FFI& ffi) {
  // The session object takes ownership of the prompts, while the prompts keep only a reference to
  // its context and a pointer to its dialog manager.
  ffi.setPrompts(std::make_unique<DialogSessionPrompts>(ffi));
}

void DialogSessionPrompts::messageBox(const QUuid& sessionId, MessageBox box) {
  if (!dialogs_) return;
  ReconnectFn reconnect;
  // Adapts a callback that takes only the relay flag to the three-argument form msgBox expects. An
  // absent callback is passed on as empty: wrapping it would make it look present, and calling it
  // would then throw.
  if (box.reconnect) {
    reconnect = [again = std::move(box.reconnect)](OverlayDialogManager&, const QUuid&,
                                                   bool forceRelay) { again(forceRelay); };
  }
  msgBox(ctx_, sessionId, box.type, box.title, box.text, box.link, *dialogs_,
         std::move(box.onSubmit), std::move(reconnect), box.reconnectTimeout);
}

// The result tells the caller whether a dialog was started for this type. It is false without a
// manager, for a type isPeerRequestType rejects, and for one that passes that test but has no
// branch below. A new request type therefore needs both the test and a branch.
bool DialogSessionPrompts::peerRequest(const QUuid& sessionId, const QString& type,
                                       const QString& title, const QString& text) {
  if (!dialogs_) return false;
  OverlayDialogManager& dm = *dialogs_;
  auto is = [&](const char* t) { return type == QLatin1String(t); };
  if (!isPeerRequestType(type)) return false;
  if (is("re-input-password")) {
    wrongPasswordDialog(sessionId, dm, type, title, text);
  } else if (is("input-2fa")) {
    [[maybe_unused]] auto task = enter2FaDialog(sessionId, dm);
  } else if (is("input-password")) {
    [[maybe_unused]] auto task = enterPasswordDialog(sessionId, dm);
  } else if (is("terminal-admin-login") || is("terminal-admin-login-request-approval")) {
    // Both login types share one dialog; the last argument is true only for the variant that
    // requests approval.
    [[maybe_unused]] auto task =
        enterUserLoginDialog(sessionId, dm, is("terminal-admin-login-request-approval"));
  } else if (is("terminal-admin-login-password")) {
    [[maybe_unused]] auto task = enterUserLoginAndPasswordDialog(sessionId, dm);
  } else if (is("wait-remote-accept-nook")) {
    showWaitAcceptDialog(type, title, text, dm);
  } else if (is("on-uac") || is("on-foreground-elevated")) {
    showOnBlockDialog(sessionId, type, title, text, dm);
  } else if (is("wait-uac")) {
    showWaitUacDialog(sessionId, dm, type);
  } else if (is("elevation-error")) {
    showElevationError(sessionId, type, title, text, dm);
  } else {
    return false;
  }
  return true;
}

void DialogSessionPrompts::relayHint(const QUuid& sessionId, const QString& type,
                                     const QString& title, const QString& text,
                                     std::function<void(bool forceRelay)> reconnect) {
  if (!dialogs_) return;
  // A local reference lets the callbacks capture the context itself and not this object, so they
  // do not depend on the prompts object staying alive.
  WindowContext& ctx = ctx_;
  [[maybe_unused]] auto task = dialogs_->show<bool>(
      [&ctx, reconnect, type, title, shown = text](auto, OverlayDialogManager::Close<bool> close,
                                                   QWidget*) -> QWidget* {
        // Shared by the Close button and the dialog's own cancel path, so leaving the dialog
        // either way ends the connection and never just hides the message.
        auto onClose = [&ctx, close] {
          ui::closeConnection(ctx);
          close(std::nullopt);
        };
        // Makes a click handler for a given relay flag. The handler does not close the dialog
        // itself, and does nothing when no reconnect function was supplied.
        auto reconnectVia = [reconnect](bool relay) {
          return [reconnect, relay] {
            if (reconnect) reconnect(relay);
          };
        };
        std::vector<QWidget*> actions;
        actions.push_back(
            dialogButton(ctx, QStringLiteral("Close"), onClose, DialogButton::outlined()));
        // The type decides where the relay button stands and how strongly it shows. "relay-hint"
        // gives Close, Connect via relay, Retry with the relay button outlined; "relay-hint2"
        // gives Close, Retry, Connect via relay in the default style. Any other type offers just
        // Close and Retry.
        if (type == QLatin1String("relay-hint")) {
          actions.push_back(dialogButton(ctx, QStringLiteral("Connect via relay"),
                                         reconnectVia(true), DialogButton::outlined()));
        }
        actions.push_back(dialogButton(ctx, QStringLiteral("Retry"), reconnectVia(false)));
        if (type == QLatin1String("relay-hint2")) {
          actions.push_back(
              dialogButton(ctx, QStringLiteral("Connect via relay"), reconnectVia(true)));
        }
        return CustomAlertDialog::make(msgboxContent(ctx, type, title, shown), actions, {},
                                       onClose);
      },
      DialogShowOptions::tagged(sessionId.toString(QUuid::WithoutBraces) + QStringLiteral("-") +
                                type));
}

// The tag comes from the caller, so the same tag given to dismiss takes this dialog down again.
// Cancelling it ends the connection, as in relayHint.
void DialogSessionPrompts::waitingForImage(const QString& tag, const QString& type,
                                           const QString& title, const QString& text) {
  if (!dialogs_) return;
  WindowContext& ctx = ctx_;
  [[maybe_unused]] auto task = dialogs_->show<bool>(
      [&ctx, type, title, text](auto, OverlayDialogManager::Close<bool> close,
                                QWidget*) -> QWidget* {
        auto cancel = [&ctx, close] {
          ui::closeConnection(ctx);
          close(std::nullopt);
        };
        auto* body = msgboxContent(ctx, type, title, text);
        // The labels are found by searching the finished body, so this has to follow
        // msgboxContent. It lets the user select the message text with the mouse.
        for (auto* label : body->findChildren<QLabel*>())
          label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return CustomAlertDialog::make(
            body, {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined())},
            {}, cancel);
      },
      DialogShowOptions::tagged(tag));
}

void DialogSessionPrompts::windowsSessions(const QUuid& sessionId, const QString& sessions) {
  if (!dialogs_) return;
  showWindowsSessionsDialog(
      translate(ctx_, QStringLiteral("Multiple Windows sessions found")),
      translate(ctx_, QStringLiteral("Please select the session you want to connect to")),
      *dialogs_, sessionId, sessions);
}

void DialogSessionPrompts::printJob(const QUuid& sessionId, int id, const QString& path) {
  if (!dialogs_) return;
  WindowContext& ctx = ctx_;
  // Options are loaded afresh for each job, so a choice saved by an earlier dialog is the starting
  // point of the next. Each job also gets its own state, so two open dialogs do not mix their
  // choices.
  const PrinterOptions options = PrinterOptions::load(ctx);
  auto state = std::make_shared<PrinterDialogState>();
  state->saveSettings = mainGetLocalBoolOptionSync(ctx, kPrinterDialogSaveKey);
  state->printerName = options.printerName;
  // A stored "dismiss" is no printer choice, so the dialog opens on the default printer. A stored
  // "selected" with the printer "Office" opens with that row marked.
  state->action = options.action == QLatin1String("dismiss") ? QString() : options.action;

  [[maybe_unused]] auto task = dialogs_->show<bool>(
      [&ctx, options, state, sessionId, id, path](auto, OverlayDialogManager::Close<bool> close,
                                                  QWidget*) -> QWidget* {
        auto onOk = [&ctx, state, sessionId, id, path, close] {
          // For the default printer the name is sent empty, even if a row was picked before
          // switching back.
          const QString printerName = state->action.isEmpty() ? QString() : state->printerName;
          if (auto b = bind(ctx)) {
            [[maybe_unused]] auto sent =
                (*b)->sessionPrinterResponse(sessionId, id, path, printerName);
          }
          // Either tick stores the choice. With "selected" and "Office", OK writes "Office" under
          // the printer key and "selected" under the action key; with no tick the choice applies
          // to this job alone.
          if (state->saveSettings || state->dontShowAgain) {
            set_local_option(ctx, kPrinterSelectedKey, printerName);
            set_local_option(ctx, kPrinterActionKey, state->action);
          }
          // Only this tick also turns on automatic printing. It relies on the printer and action
          // stored just above.
          if (state->dontShowAgain) {
            [[maybe_unused]] auto stored = mainSetLocalBoolOption(ctx, kPrinterAutoPrintKey, true);
          }
          close(true);
        };
        auto onCancel = [&ctx, state, close] {
          // Cancel sends no printer response. With the tick set it stores "dismiss" as the action
          // and leaves the stored printer name as it was; the save tick plays no part here.
          if (state->dontShowAgain)
            set_local_option(ctx, kPrinterActionKey, QStringLiteral("dismiss"));
          close(false);
        };
        return CustomAlertDialog::make(
            printer_dialog_body(ctx, options, state),
            {dialogButton(ctx, QStringLiteral("Cancel"), onCancel, DialogButton::outlined()),
             dialogButton(ctx, QStringLiteral("OK"), onOk)},
            onOk, onCancel, dialogTitle(ctx, QStringLiteral("Incoming Print Job")));
      });
}

void DialogSessionPrompts::screenshot(const QUuid& sessionId) {
  if (!dialogs_) return;
  WindowContext& ctx = ctx_;
  const QString type = QStringLiteral("custom-nook-nocancel-hasclose");
  const QString title = QStringLiteral("Take screenshot");
  // Earlier dialogs are cleared before the new one is shown; in the opposite order this call would
  // take the new dialog down as well.
  dialogs_->dismissAll();
  QPointer<OverlayDialogManager> guard = dialogs_;
  [[maybe_unused]] auto task = dialogs_->show<bool>(
      [&ctx, guard, sessionId, type, title](auto, auto, QWidget*) -> QWidget* {
        auto saveAs = [&ctx, guard, sessionId, title] {
          if (!guard) return;
          guard->dismissAll();
          // The chooser is opened from the event loop, after the click handler of the dismissed
          // dialog has returned. The manager is the timer's context, so the call is dropped if the
          // manager is destroyed first.
          QTimer::singleShot(0, guard.data(), [&ctx, guard, sessionId, title] {
            // The suggested name carries the time in whole seconds, so two saves within the same
            // second are offered the same name.
            const QString suggested =
                QStringLiteral("screenshot_%1.png").arg(QDateTime::currentSecsSinceEpoch());
            const QString path = save_panel(ctx, translate(ctx, title), suggested);
            [[maybe_unused]] auto task = save_screenshot(ctx, guard, sessionId, title, path);
          });
        };
        // Makes a handler that sends a fixed action to the core. It keeps the bare character
        // pointer until the click, so it must be given string literals or other text that lives as
        // long.
        auto respond = [&ctx, guard, sessionId](const char* action) {
          return [&ctx, guard, sessionId, action] {
            [[maybe_unused]] auto task =
                answer_screenshot(ctx, guard, sessionId, QString::fromLatin1(action));
          };
        };
        // Used for the Cancel button and for the dialog's own cancel path, so closing it by either
        // route tells the core to discard the picture.
        auto discard = respond("2");
        return CustomAlertDialog::make(
            msgboxContent(ctx, type, title, QStringLiteral("screenshot-action-tip")),
            {dialogButton(ctx, translate(ctx, QStringLiteral("Save as")) + QStringLiteral("..."),
                          saveAs),
             dialogButton(ctx, QStringLiteral("Copy to clipboard"), respond("1")),
             dialogButton(ctx, QStringLiteral("Cancel"), discard, DialogButton::outlined())},
            {}, discard);
      },
      DialogShowOptions::tagged(type + QStringLiteral("-") + title + QStringLiteral("-") + title));
}

QString DialogSessionPrompts::showLoading(const QString& text, std::function<void()> onCancel) {
  // Without a manager the result is an empty string and the cancel callback is dropped without
  // being called.
  return dialogs_ ? dialogs_->showLoading(text, std::move(onCancel)) : QString();
}

void DialogSessionPrompts::dismiss(const QString& tag) {
  if (dialogs_) dialogs_->dismissByTag(tag);
}

void DialogSessionPrompts::dismissAll() {
  if (dialogs_) dialogs_->dismissAll();
}

void DialogSessionPrompts::toast(const QString& text, std::optional<QPointF> alignment) {
  showToast(ctx_, text, alignment);
}

void DialogSessionPrompts::errorToast(const QString& text) {
  showToast(ctx_, text, std::nullopt, QColor(Qt::red));
}

void DialogSessionPrompts::peerToast(const QString& type, const QString& text, int durMsec) {
  WindowContext& ctx = ctx_;
  QWidget* layer = navigatorOverlay(ctx);
  if (!layer) return;
  QWidget* toast = nullptr;
  if (text.isEmpty()) {
    // The busy toast is not put in the slot, so it neither replaces a text toast nor is replaced
    // by one; it leaves on its timer or on a click.
    toast = new SessionToast(layer, QString(), false);
  } else {
    // The slot belongs to the window's context, so text toasts replace one another across all
    // sessions that share that context.
    auto& slot = ctx.state<SessionTextToastSlot>();
    if (slot.shown) slot.shown->deleteLater();
    // Any type containing "error" turns the text red, so the word may stand anywhere in the type.
    toast = new SessionToast(layer, translate(ctx, text), type.contains(QLatin1String("error")));
    slot.shown = toast;
  }
  QPointer<QWidget> guard = toast;
  // A negative duration is raised to 0, which removes the toast at the next opportunity. The guard
  // covers a toast that a click or a newer text has already removed.
  uiClock(ctx).singleShot(toast, std::chrono::milliseconds(std::max(durMsec, 0)), [guard] {
    if (guard) guard->deleteLater();
  });
}

void DialogSessionPrompts::closeConnection(std::optional<QString> id) {
  // The qualifier is needed: inside the class the plain name would find this method and not the
  // free function.
  ui::closeConnection(ctx_, std::move(id));
}

bool DialogSessionPrompts::openLink(const QString& url) {
  return handleUriLink(ctx_, {.cmdArgs = std::nullopt, .uri = std::nullopt, .uriString = url});
}

void DialogSessionPrompts::closeAllWindows() {
  WindowContext& ctx = ctx_;
  // Closing starts from the event loop, so the caller returns before any window begins to go away.
  QTimer::singleShot(0, ctx.engine.window(), [&ctx] {
    // The context is passed as a parameter and not captured. The lambda object is gone once this
    // statement ends, while the coroutine frame keeps its parameters across the wait.
    [[maybe_unused]] auto task = [](WindowContext& ctx) -> QCoro::Task<void> {
      QPointer<QWidget> window = ctx.engine.window();
      co_await corvalisWinManager(ctx).closeAllSubWindows();
      // The main window may have been destroyed while the sub-windows were closing, so it is
      // checked again before being closed last.
      if (!window) co_return;
      if (auto* manager = ctx.engine.plugin<engine::WindowManagerPlugin>()) {
        manager->close();
      } else {
        window->close();
      }
    }(ctx);
  });
}

void DialogSessionPrompts::raiseWindow() {
  [[maybe_unused]] auto raised = windowOnTop(ctx_, std::nullopt);
}

QList<QRectF> DialogSessionPrompts::screenRects() {
  return getScreenRectList(ctx_);
}

// The rectangle is taken by value, so it remains valid while the move is awaited.
QCoro::Task<void> DialogSessionPrompts::fullScreenOn(QRectF screen) {
  co_await tryMoveToScreenAndSetFullscreen(ctx_, screen);
}

void DialogSessionPrompts::openDisplayApart(int display, const QString& peerId, int displayCount,
                                            QRectF screen) {
  openMonitorInNewTabOrWindow(ctx_, display, peerId, displayCount, screen);
}

}  // namespace ui
