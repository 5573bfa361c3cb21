/*
 * Makes a throwaway certificate authority and a server certificate signed by it, so that TLS tests
 * need no key files on disk. The constructor builds both pairs with OpenSSL, and the accessors
 * hand them out as PEM text for a server or for a client's trust store. The object owns the
 * OpenSSL handles until it is destroyed, while the returned strings are independent copies.
 */
#pragma once
// A certificate authority and a server certificate for 127.0.0.1, made at
// test time, for loopback TLS servers.
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zev_common::testing {

class TestCa {
 public:
  explicit TestCa(const std::string& name) {
    ca_key_ = EVP_EC_gen("P-256");
    // The authority comes first because its certificate and key are needed to issue the server's.
    // The null issuer makes it self-signed.
    ca_cert_ = make_cert(name + " Test CA", ca_key_, nullptr, ca_key_, true);
    server_key_ = EVP_EC_gen("P-256");
    server_cert_ = make_cert("127.0.0.1", server_key_, ca_cert_, ca_key_, false);
  }
  ~TestCa() {
    X509_free(ca_cert_);
    X509_free(server_cert_);
    EVP_PKEY_free(ca_key_);
    EVP_PKEY_free(server_key_);
  }
  // A copy would free the same OpenSSL handles a second time.
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  std::string ca_pem() const { return pem_of(ca_cert_); }
  std::string server_cert_pem() const { return pem_of(server_cert_); }
  std::string server_key_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher and no passphrase are given, so the key is written unencrypted.
    PEM_write_bio_PrivateKey(bio, server_key_, nullptr, nullptr, 0, nullptr, nullptr);
    return drain(bio);
  }
  void write_ca_file(const std::filesystem::path& path) const {
    // The temporary stream is closed at the end of this statement, so the file can be read once
    // the call returns.
    std::ofstream(path, std::ios::binary) << ca_pem();
  }

 private:
  static std::string drain(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The pointer leads into the BIO's own memory, so the text is copied before the BIO is freed.
    // The caller must not use the BIO afterwards.
    std::string text(data, static_cast<size_t>(size));
    BIO_free(bio);
    return text;
  }
  static std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    return drain(bio);
  }
  static void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // A self-signed certificate acts as its own issuer here.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so the original is still ours to free.
    X509_EXTENSION_free(ext);
  }
  static X509* make_cert(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
    // Shared by all instances in the process, so that certificates get different serial numbers;
    // the first one gets 2.
    static long serial = 1;
    X509* cert = X509_new();
    // The version field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial);
    // Valid from an hour ago, which allows for small clock differences, until a day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // Must follow the subject entry above, since a self-signed certificate copies its own name as
    // issuer.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    if (ca) {
      add_ext(cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
      add_ext(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      // Clients match the address against these alternative names, so the address in the common
      // name would not be enough.
      add_ext(cert, issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
      add_ext(cert, issuer, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers all the fields set above.
    X509_sign(cert, issuer_key, EVP_sha256());
    return cert;
  }

  EVP_PKEY* ca_key_ = nullptr;
  EVP_PKEY* server_key_ = nullptr;
  X509* ca_cert_ = nullptr;
  X509* server_cert_ = nullptr;
};

}  // namespace zev_common::testing
