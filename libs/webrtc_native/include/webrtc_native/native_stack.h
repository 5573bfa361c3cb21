#pragma once
// The WebRTC stack the transport runs on: ICE through libnice, DTLS 1.2
// through OpenSSL with a fresh self-signed certificate per connection, SCTP
// through usrsctp, and in-band data-channel negotiation.
#include <boost/asio/any_io_executor.hpp>

#include <memory>

#include "zev_common/webrtc/webrtc_stack.h"

namespace webrtc_native {

// Handlers registered on its peer connections run on `handler_executor`.
std::shared_ptr<zev_common::WebRtcStack> make_native_webrtc_stack(boost::asio::any_io_executor handler_executor);

// The stack a program installs at start-up: its handlers run on the process's
// WebRTC runtime, which is built only when the first peer connection is made.
std::shared_ptr<zev_common::WebRtcStack> make_native_webrtc_stack_on_runtime();

}  // namespace webrtc_native
