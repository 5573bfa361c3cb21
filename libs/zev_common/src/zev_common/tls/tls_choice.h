#pragma once
// Which TLS implementation (and whether an invalid certificate had to be
// accepted) worked last for a host, and the client configurations of both
// implementations.
#include <boost/asio/ssl/context.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zev_common/result.h"

namespace zev_common {

enum class TlsType { Plain, Platform, Builtin };

struct TlsSettings {
  // The system's trust store. Empty: OpenSSL's default verify paths.
  std::filesystem::path system_roots_file;
  // Whether the Builtin type trusts the system's store besides the roots
  // compiled into the program.
  bool builtin_adds_system_roots = true;
};

// Process-wide; set before the first TLS connection (tests point it at their own CA).
TlsSettings& tls_settings();

// The cache key of a URL: host and port as written, without scheme, user
// information, path or query.
std::string tls_cache_key(std::string_view url);

// Plain for ws:// and http:// URLs, else what was recorded for the URL's host.
std::optional<TlsType> cached_tls_type(std::string_view url);

// False unless option "allow-insecure-tls-fallback" is "Y" and the URL is not
// plain; then what was recorded for the host, if anything.
std::optional<bool> cached_accept_invalid_cert(std::string_view url);

// Records what worked for the URL's host; nothing for plain URLs.
void store_tls_choice(std::string_view url, TlsType type, bool accept_invalid_cert);

// Forgets every recorded choice.
void reset_tls_cache();

// Client configuration of the Builtin TLS: the roots compiled into the
// program plus the system's store, or no verification at all when
// `accept_invalid_cert` is set.
Result<std::shared_ptr<boost::asio::ssl::context>> build_tls_client_config(bool accept_invalid_cert);

// Client configuration of the Platform TLS: the system's trust store, or no
// verification when `accept_invalid_cert` is set.
Result<std::shared_ptr<boost::asio::ssl::context>> build_platform_tls_config(bool accept_invalid_cert);

// The text of the last OpenSSL error of this thread, or `fallback`.
std::string openssl_error_text(std::string_view fallback);

}  // namespace zev_common
