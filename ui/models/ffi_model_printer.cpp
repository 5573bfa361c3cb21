// Incoming print jobs and screenshots of a session: the core holds the print
// file and the screenshot; the user's choice, which the session's prompts
// ask for, is all that goes back.


#include "base/common.h"
#include "bridge/corvalis_impl.h"
#include "ground/window_context.h"
#include "models/ffi_model.h"
#include "models/printer_options.h"
#include "models/session_models.h"
#include "models/session_prompts.h"

namespace ui {

namespace {

QString local_option(WindowContext& ctx, const QString& key) { return mainGetLocalOptionText(ctx, key); }

// The write is not waited for and its result is dropped; without a core nothing is stored.
void set_local_option(WindowContext& ctx, const QString& key, const QString& value) {
  if (auto b = bind(ctx)) {
    [[maybe_unused]] auto task = (*b)->mainSetLocalOption(key, value);
  }
}

}  // namespace

PrinterOptions PrinterOptions::load(WindowContext& ctx) {
  PrinterOptions options;
  options.action = local_option(ctx, kPrinterActionKey);
  // Only these two stored actions are kept. Any other text becomes an empty action, as if no
  // choice had been saved.
  if (options.action != QLatin1String("dismiss") && options.action != QLatin1String("selected")) {
    options.action = QString();
  }
  options.printerNames = getPrinterNames(ctx);
  options.printerName = local_option(ctx, kPrinterSelectedKey);
  // The chosen printer is no longer installed, so the choice is reset both in the store and in the
  // result. With "Office" saved and only "Lobby" present, the name becomes "Lobby" and the action
  // empty. Under "dismiss" the old name is left as it is.
  if (!options.printerNames.contains(options.printerName) && options.action == QLatin1String("selected")) {
    set_local_option(ctx, kPrinterActionKey, QString());
    options.printerName = options.printerNames.isEmpty() ? QString() : options.printerNames.first();
    set_local_option(ctx, kPrinterSelectedKey, options.printerName);
    options.action = QString();
  }
  return options;
}

void FfiModel::_handlePrinterRequest(const nlohmann::json& evt, const QUuid& sessionId) {
  if (!parent_) return;
  const nlohmann::json& idValue = eventField(evt, "id");
  // The id may come as a number or as text; text that is not a number gives 0.
  const int id = idValue.is_number() ? intOf(idValue) : stringOf(idValue).toInt();
  parent_->prompts().printJob(sessionId, id, eventString(evt, "path"));
}

void FfiModel::_handleScreenshot(const nlohmann::json& evt, const QUuid& sessionId) {
  // Stopped before anything else, so that it ends for a failure message, for a screenshot and
  // without a parent alike.
  cancelTimer(screenshotTimer);
  if (!parent_) return;
  const QString msg = eventString(evt, "msg");
  // A message means that there is no screenshot to offer: it is shown instead, and the prompt for
  // the picture is skipped.
  if (!msg.isEmpty()) {
    parent_->prompts().messageBox(sessionId, {.type = QStringLiteral("custom-nook-nocancel-hasclose"),
                                              .title = QStringLiteral("Take screenshot"),
                                              .text = msg});
    return;
  }
  parent_->prompts().screenshot(sessionId);
}

}  // namespace ui
