#include "zev_common/webrtc/webrtc_runtime.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "zev_common/logger.h"

namespace zev_common {

Result<std::unique_ptr<WebRtcRuntime>> WebRtcRuntime::build(size_t threads, const std::string& name) {
  std::unique_ptr<WebRtcRuntime> runtime(new WebRtcRuntime());
  // The runtime is handed out only once every thread carries its name.
  std::mutex lock;
  std::condition_variable named_cv;
  size_t named = 0;
  try {
    for (size_t i = 0; i < threads; ++i) {
      runtime->threads_.emplace_back([context = &runtime->context_, name, &lock, &named_cv, &named] {
        // Linux keeps at most 15 characters of a thread name.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        {
          // Notified under the lock: the builder's frame holding both may
          // go as soon as the lock is released.
          std::lock_guard guard(lock);
          ++named;
          named_cv.notify_all();
        }
        context->run();
      });
    }
  } catch (const std::system_error& e) {
    std::unique_lock guard(lock);
    named_cv.wait(guard, [&] { return named == runtime->threads_.size(); });
    return fail(e.what());  // the destructor stops the threads already started
  }
  std::unique_lock guard(lock);
  named_cv.wait(guard, [&] { return named == threads; });
  return runtime;
}

WebRtcRuntime::~WebRtcRuntime() {
  work_.reset();
  context_.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

WebRtcRuntime* LazyWebRtcRuntime::get() {
  std::call_once(once_, [this] {
    auto built = builder_();
    if (!built) {
      ZEV_ERROR(kLogWebrtc, "failed to build the WebRTC I/O runtime: {}", built.error().message);
      return;
    }
    runtime_ = std::move(*built);
  });
  return runtime_.get();
}

WebRtcRuntime* WEBRTC_RUNTIME() {
  // Never destroyed: its threads serve tasks until the process ends.
  static auto* lazy = new LazyWebRtcRuntime([] { return WebRtcRuntime::build(2, "webrtc-io"); });
  return lazy->get();
}

}  // namespace zev_common
