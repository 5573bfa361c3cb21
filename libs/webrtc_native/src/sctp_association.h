#pragma once
// The SCTP side of a native peer connection: one usrsctp association over the
// DTLS session, its streams, and the in-band opening of data channels on them.
namespace webrtc_native {

// The send and receive buffers of an association.
constexpr int kSctpBuffer = 4 * 1024 * 1024;

}  // namespace webrtc_native
