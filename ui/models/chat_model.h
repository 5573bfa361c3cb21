#pragma once
// Chat and voice calls of a session. Only what the aggregate and the
// dispatcher drive is here so far.

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <map>
#include <vector>

#include "utils/observable.h"
#include "models/model.h"

namespace ui {

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

class ChatModel : public QObject {
  Q_OBJECT
 public:
  // The conversation with the peer of the own session.
  static constexpr int clientModeID = -1;

  explicit ChatModel(FFI* parent) : parent_(parent) {}

  Observable<VoiceCallStatus> voiceCallStatus{VoiceCallStatus::notStarted};
  const std::map<int, std::vector<QString>>& messages() const { return messages_; }

  // Empty texts are ignored.
  QCoro::Task<void> receive(int id, QString text) {
    if (!text.isEmpty()) messages_[id].push_back(text);
    co_return;
  }
  void resetClientMode() { messages_[clientModeID].clear(); }
  void close() {}
  void onVoiceCallWaiting() { voiceCallStatus.set(VoiceCallStatus::waitingForResponse); }
  void onVoiceCallStarted() { voiceCallStatus.set(VoiceCallStatus::connected); }
  void onVoiceCallClosed() { voiceCallStatus.set(VoiceCallStatus::notStarted); }
  void onVoiceCallIncoming() {
    if (isConnManager) voiceCallStatus.set(VoiceCallStatus::incoming);
  }
  // Set by the connection-manager view for its own chat model.
  bool isConnManager = false;

 private:
  QPointer<FFI> parent_;
  std::map<int, std::vector<QString>> messages_;
};

}  // namespace ui
