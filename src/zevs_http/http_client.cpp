/*
 * Carries out HTTP requests with libcurl and works out which TLS implementation suits a host. The
 * factory functions turn the TLS choice, trust store and proxy settings into a config, and send
 * builds a new curl handle from that config for each request, so a client holds no connection
 * between requests. Failures are sorted into Request and Other, and the retrying callers try
 * another TLS choice only after a Request failure. Awaiting callers get the same blocking code on
 * a detached thread, with the result posted back to their executor. The settings and the
 * remembered TLS choices are shared by the whole process.
 */
#include "zevs_http/http_client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <regex>
#include <thread>

#include "zev_common/config/options.h"
#include "zev_common/logger.h"
#include "zev_common/proxy/proxy.h"
#include "zev_common/tcp/framed_stream.h"

namespace zevs_http {
namespace {

constexpr std::string_view kLogHttp = "zevs_http::http_client";
constexpr uint64_t kProxyParseTimeoutMs = 600;

// Both make_client and HttpClient::send come through here before they create an easy handle.
// Threads that arrive together wait until the first has finished the initialisation.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The four-iterator form of equal also compares lengths, so a prefix does not match. The casts are
// needed because tolower is undefined for negative char values.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Proxy passwords must not reach a log line or an error text: user
// information of URLs is cut out, and the passwords the client was given are
// masked wherever they still appear.
std::string redact(std::string text, std::initializer_list<std::string_view> secrets) {
  static const std::regex userinfo(R"(([A-Za-z][A-Za-z0-9+.\-]*:(//)?)[^\s/@]*@)");
  text = std::regex_replace(text, userinfo, "$1***@");
  for (std::string_view secret : secrets) {
    // An empty text is found at every position, so without this check the loop below would insert
    // masks without end.
    if (secret.empty()) continue;
    // The search resumes after the three mask characters; otherwise a secret such as "*" would be
    // found again in its own mask, for ever.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

HttpError other_error(std::string message) { return {HttpError::Kind::Other, false, std::move(message)}; }

// Transport failures are request errors; a request that could not be built,
// too many redirects and an undecodable body are not.
HttpError curl_failure(CURLcode code, const char* detail, const HttpClientConfig& config) {
  std::string message = curl_easy_strerror(code);
  if (detail && *detail) message += std::string(": ") + detail;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  message = redact(std::move(message), {config.proxy_password});
  // The kind decides whether callers try another TLS choice, so codes that such a change cannot
  // cure are listed as Other. Unlisted codes become Request, and send may still turn that into
  // Other once it knows how far the transfer got. A body sink that stops the transfer takes this
  // path: its write error starts as Request and ends as Other, because a status had already
  // arrived.
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_NOT_BUILT_IN:
      return other_error(std::move(message));
    default:
      return {HttpError::Kind::Request, code == CURLE_OPERATION_TIMEDOUT, std::move(message)};
  }
}

// Checked before curl sees the URL, so that what counts as a malformed URL
// does not depend on curl's leniency.
std::optional<HttpError> check_url(std::string_view url, bool https_only) {
  // parse_uri wants an absolute URI, so a relative reference such as "/path" fails here.
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return other_error("builder error: invalid URL " + redact(std::string(url), {}) + ": " +
                                  parsed.error().message());
  std::string scheme(parsed->scheme());
  // Schemes are case-insensitive, so "HTTPS" has to pass the comparison below as "https".
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "https" && (https_only || scheme != "http"))
    return other_error("builder error: URL scheme is not allowed: " + scheme);
  if (!parsed->has_authority() || parsed->encoded_host().empty())
    return other_error("builder error: URL has no host: " + redact(std::string(url), {}));
  return std::nullopt;
}

// A header line as curl takes it; names are tokens, values free of control
// characters, so that no text can add a header or a request of its own.
std::optional<std::string> header_line(std::string_view name, std::string_view value) {
  const auto token_char = [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  };
  // The test for an empty name comes first because all_of is true for an empty range.
  if (name.empty() || !std::all_of(name.begin(), name.end(), token_char)) return std::nullopt;
  // Carriage return, line feed and NUL are refused, tab is allowed. Bytes from 0x80 up pass, since
  // the comparison is made on unsigned char.
  const bool clean = std::all_of(value.begin(), value.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); });
  if (!clean) return std::nullopt;
  // curl drops a header given with an empty value unless it ends in ";".
  if (value.empty()) return std::string(name) + ";";
  return std::string(name) + ": " + std::string(value);
}

// State of one request, living on the stack of send and reached by both curl callbacks through
// their user pointer, so it must outlast curl_easy_perform. The easy handle is borrowed from
// CurlHandle. The sink points at the request's own function object, which may be empty; on_body
// therefore tests both the pointer and the function.
struct Transfer {
  HttpResponse response;
  CURL* easy = nullptr;
  const std::function<bool(std::string_view)>* sink = nullptr;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!transfer->sink || !*transfer->sink) {
    transfer->response.body.append(data, length);
    return length;
  }
  long status = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  // Reporting the full length drops this piece but lets the transfer go on, so the caller still
  // receives the status and headers of an error response, with an empty body.
  if (status < 200 || status > 299) return length;
  // A short count makes curl end the transfer with a write error.
  return (*transfer->sink)(std::string_view(data, length)) ? length : 0;
}

// curl passes one header line per call, status lines and the closing blank line included, and the
// data is not NUL-terminated. "Location: /a" is stored as the pair "Location" and "/a"; the blank
// line has no colon and is ignored. Any returned count other than the full size would abort the
// transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& response = static_cast<Transfer*>(user)->response;
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    response.headers.clear();  // a new response: after a redirect or a proxy's CONNECT reply
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

// Puts the chosen implementation's trust store in place of the one curl made.
CURLcode use_trust_store(CURL*, void* ssl_ctx, void* user) {
  auto* trust = static_cast<asio::ssl::context*>(user);
  // This getter does not raise the store's reference count, so the set1 variant below is required:
  // it takes a reference of its own, and freeing curl's SSL_CTX leaves the store of the shared
  // context intact.
  X509_STORE* store = SSL_CTX_get_cert_store(trust->native_handle());
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

// Frees the handle and the header list on every way out of a function. curl does not copy the list
// given to CURLOPT_HTTPHEADER, so it has to live until the transfer is over. Copying this struct
// would free both twice.
struct CurlHandle {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }
};

// The TLS and proxy settings of the client on a handle; the first failing
// option is returned.
CURLcode apply_client_options(CURL* easy, const HttpClientConfig& config) {
  CURLcode rc = CURLE_OK;
  // After the first failure the remaining calls do nothing, so rc keeps the code of the option
  // that failed. curl copies the string options set through here, so the config's strings need not
  // outlive the call for them.
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  const std::string& roots = zev_common::tls_settings().system_roots_file.string();
  // With no TLS type, or with Plain, accept_invalid_cert has no effect and certificates are
  // verified. The test for a verifying handshake in send repeats this condition, and the two must
  // stay in step.
  const bool chosen = config.tls && *config.tls != TlsType::Plain;
  if (chosen && config.accept_invalid_cert) {
    set(CURLOPT_SSL_VERIFYPEER, 0L);
    set(CURLOPT_SSL_VERIFYHOST, 0L);
    set(CURLOPT_PROXY_SSL_VERIFYPEER, 0L);
    set(CURLOPT_PROXY_SSL_VERIFYHOST, 0L);
  } else {
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (chosen && config.trust) {
      // The store is replaced as the handshake is set up; curl need not load its own.
      set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
      set(CURLOPT_SSL_CTX_FUNCTION, &use_trust_store);
      set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(config.trust.get()));
    } else if (!roots.empty()) {
      set(CURLOPT_CAINFO, roots.c_str());
    }
    if (!roots.empty()) set(CURLOPT_PROXY_CAINFO, roots.c_str());
  }
  // Only the configured proxy: none of the environment's.
  set(CURLOPT_PROXY, config.proxy_url.c_str());
  if (!config.proxy_url.empty() && !config.proxy_username.empty() && !config.proxy_password.empty()) {
    set(CURLOPT_PROXYUSERNAME, config.proxy_username.c_str());
    set(CURLOPT_PROXYPASSWORD, config.proxy_password.c_str());
    set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  const char* protocols = config.https_only ? "https" : "http,https";
  set(CURLOPT_PROTOCOLS_STR, protocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  return rc;
}

// Runs the parsing coroutine to its end on a private io_context, so run returns once the future is
// ready. This blocks the calling thread; awaiting callers get here through off_loop, which keeps
// the wait away from their event loop.
zev_common::ProxyResult<zev_common::Proxy> parse_proxy_blocking(const std::string& text) {
  asio::io_context io;
  auto future = asio::co_spawn(io, zev_common::parse_proxy_url(text, kProxyParseTimeoutMs), asio::use_future);
  io.run();
  return future.get();
}

std::string proxy_url_of(const zev_common::Proxy& proxy) {
  using zev_common::ProxyScheme;
  if (auto* http = std::get_if<ProxyScheme::Http>(&proxy.scheme)) return "http://" + http->host;
  if (auto* https = std::get_if<ProxyScheme::Https>(&proxy.scheme)) return "https://" + https->host;
  // With the "socks5" scheme curl resolves the target's host name itself and hands the proxy an
  // address. std::get throws if the scheme holds none of the three alternatives tried here.
  return "socks5://" + zev_common::endpoint_text(std::get<ProxyScheme::Socks5>(proxy.scheme).addr);
}

HttpClientConfig default_config(bool blocking) {
  HttpClientConfig config;
  // Without this the time-out stays absent, and send then sets no overall limit unless the request
  // brings its own.
  if (blocking) config.timeout = http_client_settings().blocking_timeout;
  return config;
}

// Blocking work of an awaiting caller: done on a thread of its own, the
// result handed back on the caller's executor, where the timer that the
// caller waits on is cancelled.
struct OffLoop {
  // The timer is set to the latest possible time so that it does not fire by itself; cancelling it
  // is the signal that the result is there.
  OffLoop(asio::any_io_executor executor, std::function<HttpResult()> work)
      : done(executor, asio::steady_timer::time_point::max()), work(std::move(work)) {}
  // The shared pointer is taken by value, so the state survives even if the awaiting coroutine is
  // destroyed first. The work must not throw, since an exception that leaves a thread's function
  // ends the process.
  static void run(std::shared_ptr<OffLoop> self) {
    HttpResult result = self->work();
    // The thread is detached: once the result is handed back nothing waits
    // for it, and a process that ends meanwhile would lose the TLS library's
    // per-thread state (its random generators) without freeing it.
    OPENSSL_thread_stop();
    // Taken out beforehand because self is moved into the handler within the same call. On an
    // executor that runs one handler at a time, the handler cannot start before the coroutine has
    // suspended on the timer, so the cancel finds the wait in place.
    auto executor = self->done.get_executor();
    asio::post(executor, [self = std::move(self), result = std::move(result)]() mutable {
      self->result = std::move(result);
      self->done.cancel();
    });
  }
  asio::steady_timer done;
  std::function<HttpResult()> work;
  std::optional<HttpResult> result;
};

asio::awaitable<HttpResult> off_loop(std::function<HttpResult()> work) {
  auto state = std::make_shared<OffLoop>(co_await asio::this_coro::executor, std::move(work));
  std::thread(&OffLoop::run, state).detach();
  // The wait is outstanding work: the caller's loop keeps running until the result is back.
  co_await state->done.async_wait(asio::as_tuple(asio::use_awaitable));
  // The handler stores the result before it cancels the timer, so it is present here. as_tuple
  // turns the cancellation into a returned error code, which is ignored, instead of an exception.
  co_return std::move(*state->result);
}

// make_client returns through here on all its paths, fallbacks included, so the observer sees the
// config really used rather than the one asked for. It runs on the thread that makes the client,
// which may be one started by off_loop.
HttpClient made(HttpClientConfig config) {
  if (const auto& observer = http_client_settings().on_client_made) observer(config);
  return HttpClient(std::move(config));
}

HttpClient make_client(TlsType tls_type, bool accept_invalid_cert, bool blocking) {
  ensure_curl_initialised();
  HttpClientConfig config = default_config(blocking);
  // Starts as a success holding a null pointer and stays so for Plain and for unchecked
  // certificates, where no trust store is needed.
  zev_common::Result<std::shared_ptr<asio::ssl::context>> trust = nullptr;
  if (tls_type != TlsType::Plain) {
    config.tls = tls_type;
    config.accept_invalid_cert = accept_invalid_cert;
    if (!accept_invalid_cert)
      trust = tls_type == TlsType::Platform ? zev_common::build_platform_tls_config(false)
                                            : zev_common::build_tls_client_config(false);
  }
  const auto socks = zev_common::config::get_socks();
  // Starts again from default_config, so nothing half configured is left in the replacement: no
  // TLS choice, no accept_invalid_cert and no proxy. The log text is masked with the configured
  // proxy password first.
  const auto fallback = [&](std::string_view what, const std::string& error) {
    std::initializer_list<std::string_view> secrets = {socks ? std::string_view(socks->password) : std::string_view()};
    ZEV_INFO(kLogHttp, "{}{}", what, redact(error, secrets));
    return made(default_config(blocking));
  };
  if (!socks) {
    if (!trust) return fallback("Failed to create a client: ", trust.error().message);
    config.trust = *trust;
    return made(std::move(config));
  }
  auto proxy = parse_proxy_blocking(socks->proxy);
  if (!proxy) return fallback("Failed to configure proxy: ", proxy.error().message());
  // A user name and password from the settings are applied only as a pair. Otherwise the proxy
  // keeps the credentials, if any, that it was parsed with.
  if (!socks->username.empty() && !socks->password.empty())
    proxy = zev_common::set_proxy_credentials(std::move(*proxy), socks->username, socks->password);
  config.proxy_url = proxy_url_of(*proxy);
  if (const auto& auth = proxy->auth(); auth && !auth->username.empty() && !auth->password.empty()) {
    config.proxy_username = auth->username;
    config.proxy_password = auth->password;
  }
  {
    // Only asks curl whether it accepts the proxy option; nothing is connected. A refusal thus
    // leads to the fallback client here instead of failing each later send.
    CurlHandle probe{curl_easy_init()};
    if (!probe.easy) return fallback("Failed to set up proxy: ", "cannot create a transfer");
    if (CURLcode rc = curl_easy_setopt(probe.easy, CURLOPT_PROXY, config.proxy_url.c_str()); rc != CURLE_OK)
      return fallback("Failed to set up proxy: ", curl_easy_strerror(rc));
  }
  if (!trust) return fallback("Failed to create a proxied client: ", trust.error().message);
  config.trust = *trust;
  return made(std::move(config));
}

// Accepts exactly one ": " in the text. "A: b" gives "A" and "b"; "A:b" yields one part and "A: b:
// c" three, and both are refused.
std::optional<std::pair<std::string, std::string>> split_header(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at = text.find(": "); at != std::string_view::npos; at = text.find(": ", start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 2;
  }
  parts.push_back(text.substr(start));
  if (parts.size() != 2) return std::nullopt;
  return std::pair{std::string(parts[0]), std::string(parts[1])};
}

}  // namespace

// The first call creates the object, which C++ makes thread-safe, but access to the fields
// afterwards is not locked. Changes belong before other threads start using clients.
HttpClientSettings& http_client_settings() {
  static HttpClientSettings settings;
  return settings;
}

std::string_view tls_type_name(TlsType type) {
  switch (type) {
    case TlsType::Plain: return "Plain";
    case TlsType::Platform: return "Platform";
    case TlsType::Builtin: return "Builtin";
  }
  return "Unknown";
}

std::string HttpResponse::status_text() const {
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return std::to_string(status) + " " + std::string(reason);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (ascii_iequal(key, name)) return value;
  return std::nullopt;
}

// Only the time-out flag survives the conversion; the difference between Request and Other is
// lost, so decisions about retrying must be made before it.
zev_common::Error HttpError::to_error() const {
  return {timed_out ? zev_common::ErrorKind::TimedOut : zev_common::ErrorKind::General, message};
}

HttpResult HttpClient::send(const HttpRequest& request) const {
  ensure_curl_initialised();
  if (auto bad = check_url(request.url, config_.https_only)) return std::unexpected(*bad);
  CurlHandle handle{curl_easy_init()};
  if (!handle.easy) return std::unexpected(other_error("builder error: cannot create a transfer"));
  CURL* easy = handle.easy;
  Transfer transfer;
  transfer.easy = easy;
  transfer.sink = &request.body_sink;
  char detail[CURL_ERROR_SIZE] = {};
  CURLcode rc = apply_client_options(easy, config_);
  // Works like the setter in apply_client_options and carries on from its result, so a failure
  // there also skips these options and is reported at the single check before the transfer.
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_ERRORBUFFER, detail);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_ACCEPT_ENCODING, "gzip, zstd");
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  // The length is set explicitly, so a body may contain NUL bytes. curl keeps only the pointer
  // given to CURLOPT_POSTFIELDS, which is why the request must stay unchanged until the transfer
  // ends. Method names are compared with case, so "post" is refused.
  if (request.method == "POST") {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
  } else if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    return std::unexpected(other_error("builder error: unsupported method " + request.method));
  }
  for (const auto& [name, value] : request.headers) {
    auto line = header_line(name, value);
    if (!line) return std::unexpected(other_error("builder error: invalid HTTP header " + name));
    handle.headers = curl_slist_append(handle.headers, line->c_str());
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  handle.headers = curl_slist_append(handle.headers, "Expect:");
  set(CURLOPT_HTTPHEADER, handle.headers);
  // The request's own value wins over the client's. The limit covers the whole transfer, redirects
  // included.
  if (auto timeout = request.timeout ? request.timeout : config_.timeout)
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout->count()));
  // Less than one byte per second over this many seconds counts as a stall. Zero would switch
  // curl's check off, so it is raised to one second.
  if (request.stall_timeout) {
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<int64_t>(1, request.stall_timeout->count())));
  }
  if (rc != CURLE_OK) return std::unexpected(curl_failure(rc, detail, config_));
  rc = curl_easy_perform(easy);
  if (rc != CURLE_OK) {
    HttpError error = curl_failure(rc, detail, config_);
    // Once a status has come back the connection and its TLS choice worked and the
    // server has acted on the request: another TLS choice would only send it again
    // and could leave a weaker choice remembered for a host that needs none.
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 0) error.kind = HttpError::Kind::Other;
    // A handshake that checked the certificate and completed shows that the
    // TLS choice works; whatever went wrong after it (no answer, half a status
    // line, a time-out) is no reason to stop checking certificates for the host.
    curl_off_t handshake_done = 0;
    // The value stays zero when no TLS handshake was completed, as with plain HTTP or a refused
    // connection.
    curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &handshake_done);
    const bool verifying = !(config_.tls && *config_.tls != TlsType::Plain && config_.accept_invalid_cert);
    if (handshake_done > 0 && verifying) error.kind = HttpError::Kind::Other;
    return std::unexpected(std::move(error));
  }
  // Any completed response is a success here, a 404 or 500 included; judging the status is left to
  // the caller.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  return std::move(transfer.response);
}

// The work holds its own copies of the client and the request, so the HttpClient may be destroyed
// while the transfer is still running.
asio::awaitable<HttpResult> HttpClient::send_async(HttpRequest request) const {
  return off_loop([client = *this, request = std::move(request)] { return client.send(request); });
}

asio::awaitable<HttpResult> send_with_new_client(TlsType tls_type, bool accept_invalid_cert, HttpRequest request) {
  return off_loop([tls_type, accept_invalid_cert, request = std::move(request)] {
    return create_http_client(tls_type, accept_invalid_cert).send(request);
  });
}

HttpClient create_http_client(TlsType tls_type, bool accept_invalid_cert) {
  return make_client(tls_type, accept_invalid_cert, false);
}

HttpClient create_blocking_http_client(TlsType tls_type, bool accept_invalid_cert) {
  return make_client(tls_type, accept_invalid_cert, true);
}

HttpClient create_probed_blocking_client(const std::string& url, const std::string& tls_url, TlsType tls_type,
                                         bool tls_type_cached) {
  HttpClientConfig config = create_blocking_http_client(tls_type, false).config();
  // Set on a copy of the finished config, so the restriction also holds when make_client had to
  // fall back to default settings.
  config.https_only = true;
  HttpClient client(std::move(config));
  if (tls_type_cached) return client;
  HttpRequest head;
  head.method = "HEAD";
  head.url = url;
  // Any status proves that the connection works, so even a 404 to the HEAD request counts as
  // success.
  auto probe = client.send(head);
  if (probe) {
    ZEV_INFO(kLogHttp, "Successfully connected to server {} with {}", url, tls_type_name(tls_type));
    zev_common::store_tls_choice(tls_url, tls_type, false);
    return client;
  }
  // The nested call passes Platform and so cannot enter this branch again: there are at most two
  // probes. A failure of kind Other stops here, because another TLS choice would not help.
  if (probe.error().is_request() && tls_type == TlsType::Builtin) {
    ZEV_WARN(kLogHttp, "Failed to connect to server {} with Builtin TLS: {}, trying Platform TLS", url,
             probe.error().message);
    return create_probed_blocking_client(url, tls_url, TlsType::Platform, false);
  }
  if (probe.error().is_request())
    ZEV_ERROR(kLogHttp, "Failed to connect to server {} with {}, err: {}.", url, tls_type_name(tls_type),
              probe.error().message);
  else
    ZEV_WARN(kLogHttp, "Failed to connect to server {} with {}, err: {}.", url, tls_type_name(tls_type),
             probe.error().message);
  // Nothing was stored for this outcome, so a later call that finds no cached choice probes again.
  return client;
}

zev_common::Result<HttpClient> create_http_client_for_url(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return zev_common::fail(parsed.error().message());
  std::string scheme(parsed->scheme());
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "https") return zev_common::fail("Strict HTTP client requires HTTPS: " + url);
  // The shortcut needs a cached type and a stored "false" for accepting invalid certificates. An
  // absent flag does not compare equal to false, so it leads to a new probe as well.
  const auto cached = zev_common::cached_tls_type(url);
  // A choice that was only good enough while certificates were not checked is tried again.
  if (cached && zev_common::cached_accept_invalid_cert(url) == false)
    return create_probed_blocking_client(url, url, *cached, true);
  return create_probed_blocking_client(url, url, TlsType::Builtin, false);
}

// With all three optional arguments absent the attempts are Builtin verifying, Builtin accepting,
// Platform verifying, Platform accepting. With only initial_accept_invalid_cert given as false,
// the third attempt has both choices fixed and is the last. The parameters are taken by value
// because the coroutine uses them after it has been suspended.
asio::awaitable<HttpResult> http_request_with_tls_fallback(std::string url, std::string tls_url, std::string body,
                                                           std::string header, std::optional<TlsType> tls_type,
                                                           std::optional<bool> accept_invalid_cert,
                                                           std::optional<bool> initial_accept_invalid_cert) {
  // Each pass is one attempt; the absent values say which choices are still open.
  for (;;) {
    const TlsType type = tls_type.value_or(TlsType::Builtin);
    const bool accept = accept_invalid_cert.value_or(false);
    // Built anew in each pass because the previous one was moved into the attempt.
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = body;
    request.timeout = http_client_settings().fallback_post_timeout;
    if (!header.empty()) {
      // A header text that split_header refuses is left out, and the request goes ahead without
      // it.
      if (auto pair = split_header(header)) request.headers.push_back(std::move(*pair));
    }
    request.headers.emplace_back("Content-Type", "application/json");
    HttpResult result = co_await send_with_new_client(type, accept, std::move(request));
    if (result) {
      zev_common::store_tls_choice(tls_url, type, accept);
      co_return result;
    }
    // Once both choices are fixed there is nothing left to vary, which is what ends the loop. An
    // error of kind Other ends it at once, so a POST the server has already answered is not sent
    // again.
    if (!result.error().is_request() || (tls_type && accept_invalid_cert)) co_return result;
    if (!accept_invalid_cert) {
      ZEV_WARN(kLogHttp, "HTTP request failed: {}, try again, danger accept invalid cert", result.error().message);
      accept_invalid_cert = true;
    } else {
      ZEV_WARN(kLogHttp, "HTTP request failed: {}, try again with Platform TLS", result.error().message);
      tls_type = TlsType::Platform;
      // An absent initial value reopens this choice, which gives the Platform type its own
      // verifying attempt and, if that fails, an accepting one.
      accept_invalid_cert = initial_accept_invalid_cert;
    }
  }
}

}  // namespace zevs_http
