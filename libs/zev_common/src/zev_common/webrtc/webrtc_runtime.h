#pragma once
// The WebRTC transport's own runtime: two worker threads named "webrtc-io",
// built on first use and kept for the life of the process. The connection
// set-up, the background closes and the stack's handlers all run there, so
// callers on other runtimes never run WebRTC work on their own threads.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zev_common/result.h"

namespace zev_common {

namespace asio = boost::asio;

class WebRtcRuntime {
 public:
  // Starts `threads` threads named `name`; a failure to start one is an error
  // and leaves no thread running.
  static Result<std::unique_ptr<WebRtcRuntime>> build(size_t threads, const std::string& name);
  ~WebRtcRuntime();
  WebRtcRuntime(const WebRtcRuntime&) = delete;
  WebRtcRuntime& operator=(const WebRtcRuntime&) = delete;

  asio::any_io_executor executor() { return context_.get_executor(); }
  size_t thread_count() const { return threads_.size(); }

 private:
  WebRtcRuntime() = default;
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{context_.get_executor()};
  std::vector<std::thread> threads_;
};

// Builds a runtime once, on first use, and remembers the outcome: a failed
// build is logged once and never retried.
class LazyWebRtcRuntime {
 public:
  using Builder = std::function<Result<std::unique_ptr<WebRtcRuntime>>()>;
  explicit LazyWebRtcRuntime(Builder builder) : builder_(std::move(builder)) {}
  // The runtime, or null when building it failed. Thread-safe; concurrent
  // first users wait for the one build.
  WebRtcRuntime* get();

 private:
  Builder builder_;
  std::once_flag once_;
  std::unique_ptr<WebRtcRuntime> runtime_;
};

// The process's WebRTC runtime (2 threads named "webrtc-io"), or null when it
// could not be built.
WebRtcRuntime* WEBRTC_RUNTIME();

}  // namespace zev_common
