#pragma once
// The connection-quality box a session page shows at the top right of the
// remote view while the session's "show-quality-monitor" toggle is on.

#include <QPointer>
#include <QString>
#include <QWidget>

#include "widgets/fit_label.h"

namespace ui {

class QualityMonitorModel;
struct QualityMonitorData;

class QualityMonitor : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 200;

  explicit QualityMonitor(QualityMonitorModel& model, QWidget* parent = nullptr);

  // The shown value of a row ("Speed", "FPS", "Delay", "Target Bitrate",
  // "Codec", "Chroma"); empty while the monitor is off.
  QString value(const QString& label) const;
  // The delay text as shown: "-ms" when missing, "0ms" while no frame comes.
  static QString delayText(const QualityMonitorData& data);

 private:
  void rebuild();

  QPointer<QualityMonitorModel> model_;
  QWidget* box_ = nullptr;
  std::vector<std::pair<QString, FitLabel*>> values_;
};

}  // namespace ui
