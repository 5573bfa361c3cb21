/*
 * Carries the address book's calls to the account server and turns the replies into data or an
 * error text. account_action and pull_pages both send through account_request, which passes an
 * empty extra-header list to account_request_with, where base address, headers and body come
 * together. Failures travel as text in std::expected or in PagedPull. Since the owner may vanish
 * during a wait, pull_pages asks its alive callback and finish_change checks a QPointer before
 * going on.
 */
#include "models/ab_model_internal.h"

#include <QUrl>

#include "base/common.h"
#include "base/http_service.h"
#include "base/value_helpers.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/account_requests.h"

namespace ui {

QString personalName() { return QString::fromLatin1(kPersonalAddressBookName); }
QString legacyName() { return QString::fromLatin1(kLegacyAddressBookName); }

std::string text(const QString& value) { return value.toStdString(); }

nlohmann::json tag_list(const QStringList& tags) {
  // An explicit array makes an empty tag list go out as [] and not as null.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& tag : tags) list.push_back(text(tag));
  return list;
}

QString tag_colors_text(const TagColors& colors) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [tag, color] : colors) object[text(tag)] = color;
  return to_qstring(object.dump());
}

// All or nothing: the first value that is not an integer rejects the whole object. A number
// written as 1.0 counts as a float and is refused too.
std::expected<TagColors, QString> tag_colors_of(const nlohmann::json& object) {
  if (!object.is_object()) return std::unexpected(QStringLiteral("the tag colours are not an object"));
  TagColors colors;
  for (const auto& [tag, color] : object.items()) {
    if (!color.is_number_integer()) return std::unexpected(QStringLiteral("a tag colour is not an integer"));
    colors.insert_or_assign(to_qstring(tag), color.get<int64_t>());
  }
  return colors;
}

// Path, body and extra headers are taken by value so that they live in the coroutine across its
// waits; ctx is only referenced and must outlive the request.
QCoro::Task<HttpResult> account_request_with(WindowContext& ctx, HttpMethod method, QString pathAndQuery,
                                             std::optional<QString> body, HttpHeaders extra) {
  auto base = co_await account_api_server(ctx);
  if (!base) co_return std::unexpected(base.error());
  // Asked before the body is moved away below. Only a missing body counts as empty here; an empty
  // string is still a body.
  HttpHeaders headers = account_json_headers(ctx, !body.has_value());
  for (auto& header : extra) headers.push_back(std::move(header));
  // Joined as plain text with no separator added, so the path must bring its own leading slash and
  // encoding.
  const QUrl url(*base + pathAndQuery);
  HttpService service(ctx);
  auto result = co_await service.sendRequest(url, method, std::move(headers), std::move(body));
  co_return result;
}

QCoro::Task<HttpResult> account_request(WindowContext& ctx, HttpMethod method, QString pathAndQuery,
                                        std::optional<QString> body) {
  HttpHeaders none;
  auto result = co_await account_request_with(ctx, method, std::move(pathAndQuery), std::move(body), std::move(none));
  co_return result;
}

// Two kinds of failure: an unexpected value means that no response came, while a returned text is
// the server's own complaint, empty on success.
QCoro::Task<std::expected<QString, QString>> account_action(WindowContext& ctx, HttpMethod method, QString path,
                                                            nlohmann::ordered_json body) {
  const QString sent = to_qstring(body.dump());
  auto response = co_await account_request(ctx, method, std::move(path), sent);
  if (!response) co_return std::unexpected(response.error());
  co_return json_decode_action_resp(*response);
}

std::expected<nlohmann::json, QString> reply_object(const HttpResponse& response) {
  auto object = json_decode_resp_map(decode_http_response(response), response.statusCode);
  if (!object) return object;
  // Looked at before the status, so a 400 reply with an "error" member yields that member's text
  // and not "HTTP 400".
  if (auto error = object->find("error"); error != object->end()) return std::unexpected(json_text_form(*error));
  if (response.statusCode != 200) return std::unexpected(QStringLiteral("HTTP %1").arg(response.statusCode));
  return object;
}

// Items already handed to `take` are not undone when a later page fails, so the caller must expect
// a partial pull.
QCoro::Task<PagedPull> pull_pages(WindowContext& ctx, std::function<QString(int)> pathOf, std::function<bool()> alive,
                                  std::function<std::optional<QString>(const nlohmann::json&)> take, bool needsTotal,
                                  bool stopOnNotFound) {
  PagedPull pulled;
  int64_t total = 0;
  for (int page = 1; page <= kMaxPages; ++page) {
    const QString path = pathOf(page);
    auto response = co_await account_request(ctx, HttpMethod::post, path, std::nullopt);
    // Comes before anything else after the wait, because `take` and the next pathOf may use the
    // owner.
    if (!alive()) {
      pulled.gone = true;
      co_return pulled;
    }
    if (!response) {
      pulled.failure = response.error();
      co_return pulled;
    }
    pulled.status = response->statusCode;
    // Tested before decoding, so a 404 need not carry JSON.
    if (stopOnNotFound && response->statusCode == 404) {
      pulled.notFound = true;
      co_return pulled;
    }
    auto reply = reply_object(*response);
    if (!reply) {
      pulled.failure = reply.error();
      co_return pulled;
    }
    // Stays true when no item was taken, also when a needed "total" is missing; the pull then ends
    // without a failure. With 100 items a page, a total of 250 ends it after page 3, as 300 >=
    // 250.
    bool emptyPage = true;
    if (!needsTotal || reply->contains("total")) {
      // In effect the first page decides, since a total of 0 ends the loop below.
      if (total == 0) {
        auto announced = json_integer(*reply, "total", 0);
        if (!announced) {
          pulled.failure = announced.error();
          co_return pulled;
        }
        total = *announced;
      }
      if (auto data = reply->find("data"); data != reply->end() && data->is_array()) {
        for (const auto& item : *data) {
          if (auto error = take(item)) {
            pulled.failure = std::move(error);
            co_return pulled;
          }
          emptyPage = false;
        }
      }
    }
    // A server that announces more than it sends ends the loop here.
    if (emptyPage || page * static_cast<int64_t>(kPageSize) >= total) break;
  }
  co_return pulled;
}

// The pull follows whether or not the change succeeded, and the result is always that of the
// change. `after` runs last, and only if the model still exists.
QCoro::Task<bool> finish_change(AbModel* model, QCoro::Task<bool> change, std::function<void()> after) {
  QPointer<AbModel> self(model);
  const bool done = co_await std::move(change);
  if (!self) co_return done;
  auto pulling = model->pullNonLegacyAfterChange();
  co_await std::move(pulling);
  if (!self) co_return done;
  if (after) after();
  co_return done;
}

int find_peer(const std::vector<Peer>& peers, const QString& id) {
  for (size_t i = 0; i < peers.size(); ++i) {
    if (peers[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// Anything but an array gives an empty list, not an error.
QStringList text_list(const nlohmann::json& value) {
  QStringList out;
  if (value.is_array()) {
    for (const auto& item : value) out.push_back(json_text_form(item));
  }
  return out;
}

}  // namespace ui
