#include "common.h"

#include "common/window_context.h"
#include "generated_bridge/corvalis_impl.h"

namespace ui {

bool option2bool(const QString& key, const QString& value) {
  if (key.startsWith(QLatin1String("enable-"))) return value != QLatin1String("N");
  return value == QLatin1String("Y");
}

QString mainGetLocalOptionText(WindowContext& ctx, const QString& key) {
  auto b = ctx.bind();
  if (!b) return QString();
  return (*b)->mainGetLocalOption(key).value_or(QString());
}

bool mainGetLocalBoolOptionSync(WindowContext& ctx, const QString& key) {
  return option2bool(key, mainGetLocalOptionText(ctx, key));
}

}  // namespace ui
