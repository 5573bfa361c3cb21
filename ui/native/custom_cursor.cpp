/*
 * Finds or registers the native cursor for a remote shape, keyed by shape and scale, and falls
 * back to the last one shown while the pixels are missing or unreadable. The model remembers the
 * registered keys and the last one shown, so model and registry must be updated together.
 */
#include "native/custom_cursor.h"

#include <QDebug>
#include <QImage>

#include "engine/plugins/desktop_plugins.h"
#include "ground/window_context.h"
#include "models/cursor_model.h"

namespace ui {

namespace {
std::optional<QCursor> shownFallback(CursorModel& model, engine::CustomCursorPlugin* registry) {
  if (registry && model.lastShownKey()) return registry->cursor(*model.lastShownKey());
  return std::nullopt;
}
}  // namespace

std::optional<QCursor> buildCursorOfCache(CursorModel& model, CursorData* data, double scale) {
  auto* registry = model.context().engine.plugin<engine::CustomCursorPlugin>();
  if (!data) return shownFallback(model, registry);
  const QString key = model.nativeKey(*data, scale);
  if (!model.cacheKeys().contains(key)) {
    if (!data->data) {
      // The key stays unknown, so a later call that finds the pixels back registers the shape.
      model.restorePixels(data->id);
      return shownFallback(model, registry);
    }
    QImage picture;
    if (!registry || !picture.loadFromData(*data->data, "PNG")) return shownFallback(model, registry);
    qDebug().noquote() << QStringLiteral("Register custom cursor with key ") + key + QStringLiteral(" (") +
                              QString::number(data->hotx) + QLatin1Char(',') + QString::number(data->hoty) +
                              QLatin1Char(')');
    registry->register_cursor(key, picture, static_cast<int>(data->hotx), static_cast<int>(data->hoty));
    // Recorded only after registration, so a picture that failed to load is tried again next time.
    model.addKey(key);
    model.registered(*data);
  }
  model.shown(*data, key);
  if (!registry) return std::nullopt;
  return registry->cursor(key);
}

}  // namespace ui
