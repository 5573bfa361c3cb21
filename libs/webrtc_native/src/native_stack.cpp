/*
 * Supplies WebRTC stacks whose connections are NativePeer objects, each made with its own DTLS
 * identity and started before it is handed out. The two factory functions differ only in where a
 * connection's executor comes from: one handed in at the start, or the shared runtime's, looked up
 * anew for each connection.
 */
#include "webrtc_native/native_stack.h"

#include <functional>
#include <optional>

#include "dtls_identity.h"
#include "native_peer.h"
#include "zev_common/webrtc/webrtc_runtime.h"

namespace webrtc_native {
namespace {

// A channel that never opens.
class Placeholder final : public DataChannel {
 public:
  // It reports fixed values, drops the open handler unseen, closes with success and refuses to
  // detach.
  std::string label() const override { return "placeholder"; }
  bool ordered() const override { return true; }
  std::optional<uint16_t> max_retransmits() const override { return std::nullopt; }
  std::optional<uint16_t> max_packet_life_time() const override { return std::nullopt; }
  void on_open(std::function<asio::awaitable<void>()>) override {}
  asio::awaitable<Status> close() override { co_return Status{}; }
  asio::awaitable<Result<std::shared_ptr<DetachedDataChannel>>> detach() override {
    co_return fail("data channel is not open");
  }
};

class NativeStack final : public zev_common::WebRtcStack {
 public:
  explicit NativeStack(std::function<std::optional<asio::any_io_executor>()> executor)
      : executor_(std::move(executor)) {}
  asio::awaitable<Result<std::shared_ptr<PeerConnection>>> create_peer_connection(
      PeerConnectionSettings settings) override {
    // The executor is asked for per connection, so a missing runtime fails this call and not the
    // making of the stack.
    auto executor = executor_();
    if (!executor) co_return fail("WebRTC I/O runtime unavailable");
    auto identity = make_dtls_identity();
    if (!identity) co_return std::unexpected(identity.error());
    // NativePeer hands out weak references to itself, so it must be owned by a shared_ptr.
    auto peer = std::make_shared<NativePeer>(*executor, std::move(settings), std::move(*identity));
    if (auto started = peer->start(); !started) co_return std::unexpected(started.error());
    co_return std::static_pointer_cast<PeerConnection>(peer);
  }
  std::shared_ptr<DataChannel> placeholder_channel() override { return std::make_shared<Placeholder>(); }

 private:
  std::function<std::optional<asio::any_io_executor>()> executor_;
};

}  // namespace

std::shared_ptr<zev_common::WebRtcStack> make_native_webrtc_stack(boost::asio::any_io_executor handler_executor) {
  return std::make_shared<NativeStack>(
      [executor = std::move(handler_executor)]() -> std::optional<asio::any_io_executor> { return executor; });
}

std::shared_ptr<zev_common::WebRtcStack> make_native_webrtc_stack_on_runtime() {
  // Asking inside the lambda lets the stack be made before the runtime exists.
  return std::make_shared<NativeStack>([]() -> std::optional<asio::any_io_executor> {
    auto* runtime = zev_common::WEBRTC_RUNTIME();
    if (runtime == nullptr) return std::nullopt;
    return runtime->executor();
  });
}

}  // namespace webrtc_native
