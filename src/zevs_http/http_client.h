#pragma once
// HTTP clients of the service. A new client is made for every request or
// chain of attempts; it carries the TLS choice for the host, whether invalid
// certificates are accepted, and the configured proxy. The paths that learn
// remember which TLS choice worked in the process-wide TLS caches.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zev_common/result.h"
#include "zev_common/tls/tls_choice.h"

namespace zevs_http {

namespace asio = boost::asio;
using zev_common::TlsType;

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the last response, names as sent
  std::string body;  // decoded from gzip or zstd when the server compressed it

  // "404 Not Found": the code and its standard reason phrase.
  std::string status_text() const;
  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpError {
  // Request: the request was not delivered or no response came back
  // (connection, TLS handshake, time-out before a status) and no handshake
  // had verified the certificate. Other: the request could not be built, what
  // came back was not HTTP, the answer broke off or timed out after its status
  // had arrived, or anything failed after a handshake that verified the
  // certificate.
  enum class Kind { Request, Other };
  Kind kind = Kind::Other;
  bool timed_out = false;
  std::string message;

  bool is_request() const { return kind == Kind::Request; }
  zev_common::Error to_error() const;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST" or "HEAD"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Replaces the client's own time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // Fails the request when no byte arrives for this long (whole seconds),
  // however long the whole transfer may take.
  std::optional<std::chrono::seconds> stall_timeout;
  // When set, the body of a response whose status is 200 to 299 is handed
  // here piece by piece instead of being kept in the response, and the body
  // of any other status is dropped. Returning false stops the transfer,
  // which then fails.
  std::function<bool(std::string_view)> body_sink;
};

// What a client was made with. Absent `tls`: the HTTP client's default
// settings (the system's trust store, verifying).
struct HttpClientConfig {
  std::optional<TlsType> tls;
  bool accept_invalid_cert = false;
  std::string proxy_url;  // empty: no proxy
  std::string proxy_username;
  std::string proxy_password;
  std::optional<std::chrono::milliseconds> timeout;
  bool https_only = false;  // refuses anything but https, redirects included
  // The trust store of the chosen TLS implementation (absent when certificates are not checked).
  std::shared_ptr<asio::ssl::context> trust;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientConfig config) : config_(std::move(config)) {}

  // Sends the request and blocks until the response has arrived in full or
  // the request failed. Thread-safe; a client may serve several requests.
  HttpResult send(const HttpRequest& request) const;

  // As send, on a thread of its own; resumes on the caller's executor.
  asio::awaitable<HttpResult> send_async(HttpRequest request) const;

  const HttpClientConfig& config() const { return config_; }

 private:
  HttpClientConfig config_;
};

struct HttpClientSettings {
  std::chrono::milliseconds blocking_timeout{30000};  // default of the blocking clients
  std::chrono::milliseconds fallback_post_timeout{12000};
  // Called with the TLS choice of every client made, before it is used;
  // tests follow the attempts of a chain with it.
  std::function<void(const HttpClientConfig&)> on_client_made;
};

// Process-wide; tests shorten the time-outs.
HttpClientSettings& http_client_settings();

// An asynchronous client for the TLS choice, through the configured proxy.
// Never fails: when that client cannot be made, the failure is logged and a
// client with default settings is returned.
HttpClient create_http_client(TlsType tls_type, bool accept_invalid_cert);

// Makes a client with create_http_client and sends the request with it, both
// on a thread of their own (making a client may look up the proxy's name),
// then resumes on the caller's executor.
asio::awaitable<HttpResult> send_with_new_client(TlsType tls_type, bool accept_invalid_cert, HttpRequest request);

// As create_http_client, with a default request time-out (30 s).
HttpClient create_blocking_http_client(TlsType tls_type, bool accept_invalid_cert);

// A blocking client whose TLS choice has been tried against `url` with a
// HEAD request (unless it came from the cache); when the builtin TLS fails,
// the platform TLS is tried next. Certificates are always verified; a probe
// that finds nothing working still returns a client.
HttpClient create_probed_blocking_client(const std::string& url, const std::string& tls_url, TlsType tls_type,
                                         bool tls_type_cached);

// The strict client of the updater for an HTTPS URL: fails on a URL that does
// not parse or is not https, without any request.
zev_common::Result<HttpClient> create_http_client_for_url(const std::string& url);

// POSTs `body` as JSON to `url` and, when it cannot be delivered, again with
// the other TLS choices that the absent arguments leave open (at most four
// attempts). `header` is one "Name: value" text, or empty. A response of
// any status is returned, and its TLS choice remembered for `tls_url`.
asio::awaitable<HttpResult> http_request_with_tls_fallback(std::string url, std::string tls_url, std::string body,
                                                           std::string header, std::optional<TlsType> tls_type,
                                                           std::optional<bool> accept_invalid_cert,
                                                           std::optional<bool> initial_accept_invalid_cert);

// The name of a TLS type in log lines.
std::string_view tls_type_name(TlsType type);

}  // namespace zevs_http
