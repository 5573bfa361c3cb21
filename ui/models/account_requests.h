#pragma once
// What the account models share about requests to the account server: the
// base address, names in paths, and reading its replies.

#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <expected>

#include "base/http_service.h"

namespace ui {

struct WindowContext;

// The most pages any paged list pull asks for, whatever "total" says: a
// server that keeps announcing more than it sends cannot keep a pull going.
inline constexpr int kMaxPages = 1000;

// The account server's base address from the core; the failure text names it.
QCoro::Task<std::expected<QString, QString>> account_api_server(WindowContext& ctx);
// A name (a book's guid) as one percent-encoded segment of a path or query.
QString url_segment(const QString& name);
// A JSON object reply; otherwise the short reply text or the decoder's
// message, after "HTTP <status>, " when the status is not 200.
std::expected<nlohmann::json, QString> json_decode_resp_map(const QString& text, int status);
// The same for a JSON list reply.
std::expected<nlohmann::json, QString> json_decode_resp_list(const QString& text, int status);
// The error text of an action reply; empty only for status 200 with an empty body.
QString json_decode_action_resp(const HttpResponse& response);
// The bearer header and "Content-Type: application/json", and with
// `emptyBody` "Content-Length: 0".
HttpHeaders account_json_headers(WindowContext& ctx, bool emptyBody = false);

}  // namespace ui
