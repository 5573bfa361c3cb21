/*
 * Finds the account server's address, builds request headers and turns reply bodies into JSON or a
 * text to show. The map and list decoders share decode_reply and differ only in the kind of JSON
 * they accept. Action replies are read separately, because there an empty body can mean success. A
 * body quoted whole in a message passes through redact_for_log first.
 */
#include "models/account_requests.h"

#include <QUrl>

#include "base/common.h"
#include "base/log_redaction.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/json_read.h"
#include "ground/window_context.h"

namespace ui {

namespace {

// The status only shapes the error text: a reply of the wanted kind is returned even with status
// 500, so callers check the status themselves.
std::expected<nlohmann::json, QString> decode_reply(const QString& text, int status, bool wantList) {
  auto decoded = json_decode(text);
  std::optional<QString> problem;
  // A short reply is shown as it came, less any secret it holds.
  const QString shown = redact_for_log(text);
  if (!decoded) {
    // The raw text's length decides; from 128 UTF-16 units on, the decoder's message stands in for
    // a long body.
    problem = (!text.isEmpty() && text.size() < 128) ? shown : decoded.error();
  } else if (wantList ? !decoded->is_array() : !decoded->is_object()) {
    problem = (!text.isEmpty() && text.size() < 128)
                  ? shown
                  : (wantList ? QStringLiteral("the reply is not a list") : QStringLiteral("the reply is not an object"));
  }
  if (!problem) return std::move(*decoded);
  if (status == 200) return std::unexpected(*problem);
  return std::unexpected(QStringLiteral("HTTP %1, ").arg(status) + *problem);
}

}  // namespace

QCoro::Task<std::expected<QString, QString>> account_api_server(WindowContext& ctx) {
  auto b = bind(ctx);
  if (!b) co_return std::unexpected(QStringLiteral("no core"));
  auto base = co_await (*b)->mainGetApiServer();
  if (!base) co_return std::unexpected(base.error().to_string());
  co_return *base;
}

// A slash is encoded too, so "a/b" becomes "a%2Fb" and stays one segment.
QString url_segment(const QString& name) { return QString::fromLatin1(QUrl::toPercentEncoding(name)); }

std::expected<nlohmann::json, QString> json_decode_resp_map(const QString& text, int status) {
  return decode_reply(text, status, false);
}

std::expected<nlohmann::json, QString> json_decode_resp_list(const QString& text, int status) {
  return decode_reply(text, status, true);
}

QString json_decode_action_resp(const HttpResponse& response) {
  const QString body = QString::fromUtf8(response.body);
  // Must come first: an empty body does not decode and would end as "unknown error" below.
  if (response.statusCode == 200 && body.isEmpty()) return QString();
  if (auto decoded = json_decode(body); decoded && decoded->is_object()) {
    // A null or empty error falls through to the text built from status and body.
    if (auto error = decoded->find("error"); error != decoded->end() && !error->is_null()) {
      const QString text = json_text_form(*error);
      if (!text.isEmpty()) return text;
    }
  }
  QString text;
  if (response.statusCode != 200) text = QStringLiteral("HTTP %1").arg(response.statusCode);
  if (!body.isEmpty()) {
    if (!text.isEmpty()) text += QStringLiteral(", ");
    text += redact_for_log(body);
  }
  // Keeps the result from being empty, which would read as success.
  return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

HttpHeaders account_json_headers(WindowContext& ctx, bool emptyBody) {
  HttpHeaders headers = getHttpHeaders(ctx);
  headers.emplace_back(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
  if (emptyBody) headers.emplace_back(QStringLiteral("Content-Length"), QStringLiteral("0"));
  return headers;
}

}  // namespace ui
