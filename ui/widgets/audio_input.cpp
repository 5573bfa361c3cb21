/*
 * Fetches the sound inputs and the current choice from the core, then lets the caller's builder
 * make a widget for them. The constructor starts getDevicesInfo, which reads the choice through
 * getValue and getAudioInput; setDevice writes to the same place getAudioInput reads. isCm and
 * isVoiceCall pass through these calls unchanged, and isVoiceCall picks between the voice call's
 * device and the stored option.
 */
#include "widgets/audio_input.h"

#include <QPointer>
#include <QVBoxLayout>

#include "base/common.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/window_context.h"

namespace ui {

AudioInput::AudioInput(WindowContext& ctx, Builder builder, bool isCm, bool isVoiceCall, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // The lambda captures nothing: a coroutine keeps its parameters in its own frame, while captures
  // would die with this temporary lambda at the first suspension.
  [](QPointer<AudioInput> self, WindowContext& ctx, Builder builder, bool isCm,
     bool isVoiceCall) -> QCoro::Task<void> {
    const DevicesInfo info = co_await getDevicesInfo(ctx, isCm, isVoiceCall);
    // The widget may be deleted while the core answers; self is null then.
    if (!self) co_return;
    if (!info.devices.isEmpty()) {
      WindowContext* window = &ctx;
      Setter setter = [window, isCm, isVoiceCall](const QString& device) {
        [[maybe_unused]] auto stored = setDevice(*window, device, isCm, isVoiceCall);
      };
      self->content_ = builder(info.devices, info.current, std::move(setter));
      if (self->content_) self->layout()->addWidget(self->content_);
    }
    // Emitted without devices too, with content_ still null.
    emit self->built();
  }(QPointer<AudioInput>(this), ctx, std::move(builder), isCm, isVoiceCall);
}

QString AudioInput::getDefault(WindowContext& ctx) {
  auto b = bind(ctx);
  if (b && (*b)->mainAudioSupportLoopback().value_or(false)) return translate(ctx, QStringLiteral("System Sound"));
  return QString();
}

QCoro::Task<AudioInput::DevicesInfo> AudioInput::getDevicesInfo(WindowContext& ctx, bool isCm, bool isVoiceCall) {
  DevicesInfo info;
  auto b = bind(ctx);
  if (!b) co_return info;
  info.devices = (co_await (*b)->mainGetSoundInputs()).value_or(QStringList());
  if ((*b)->mainAudioSupportLoopback().value_or(false)) {
    info.devices.prepend(translate(ctx, QStringLiteral("System Sound")));
  }
  info.current = co_await getValue(ctx, isCm, isVoiceCall);
  co_return info;
}

QCoro::Task<QString> AudioInput::getValue(WindowContext& ctx, bool isCm, bool isVoiceCall) {
  const QString stored = co_await getAudioInput(ctx, isCm, isVoiceCall);
  co_return stored.isEmpty() ? getDefault(ctx) : stored;
}

QCoro::Task<QString> AudioInput::getAudioInput(WindowContext& ctx, bool isCm, bool isVoiceCall) {
  auto b = bind(ctx);
  if (!b) co_return QString();
  if (isVoiceCall) co_return (co_await (*b)->getVoiceCallInputDevice(isCm)).value_or(QString());
  co_return (co_await (*b)->mainGetOption(QStringLiteral("audio-input"))).value_or(QString());
}

QCoro::Task<void> AudioInput::setDevice(WindowContext& ctx, QString device, bool isCm, bool isVoiceCall) {
  // The label is translated, so storing it would tie the choice to one language; as empty text it
  // maps back through getDefault in getValue.
  if (device == getDefault(ctx)) device.clear();
  auto b = bind(ctx);
  if (!b) co_return;
  if (isVoiceCall) {
    (void)co_await (*b)->setVoiceCallInputDevice(isCm, device);
  } else {
    (void)co_await (*b)->mainSetOption(QStringLiteral("audio-input"), device);
  }
}

}  // namespace ui
