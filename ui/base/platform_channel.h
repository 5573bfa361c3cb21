#pragma once
// The UI end of the host method channel that the window host serves.

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

#include "engine/method_channel.h"

namespace ui {

struct WindowContext;

enum class SystemWindowTheme { light, dark };
// "light" or "dark": the name sent over the channel.
QString theme_name(SystemWindowTheme theme);
// "SystemWindowTheme." followed by the name.
QString to_string(SystemWindowTheme theme);

class CrvPlatformChannel {
 public:
  static constexpr const char* kChannelName = "org.corvalis.corvalis/host";

  explicit CrvPlatformChannel(engine::Messenger& messenger);

  QCoro::Task<void> changeSystemWindowTheme(SystemWindowTheme theme);
  // The host's answer; a missing answer or a failed call counts as false.
  QCoro::Task<bool> bumpMouse(qint64 dx, qint64 dy);
  QCoro::Task<void> terminate();

  engine::MethodChannel& channel() { return channel_; }

 private:
  engine::MethodChannel channel_;
};

// The window's end of the host channel, made at the first call.
CrvPlatformChannel& platformChannel(WindowContext& ctx);

}  // namespace ui
