#pragma once
// Microphone permission. There is no system prompt here: the status is "not
// determined" until access is requested once, and a request is granted. The
// permission is the process's: HostApp owns the one state.

#include <functional>

namespace host {

class MicrophoneAccess {
 public:
  enum class Status { not_determined, authorized, denied };

  Status status() const { return status_; }
  // `done` runs later on the main thread with whether access was granted.
  void request(std::function<void(bool)> done);

 private:
  Status status_ = Status::not_determined;
};

}  // namespace host
