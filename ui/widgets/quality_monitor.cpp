/*
 * Shows a box of six label-and-value rows fed by a model and refilled as a whole on each change.
 * The constructor builds the rows once from kLabels and keeps each value view in `values_`; from
 * then on the model's `changed` signal leads to rebuild(), which shows or hides the box, turns the
 * optional readings into texts and writes them in row order. value() reads back what is on
 * display.
 */
#include "widgets/quality_monitor.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "models/quality_monitor_model.h"

namespace ui {

namespace {

// The order must match `texts` in rebuild(), which fills the rows by index; the strings also form
// the object names and are the keys value() looks up.
const char* const kLabels[] = {"Speed", "FPS", "Delay", "Target Bitrate", "Codec", "Chroma"};

QString orDash(const std::optional<QString>& text) { return text ? *text : QStringLiteral("-"); }

// An fps text of nothing but zeros and spaces means no frame arrives, so the
// last delay says nothing about now.
bool noFrames(const std::optional<QString>& fps) {
  // A missing text counts as no frames, and so does an empty one, since the loop then finds
  // nothing; "0 0" gives true, "0 30" gives false at the 3.
  if (!fps) return true;
  for (const QChar c : *fps) {
    if (c != QLatin1Char('0') && c != QLatin1Char(' ')) return false;
  }
  return true;
}

}  // namespace

QString QualityMonitor::delayText(const QualityMonitorData& data) {
  QString delay;
  // Tested before the frame check, so a missing delay gives "-ms" even while no frame arrives.
  if (!data.delay) {
    delay = QStringLiteral("-");
  } else if (noFrames(data.fps)) {
    delay = QStringLiteral("0");
  } else {
    delay = *data.delay;
  }
  return delay + QStringLiteral("ms");
}

QualityMonitor::QualityMonitor(QualityMonitorModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
  setObjectName(QStringLiteral("qualityMonitor"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSizeConstraint(QLayout::SetFixedSize);
  box_ = new QWidget;
  box_->setObjectName(QStringLiteral("qualityMonitorBox"));
  box_->setAttribute(Qt::WA_StyledBackground);
  // The selector keeps the background to the box; a bare rule would reach the labels inside too.
  box_->setStyleSheet(QStringLiteral("#qualityMonitorBox { background: rgba(64, 64, 64, 150); }"));
  box_->setFixedWidth(kMaxWidth);
  auto* rows = new QVBoxLayout(box_);
  rows->setContentsMargins(8, 8, 8, 8);
  rows->setSpacing(0);
  for (const char* label : kLabels) {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    auto* name = new FitLabel;
    name->setText(QString::fromLatin1(label));
    name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    name->setStyleSheet(QStringLiteral("color: rgb(224, 224, 224);"));
    auto* value = new FitLabel;
    value->setObjectName(QStringLiteral("qualityValue_") + QString::fromLatin1(label));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const bool delay = QString::fromLatin1(label) == QLatin1String("Delay");
    value->setStyleSheet(delay ? QStringLiteral("color: rgb(76, 175, 80);") : QStringLiteral("color: white;"));
    row->addWidget(name, 8);
    row->addStretch(1);
    row->addWidget(value, 8);
    rows->addLayout(row);
    values_.emplace_back(QString::fromLatin1(label), value);
  }
  outer->addWidget(box_);
  connect(&model, &QualityMonitorModel::changed, this, &QualityMonitor::rebuild);
  rebuild();
}

QString QualityMonitor::value(const QString& label) const {
  // isHidden() looks at the box's own flag and not at its parents', so the texts can be read
  // before the window is shown.
  if (box_->isHidden()) return {};
  for (const auto& [name, view] : values_) {
    if (name == label) return view->text();
  }
  return {};
}

void QualityMonitor::rebuild() {
  const bool show = model_ && model_->show();
  box_->setVisible(show);
  if (show) {
    const QualityMonitorData& d = model_->data();
    const QString texts[] = {orDash(d.speed),  orDash(d.fps),         delayText(d),
                             orDash(d.targetBitrate) + QStringLiteral("kb"), orDash(d.codecFormat), orDash(d.chroma)};
    for (size_t i = 0; i < values_.size(); ++i) values_[i].second->setText(texts[i]);
  }
  adjustSize();
  update();
}

}  // namespace ui
