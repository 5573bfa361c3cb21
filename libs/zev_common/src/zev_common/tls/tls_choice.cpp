/*
 * Remembers, per host, which TLS type a connection used and whether an invalid certificate was
 * accepted, and builds the OpenSSL client contexts for both TLS types. The two caches are
 * process-wide, share the key made by tls_cache_key and are each guarded by their own lock. Plain
 * URLs never reach the caches: lookups answer them directly and stores ignore them. Both builders
 * start from the same base context and differ in the roots they load and in how they treat a
 * failed load.
 */
#include "zev_common/tls/tls_choice.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <map>
#include <shared_mutex>

#include "zev_common/config/options.h"
#include "zev_common/logger.h"
#include "zev_common/tls/builtin_roots.h"

namespace zev_common {
namespace {

// Lookups share the lock while writers take it alone. The transparent comparator std::less<> lets
// a string_view be looked up without building a string.
template <typename Value>
struct LockedCache {
  std::shared_mutex lock;
  std::map<std::string, Value, std::less<>> entries;

  std::optional<Value> get(std::string_view key) {
    std::shared_lock guard(lock);
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    // The value is copied out while the lock is held, so no caller keeps a reference into the map.
    return it->second;
  }
  void put(std::string key, Value value) {
    std::unique_lock guard(lock);
    entries[std::move(key)] = value;
  }
  void clear() {
    std::unique_lock guard(lock);
    entries.clear();
  }
};

LockedCache<TlsType>& TLS_TYPE_CACHE() {
  static LockedCache<TlsType> cache;
  return cache;
}

LockedCache<bool>& ACCEPT_INVALID_CERT_CACHE() {
  static LockedCache<bool> cache;
  return cache;
}

bool is_plain_url(std::string_view url) { return url.starts_with("ws://") || url.starts_with("http://"); }

using SslContext = boost::asio::ssl::context;

std::shared_ptr<SslContext> new_client_context() {
  auto context = std::make_shared<SslContext>(SslContext::tls_client);
  context->set_options(SslContext::default_workarounds | SslContext::no_sslv2 | SslContext::no_sslv3);
  return context;
}

// Accepts any chain; offers the signature schemes a permissive client names.
void accept_any_certificate(SslContext& context) {
  context.set_verify_mode(boost::asio::ssl::verify_none);
  (void)SSL_CTX_set1_sigalgs_list(context.native_handle(),
                                  "RSA+SHA1:RSA+SHA256:RSA+SHA384:RSA+SHA512:ECDSA+SHA1:"
                                  "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512:rsa_pss_rsae_sha256:"
                                  "rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:ed25519:ed448");
  // The result above is ignored, so an error it queued must be dropped here, or openssl_error_text
  // could later report it for an unrelated failure.
  ERR_clear_error();
}

// Adds every certificate of the PEM text that parses; returns how many did.
int add_pem_roots(X509_STORE* store, std::string_view pem) {
  // The BIO reads the caller's memory in place, so pem must stay alive until BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    // The store holds its own reference to an added certificate, so ours is released whether or
    // not the add succeeded.
    X509_free(cert);
  }
  BIO_free(bio);
  // The loop ends on a failed read, even at the normal end of the text, which leaves an error in
  // this thread's queue.
  ERR_clear_error();
  return added;
}

Status add_system_roots(SslContext& context) {
  const auto& file = tls_settings().system_roots_file;
  const int ok = file.empty() ? SSL_CTX_set_default_verify_paths(context.native_handle())
                              : SSL_CTX_load_verify_locations(context.native_handle(), file.c_str(), nullptr);
  if (ok != 1) return fail(ErrorKind::Other, openssl_error_text("cannot load the system's trusted certificates"));
  return {};
}

}  // namespace

TlsSettings& tls_settings() {
  static TlsSettings settings;
  return settings;
}

std::string openssl_error_text(std::string_view fallback) {
  // Takes the oldest queued code, then empties the queue so that leftovers don't show up in a
  // later message.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

std::string tls_cache_key(std::string_view url) {
  std::string_view rest = url;
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos)
    rest.remove_prefix(scheme_end + 3);
  // The authority ends at the first "/" or "?"; user information ends at
  // the last "@" inside it, so an "@" in a path or query is no part of it.
  rest = rest.substr(0, rest.find_first_of("/?"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

std::optional<TlsType> cached_tls_type(std::string_view url) {
  if (is_plain_url(url)) return TlsType::Plain;
  return TLS_TYPE_CACHE().get(tls_cache_key(url));
}

std::optional<bool> cached_accept_invalid_cert(std::string_view url) {
  // The option is read on each call, so switching it off overrules a recorded true at once. An
  // empty result means that nothing is recorded yet, unlike false.
  if (config::get_option("allow-insecure-tls-fallback") != "Y") return false;
  if (is_plain_url(url)) return false;
  return ACCEPT_INVALID_CERT_CACHE().get(tls_cache_key(url));
}

void store_tls_choice(std::string_view url, TlsType type, bool accept_invalid_cert) {
  if (is_plain_url(url)) return;
  const std::string key = tls_cache_key(url);
  TLS_TYPE_CACHE().put(key, type);
  ACCEPT_INVALID_CERT_CACHE().put(key, accept_invalid_cert);
}

void reset_tls_cache() {
  TLS_TYPE_CACHE().clear();
  ACCEPT_INVALID_CERT_CACHE().clear();
}

Result<std::shared_ptr<SslContext>> build_tls_client_config(bool accept_invalid_cert) {
  auto context = new_client_context();
  if (accept_invalid_cert) {
    accept_any_certificate(*context);
    return context;
  }
  X509_STORE* store = SSL_CTX_get_cert_store(context->native_handle());
  add_pem_roots(store, builtin_roots_pem());
  if (tls_settings().builtin_adds_system_roots) {
    // A failed load is only logged, since the compiled-in roots are already in the store.
    if (auto loaded = add_system_roots(*context); !loaded)
      ZEV_WARN(kLogVerifier, "native root CA certificate loading errors: [{}]", loaded.error().message);
  }
  context->set_verify_mode(boost::asio::ssl::verify_peer);
  return context;
}

Result<std::shared_ptr<SslContext>> build_platform_tls_config(bool accept_invalid_cert) {
  auto context = new_client_context();
  if (accept_invalid_cert) {
    context->set_verify_mode(boost::asio::ssl::verify_none);
    return context;
  }
  // Here the system store is the sole source of roots, so a failed load is returned to the caller.
  if (auto loaded = add_system_roots(*context); !loaded) return std::unexpected(loaded.error());
  context->set_verify_mode(boost::asio::ssl::verify_peer);
  return context;
}

}  // namespace zev_common
