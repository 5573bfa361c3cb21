#pragma once
// One terminal of a terminal session. Only what the aggregate drives is here
// so far.

#include <QJsonObject>
#include <QObject>

#include <QCoro/QCoroTask>

namespace ui {

class TerminalModel : public QObject {
  Q_OBJECT
 public:
  explicit TerminalModel(int terminalId) : terminalId_(terminalId) {}

  int terminalId() const { return terminalId_; }
  bool isOpen() const { return open_; }
  // The event's "terminal_id" as an int (a number or a decimal text); 0 when
  // missing or not numeric.
  static int getTerminalIdFromEvt(const QJsonObject& evt);
  void handleTerminalResponse(const QJsonObject& evt) { Q_UNUSED(evt); }
  QCoro::Task<void> openTerminal(bool force = false) {
    Q_UNUSED(force);
    open_ = true;
    co_return;
  }
  void dispose() { open_ = false; }

 private:
  int terminalId_;
  bool open_ = false;
};

}  // namespace ui
