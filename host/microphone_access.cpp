/*
 * Grants the first request by turning the undetermined status into authorized; later requests
 * repeat the stored answer.
 */
#include "microphone_access.h"

#include <QCoreApplication>
#include <QTimer>

namespace host {

void MicrophoneAccess::request(std::function<void(bool)> done) {
  if (status_ == Status::not_determined) status_ = Status::authorized;
  const bool granted = status_ == Status::authorized;
  // The zero timer keeps done from running inside request() itself.
  QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done), granted] {
    if (done) done(granted);
  });
}

}  // namespace host
