#include "models/quality_monitor_model.h"

#include <QJsonDocument>
#include <QStringList>

#include "base/background_utils.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"

namespace ui {

QCoro::Task<void> QualityMonitorModel::checkShowQualityMonitor(QUuid sessionId) {
  auto bridge = bind(ctx_);
  if (!bridge) co_return;
  auto answer = co_await (*bridge)->sessionGetToggleOption(sessionId, QStringLiteral("show-quality-monitor"));
  const bool v = answer && answer->value_or(false);
  if (v != show_) {
    show_ = v;
    emit changed();
  }
}

void QualityMonitorModel::updateQualityStatus(const QJsonObject& evt) {
  // An absent or empty text is no news; a value that is not text stops here.
  auto take = [&](const char* key, std::optional<QString>& field) -> bool {
    const QJsonValue v = evt.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isString()) return false;
    if (!v.toString().isEmpty()) field = v.toString();
    return true;
  };
  if (!take("speed", data_.speed)) return;

  const QJsonValue fpsValue = evt.value(QLatin1String("fps"));
  if (!fpsValue.isUndefined() && !fpsValue.isNull()) {
    if (!fpsValue.isString()) return;
    if (!fpsValue.toString().isEmpty()) {
      QJsonParseError error{};
      const QJsonDocument doc = QJsonDocument::fromJson(fpsValue.toString().toUtf8(), &error);
      if (error.error != QJsonParseError::NoError || !doc.isObject()) return;
      const QJsonObject rates = doc.object();
      auto rateText = [](const QJsonValue& rate) {
        return rate.isDouble() ? QString::number(rate.toDouble()) : rate.toString();
      };
      const PeerInfo& pi = session_.peerInfo();
      if (pi.currentDisplay != -1) {
        const QJsonValue rate = rates.value(QString::number(pi.currentDisplay));
        if (!rate.isUndefined()) data_.fps = rateText(rate);
      } else if (!rates.isEmpty()) {
        QStringList parts;
        for (int i = 0; i < pi.displaysCount.value(); ++i) {
          const QJsonValue rate = rates.value(QString::number(i));
          parts << (rate.isUndefined() || rate.isNull() ? QStringLiteral("0") : rateText(rate));
        }
        data_.fps = parts.join(QLatin1Char(' '));
      }
    }
  }

  if (!take("delay", data_.delay)) return;
  if (!take("target_bitrate", data_.targetBitrate)) return;
  if (!take("codec_format", data_.codecFormat)) return;
  if (!take("chroma", data_.chroma)) return;
  emit changed();
}

QCoro::Task<void> RecordingModel::toggle() {
  QPointer<RecordingModel> self(this);
  WindowContext& ctx = ctx_;
  const QUuid sessionId = session_.sessionId();
  const bool n = !start_;
  if (n) {
    const PeerInfo& pi = session_.peerInfo();
    co_await sessionRefreshVideo(ctx, sessionId, pi.currentDisplay, pi.displaysCount.value());
    if (!self) co_return;
  }
  auto bridge = bind(ctx);
  if (!bridge) co_return;
  co_await (*bridge)->sessionRecordScreen(sessionId, n);
}

void RecordingModel::updateStatus(bool status) {
  start_ = status;
  emit changed();
}

void RecordingModel::refreshStatus() {
  auto b = bind(ctx_);
  if (!b) return;
  updateStatus((*b)->sessionGetIsRecording(session_.sessionId()).value_or(false));
}

}  // namespace ui
