/*
 * Mirrors session state of the core for the views: the quality overlay's switch and figures, and
 * whether the screen is being recorded. Reports from the core enter through updateQualityStatus
 * and updateStatus, which store them and emit changed(). The recording flag is never set by
 * toggle(), which only sends the request.
 */
#include "models/quality_monitor_model.h"

#include <QStringList>

#include "base/background_utils.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/json_read.h"
#include "models/event_record.h"

namespace ui {

QCoro::Task<void> QualityMonitorModel::checkShowQualityMonitor(QUuid sessionId) {
  auto bridge = bind(ctx_);
  if (!bridge) co_return;
  auto answer = co_await (*bridge)->sessionGetToggleOption(sessionId, QStringLiteral("show-quality-monitor"));
  // A failed call and an answer without a value both count as off.
  const bool v = answer && answer->value_or(false);
  if (v != show_) {
    show_ = v;
    emit changed();
  }
}

void QualityMonitorModel::updateQualityStatus(const nlohmann::json& evt) {
  // An absent or empty text is no news; a value that is not text stops here.
  auto take = [&](const char* key, std::optional<QString>& field) -> bool {
    const nlohmann::json& v = eventField(evt, key);
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    if (!stringOf(v).isEmpty()) field = stringOf(v);
    return true;
  };
  if (!take("speed", data_.speed)) return;

  const nlohmann::json& fpsValue = eventField(evt, "fps");
  if (!fpsValue.is_null()) {
    if (!fpsValue.is_string()) return;
    if (!stringOf(fpsValue).isEmpty()) {
      // The frame rates arrive as a JSON object inside a text, keyed by display number.
      const auto rates = json_decode(stringOf(fpsValue));
      if (!rates || !rates->is_object()) return;
      auto rateText = [](const nlohmann::json& rate) {
        return rate.is_number() ? QString::number(rate.get<double>()) : stringOf(rate);
      };
      const PeerInfo& pi = session_.peerInfo();
      // One display is being viewed: a report without its key keeps the last figure.
      if (pi.currentDisplay != -1) {
        const std::string key = std::to_string(pi.currentDisplay);
        if (eventHas(*rates, key.c_str())) data_.fps = rateText(eventField(*rates, key.c_str()));
      } else if (!rates->empty()) {
        QStringList parts;
        // All displays are joined in index order, with 0 for a missing one: three displays and
        // {"0":30,"2":25} give "30 0 25".
        for (int i = 0; i < pi.displaysCount.value(); ++i) {
          const nlohmann::json& rate = eventField(*rates, std::to_string(i).c_str());
          parts << (rate.is_null() ? QStringLiteral("0") : rateText(rate));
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
  // Copied out together with the session ID so that nothing after the wait has to go through the
  // model.
  WindowContext& ctx = ctx_;
  const QUuid sessionId = session_.sessionId();
  const bool n = !start_;
  if (n) {
    // Only a start refreshes the video first; a stop goes straight to the core.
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
  // A failed reading counts as not recording, and listeners are notified even when the flag stays
  // the same.
  updateStatus((*b)->sessionGetIsRecording(session_.sessionId()).value_or(false));
}

}  // namespace ui
