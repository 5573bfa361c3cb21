#pragma once
// The GLib main loops the ICE agents of the process run on, and where the
// native objects of a peer connection are torn down. Each peer connection
// keeps to one loop, so its callbacks never run at once; connections are
// spread over a few loops, so two busy ones (a session and the peer it talks
// to in the same process, or two sessions) receive, decrypt and send on cores
// of their own.
#include <glib.h>

#include <cstdint>
#include <functional>
#include <thread>

namespace webrtc_native {

class GlibLoop {
 public:
  // The next loop in turn for a new peer connection; loops live as long as
  // the process.
  static GlibLoop& next();
  GMainContext* context() const { return context_; }
  // Runs `work` on the loop's thread.
  void invoke(std::function<void()> work);
  // From a loop's own thread: runs `run(id)` once that loop has dispatched
  // what is ready and before it waits again.
  static void before_next_wait(void (*run)(uintptr_t), uintptr_t id);

 private:
  GlibLoop();
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace webrtc_native
