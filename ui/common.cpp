#include "common.h"

#include "common/app_name.h"
#include "common/window_context.h"
#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"

namespace ui {

bool option2bool(const QString& key, const QString& value) {
  if (key.startsWith(QLatin1String("enable-"))) return value != QLatin1String("N");
  return value == QLatin1String("Y");
}

QString mainGetLocalOptionText(WindowContext& ctx, const QString& key) {
  auto b = bind(ctx);
  if (!b) return QString();
  return (*b)->mainGetLocalOption(key).value_or(QString());
}

bool mainGetLocalBoolOptionSync(WindowContext& ctx, const QString& key) {
  return option2bool(key, mainGetLocalOptionText(ctx, key));
}

bool isIncomingOnly(WindowContext& ctx) {
  auto b = bind(ctx);
  return b && (*b)->isIncomingOnly().value_or(false);
}

bool isOutgoingOnly(WindowContext& ctx) {
  auto b = bind(ctx);
  return b && (*b)->isOutgoingOnly().value_or(false);
}

QString appName(WindowContext& ctx) {
  const QString builtIn = QString::fromUtf8(kAppName);
  auto b = bind(ctx);
  return b ? (*b)->mainGetAppNameSync().value_or(builtIn) : builtIn;
}

}  // namespace ui
