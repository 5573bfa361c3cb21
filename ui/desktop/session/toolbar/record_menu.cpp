/*
 * Keeps at most one record button in the toolbar and replaces it when the state behind it changes.
 * The recording model and the session model both signal into the same rebuild, which decides
 * whether a button belongs there and whether it offers to start or to stop. A press just asks the
 * recording model to toggle; the new look comes back through that model's change signal.
 */
#include "desktop/session/toolbar/remote_toolbar_menus.h"

#include "base/options.h"
#include "bridge/corvalis_impl.h"
#include "desktop/session/toolbar/remote_toolbar_menus_internal.h"
#include "models/ffi_model.h"
#include "models/model.h"
#include "models/quality_monitor_model.h"

namespace ui {

RecordMenu::RecordMenu(WindowContext& ctx, FFI& ffi) : ctx_(ctx), ffi_(&ffi) {
  setObjectName(QStringLiteral("RecordMenu"));
  bareLayout(this);
  connect(&ffi.recordingModel(), &RecordingModel::changed, this, &RecordMenu::rebuild);
  connect(&ffi.ffiModel(), &FfiModel::changed, this, &RecordMenu::rebuild);
  rebuild();
}

void RecordMenu::rebuild() {
  if (!ffi_) return;
  const bool recording = ffi_->recordingModel().start();
  const bool hidden = mainGetLocalOptionText(ctx_, QStringLiteral("hide-recording-button")) == QLatin1String("Y");
  const auto& permissions = ffi_->ffiModel().permissions();
  const auto it = permissions.find(QStringLiteral("recording"));
  // A missing entry counts as allowed; recording is withheld by an entry that is present and
  // false.
  const bool withheld = it != permissions.end() && !it->second;
  // A running recording keeps its button after the permission is withdrawn, so that it can still
  // be stopped. The hide option wins over both.
  const bool show = !hidden && (recording || !withheld);
  if (button_) {
    auto* old = qobject_cast<IconMenuButton*>(button_);
    // The button carries the flag it was built with, so a signal that leaves the flag as it was
    // keeps the widget.
    const bool same = old && show && old->property("recording").toBool() == recording;
    if (same) return;
    layout()->removeWidget(button_);
    button_->hide();
    button_->deleteLater();
    button_ = nullptr;
  }
  if (show) {
    IconMenuButton::Params p;
    p.assetName = QStringLiteral("assets/rec.svg");
    p.icon = glyph(ToolbarGlyphKind::record);
    p.tooltip = recording ? QStringLiteral("Stop session recording") : QStringLiteral("Start session recording");
    p.color = QColor(recording ? ToolbarTheme::redColor : ToolbarTheme::accentColor);
    p.hoverColor = QColor(recording ? ToolbarTheme::redColor : ToolbarTheme::accentColor);
    p.topLevel = true;
    QPointer<FFI> f = ffi_;
    p.onPressed = [f] {
      if (f) [[maybe_unused]] auto task = f->recordingModel().toggle();
    };
    button_ = new IconMenuButton(ctx_, std::move(p));
    button_->setObjectName(QStringLiteral("recordButton"));
    button_->setProperty("recording", recording);
    layout()->addWidget(button_);
  }
  showIfPlaced(this, button_ != nullptr);
}

}  // namespace ui
