#pragma once
// The custom scale of a session's view, kept as a percentage in the session
// UI option "custom_scale_percent".

#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <optional>

namespace ui {

struct WindowContext;

inline constexpr int kMinCustomScalePercent = 5;
inline constexpr int kMaxCustomScalePercent = 1000;
inline constexpr int kDefaultCustomScalePercent = 100;

// Clamped to 5 ... 1000.
int clampCustomScalePercent(qint64 percent);
// The clamped integer value of the text (surrounding spaces allowed); 100 when
// there is no text or it is not an integer.
int parseCustomScalePercent(const std::optional<QString>& text);
// The clamped percentage as a factor (100 gives 1.0).
double percentToScale(qint64 percent);

// The session's stored percentage, parsed as above.
QCoro::Task<int> getSessionCustomScalePercent(WindowContext& ctx, QUuid sessionId);
QCoro::Task<double> getSessionCustomScale(WindowContext& ctx, QUuid sessionId);

}  // namespace ui
