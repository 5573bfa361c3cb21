#pragma once
// The connection-quality figures the core reports for a session, whether the
// quality overlay is on, and whether the core records the session's screen.

#include <nlohmann/json_fwd.hpp>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <optional>

#include "models/session_facts.h"

namespace ui {

struct WindowContext;

// Texts as the core formats them; none until reported.
struct QualityMonitorData {
  std::optional<QString> speed;
  std::optional<QString> fps;
  std::optional<QString> delay;
  std::optional<QString> targetBitrate;
  std::optional<QString> codecFormat;
  std::optional<QString> chroma;
};

class QualityMonitorModel : public QObject {
  Q_OBJECT
 public:
  QualityMonitorModel(WindowContext& ctx, const SessionFacts& session) : ctx_(ctx), session_(session) {}

  bool show() const { return show_; }
  const QualityMonitorData& data() const { return data_; }

  // Reads the session toggle "show-quality-monitor"; notifies only on a change.
  QCoro::Task<void> checkShowQualityMonitor(QUuid sessionId);
  // Fields that are absent or empty keep their last value. A malformed value
  // ends the handling there: what was taken stays, nothing is notified.
  void updateQualityStatus(const nlohmann::json& evt);

 signals:
  void changed();

 private:
  WindowContext& ctx_;
  const SessionFacts& session_;
  bool show_ = false;
  QualityMonitorData data_;
};

class RecordingModel : public QObject {
  Q_OBJECT
 public:
  RecordingModel(WindowContext& ctx, const SessionFacts& session) : ctx_(ctx), session_(session) {}

  bool start() const { return start_; }
  // Asks the core to start or stop; the flag itself follows the core's
  // "record_status", so two quick toggles both ask to start.
  QCoro::Task<void> toggle();
  void updateStatus(bool status);
  // Takes the flag from the core: for a view that opens on a session whose
  // recording began before it. Unchanged while the core cannot be reached.
  void refreshStatus();

 signals:
  void changed();

 private:
  WindowContext& ctx_;
  const SessionFacts& session_;
  bool start_ = false;
};

}  // namespace ui
