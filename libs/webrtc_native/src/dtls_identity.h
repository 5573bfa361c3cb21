#pragma once
// A connection's DTLS identity: an ECDSA P-256 key with a self-signed
// certificate, and the certificate's fingerprint as SDP carries it.
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "zev_common/result.h"

namespace webrtc_native {

struct DtlsIdentity {
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> certificate;
  std::string fingerprint;  // "sha-256 AB:CD:..."
};

zev_common::Result<DtlsIdentity> make_dtls_identity();

// The fingerprint of `certificate` with the named hash ("sha-256"), upper-case
// hex pairs joined with colons.
zev_common::Result<std::string> certificate_fingerprint(X509* certificate, const std::string& hash_name);

}  // namespace webrtc_native
