#pragma once
// The DTLS side of a native peer connection: a DTLS 1.2 session whose records
// travel as ICE datagrams, authenticated by the certificate fingerprint of the
// remote description, and whose plain text is the SCTP association's packets.
namespace webrtc_native {

// DTLS records must fit the ICE path.
constexpr int kDtlsMtu = 1200;

}  // namespace webrtc_native
