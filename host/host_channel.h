#pragma once
// The host method channel "org.corvalis.corvalis/host" of one window: what
// only native code can do for the UI of that window.

#include <QPointer>

#include <functional>
#include <memory>

#include "engine/engine.h"

namespace host {

class MicrophoneAccess;
class RelativeMouseState;
class WorkAreaSizes;

class HostChannel : public engine::Plugin {
 public:
  static constexpr const char* kName = "org.corvalis.corvalis/host";

  struct Settings {
    // Asked to end the process ("terminate").
    std::function<void()> terminate;
  };

  // What the channels of every window act on together. HostApp owns it; it
  // outlives every channel.
  struct ProcessState {
    RelativeMouseState& relative_mouse;
    MicrophoneAccess& microphone;
    const WorkAreaSizes& work_areas;
  };

  HostChannel(engine::PluginRegistrar& registrar, ProcessState process, Settings settings);
  ~HostChannel() override;

  engine::MethodChannel& channel() const { return *channel_; }

 private:
  void handle(const engine::MethodCall& call, engine::ReplyFn reply);

  QPointer<engine::EngineWindow> window_;
  ProcessState process_;
  Settings settings_;
  std::shared_ptr<engine::MethodChannel> channel_;
};

// (dx, dy) of "bumpMouse": a map {"dx", "dy"} or a list [dx, dy]; anything
// that is not an integer counts as 0.
std::pair<qint64, qint64> bump_mouse_arguments(const engine::ChannelValue& arguments);

}  // namespace host
