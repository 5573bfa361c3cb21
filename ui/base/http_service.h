#pragma once
// Requests to the account server: carried by the core (which the UI then
// polls) or by the UI's own HTTP client, with the same response either way.
// The service adds no authentication; callers pass their own headers.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ui {

struct WindowContext;

enum class HttpMethod { get, post, put, delete_ };

// Header name and value, in the order they are sent.
using HttpHeaders = std::vector<std::pair<QString, QString>>;

struct HttpResponse {
  int statusCode = 0;
  std::map<QString, QString> headers;
  QByteArray body;
  // None for a response that the core relayed.
  std::optional<QString> reasonPhrase;
};

// The start of every failure to get a response; the cause and the server follow it.
inline const QString kHttpRequestFailed = QStringLiteral("The HTTP request failed");

// A failure to get any response; HTTP error statuses are responses.
using HttpResult = std::expected<HttpResponse, QString>;

// The body as UTF-8 text; malformed sequences are replaced, not refused.
QString decode_http_response(const HttpResponse& response);

class HttpService {
 public:
  struct Settings {
    // How long the UI's own client waits for a response.
    std::chrono::milliseconds clientTimeout{30000};
    // Between two questions to the core about a request it carries.
    std::chrono::milliseconds pollInterval{100};
    // How long the core may take with a request before the caller stops
    // waiting for it.
    std::chrono::milliseconds coreTimeout{30000};
    // The most a reply's body may hold, as received and once decompressed, on the UI's own
    // client; the core holds its requests to the same bound.
    qint64 maxReplyBytes = qint64{8} << 20;
  };

  explicit HttpService(WindowContext& ctx) : HttpService(ctx, Settings{}) {}
  HttpService(WindowContext& ctx, Settings settings) : ctx_(ctx), settings_(settings) {}

  // Without headers the request carries "Content-Type: application/json";
  // given headers go out unchanged. A request the core carries is named by
  // its URL with a fragment of its own (fragments are never sent), so that
  // two requests of one URL never take each other's reply.
  QCoro::Task<HttpResult> sendRequest(QUrl url, HttpMethod method, std::optional<HttpHeaders> headers,
                                      std::optional<QString> body = std::nullopt);

 private:
  QCoro::Task<HttpResult> _pollForResponse(QString url);
  QCoro::Task<HttpResult> _pollUiHttp(QUrl url, HttpMethod method, std::optional<QString> body, HttpHeaders headers);

  WindowContext& ctx_;
  Settings settings_;
};

// The core's reply text as a response; the failure text names the reply.
HttpResult _parseHttpResponse(const QString& reply);

namespace http_service {
QCoro::Task<HttpResult> get(WindowContext& ctx, QUrl url, std::optional<HttpHeaders> headers = std::nullopt);
QCoro::Task<HttpResult> post(WindowContext& ctx, QUrl url, std::optional<HttpHeaders> headers = std::nullopt,
                             std::optional<QString> body = std::nullopt);
QCoro::Task<HttpResult> put(WindowContext& ctx, QUrl url, std::optional<HttpHeaders> headers = std::nullopt,
                            std::optional<QString> body = std::nullopt);
// DELETE with a body.
QCoro::Task<HttpResult> delete_(WindowContext& ctx, QUrl url, std::optional<HttpHeaders> headers = std::nullopt,
                                std::optional<QString> body = std::nullopt);
}  // namespace http_service


// Expires when the window's context ends: work that outlives its window (a
// coroutine woken as the window's timers go) asks it before touching the window.
std::weak_ptr<int> windowLifetime(WindowContext& ctx);

}  // namespace ui
