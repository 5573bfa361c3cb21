/*
 * Sends a request by one of two routes and returns the same result type from both. sendRequest
 * picks the core when the local option or the proxy status asks for it, starts the request there
 * and polls for a reply text to parse; otherwise the UI's own client sends it and its reply is
 * copied over. On the core's route the window's lifetime token is checked after each await, before
 * the context is touched again. Failures come back as text for the caller to show.
 */
#include "base/http_service.h"

#include <QDebug>
#include <QUuid>
#include <QCoro/QCoroTimer>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

#include "base/log_redaction.h"
#include "base/net_module.h"
#include "base/options.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/json_read.h"
#include "ground/window_context.h"

namespace ui {

namespace {

// Owned by the window's context, so it ends with it: a request still polling the core when its
// window goes away stops there instead of reaching into the gone context.
struct ContextLifetime {
  // The number means nothing; what counts is that weak pointers to it expire once the context
  // drops it.
  std::shared_ptr<int> token = std::make_shared<int>(0);
};


QString window_gone_text() { return QStringLiteral("The window was closed before the request ended"); }

// Lower-case names for the core; _pollUiHttp has its own upper-case ones for the UI's client, so a
// new method must be added in both places.
const char* method_text(HttpMethod method) {
  switch (method) {
    case HttpMethod::get: return "get";
    case HttpMethod::post: return "post";
    case HttpMethod::put: return "put";
    case HttpMethod::delete_: return "delete";
  }
  return "get";
}

// The ordered object keeps the headers in the order given. A repeated name keeps its first place
// but takes the last value.
QString header_text(const HttpHeaders& headers) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [name, value] : headers) object[name.toStdString()] = value.toStdString();
  return to_qstring(object.dump());
}

QString bridge_text(const BridgeError& error) { return error.to_string(); }

// The server of a request as a person would check it: scheme, host and port.
QString server_text(const QUrl& url) {
  // Path, query and user info are dropped, so a password or token in the URL does not reach an
  // error text.
  return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
      .toString(QUrl::FullyEncoded);
}

// A larger unit is used only when it divides evenly: 8388608 gives "8 MiB", 2048 gives "2 KiB",
// and 1536 stays "1536 bytes".
QString size_text(qint64 bytes) {
  if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return QStringLiteral("%1 MiB").arg(bytes >> 20);
  if (bytes >= (1 << 10) && bytes % (1 << 10) == 0) return QStringLiteral("%1 KiB").arg(bytes >> 10);
  return QStringLiteral("%1 bytes").arg(bytes);
}

// A request that got no response: the cause, then the server.
QString failed_text(const QString& cause, const QUrl& url) {
  return kHttpRequestFailed + QStringLiteral(": ") + cause + QStringLiteral(" (") + server_text(url) +
         QStringLiteral(")");
}

}  // namespace

// Handed out weak, so that a waiting coroutine does not itself keep the token alive.
std::weak_ptr<int> windowLifetime(WindowContext& ctx) { return ctx.state<ContextLifetime>().token; }

QString decode_http_response(const HttpResponse& response) { return QString::fromUtf8(response.body); }

HttpResult _parseHttpResponse(const QString& reply) {
  auto fail = [&](const QString& error) -> HttpResult {
    // The reply may carry secrets (a login reply carries a token).
    const QString shown = redact_for_log(reply);
    // The cause goes to the log only; the returned text carries just the redacted reply.
    qDebug().noquote() << QStringLiteral("Failed to parse response\n") + shown + QStringLiteral("\nError:\n") + error;
    return std::unexpected(QStringLiteral("Failed to parse response.\n") + shown);
  };
  auto decoded = json_decode(reply);
  if (!decoded) return fail(decoded.error());
  const auto& object = *decoded;
  if (!object.is_object()) return fail(QStringLiteral("the reply is not an object"));
  HttpResponse response;
  auto body = object.find("body");
  if (body == object.end() || !body->is_string()) return fail(QStringLiteral("\"body\" is not text"));
  response.body = QByteArray::fromStdString(body->get<std::string>());
  auto headers = object.find("headers");
  if (headers == object.end() || !headers->is_object()) return fail(QStringLiteral("\"headers\" is not an object"));
  for (const auto& [name, value] : headers->items()) {
    if (!value.is_string()) return fail(QStringLiteral("the header \"%1\" is not text").arg(to_qstring(name)));
    response.headers.emplace(to_qstring(name), to_qstring(value.get<std::string>()));
  }
  auto status = object.find("status_code");
  // A status held as text or as a floating-point number is refused, not converted.
  if (status == object.end() || !status->is_number_integer()) {
    return fail(QStringLiteral("\"status_code\" is not an integer"));
  }
  response.statusCode = status->get<int>();
  return response;
}

QCoro::Task<HttpResult> HttpService::sendRequest(QUrl url, HttpMethod method, std::optional<HttpHeaders> headers,
                                                 std::optional<QString> body) {
  // Only absent headers bring in the default; an empty list counts as given and sends no
  // Content-Type from here.
  HttpHeaders sent = headers ? std::move(*headers)
                             : HttpHeaders{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
  // Taken before the first await, because afterwards the context may be gone and could not be
  // asked for it.
  const std::weak_ptr<int> alive = windowLifetime(ctx_);
  bool through_core = mainGetLocalBoolOptionSync(ctx_, QStringLiteral("enable-ui-http-on-core"));
  // The proxy status is asked only when the option is off; either one being true sends the request
  // through the core.
  if (!through_core) {
    auto b = bind(ctx_);
    if (!b) co_return std::unexpected(bridge_text(b.error()));
    auto proxy = co_await (*b)->mainGetProxyStatus();
    if (alive.expired()) co_return std::unexpected(window_gone_text());
    if (!proxy) co_return std::unexpected(bridge_text(proxy.error()));
    through_core = *proxy;
  }
  if (!through_core) co_return co_await _pollUiHttp(std::move(url), method, std::move(body), std::move(sent));

  auto b = bind(ctx_);
  if (!b) co_return std::unexpected(bridge_text(b.error()));
  url.setFragment(QStringLiteral("request-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
  // This exact text names the request to the core: it starts the request and is used again for
  // each status question, so both must get the same encoding, fragment included.
  const QString url_text = url.toString(QUrl::FullyEncoded);
  auto started = co_await (*b)->mainHttpRequest(url_text, QString::fromLatin1(method_text(method)), body,
                                                header_text(sent));
  if (alive.expired()) co_return std::unexpected(window_gone_text());
  if (!started) co_return std::unexpected(bridge_text(started.error()));
  co_return co_await _pollForResponse(url_text);
}

// Asks the core for the reply until it is something other than a single blank, which stands for a
// request still running. Starting with that blank lets the loop run at least once.
QCoro::Task<HttpResult> HttpService::_pollForResponse(QString url) {
  const std::weak_ptr<int> alive = windowLifetime(ctx_);
  const QString running = QStringLiteral(" ");
  QString reply = running;
  const auto started = std::chrono::steady_clock::now();
  while (reply == running) {
    // Checked before each question, so the wait can exceed the limit by one pause and one call.
    // The steady clock keeps changes of the system time out of it.
    if (std::chrono::steady_clock::now() - started >= settings_.coreTimeout) {
      co_return std::unexpected(QStringLiteral("The request timed out after %1 ms (%2)")
                                    .arg(settings_.coreTimeout.count())
                                    .arg(server_text(QUrl(url))));
    }
    auto b = bind(ctx_);
    if (!b) co_return std::unexpected(bridge_text(b.error()));
    auto status = co_await (*b)->mainGetHttpStatus(url);
    if (alive.expired()) co_return std::unexpected(window_gone_text());
    if (!status) co_return std::unexpected(bridge_text(status.error()));
    // Three layers are told apart: an outer error means the call to the core failed, an empty
    // optional means the transfer failed, and a text is either the blank or the finished reply.
    if (!*status) {
      // The core keeps why its transfer failed for one question.
      const QString cause = (*b)->mainGetCommonSync(QStringLiteral("http-request-error:") + url).value_or(QString());
      co_return std::unexpected(cause.isEmpty() ? kHttpRequestFailed : kHttpRequestFailed + QStringLiteral(": ") + cause);
    }
    reply = **status;
    if (reply == running) {
      // Owned by the window: a poll still waiting as the window goes ends then.
      const bool waited = co_await steadySleep(ctx_.engine.window(), settings_.pollInterval);
      // Either sign ends the poll: a pause cut short or an expired token. Going round again would
      // use ctx_ in bind.
      if (!waited || alive.expired()) co_return std::unexpected(window_gone_text());
    }
  }
  co_return _parseHttpResponse(reply);
}

// Sends once and waits for the outcome, with no polling on this route. The context is not used
// here, so no lifetime check follows the await.
QCoro::Task<HttpResult> HttpService::_pollUiHttp(QUrl url, HttpMethod method, std::optional<QString> body,
                                                 HttpHeaders headers) {
  net::Request request;
  request.url = std::move(url);
  switch (method) {
    case HttpMethod::get: request.method = "GET"; break;
    case HttpMethod::post: request.method = "POST"; break;
    case HttpMethod::put: request.method = "PUT"; break;
    case HttpMethod::delete_: request.method = "DELETE"; break;
  }
  for (const auto& [name, value] : headers) request.headers.emplace_back(name.toUtf8(), value.toUtf8());
  if (body) request.body = body->toUtf8();
  request.timeout = settings_.clientTimeout;
  request.maxBodyBytes = settings_.maxReplyBytes;
  // Copied before the request is moved away, since the failure texts below still name the server.
  const QUrl sent = request.url;
  net::Reply reply = co_await net::send(std::move(request));
  switch (reply.outcome) {
    case net::Reply::Outcome::timedOut:
      co_return std::unexpected(QStringLiteral("The request timed out after %1 ms (%2)")
                                    .arg(settings_.clientTimeout.count())
                                    .arg(server_text(sent)));
    case net::Reply::Outcome::tooLarge:
      co_return std::unexpected(
          failed_text(QStringLiteral("the reply is larger than ") + size_text(settings_.maxReplyBytes), sent));
    case net::Reply::Outcome::failed:
    case net::Reply::Outcome::refused: co_return std::unexpected(failed_text(reply.error, sent));
    // The one outcome that leaves the switch, so the code below can count on a reply with a
    // status.
    case net::Reply::Outcome::response: break;
  }
  HttpResponse response;
  response.statusCode = reply.status;
  for (auto& [name, value] : reply.headers) {
    // When a header name repeats, the last value wins.
    response.headers.insert_or_assign(QString::fromLatin1(name), QString::fromUtf8(value));
  }
  response.body = std::move(reply.body);
  response.reasonPhrase = std::move(reply.reasonPhrase);
  co_return response;
}

namespace http_service {

// The service is a temporary in this coroutine's frame. Awaiting here keeps it alive until the
// request ends; returning the task unawaited would leave sendRequest with a dangling object. The
// other three functions rely on the same.
QCoro::Task<HttpResult> get(WindowContext& ctx, QUrl url, std::optional<HttpHeaders> headers) {
  co_return co_await HttpService(ctx).sendRequest(std::move(url), HttpMethod::get, std::move(headers));
}

QCoro::Task<HttpResult> post(WindowContext& ctx, QUrl url, std::optional<HttpHeaders> headers,
                             std::optional<QString> body) {
  co_return co_await HttpService(ctx).sendRequest(std::move(url), HttpMethod::post, std::move(headers),
                                                  std::move(body));
}

QCoro::Task<HttpResult> put(WindowContext& ctx, QUrl url, std::optional<HttpHeaders> headers,
                            std::optional<QString> body) {
  co_return co_await HttpService(ctx).sendRequest(std::move(url), HttpMethod::put, std::move(headers),
                                                  std::move(body));
}

// The underscore is there because delete is a keyword.
QCoro::Task<HttpResult> delete_(WindowContext& ctx, QUrl url, std::optional<HttpHeaders> headers,
                                std::optional<QString> body) {
  co_return co_await HttpService(ctx).sendRequest(std::move(url), HttpMethod::delete_, std::move(headers),
                                                  std::move(body));
}

}  // namespace http_service

}  // namespace ui
