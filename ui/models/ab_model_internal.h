#pragma once
// What the address-book model's sources share: its guard, the requests to the
// account server, the paged pull and the small JSON helpers. Only the model's
// own sources include this.

#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/http_service.h"
#include "models/ab_model.h"

namespace ui {

struct WindowContext;

// A model's coroutine goes on only while both the model and its window live:
// the model outlives its window when a caller still holds its aggregate, and a
// request is woken with an error as the window's timers go.
class ModelGuard {
 public:
  ModelGuard(AbModel* model, WindowContext& ctx) : model_(model), window_(windowLifetime(ctx)) {}
  explicit operator bool() const { return model_ && !window_.expired(); }
  bool isNull() const { return !static_cast<bool>(*this); }

 private:
  QPointer<AbModel> model_;
  std::weak_ptr<int> window_;
};

inline constexpr int kPageSize = 100;

QString personalName();
QString legacyName();

std::string text(const QString& value);

nlohmann::json tag_list(const QStringList& tags);

QString tag_colors_text(const TagColors& colors);

std::expected<TagColors, QString> tag_colors_of(const nlohmann::json& object);

// One request to the account server with the JSON headers; the failure text
// when no reply came. Nothing of the request (its token, a hash in its body)
// is logged here.
QCoro::Task<HttpResult> account_request_with(WindowContext& ctx, HttpMethod method, QString pathAndQuery,
                                             std::optional<QString> body, HttpHeaders extra);

QCoro::Task<HttpResult> account_request(WindowContext& ctx, HttpMethod method, QString pathAndQuery,
                                        std::optional<QString> body);

// An action request: the reply's error text (empty: success), or the failure
// text when no reply came.
QCoro::Task<std::expected<QString, QString>> account_action(WindowContext& ctx, HttpMethod method, QString path,
                                                            nlohmann::ordered_json body);

// The object of a reply that tells no "error" and came with status 200; else why not.
std::expected<nlohmann::json, QString> reply_object(const HttpResponse& response);

// How a pull of a paged list ended.
struct PagedPull {
  // The owner went while a page was asked for.
  bool gone = false;
  // The server answered 404 and the caller asked to stop there.
  bool notFound = false;
  std::optional<QString> failure;
  // The status of the last reply.
  std::optional<int> status;
};

// Pulls a list page by page (`pathOf` a page number) until a page comes empty, the total the
// first page announced is reached, or the page cap. Each item of a page's "data" goes to `take`,
// whose error ends the pull. With `needsTotal`, a page that announces no total counts as empty;
// with `stopOnNotFound`, a 404 ends the pull. `alive` is asked after every reply.
QCoro::Task<PagedPull> pull_pages(WindowContext& ctx, std::function<QString(int)> pathOf, std::function<bool()> alive,
                                  std::function<std::optional<QString>(const nlohmann::json&)> take, bool needsTotal,
                                  bool stopOnNotFound);

// A change of a book, then the pull that follows a change; `after` runs while the model is still
// there. The change's success.
QCoro::Task<bool> finish_change(AbModel* model, QCoro::Task<bool> change, std::function<void()> after);

// The index of the peer with this id, or -1.
int find_peer(const std::vector<Peer>& peers, const QString& id);

QStringList text_list(const nlohmann::json& value);

}  // namespace ui
