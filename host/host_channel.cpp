/*
 * Answers the method calls that the UI of one window makes on the host. The constructor installs
 * handle() on the channel; handle() picks a branch by method name, acts on the window or on the
 * state shared by the process, and replies with a value, an empty success or not-implemented. The
 * microphone request is the one branch whose reply comes after handle() has returned.
 */
#include "host_channel.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include "microphone_access.h"
#include "relative_mouse_state.h"
#include "work_area_sizes.h"

namespace host {

using engine::ChannelValue;
using engine::MethodReply;

HostChannel::HostChannel(engine::PluginRegistrar& registrar, ProcessState process, Settings settings)
    : window_(registrar.window()),
      process_(process),
      settings_(std::move(settings)),
      channel_(std::make_shared<engine::MethodChannel>(registrar.messenger(), kName, engine::ChannelEnd::host)) {
  channel_->set_method_call_handler(
      [this](const engine::MethodCall& call, engine::ReplyFn reply) { handle(call, std::move(reply)); });
}

// The channel is shared and may outlive this object, so the handler that captured this has to go
// first.
HostChannel::~HostChannel() { channel_->set_method_call_handler({}); }

std::pair<qint64, qint64> bump_mouse_arguments(const ChannelValue& arguments) {
  // A missing key reads as an invalid value and so as 0: {"dx": 5} gives (5, 0).
  auto integer_or_zero = [](const ChannelValue& v) { return engine::is_integer(v) ? v.toLongLong() : 0; };
  if (arguments.typeId() == QMetaType::QVariantMap) {
    const auto map = arguments.toMap();
    return {integer_or_zero(map.value("dx")), integer_or_zero(map.value("dy"))};
  }
  if (arguments.typeId() == QMetaType::QVariantList) {
    const auto list = arguments.toList();
    return {list.size() > 0 ? integer_or_zero(list[0]) : 0, list.size() > 1 ? integer_or_zero(list[1]) : 0};
  }
  return {0, 0};
}

namespace {

bool bump_mouse(RelativeMouseState& relative, qint64 dx, qint64 dy) {
  // The cursor's position is known only while there is a screen to hold it.
  if (!QGuiApplication::primaryScreen()) return false;
  const QPoint position = QCursor::pos();
  QCursor::setPos(position + QPoint(static_cast<int>(dx), static_cast<int>(dy)));
  // In relative mode this step is skipped, because associating would bring the hidden cursor back.
  if (!relative.enabled()) relative.settings().associate(true);
  return true;
}

}  // namespace

void HostChannel::handle(const engine::MethodCall& call, engine::ReplyFn reply) {
  const QString& m = call.method;
  if (m == "setWindowTheme") {
    const auto name = call.arguments.toMap().value("themeName");
    // A missing or non-text name counts as light, while an unknown text such as "solarized" counts
    // as dark.
    const bool light = name.typeId() != QMetaType::QString || name.toString() == "light";
    if (window_) window_->set_dark_appearance(!light);
    reply(MethodReply::success());
  } else if (m == "terminate") {
    if (settings_.terminate) settings_.terminate();
    reply(MethodReply::success());
  } else if (m == "canRecordAudio") {
    switch (process_.microphone.status()) {
      case MicrophoneAccess::Status::authorized:
        return reply(MethodReply::success(qint64{1}));
      case MicrophoneAccess::Status::not_determined:
        return reply(MethodReply::success(qint64{0}));
      case MicrophoneAccess::Status::denied:
        return reply(MethodReply::success(qint64{-1}));
    }
  } else if (m == "requestRecordAudio") {
    // The callback holds its own copy of the reply, since request() calls it from a later turn of
    // the event loop.
    process_.microphone.request([reply](bool granted) { reply(MethodReply::success(granted)); });
  } else if (m == "bumpMouse") {
    const auto [dx, dy] = bump_mouse_arguments(call.arguments);
    reply(MethodReply::success(bump_mouse(process_.relative_mouse, dx, dy)));
  } else if (m == "enableNativeRelativeMouseMode") {
    // The state keeps only a weak reference to the channel, so the mode does not hold a closed
    // window's channel alive.
    reply(MethodReply::success(process_.relative_mouse.enable(channel_)));
  } else if (m == "disableNativeRelativeMouseMode") {
    process_.relative_mouse.disable();
    reply(MethodReply::success(true));
  } else if (m == "getMacOSWorkAreaSize") {
    // The caller gets an empty success, not an error, when there is no size to tell.
    if (QThread::currentThread() != QCoreApplication::instance()->thread() || !window_) {
      return reply(MethodReply::success());
    }
    const auto size = process_.work_areas.of(window_);
    if (!size) return reply(MethodReply::success());
    reply(MethodReply::success(QVariantList{size->width(), size->height()}));
  } else {
    reply(MethodReply::not_implemented());
  }
}

}  // namespace host
