/*
 * Sends window theme, mouse movement and termination requests as named method calls over one
 * messenger channel. Each coroutine packs its arguments into a variant map where it has some and
 * waits for the reply; platformChannel() keeps one channel object per window context.
 */
#include "base/platform_channel.h"

#include "ground/window_context.h"

#include <QVariantMap>

namespace ui {

// Any value other than dark gives "light".
QString theme_name(SystemWindowTheme theme) {
  return theme == SystemWindowTheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

QString to_string(SystemWindowTheme theme) { return QStringLiteral("SystemWindowTheme.") + theme_name(theme); }

CrvPlatformChannel::CrvPlatformChannel(engine::Messenger& messenger)
    : channel_(messenger, QString::fromLatin1(kChannelName), engine::ChannelEnd::app) {}

// QStringLiteral is kept out of the coroutine bodies below: GCC 12 cannot
// build its array temporaries inside a coroutine.
namespace {
QVariantMap theme_arguments(SystemWindowTheme theme) { return {{QStringLiteral("themeName"), theme_name(theme)}}; }
QVariantMap bump_arguments(qint64 dx, qint64 dy) { return {{QStringLiteral("dx"), dx}, {QStringLiteral("dy"), dy}}; }
}  // namespace

// The reply is dropped, so a caller learns when the call has ended but not whether it succeeded.
QCoro::Task<void> CrvPlatformChannel::changeSystemWindowTheme(SystemWindowTheme theme) {
  const QString method = QString::fromLatin1("setWindowTheme");
  co_await channel_.invoke(method, theme_arguments(theme));
}

QCoro::Task<bool> CrvPlatformChannel::bumpMouse(qint64 dx, qint64 dy) {
  const QString method = QString::fromLatin1("bumpMouse");
  const auto reply = co_await channel_.invoke(method, bump_arguments(dx, dy));
  // The type is checked because toBool() would also convert numbers and texts, such as 1, to true.
  co_return reply.is_success() && reply.value.typeId() == QMetaType::Bool && reply.value.toBool();
}

QCoro::Task<void> CrvPlatformChannel::terminate() {
  const QString method = QString::fromLatin1("terminate");
  co_await channel_.invoke(method);
}

// The first call in a context creates the channel; later calls find that same one.
CrvPlatformChannel& platformChannel(WindowContext& ctx) {
  if (auto* existing = ctx.lookup<CrvPlatformChannel>()) return *existing;
  return ctx.emplace<CrvPlatformChannel>(ctx.engine.messenger());
}

}  // namespace ui
