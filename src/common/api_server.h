#pragma once
// The account (API) server: which one the service talks to, and POST requests
// to it. A private API server sits beside its rendezvous server, so a request
// that the direct path cannot deliver, or that the API server answers with a
// server error, is carried once more inside a secured connection to the
// rendezvous server, which passes it on.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zev_common/rendezvous_message.h"
#include "zev_common/result.h"

namespace common {

namespace asio = boost::asio;
using zev_common::HttpHeader;
using zev_common::Result;
using zev_common::TcpProxyResponse;

inline constexpr int32_t kApiPort = 21114;  // the rendezvous port 21116 minus 2

struct ApiServerSettings {
  // The options "api-server" and "custom-rendezvous-server" as the service
  // core's cached UI options give them. Unset: the configuration store's
  // merged options, which is what that cache is filled from.
  std::function<std::string(std::string_view key)> cached_option;
  uint64_t relay_connect_timeout_ms = 18000;
  uint64_t relay_time_limit_ms = 36000;  // connect, handshake, request and answer together
};

// Process-wide; tests shorten the time-outs and feed the options.
ApiServerSettings& api_server_settings();

// An option as cached_option of the settings gives it.
std::string cached_api_option(std::string_view key);

// The API base URL for the two option values, without a trailing "/"; empty
// when device registration is disabled. Without an API server value it is
// derived from the rendezvous server (its port minus 2, else 21114), and
// without either it is the built-in default, which lies in the public domain.
std::string api_server_address(std::string_view api_server, std::string_view custom_rendezvous_server);

// The built-in default API server.
std::string default_api_server();

// True when `url` has the host of the configured API server and that server
// is a private one (not in the product's public domain).
bool is_api_server_url(std::string_view url);

// The build switch `key`, empty when the build does not set it.
std::string get_builtin_option(std::string_view key);

// `text`, or the fallback server override when `text` is empty.
std::string server_or_fallback_override(std::string_view text);

// POSTs `body` (JSON) to `url` and gives the response's body, whatever its
// status, or the error that kept the request from being delivered. For the
// private API server, a failure or a status of 500 and above is followed by
// one relay through the rendezvous server, whose answer then wins when it
// comes; builds that set "use-raw-tcp-for-api" relay without a direct
// attempt. `header` is one "Name: value" line or empty.
asio::awaitable<Result<std::string>> post_request_with_fallback(std::string url, std::string body,
                                                                std::string header);

struct HttpPostResponse {
  uint16_t status = 0;
  std::string body;  // invalid UTF-8 replaced by U+FFFD
};

// The direct POST, with the TLS choice and the proxy of the configuration.
asio::awaitable<Result<HttpPostResponse>> http_post_request(std::string url, std::string body, std::string header);

// The relayed POST: the relayed answer's body, or "TCP proxy error: ..." when
// the rendezvous server reports one.
asio::awaitable<Result<std::string>> tcp_proxy_post(std::string url, std::string body, std::string header);

// The headers of a relayed request: a Content-Type given in `header` alone,
// else Content-Type "application/json" followed by the header, if any.
std::vector<HttpHeader> tcp_proxy_headers(std::string_view header);

// Sends one request through the rendezvous server on a fresh connection,
// secured first unless WebSocket transport is on, and waits for its answer,
// all within the relay time limit.
asio::awaitable<Result<TcpProxyResponse>> send_tcp_proxy_request(std::vector<HttpHeader> headers, std::string method,
                                                                  std::string url, std::string body);

// The URL without user information, query and fragment, for log lines.
std::string url_for_log(std::string_view url);

}  // namespace common
