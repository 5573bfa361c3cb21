// Incoming print jobs and screenshots of a session: the core holds the print
// file and the screenshot; the user's choice is all that goes back.

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QDebug>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "common.h"
#include "common/theme.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog.h"
#include "common/window_context.h"
#include "engine/plugins/desktop_plugins.h"
#include "generated_bridge/corvalis_impl.h"
#include "models/ffi_model.h"
#include "models/model.h"
#include "models/printer_options.h"
#include "utils/ui_clock.h"

namespace ui {

namespace {

const QString kActionKey = QStringLiteral("printer-incomming-job-action");
const QString kSelectedKey = QStringLiteral("printer-selected-name");
const QString kDialogSaveKey = QStringLiteral("allow-printer-dialog-save");
const QString kAutoPrintKey = QStringLiteral("allow-printer-auto-print");

QString local_option(WindowContext& ctx, const QString& key) { return mainGetLocalOptionText(ctx, key); }

void set_local_option(WindowContext& ctx, const QString& key, const QString& value) {
  if (auto b = bind(ctx)) {
    [[maybe_unused]] auto task = (*b)->mainSetLocalOption(key, value);
  }
}

// The choices of one open print-job dialog.
struct PrinterDialogState {
  bool saveSettings = false;
  bool dontShowAgain = false;
  QString printerName;
  QString action;
};

QWidget* printer_dialog_body(WindowContext& ctx, const PrinterOptions& options,
                             std::shared_ptr<PrinterDialogState> state) {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("printerJobBody"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  auto* tip = new QLabel(translate(ctx, QStringLiteral("print-incoming-job-confirm-tip")));
  tip->setWordWrap(true);
  column->addWidget(tip);

  auto* group = new QButtonGroup(body);
  auto* useDefault = new QRadioButton(translate(ctx, QStringLiteral("use-the-default-printer-tip")));
  useDefault->setObjectName(QStringLiteral("printerDefault"));
  auto* useSelected = new QRadioButton(translate(ctx, QStringLiteral("use-the-selected-printer-tip")));
  useSelected->setObjectName(QStringLiteral("printerSelected"));
  group->addButton(useDefault);
  group->addButton(useSelected);
  useDefault->setChecked(state->action.isEmpty());
  useSelected->setChecked(state->action == QLatin1String("selected"));
  column->addWidget(useDefault);
  column->addWidget(useSelected);

  auto* list = new QListWidget;
  list->setObjectName(QStringLiteral("printerList"));
  list->addItems(options.printerNames);
  const int rows = std::clamp(static_cast<int>(options.printerNames.size()), 3, 8);
  list->setFixedSize(500, rows * 30 + 2 * list->frameWidth());
  for (int i = 0; i < list->count(); ++i) list->item(i)->setSizeHint(QSize(480, 30));
  column->addWidget(list);

  // The selected printer's row in the accent colour, faint while the default
  // printer is chosen.
  auto paintRows = [list, state] {
    const QColor accent = MyTheme::of(*list).colorScheme.primary;
    for (int i = 0; i < list->count(); ++i) {
      QListWidgetItem* item = list->item(i);
      QColor colour = accent;
      if (state->action != QLatin1String("selected")) colour.setAlphaF(0.5);
      item->setBackground(item->text() == state->printerName ? QBrush(colour) : QBrush());
    }
  };
  paintRows();
  QObject::connect(list, &QListWidget::itemClicked, list, [state, paintRows](QListWidgetItem* item) {
    if (state->action != QLatin1String("selected")) return;
    state->printerName = item->text();
    paintRows();
  });
  QObject::connect(useDefault, &QRadioButton::toggled, body, [state, paintRows](bool on) {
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
  QObject::connect(save, &QCheckBox::toggled, body, [&ctx, state](bool on) {
    state->saveSettings = on;
    [[maybe_unused]] auto task = mainSetLocalBoolOption(ctx, kDialogSaveKey, on);
  });
  column->addWidget(save);
  auto* dontShow = new QCheckBox(translate(ctx, QStringLiteral("dont-show-again-tip")));
  dontShow->setObjectName(QStringLiteral("printerDontShowAgain"));
  QObject::connect(dontShow, &QCheckBox::toggled, body, [state](bool on) { state->dontShowAgain = on; });
  column->addWidget(dontShow);
  return body;
}

// This window's file chooser; a session window has none of its own, so one
// is made on its window for the call.
QString save_panel(WindowContext& ctx, const QString& title, const QString& suggested) {
  const QStringList extensions{QStringLiteral("png")};
  if (auto* chooser = ctx.engine.plugin<engine::FileChooserPlugin>()) {
    return chooser->save_file(title, suggested, extensions);
  }
  if (!ctx.engine.window()) return QString();
  return engine::FileChooserPlugin(*ctx.engine.window()).save_file(title, suggested, extensions);
}

// The core's answer to the user's choice: an error text, empty on success.
QCoro::Task<QString> handle_screenshot(WindowContext& ctx, QUuid sessionId, QString action) {
  auto b = bind(ctx);
  if (!b) co_return QString();
  co_return (co_await (*b)->sessionHandleScreenshot(sessionId, action)).value_or(QString());
}

QCoro::Task<void> save_screenshot(WindowContext& ctx, QPointer<OverlayDialogManager> guard, QUuid sessionId,
                                  QString title, QString path) {
  if (path.isEmpty()) {
    co_await handle_screenshot(ctx, sessionId, QStringLiteral("2"));
    co_return;
  }
  const QString error = co_await handle_screenshot(ctx, sessionId, QStringLiteral("0:") + path);
  if (!error.isEmpty() && guard) {
    msgBox(ctx, sessionId, QStringLiteral("custom-nook-nocancel-hasclose-error"), title, error, QString(), *guard);
  }
}

QCoro::Task<void> answer_screenshot(WindowContext& ctx, QPointer<OverlayDialogManager> guard, QUuid sessionId,
                                    QString action) {
  co_await handle_screenshot(ctx, sessionId, action);
  if (guard) guard->dismissAll();
}

}  // namespace

PrinterOptions PrinterOptions::load(WindowContext& ctx) {
  PrinterOptions options;
  options.action = local_option(ctx, kActionKey);
  if (options.action != QLatin1String("dismiss") && options.action != QLatin1String("selected")) {
    options.action = QString();
  }
  options.printerNames = getPrinterNames(ctx);
  options.printerName = local_option(ctx, kSelectedKey);
  if (!options.printerNames.contains(options.printerName) && options.action == QLatin1String("selected")) {
    set_local_option(ctx, kActionKey, QString());
    options.printerName = options.printerNames.isEmpty() ? QString() : options.printerNames.first();
    set_local_option(ctx, kSelectedKey, options.printerName);
    options.action = QString();
  }
  return options;
}

void FfiModel::_handlePrinterRequest(const QJsonObject& evt, const QUuid& sessionId) {
  if (!parent_) return;
  WindowContext& ctx = parent_->context();
  const QJsonValue idValue = evt.value(QLatin1String("id"));
  const int id = idValue.isDouble() ? idValue.toInt() : idValue.toString().toInt();
  const QString path = evt.value(QLatin1String("path")).toString();
  const PrinterOptions options = PrinterOptions::load(ctx);
  auto state = std::make_shared<PrinterDialogState>();
  state->saveSettings = mainGetLocalBoolOptionSync(ctx, kDialogSaveKey);
  state->printerName = options.printerName;
  state->action = options.action == QLatin1String("dismiss") ? QString() : options.action;

  [[maybe_unused]] auto task = parent_->dialogManager().show<bool>(
      [&ctx, options, state, sessionId, id, path](auto, OverlayDialogManager::Close<bool> close,
                                                  QWidget*) -> QWidget* {
        auto onOk = [&ctx, state, sessionId, id, path, close] {
          const QString printerName = state->action.isEmpty() ? QString() : state->printerName;
          if (auto b = bind(ctx)) {
            [[maybe_unused]] auto sent = (*b)->sessionPrinterResponse(sessionId, id, path, printerName);
          }
          if (state->saveSettings || state->dontShowAgain) {
            set_local_option(ctx, kSelectedKey, printerName);
            set_local_option(ctx, kActionKey, state->action);
          }
          if (state->dontShowAgain) {
            [[maybe_unused]] auto stored = mainSetLocalBoolOption(ctx, kAutoPrintKey, true);
          }
          close(true);
        };
        auto onCancel = [&ctx, state, close] {
          if (state->dontShowAgain) set_local_option(ctx, kActionKey, QStringLiteral("dismiss"));
          close(false);
        };
        return CustomAlertDialog::make(printer_dialog_body(ctx, options, state),
                                       {dialogButton(ctx, QStringLiteral("Cancel"), onCancel, DialogButton::outlined()),
                                        dialogButton(ctx, QStringLiteral("OK"), onOk)},
                                       onOk, onCancel, dialogTitle(ctx, QStringLiteral("Incoming Print Job")));
      });
}

void FfiModel::_handleScreenshot(const QJsonObject& evt, const QUuid& sessionId) {
  cancelTimer(screenshotTimer);
  if (!parent_) return;
  WindowContext& ctx = parent_->context();
  OverlayDialogManager& dm = parent_->dialogManager();
  const QString type = QStringLiteral("custom-nook-nocancel-hasclose");
  const QString title = QStringLiteral("Take screenshot");
  const QString msg = evt.value(QLatin1String("msg")).toString();
  if (!msg.isEmpty()) {
    msgBox(ctx, sessionId, type, title, msg, QString(), dm);
    return;
  }
  dm.dismissAll();
  QPointer<OverlayDialogManager> guard = &dm;
  [[maybe_unused]] auto task = dm.show<bool>(
      [&ctx, guard, sessionId, type, title](auto, auto, QWidget*) -> QWidget* {
        auto saveAs = [&ctx, guard, sessionId, title] {
          if (!guard) return;
          guard->dismissAll();
          QTimer::singleShot(0, guard.data(), [&ctx, guard, sessionId, title] {
            const QString suggested = QStringLiteral("screenshot_%1.png").arg(QDateTime::currentSecsSinceEpoch());
            const QString path = save_panel(ctx, translate(ctx, title), suggested);
            [[maybe_unused]] auto task = save_screenshot(ctx, guard, sessionId, title, path);
          });
        };
        auto respond = [&ctx, guard, sessionId](const char* action) {
          return [&ctx, guard, sessionId, action] {
            [[maybe_unused]] auto task = answer_screenshot(ctx, guard, sessionId, QString::fromLatin1(action));
          };
        };
        auto discard = respond("2");
        return CustomAlertDialog::make(
            msgboxContent(ctx, type, title, QStringLiteral("screenshot-action-tip")),
            {dialogButton(ctx, translate(ctx, QStringLiteral("Save as")) + QStringLiteral("..."), saveAs),
             dialogButton(ctx, QStringLiteral("Copy to clipboard"), respond("1")),
             dialogButton(ctx, QStringLiteral("Cancel"), discard, DialogButton::outlined())},
            {}, discard);
      },
      DialogShowOptions::tagged(type + QStringLiteral("-") + title + QStringLiteral("-") + title));
}

}  // namespace ui
