#pragma once
// The sound input the core records from: the microphone (or the system's own sound) of
// incoming sessions, and the device of either side of a voice call. It draws nothing of its
// own: its user's builder gets the device names, the current one and a setter.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

namespace ui {

struct WindowContext;

class AudioInput : public QWidget {
  Q_OBJECT
 public:
  using Setter = std::function<void(const QString& device)>;
  using Builder = std::function<QWidget*(const QStringList& devices, const QString& current, Setter setter)>;

  struct DevicesInfo {
    QStringList devices;
    QString current;
  };

  // Shows builder's widget once the devices are known; nothing meanwhile, nor without devices.
  AudioInput(WindowContext& ctx, Builder builder, bool isCm, bool isVoiceCall, QWidget* parent = nullptr);

  // The core's inputs, after the translated "System Sound" when the system's own sound can be
  // recorded; and the current choice.
  static QCoro::Task<DevicesInfo> getDevicesInfo(WindowContext& ctx, bool isCm, bool isVoiceCall);
  // The stored device, else the default.
  static QCoro::Task<QString> getValue(WindowContext& ctx, bool isCm, bool isVoiceCall);
  // "System Sound" (translated) where the system's own sound can be recorded, else the empty text.
  static QString getDefault(WindowContext& ctx);
  // A voice call's device of that side, else the server option "audio-input".
  static QCoro::Task<QString> getAudioInput(WindowContext& ctx, bool isCm, bool isVoiceCall);
  // The default is stored as the empty text.
  static QCoro::Task<void> setDevice(WindowContext& ctx, QString device, bool isCm, bool isVoiceCall);

  // The builder's widget; null before the devices are known and when there are none.
  QWidget* content() const { return content_; }

 signals:
  void built();

 private:
  QWidget* content_ = nullptr;
};

}  // namespace ui
