/*
 * Makes a new key with a self-signed certificate, and renders a certificate's digest as SDP text.
 * The same fingerprint routine serves our own certificate and the check of the peer's after the
 * handshake, so both are written in one format.
 */
#include "dtls_identity.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace webrtc_native {

using zev_common::fail;
using zev_common::Result;

Result<std::string> certificate_fingerprint(X509* certificate, const std::string& hash_name) {
  std::string name = hash_name;
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // SDP names the hashes with a dash; OpenSSL without one.
  std::erase(name, '-');
  const EVP_MD* md = EVP_get_digestbyname(name.c_str());
  if (md == nullptr) return fail("unsupported fingerprint hash: " + hash_name);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, md, digest, &length) != 1) return fail("certificate digest failed");
  std::string text;
  // Bytes 0x0A 0xFF become "0A:FF": the colon goes before all pairs but the first.
  for (unsigned int i = 0; i < length; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", digest[i]);
    if (i > 0) text += ':';
    text += pair;
  }
  return text;
}

Result<DtlsIdentity> make_dtls_identity() {
  std::shared_ptr<EVP_PKEY> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) return fail("DTLS key generation failed");
  std::shared_ptr<X509> cert(X509_new(), X509_free);
  if (!cert) return fail("DTLS certificate allocation failed");
  // X.509 counts versions from zero, so 2 means version 3.
  X509_set_version(cert.get(), 2);
  uint64_t serial = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
  // The shift clears the top bit, which leaves a 63-bit serial number.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial >> 1);
  // Starting a day in the past lets a peer whose clock runs behind ours still find the certificate
  // valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("WebRTC"), -1, -1, 0);
  // An issuer equal to the subject and a signature by the certificate's own key make it
  // self-signed. The signature covers the fields set above, so it has to come last.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return fail("DTLS certificate signing failed");
  auto fingerprint = certificate_fingerprint(cert.get(), "sha-256");
  if (!fingerprint) return std::unexpected(fingerprint.error());
  return DtlsIdentity{key, cert, "sha-256 " + *fingerprint};
}

}  // namespace webrtc_native
