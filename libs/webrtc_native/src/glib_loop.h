#pragma once
// The GLib main loop that every ICE agent of the process runs on, and where
// the native objects of a peer connection are torn down.
#include <glib.h>

#include <functional>
#include <thread>

namespace webrtc_native {

class GlibLoop {
 public:
  static GlibLoop& get();
  GMainContext* context() const { return context_; }
  // Runs `work` on the loop's thread.
  void invoke(std::function<void()> work);

 private:
  GlibLoop();
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace webrtc_native
