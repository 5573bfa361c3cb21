#include "models/ab_model.h"

#include <QCoro/QCoroTimer>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cstdio>

#include "base/common.h"
#include "base/gzip_inflate.h"
#include "base/http_service.h"
#include "base/options.h"
#include "base/value_helpers.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/account_requests.h"

namespace ui {

namespace {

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

const char* const kPeerUpdateListenerKey = "AllPeersLoader";
constexpr int kPageSize = 100;

QString personalName() { return QString::fromLatin1(kPersonalAddressBookName); }
QString legacyName() { return QString::fromLatin1(kLegacyAddressBookName); }

std::string text(const QString& value) { return value.toStdString(); }

nlohmann::json tag_list(const QStringList& tags) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& tag : tags) list.push_back(text(tag));
  return list;
}

QString tag_colors_text(const TagColors& colors) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [tag, color] : colors) object[text(tag)] = color;
  return to_qstring(object.dump());
}

std::expected<TagColors, QString> tag_colors_of(const nlohmann::json& object) {
  if (!object.is_object()) return std::unexpected(QStringLiteral("the tag colours are not an object"));
  TagColors colors;
  for (const auto& [tag, color] : object.items()) {
    if (!color.is_number_integer()) return std::unexpected(QStringLiteral("a tag colour is not an integer"));
    colors.insert_or_assign(to_qstring(tag), color.get<int64_t>());
  }
  return colors;
}

// One request to the account server with the JSON headers; the failure text
// when no reply came. Nothing of the request (its token, a hash in its body)
// is logged here.
QCoro::Task<HttpResult> account_request_with(WindowContext& ctx, HttpMethod method, QString pathAndQuery,
                                             std::optional<QString> body, HttpHeaders extra) {
  auto base = co_await account_api_server(ctx);
  if (!base) co_return std::unexpected(base.error());
  HttpHeaders headers = account_json_headers(ctx, !body.has_value());
  for (auto& header : extra) headers.push_back(std::move(header));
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

// An action request: the reply's error text (empty: success), or the failure
// text when no reply came.
QCoro::Task<std::expected<QString, QString>> account_action(WindowContext& ctx, HttpMethod method, QString path,
                                                            nlohmann::ordered_json body) {
  const QString sent = to_qstring(body.dump());
  auto response = co_await account_request(ctx, method, std::move(path), sent);
  if (!response) co_return std::unexpected(response.error());
  co_return json_decode_action_resp(*response);
}

// The object of a reply that tells no "error" and came with status 200; else why not.
std::expected<nlohmann::json, QString> reply_object(const HttpResponse& response) {
  auto object = json_decode_resp_map(decode_http_response(response), response.statusCode);
  if (!object) return object;
  if (auto error = object->find("error"); error != object->end()) return std::unexpected(json_text_form(*error));
  if (response.statusCode != 200) return std::unexpected(QStringLiteral("HTTP %1").arg(response.statusCode));
  return object;
}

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
                                  bool stopOnNotFound) {
  PagedPull pulled;
  int64_t total = 0;
  for (int page = 1; page <= kMaxPages; ++page) {
    const QString path = pathOf(page);
    auto response = co_await account_request(ctx, HttpMethod::post, path, std::nullopt);
    if (!alive()) {
      pulled.gone = true;
      co_return pulled;
    }
    if (!response) {
      pulled.failure = response.error();
      co_return pulled;
    }
    pulled.status = response->statusCode;
    if (stopOnNotFound && response->statusCode == 404) {
      pulled.notFound = true;
      co_return pulled;
    }
    auto reply = reply_object(*response);
    if (!reply) {
      pulled.failure = reply.error();
      co_return pulled;
    }
    bool emptyPage = true;
    if (!needsTotal || reply->contains("total")) {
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

// A change of a book, then the pull that follows a change; `after` runs while the model is still
// there. The change's success.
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

QStringList text_list(const nlohmann::json& value) {
  QStringList out;
  if (value.is_array()) {
    for (const auto& item : value) out.push_back(json_text_form(item));
  }
  return out;
}

}  // namespace

// --- BaseAb

BaseAb::BaseAb(AbModel* model) : model_(model) {}

bool BaseAb::isPersonal() const {
  const QString n = name();
  return n == personalName() || n == legacyName();
}

bool BaseAb::tagContainBy(const QString& tag) const { return tags.contains(tag); }

void BaseAb::removeNonExistentTags(nlohmann::json& map) const {
  if (!map.is_object()) return;
  auto it = map.find("tags");
  if (it == map.end()) return;
  nlohmann::json given = *it;
  map.erase(it);
  if (!given.is_array()) return;
  nlohmann::json kept = nlohmann::json::array();
  for (const auto& tag : given) {
    if (!tag.is_string()) {
      debug_print(QStringLiteral("removeNonExistentTags: a tag is not text"));
      return;
    }
    if (tagContainBy(to_qstring(tag.get<std::string>()))) kept.push_back(tag);
  }
  map["tags"] = kept;
}

int64_t BaseAb::derivedColor(const QString& tag) const {
  std::vector<QRgb> used;
  for (const auto& [name, color] : tagColors) used.push_back(static_cast<QRgb>(color));
  return static_cast<int64_t>(str2color2(tag, used).rgba());
}

void BaseAb::setPullError(const QString& error, bool quiet) {
  if (quiet || !model_) return;
  WindowContext& ctx = model_->ctx();
  pullError = translate(ctx, QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + translate(ctx, error);
}

void BaseAb::redToast(const QString& text) const {
  if (model_) model_->redToast(text);
}

QCoro::Task<void> BaseAb::pullAb(bool quiet) {
  if (pulling) co_return;
  // The model may drop this book while it is being pulled.
  auto self = shared_from_this();
  pulling = true;
  if (!quiet) {
    abLoading = true;
    pullError.clear();
  }
  initialized = false;
  debug_print(QStringLiteral("pull ab \"") + name() + QStringLiteral("\""));
  if (model_) model_->notifyPeers();
  const bool pulled = co_await pullAbImpl(quiet);
  initialized = pulled;
  abLoading = false;
  pulling = false;
  if (model_) model_->notifyPeers();
}

// --- Ab

QString Ab::name() const { return personal_ ? personalName() : profile_.name; }

QString Ab::guidPath(const char* prefix) const { return QString::fromLatin1(prefix) + url_segment(profile_.guid); }

QCoro::Task<bool> Ab::pullAbImpl(bool quiet) {
  auto self = shared_from_this();
  int lastStatus = 0;
  const bool peersFetched = co_await fetchPeers(quiet, lastStatus);
  if (!model_) co_return false;
  if (!pullError.isEmpty() && lastStatus == 401) {
    model_->signOutAfterRejection();
    co_return false;
  }
  const bool tagsFetched = co_await fetchTags(quiet, lastStatus);
  if (!model_) co_return false;
  if (!pullError.isEmpty() && lastStatus == 401) model_->signOutAfterRejection();
  co_return peersFetched && tagsFetched;
}

QCoro::Task<bool> Ab::fetchPeers(bool quiet, int& lastStatus) {
  WindowContext& ctx = model_->ctx();
  std::vector<Peer> fetched;
  std::function<QString(int)> pathOf = [this](int page) {
    return QStringLiteral("/api/ab/peers?current=%1&pageSize=%2&ab=").arg(page).arg(kPageSize) +
           url_segment(profile_.guid);
  };
  std::function<bool()> alive = [this] { return !model_.isNull(); };
  std::function<std::optional<QString>(const nlohmann::json&)> take =
      [&fetched](const nlohmann::json& item) -> std::optional<QString> {
    auto peer = Peer::fromJson(item);
    if (!peer) return peer.error();
    if (int at = find_peer(fetched, peer->id); at >= 0) {
      fetched[static_cast<size_t>(at)] = std::move(*peer);
    } else {
      fetched.push_back(std::move(*peer));
    }
    return std::nullopt;
  };
  auto pulling = pull_pages(ctx, pathOf, alive, take, false, false);
  const PagedPull pulled = co_await std::move(pulling);
  if (pulled.gone) co_return false;
  if (pulled.status) lastStatus = *pulled.status;
  if (pulled.failure) {
    // The book keeps what it showed: half a list would look like removed peers.
    debug_print(QStringLiteral("pull ab peers of \"") + name() + QStringLiteral("\": ") + *pulled.failure);
    setPullError(*pulled.failure, quiet);
    co_return false;
  }
  peers = std::move(fetched);
  co_return true;
}

QCoro::Task<bool> Ab::fetchTags(bool quiet, int& lastStatus) {
  WindowContext& ctx = model_->ctx();
  QString path = guidPath("/api/ab/tags/");
  auto response = co_await account_request(ctx, HttpMethod::post, std::move(path), std::nullopt);
  if (!model_) co_return false;
  std::optional<QString> failure;
  QStringList names;
  TagColors colors;
  if (!response) {
    failure = response.error();
  } else {
    lastStatus = response->statusCode;
    auto list = json_decode_resp_list(decode_http_response(*response), response->statusCode);
    if (!list) {
      failure = list.error();
    } else if (response->statusCode != 200) {
      failure = QStringLiteral("HTTP %1").arg(response->statusCode);
    } else {
      for (const auto& item : *list) {
        if (!item.is_object()) {
          failure = QStringLiteral("a tag is not an object");
          break;
        }
        auto tagName = json_text(item, "name");
        auto color = json_integer(item, "color", std::nullopt);
        if (!tagName || !color) {
          failure = !tagName ? tagName.error() : color.error();
          break;
        }
        if (!names.contains(*tagName)) names.push_back(*tagName);
        colors.insert_or_assign(*tagName, *color);
      }
    }
  }
  if (failure) {
    debug_print(QStringLiteral("pull ab tags of \"") + name() + QStringLiteral("\": ") + *failure);
    setPullError(*failure, quiet);
    co_return false;
  }
  tags = std::move(names);
  tagColors = std::move(colors);
  co_return true;
}

QCoro::Task<QString> Ab::send(HttpMethod method, const char* prefix, nlohmann::ordered_json body,
                              const char* logPrefix) {
  auto self = shared_from_this();
  QString path = guidPath(prefix);
  if (!model_) co_return QStringLiteral("gone");
  WindowContext& ctx = model_->ctx();
  auto result = co_await account_action(ctx, method, std::move(path), std::move(body));
  if (!result) {
    debug_print(QString::fromLatin1(logPrefix) + result.error());
    co_return result.error();
  }
  if (!result->isEmpty()) redToast(*result);
  co_return *result;
}

QCoro::Task<std::optional<QString>> Ab::addPeers(std::vector<nlohmann::json> maps) {
  auto self = shared_from_this();
  for (auto& map : maps) {
    if (!model_) co_return QStringLiteral("gone");
    if (!map.is_object()) continue;
    const QString id = map.contains("id") ? json_text_form(map["id"]) : QString();
    if (find_peer(peers, id) >= 0) continue;
    const int64_t limit = model_->maxPeerOneAb();
    if (limit > 0 && static_cast<int64_t>(peers.size()) >= limit) {
      co_return translate(model_->ctx(), QStringLiteral("exceed_max_devices"));
    }
    // A personal book keeps hashes, a shared one plain passwords, never both.
    map.erase(personal_ ? "password" : "hash");
    WindowContext& ctx = model_->ctx();
    const nlohmann::ordered_json body = map;
    QString path = guidPath("/api/ab/peer/add/");
    auto result = co_await account_action(ctx, HttpMethod::post, std::move(path), body);
    if (!result) co_return result.error();
    if (!result->isEmpty()) co_return *result;
  }
  co_return std::nullopt;
}

QCoro::Task<bool> Ab::deletePeers(QStringList ids) {
  const nlohmann::ordered_json body = tag_list(ids);
  co_return (co_await send(HttpMethod::delete_, "/api/ab/peer/", body, "deletePeers err: ")).isEmpty();
}

QCoro::Task<bool> Ab::changeAlias(QString alias, QString id) {
  const nlohmann::ordered_json body = {{"id", text(id)}, {"alias", text(alias)}};
  co_return (co_await send(HttpMethod::put, "/api/ab/peer/update/", body, "changeAlias err: ")).isEmpty();
}

QCoro::Task<bool> Ab::changeNote(QString id, QString note) {
  const nlohmann::ordered_json body = {{"id", text(id)}, {"note", text(note)}};
  co_return (co_await send(HttpMethod::put, "/api/ab/peer/update/", body, "changeNote err: ")).isEmpty();
}

QCoro::Task<bool> Ab::changeSharedPassword(QString id, QString password) {
  if (personal_) co_return false;
  const nlohmann::ordered_json body = {{"id", text(id)}, {"password", text(password)}};
  co_return (co_await send(HttpMethod::put, "/api/ab/peer/update/", body, "changeSharedPassword err: "))
      .isEmpty();
}

QCoro::Task<bool> Ab::changePersonalHashPassword(QString id, QString hash) {
  if (!personal_) co_return false;
  if (find_peer(peers, id) < 0) co_return true;
  const nlohmann::ordered_json body = {{"id", text(id)}, {"hash", text(hash)}};
  co_return (co_await send(HttpMethod::put, "/api/ab/peer/update/", body, "changeSharedPassword err: "))
      .isEmpty();
}

QCoro::Task<bool> Ab::changeTagForPeers(QStringList ids, QStringList newTags) {
  auto self = shared_from_this();
  for (const auto& id : ids) {
    const nlohmann::ordered_json body = {{"id", text(id)}, {"tags", tag_list(newTags)}};
    const QString error = co_await send(HttpMethod::put, "/api/ab/peer/update/", body,
                                        "changeTagForPeers err: ");
    if (!error.isEmpty()) co_return false;
  }
  co_return true;
}

QCoro::Task<bool> Ab::addTags(QStringList names, TagColors colors) {
  auto self = shared_from_this();
  for (const auto& tag : names) {
    auto given = colors.find(tag);
    const int64_t color = given != colors.end() ? given->second : derivedColor(tag);
    const nlohmann::ordered_json body = {{"name", text(tag)}, {"color", color}};
    const QString error = co_await send(HttpMethod::post, "/api/ab/tag/add/", body, "addTags err: ");
    if (!error.isEmpty()) co_return false;
  }
  co_return true;
}

QCoro::Task<bool> Ab::renameTag(QString oldName, QString newName) {
  if (tags.contains(newName)) {
    redToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
    co_return false;
  }
  const nlohmann::ordered_json body = {{"old", text(oldName)}, {"new", text(newName)}};
  co_return (co_await send(HttpMethod::put, "/api/ab/tag/rename/", body, "renameTag err: ")).isEmpty();
}

QCoro::Task<bool> Ab::setTagColor(QString tagName, int64_t color) {
  const nlohmann::ordered_json body = {{"name", text(tagName)}, {"color", color}};
  co_return (co_await send(HttpMethod::put, "/api/ab/tag/update/", body, "setTagColor err: ")).isEmpty();
}

QCoro::Task<bool> Ab::deleteTag(QString tagName) {
  const nlohmann::ordered_json body = nlohmann::ordered_json::array({text(tagName)});
  co_return (co_await send(HttpMethod::delete_, "/api/ab/tag/", body, "deleteTag err: ")).isEmpty();
}

QCoro::Task<void> Ab::syncFromRecent(std::vector<Peer> recent) {
  auto self = shared_from_this();
  bool changed = false;
  bool saveCache = false;
  // By index: a pull may replace the list while a request waits.
  for (size_t i = 0; i < peers.size(); ++i) {
    const QString id = peers[i].id;
    auto match = std::find_if(recent.begin(), recent.end(), [&](const Peer& p) { return p.id == id; });
    if (match == recent.end()) continue;
    Peer& peer = peers[i];
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    if (peer.sameServer != true) {
      auto take = [&](QString Peer::*field, const char* key) {
        const QString& value = (*match).*field;
        if (!value.isEmpty() && value != peer.*field) {
          peer.*field = value;
          body[key] = text(value);
        }
      };
      take(&Peer::username, "username");
      take(&Peer::hostname, "hostname");
      take(&Peer::platform, "platform");
    }
    if (personal_ && !match->hash.isEmpty() && match->hash != peer.hash) {
      peer.hash = match->hash;
      body["hash"] = text(match->hash);
      saveCache = true;
    }
    if (body.empty()) continue;
    body["id"] = text(id);
    if (!model_) co_return;
    WindowContext& ctx = model_->ctx();
    QString path = guidPath("/api/ab/peer/update/");
    auto result = co_await account_action(ctx, HttpMethod::put, std::move(path), body);
    if (!model_) co_return;
    if (!result) {
      debug_print(QStringLiteral("syncFromRecent err: ") + result.error());
    } else if (!result->isEmpty()) {
      debug_print(QStringLiteral("syncOnePeer errMsg: ") + *result);
    } else {
      changed = true;
    }
  }
  if (!model_) co_return;
  if (changed && model_->currentName() == profile_.name) model_->notifyPeers();
  if (saveCache) model_->saveCache();
}

// --- LegacyAb

QCoro::Task<bool> LegacyAb::pullAbImpl(bool quiet) {
  auto self = shared_from_this();
  if (!model_) co_return false;
  WindowContext& ctx = model_->ctx();
  HttpHeaders extra{{QStringLiteral("Accept-Encoding"), QStringLiteral("gzip")}};
  QString path = QStringLiteral("/api/ab");
  auto response = co_await account_request_with(ctx, HttpMethod::get, std::move(path), std::nullopt, std::move(extra));
  if (!model_) co_return false;
  int status = 0;
  std::optional<QString> failure;
  bool read = false;
  if (!response) {
    failure = response.error();
  } else {
    status = response->statusCode;
    // The encoding was asked for here, so no client inflated it on the way.
    if (looks_gzipped(response->body)) {
      if (auto inflated = gzip_inflate(response->body)) {
        response->body = std::move(*inflated);
      } else {
        failure = QStringLiteral("the compressed address book could not be read");
      }
    }
    const QString body = failure ? QString() : decode_http_response(*response);
    if (failure) {
    } else if (body.isEmpty() || body.toLower() == QLatin1String("null")) {
      // A server that keeps no book yet answers so: an empty book that the
      // first push fills. From a server that failed it says nothing.
      if (status != 200) {
        failure = QStringLiteral("HTTP %1").arg(status);
      } else {
        tags.clear();
        tagColors.clear();
        peers.clear();
        read = true;
      }
    } else if (auto object = json_decode_resp_map(body, status); !object) {
      failure = object.error();
    } else if (auto error = object->find("error"); error != object->end()) {
      failure = json_text_form(*error);
    } else if (auto data = object->find("data"); data != object->end()) {
      auto blob = json_decode(json_text_form(*data));
      if (!blob) {
        failure = blob.error();
      } else {
        if (!blob->is_null()) deserialize(*blob);
        read = true;
      }
    }
  }
  if (failure) {
    debug_print(QStringLiteral("pull legacy ab: ") + *failure);
    setPullError(*failure, quiet);
  }
  if (!pullError.isEmpty() && status == 401) model_->signOutAfterRejection();
  co_return read && !failure;
}

void LegacyAb::deserialize(const nlohmann::json& blob) {
  QStringList online;
  for (const auto& peer : peers) {
    if (peer.online) online.push_back(peer.id);
  }
  tags.clear();
  tagColors.clear();
  peers.clear();
  if (!blob.is_object()) return;
  if (auto list = blob.find("tags"); list != blob.end() && list->is_array()) tags = text_list(*list);
  if (auto list = blob.find("peers"); list != blob.end() && list->is_array()) {
    for (const auto& item : *list) {
      if (!item.is_object()) continue;
      auto peer = Peer::fromJson(item);
      if (!peer) {
        debug_print(QStringLiteral("legacy ab peer: ") + peer.error());
        continue;
      }
      peer->online = online.contains(peer->id);
      peers.push_back(std::move(*peer));
    }
  }
  if (auto colors = blob.find("tag_colors"); colors != blob.end() && colors->is_string()) {
    if (auto decoded = json_decode(to_qstring(colors->get<std::string>()))) {
      if (auto read = tag_colors_of(*decoded)) tagColors = std::move(*read);
    }
  }
  for (const auto& tag : tags) {
    if (!tagColors.contains(tag)) tagColors.insert_or_assign(tag, derivedColor(tag));
  }
}

nlohmann::ordered_json LegacyAb::serialize() {
  for (const auto& tag : tags) {
    if (!tagColors.contains(tag)) tagColors.insert_or_assign(tag, derivedColor(tag));
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& peer : peers) list.push_back(peer.toCustomJson(true));
  return nlohmann::ordered_json{{"tags", tag_list(tags)}, {"peers", list}, {"tag_colors", text(tag_colors_text(tagColors))}};
}

QCoro::Task<bool> LegacyAb::pushAb(bool toastIfFail, bool toastIfSucc) {
  auto self = shared_from_this();
  debug_print(QStringLiteral("pushAb: toastIfFail:%1, toastIfSucc:%2").arg(toastIfFail).arg(toastIfSucc));
  if (!model_) co_return false;
  const auto& userName = model_->links().userName;
  if (!userName || userName().isEmpty()) co_return false;
  // Until a pull read the server's book, this copy may be a stale cache or
  // empty: pushing it would overwrite what the server keeps.
  if (!initialized) {
    debug_print(QStringLiteral("pushAb: the book was not read from the server; nothing is pushed"));
    co_return false;
  }
  // Each push sends the whole book: one at a time, so that an older copy
  // never lands after a newer one.
  while (pushing_) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    if (!model_) co_return false;
  }
  pushing_ = true;
  pushError.clear();
  model_->notifyPeers();
  const nlohmann::ordered_json body = {{"data", serialize().dump()}};
  WindowContext& ctx = model_->ctx();
  QString path = QStringLiteral("/api/ab");
  std::optional<QString> sent = to_qstring(body.dump());
  auto response = co_await account_request(ctx, HttpMethod::post, std::move(path), std::move(sent));
  pushing_ = false;
  if (!model_) co_return false;
  std::optional<QString> failure;
  if (!response) {
    failure = response.error();
  } else {
    const QString reply = QString::fromUtf8(response->body);
    const bool plainSuccess =
        response->statusCode == 200 && (reply.isEmpty() || reply.toLower() == QLatin1String("null"));
    if (!plainSuccess) {
      auto object = json_decode(reply);
      if (!object || !object->is_object()) {
        failure = object ? QStringLiteral("the reply is not an object") : object.error();
      } else if (auto error = object->find("error"); error != object->end()) {
        failure = json_text_form(*error);
      } else if (response->statusCode != 200) {
        failure = QStringLiteral("HTTP %1").arg(response->statusCode);
      }
    }
  }
  if (failure) {
    pushError = translate(ctx, QStringLiteral("push_ab_failed_tip")) + QStringLiteral(": ") + translate(ctx, *failure);
    if (toastIfFail) redToast(pushError);
  } else if (toastIfSucc) {
    model_->toast(translate(ctx, QStringLiteral("Successful")));
  }
  model_->notifyPeers();
  co_return !failure;
}

void LegacyAb::fillFromGroups(Peer& peer) const {
  if (!model_ || !model_->links().groupPeers) return;
  const auto* group = model_->links().groupPeers();
  if (!group) return;
  for (const auto& device : *group) {
    if (device.id != peer.id) continue;
    if (peer.username.isEmpty()) peer.username = device.username;
    if (peer.hostname.isEmpty()) peer.hostname = device.hostname;
    if (peer.platform.isEmpty()) peer.platform = device.platform;
    return;
  }
}

namespace {

// The other peer's non-empty description and hash win; the book's alias
// stays unless it has none.
void merge_into(Peer& book, const Peer& other) {
  if (!other.hash.isEmpty()) book.hash = other.hash;
  if (!other.username.isEmpty()) book.username = other.username;
  if (!other.hostname.isEmpty()) book.hostname = other.hostname;
  if (!other.platform.isEmpty()) book.platform = other.platform;
  if (book.alias.isEmpty()) book.alias = other.alias;
}

bool peer_sync_equal(const Peer& a, const Peer& b) {
  return a.hash == b.hash && a.username == b.username && a.platform == b.platform && a.hostname == b.hostname &&
         a.alias == b.alias;
}

}  // namespace

QCoro::Task<std::optional<QString>> LegacyAb::addPeers(std::vector<nlohmann::json> maps) {
  for (auto& map : maps) {
    if (!map.is_object()) continue;
    map.erase("password");
    auto peer = Peer::fromJson(map);
    if (!peer) {
      debug_print(QStringLiteral("legacy addPeers: ") + peer.error());
      continue;
    }
    if (int at = find_peer(peers, peer->id); at >= 0) {
      merge_into(peers[static_cast<size_t>(at)], *peer);
      fillFromGroups(peers[static_cast<size_t>(at)]);
    } else {
      peers.push_back(std::move(*peer));
    }
  }
  if (!co_await pushAb()) co_return QStringLiteral("Failed to push to server");
  co_return std::nullopt;
}

QCoro::Task<bool> LegacyAb::deletePeers(QStringList ids) {
  std::erase_if(peers, [&](const Peer& peer) { return ids.contains(peer.id); });
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::changeAlias(QString alias, QString id) {
  const int at = find_peer(peers, id);
  if (at < 0) co_return false;
  peers[static_cast<size_t>(at)].alias = alias;
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::changeTagForPeers(QStringList ids, QStringList newTags) {
  for (auto& peer : peers) {
    if (ids.contains(peer.id)) peer.tags = tag_list(newTags);
  }
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::changePersonalHashPassword(QString id, QString hash) {
  const int at = find_peer(peers, id);
  if (at < 0 || peers[static_cast<size_t>(at)].hash == hash) co_return true;
  peers[static_cast<size_t>(at)].hash = hash;
  co_return co_await pushAb(false, false);
}

QCoro::Task<bool> LegacyAb::addTags(QStringList names, TagColors colors) {
  for (const auto& tag : names) {
    if (!tags.contains(tag)) tags.push_back(tag);
    if (auto given = colors.find(tag); given != colors.end()) {
      tagColors.insert_or_assign(tag, given->second);
    } else if (!tagColors.contains(tag)) {
      tagColors.insert_or_assign(tag, derivedColor(tag));
    }
  }
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::renameTag(QString oldName, QString newName) {
  if (tags.contains(newName)) {
    redToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
    co_return false;
  }
  for (auto& tag : tags) {
    if (tag == oldName) tag = newName;
  }
  for (auto& peer : peers) {
    if (!peer.tags.is_array()) continue;
    for (auto& tag : peer.tags) {
      if (tag.is_string() && to_qstring(tag.get<std::string>()) == oldName) tag = text(newName);
    }
  }
  if (auto color = tagColors.find(oldName); color != tagColors.end()) {
    const int64_t value = color->second;
    tagColors.erase(color);
    tagColors.insert_or_assign(newName, value);
  }
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::setTagColor(QString tagName, int64_t color) {
  if (tags.contains(tagName)) tagColors.insert_or_assign(tagName, color);
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::deleteTag(QString tagName) {
  if (model_) model_->current().selectedTags.removeAll(tagName);
  tags.removeAll(tagName);
  tagColors.erase(tagName);
  for (auto& peer : peers) {
    if (!peer.tags.is_array()) continue;
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& tag : peer.tags) {
      if (!(tag.is_string() && to_qstring(tag.get<std::string>()) == tagName)) kept.push_back(tag);
    }
    peer.tags = kept;
  }
  co_return co_await pushAb();
}

QCoro::Task<void> LegacyAb::syncFromRecent(std::vector<Peer> recent) {
  auto self = shared_from_this();
  bool changed = false;
  for (const auto& peer : recent) {
    const int at = find_peer(peers, peer.id);
    if (at < 0) {
      peers.push_back(peer);
      changed = true;
      continue;
    }
    Peer& book = peers[static_cast<size_t>(at)];
    const Peer before = book.copy();
    merge_into(book, peer);
    if (!peer_sync_equal(book, before)) changed = true;
  }
  if (!changed) co_return;
  co_await pushAb(false, false);
  if (model_) model_->refreshTab();
}

// --- ShareRule

QString ShareRule::desc(WindowContext& ctx, int64_t rule) {
  switch (rule) {
    case 1:
      return translate(ctx, QStringLiteral("Read-only"));
    case 2:
      return translate(ctx, QStringLiteral("Read/Write"));
    case 3:
      return translate(ctx, QStringLiteral("Full Control"));
    default:
      return QString::number(rule);
  }
}

// --- AbModel

AbModel::AbModel(WindowContext& ctx, std::function<bool()> signedIn, AbLinks links)
    : ctx_(ctx), signedIn_(std::move(signedIn)), links_(std::move(links)), dummyAb_(std::make_shared<DummyAb>()) {
  peersModel_ = std::make_unique<Peers>(
      ctx, [this] { return &current().peers; }, QStringLiteral("load_address_book_peers"),
      QStringLiteral("address book peer"));
  if (ctx.currentDesktopType == DesktopType::main) {
    syncTimer_.setInterval(500);
    connect(&syncTimer_, &QTimer::timeout, this, &AbModel::onTimer);
    syncTimer_.start();
  }
}

AbModel::~AbModel() = default;

BaseAb* AbModel::book(const QString& name) const {
  for (const auto& [key, ab] : books_) {
    if (key == name) return ab.get();
  }
  return nullptr;
}

BaseAb& AbModel::current() const {
  if (auto* ab = book(currentName_)) return *ab;
  return *dummyAb_;
}

const Peer* AbModel::find(const QString& id) const {
  for (const auto& peer : current().peers) {
    if (peer.id == id) return &peer;
  }
  return nullptr;
}

QString AbModel::getPeerNote(const QString& id) const {
  const Peer* peer = find(id);
  return peer ? peer->note : QString();
}

nlohmann::json AbModel::getPeerTags(const QString& id) const {
  const Peer* peer = find(id);
  return peer ? peer->tags : nlohmann::json::array();
}

QStringList AbModel::idExistIn(const QString& id) const {
  QStringList names;
  for (const auto& [key, ab] : books_) {
    if (find_peer(ab->peers, id) >= 0) names.push_back(key);
  }
  return names;
}

std::vector<Peer> AbModel::allPeers() const {
  std::vector<Peer> all;
  for (const auto& [key, ab] : books_) {
    for (const auto& peer : ab->peers) all.push_back(peer.copy());
  }
  return all;
}

QStringList AbModel::addressBookNames() const {
  QStringList names;
  for (const auto& [key, ab] : books_) names.push_back(key);
  return names;
}

QStringList AbModel::addressBooksCanWrite() const {
  QStringList names;
  for (const auto& [key, ab] : books_) {
    if (ab->canWrite()) names.push_back(key);
  }
  return names;
}

QString AbModel::translatedName(const QString& name) const {
  if (name == personalName() || name == legacyName()) return translate(ctx_, name);
  return name;
}

bool AbModel::isCurrentAbFull() const {
  const auto* server = dynamic_cast<const Ab*>(&current());
  const bool full = server && maxPeerOneAb_ >= 1 && static_cast<int64_t>(server->peers.size()) >= maxPeerOneAb_;
  if (full) redToast(translate(ctx_, QStringLiteral("exceed_max_devices")));
  return full;
}

int64_t AbModel::getCurrentAbTagColor(const QString& tag) const {
  if (tag == QLatin1String(kUntagged)) return kUntaggedColor;
  const auto& colors = current().tagColors;
  if (auto it = colors.find(tag); it != colors.end()) return it->second;
  std::vector<QRgb> used;
  for (const auto& [name, color] : colors) used.push_back(static_cast<QRgb>(color));
  return static_cast<int64_t>(str2color2(tag, used).rgba());
}

std::optional<QString> AbModel::getdefaultSharedPassword() const {
  const BaseAb& ab = current();
  if (ab.isPersonal()) return std::nullopt;
  const auto* server = dynamic_cast<const Ab*>(&ab);
  if (!server) return std::nullopt;
  const auto& info = server->profile().info;
  if (!info.is_object()) return std::nullopt;
  auto password = info.find("password");
  if (password == info.end() || !password->is_string() || password->get<std::string>().empty()) return std::nullopt;
  return to_qstring(password->get<std::string>());
}

void AbModel::redToast(const QString& text) const {
  if (links_.prompts) links_.prompts().errorToast(text);
}

void AbModel::toast(const QString& text) const {
  if (links_.prompts) links_.prompts().toast(text);
}

void AbModel::clearPullErrors() {
  listPullError_.clear();
  current().pullError.clear();
  emit changed();
}

void AbModel::addPeerUpdateListener(std::function<void()> callback) {
  peerUpdateListeners_.insert_or_assign(QString::fromLatin1(kPeerUpdateListenerKey), std::move(callback));
}

void AbModel::removePeerUpdateListener() { peerUpdateListeners_.erase(QString::fromLatin1(kPeerUpdateListenerKey)); }

void AbModel::callbackPeerUpdate() {
  // A listener may (un)register listeners.
  auto listeners = peerUpdateListeners_;
  for (auto& [key, callback] : listeners) callback();
}

void AbModel::refreshTab() {
  PlatformFFI::Event event;
  event.insert(QStringLiteral("name"), QStringLiteral("load_address_book_peers"));
  [[maybe_unused]] auto handled = platformFFI(ctx_).tryHandle(event);
  emit changed();
}

void AbModel::setListPullError(const QString& error, bool quiet, std::optional<int> status) {
  if (!quiet) {
    listPullError_ = translate(ctx_, QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + translate(ctx_, error);
    emit changed();
  }
  if (status == 401) signOutAfterRejection();
}

void AbModel::signOutAfterRejection() {
  if (links_.signOut) links_.signOut();
}

void AbModel::trySetCurrentToLast() {
  auto b = bind(ctx_);
  if (!b) return;
  const QString last = (*b)->getLocalUiOption(QStringLiteral("current-ab-name")).value_or(QString());
  if (book(last) && last != currentName_) {
    currentName_ = last;
    emit changed();
  }
}

QCoro::Task<void> AbModel::setCurrentName(QString name) {
  ModelGuard self(this, ctx_);
  const QString old = currentName_;
  if (book(name)) {
    currentName_ = name;
  } else if (book(personalName())) {
    currentName_ = personalName();
  } else if (book(legacyName())) {
    currentName_ = legacyName();
  } else {
    currentName_.clear();
  }
  emit changed();
  if (auto* ab = book(currentName_); ab && !ab->initialized) {
    auto held = ab->shared_from_this();
    co_await held->pullAb(false);
    if (!self) co_return;
  }
  refreshTab();
  if (currentName_ != old) {
    syncAllFromRecent_ = true;
    saveCache();
  }
}

QCoro::Task<void> AbModel::reset() {
  std::fputs("reset ab model\n", stdout);
  std::fflush(stdout);
  ModelGuard self(this, ctx_);
  books_.clear();
  currentName_.clear();
  listPullError_.clear();
  everPulled_ = false;
  emit changed();
  if (auto b = bind(ctx_)) {
    auto cleared = co_await (*b)->mainClearAb();
    if (!cleared) debug_print(QStringLiteral("clear ab cache: ") + cleared.error().to_string());
  }
  if (self) allInitialized_ = false;
}

QCoro::Task<void> AbModel::pullAb(std::optional<ForcePullAb> force) {
  auto b = bind(ctx_);
  if (!b || (*b)->isDisableAb().value_or(false)) co_return;
  if (!signedIn_ || !signedIn_()) co_return;
  if (pullInProgress_ || (!force && everPulled_)) co_return;
  ModelGuard self(this, ctx_);
  pullInProgress_ = true;
  listPullError_.clear();
  current().pullError.clear();
  emit changed();
  co_await _pullAb(force, false);
  if (!self) co_return;
  refreshTab();
  pullInProgress_ = false;
  everPulled_ = true;
  emit changed();
}

QCoro::Task<void> AbModel::_pullAb(std::optional<ForcePullAb> force, bool quiet) {
  if (!force && allInitialized_ && current().initialized) co_return;
  ModelGuard self(this, ctx_);
  const QString forceText = !force ? QStringLiteral("none")
                            : *force == ForcePullAb::listAndCurrent ? QStringLiteral("listAndCurrent")
                                                                    : QStringLiteral("current");
  debug_print(QStringLiteral("pullAb, force: ") + forceText + QStringLiteral(", quiet: ") +
              (quiet ? QStringLiteral("true") : QStringLiteral("false")));
  if (!allInitialized_ || force == ForcePullAb::listAndCurrent) {
    personalAbGuid_.reset();
    const bool known = co_await _getPersonalAbGuid(quiet);
    if (!self || !known) co_return;
    legacyMode_ = !personalAbGuid_;
    if (legacyMode_) {
      std::erase_if(books_, [](const auto& entry) { return entry.first != legacyName(); });
      if (books_.empty()) books_.emplace_back(legacyName(), std::make_shared<LegacyAb>(this));
    } else {
      debug_print(QStringLiteral("pull ab list"));
      if (maxPeerOneAb_ == 0) {
        co_await _getMaxPeerOneAb();
        if (!self) co_return;
      }
      AbProfile personal;
      personal.guid = *personalAbGuid_;
      personal.name = personalName();
      personal.owner = links_.userName ? links_.userName() : QString();
      personal.rule = 1;
      std::vector<AbProfile> profiles{personal};
      const bool listed = co_await _getSharedAbProfiles(profiles, quiet);
      if (!self) co_return;
      // The books in the server's order; a book missing from a list that
      // failed part-way stays, after the listed ones.
      Books ordered;
      for (auto& profile : profiles) {
        const QString key = profile.name;
        std::shared_ptr<BaseAb> held;
        for (auto& [name, ab] : books_) {
          if (name == key && dynamic_cast<Ab*>(ab.get())) held = ab;
        }
        if (held) {
          static_cast<Ab*>(held.get())->setSharedProfile(profile);
        } else {
          held = std::make_shared<Ab>(this, profile, profile.guid == *personalAbGuid_);
        }
        ordered.emplace_back(key, std::move(held));
      }
      if (!listed) {
        for (auto& [name, ab] : books_) {
          const bool kept = std::any_of(ordered.begin(), ordered.end(), [&](const auto& e) { return e.first == name; });
          if (!kept && dynamic_cast<Ab*>(ab.get())) ordered.emplace_back(name, ab);
        }
      }
      books_ = std::move(ordered);
    }
    emit changed();
    if (!allInitialized_) {
      allInitialized_ = true;
      trySetCurrentToLast();
    }
    if (!book(currentName_)) {
      [[maybe_unused]] auto chosen = setCurrentName(legacyMode_ ? legacyName() : personalName());
    }
    auto held = current().shared_from_this();
    co_await held->pullAb(quiet);
    if (!self) co_return;
    if (!current().isPersonal()) {
      if (auto* personalBook = book(personalName()); personalBook && !personalBook->initialized) {
        auto personalHeld = personalBook->shared_from_this();
        co_await personalHeld->pullAb(quiet);
        if (!self) co_return;
      }
    }
  } else if (!current().initialized || force == ForcePullAb::current) {
    auto held = current().shared_from_this();
    co_await held->pullAb(quiet);
    if (!self) co_return;
  }
  callbackPeerUpdate();
  if (allInitialized_ && current().initialized) saveCache();
  emit changed();
}

QCoro::Task<bool> AbModel::_getPersonalAbGuid(bool quiet) {
  ModelGuard self(this, ctx_);
  QString path = QStringLiteral("/api/ab/personal");
  auto response = co_await account_request(ctx_, HttpMethod::post, std::move(path), std::nullopt);
  if (!self) co_return false;
  std::optional<QString> failure;
  std::optional<int> status;
  if (!response) {
    failure = response.error();
  } else {
    status = response->statusCode;
    if (*status == 404) {
      debug_print(QStringLiteral("HTTP 404, current api server is legacy mode"));
      co_return true;
    }
    auto object = reply_object(*response);
    if (!object) {
      failure = object.error();
    } else if (auto guid = json_optional_text(*object, "guid"); !guid) {
      failure = guid.error();
    } else {
      personalAbGuid_ = *guid;
      co_return true;
    }
  }
  debug_print(QStringLiteral("get personal ab err: ") + *failure);
  setListPullError(*failure, quiet, status);
  co_return false;
}

QCoro::Task<void> AbModel::_getMaxPeerOneAb() {
  ModelGuard self(this, ctx_);
  QString path = QStringLiteral("/api/ab/settings");
  auto response = co_await account_request(ctx_, HttpMethod::post, std::move(path), std::nullopt);
  if (!self) co_return;
  if (!response) {
    debug_print(QStringLiteral("get ab settings err: ") + response.error());
    co_return;
  }
  auto object = json_decode_resp_map(decode_http_response(*response), response->statusCode);
  if (!object || response->statusCode != 200) {
    debug_print(QStringLiteral("get ab settings err: ") +
                (object ? QStringLiteral("HTTP %1").arg(response->statusCode) : object.error()));
    co_return;
  }
  if (auto limit = json_integer(*object, "max_peer_one_ab", 0)) maxPeerOneAb_ = *limit;
}

QCoro::Task<bool> AbModel::_getSharedAbProfiles(std::vector<AbProfile>& profiles, bool quiet) {
  ModelGuard self(this, ctx_);
  std::function<QString(int)> pathOf = [](int page) {
    return QStringLiteral("/api/ab/shared/profiles?current=%1&pageSize=%2").arg(page).arg(kPageSize);
  };
  std::function<bool()> alive = [self] { return !self.isNull(); };
  std::function<std::optional<QString>(const nlohmann::json&)> take =
      [&profiles](const nlohmann::json& item) -> std::optional<QString> {
    auto profile = AbProfile::fromJson(item);
    if (!profile) return profile.error();
    auto same =
        std::find_if(profiles.begin(), profiles.end(), [&](const AbProfile& p) { return p.name == profile->name; });
    if (same != profiles.end()) {
      *same = std::move(*profile);
    } else {
      profiles.push_back(std::move(*profile));
    }
    return std::nullopt;
  };
  auto pulling = pull_pages(ctx_, pathOf, alive, take, true, true);
  const PagedPull pulled = co_await std::move(pulling);
  if (pulled.gone) co_return false;
  if (pulled.notFound) {
    debug_print(QStringLiteral("HTTP 404, api server doesn't support shared address book"));
    // Only the personal book: nothing else may stay.
    co_return true;
  }
  if (!pulled.failure) co_return true;
  debug_print(QStringLiteral("_getSharedAbProfiles err: ") + *pulled.failure);
  setListPullError(*pulled.failure, quiet, pulled.status);
  co_return false;
}

QCoro::Task<void> AbModel::loadCache() {
  if (cacheLoadOnceFlag_) co_return;
  if (current().abLoading) co_return;
  cacheLoadOnceFlag_ = true;
  const QString token = mainGetLocalOptionText(ctx_, QStringLiteral("access_token"));
  if (token.isEmpty()) co_return;
  auto b = bind(ctx_);
  if (!b) co_return;
  ModelGuard self(this, ctx_);
  auto text = co_await (*b)->mainLoadAb();
  if (!self || current().abLoading) co_return;
  auto cache = account_cache_for_token(text, token);
  if (!cache) {
    if (!cache.error().isEmpty()) debug_print(QStringLiteral("load ab cache: ") + cache.error());
    co_return;
  }
  if (auto rebuilt = rebuildFromCache(*cache); !rebuilt) {
    debug_print(QStringLiteral("load ab cache: ") + rebuilt.error());
    emit changed();
    co_return;
  }
  legacyMode_ = book(legacyName()) != nullptr;
  trySetCurrentToLast();
  emit changed();
}

std::expected<void, QString> AbModel::rebuildFromCache(const nlohmann::json& cache) {
  // Its first part empties the model at once; the core's copy is dropped
  // meanwhile.
  [[maybe_unused]] auto cleared = reset();
  auto entries = cache.find("ab_entries");
  if (entries == cache.end() || !entries->is_array()) return {};
  for (const auto& entry : *entries) {
    if (!entry.is_object()) continue;
    auto name = json_optional_text(entry, "name");
    if (!name) return std::unexpected(name.error());
    auto guid = json_optional_text(entry, "guid");
    if (!guid) return std::unexpected(guid.error());
    std::shared_ptr<BaseAb> ab;
    if (*name == legacyName()) {
      ab = std::make_shared<LegacyAb>(this);
    } else if (*name && *guid) {
      AbProfile profile;
      profile.guid = **guid;
      profile.name = **name;
      profile.rule = 1;
      ab = std::make_shared<Ab>(this, std::move(profile), **name == personalName());
    } else {
      continue;
    }
    const QString key = **name;
    BaseAb& stored = store_book(key, std::move(ab));
    if (auto tags = entry.find("tags"); tags != entry.end() && tags->is_array()) stored.tags = text_list(*tags);
    if (auto peers = entry.find("peers"); peers != entry.end() && peers->is_array()) {
      for (const auto& item : *peers) {
        auto peer = Peer::fromJson(item);
        if (!peer) return std::unexpected(peer.error());
        stored.peers.push_back(std::move(*peer));
      }
    }
    if (auto colors = entry.find("tag_colors"); colors != entry.end() && colors->is_string()) {
      auto decoded = json_decode(to_qstring(colors->get<std::string>()));
      if (!decoded) return std::unexpected(decoded.error());
      auto read = tag_colors_of(*decoded);
      if (!read) return std::unexpected(read.error());
      stored.tagColors = std::move(*read);
    }
  }
  if (!entries->empty()) callbackPeerUpdate();
  return {};
}

BaseAb& AbModel::store_book(const QString& name, std::shared_ptr<BaseAb> ab) {
  for (auto& [key, existing] : books_) {
    if (key == name) {
      existing = std::move(ab);
      return *existing;
    }
  }
  books_.emplace_back(name, std::move(ab));
  return *books_.back().second;
}

void AbModel::saveCache() {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  const QString currentBook = current().name();
  for (const auto& [key, ab] : books_) {
    if (!ab->isPersonal() && key != currentBook) continue;
    const auto* server = dynamic_cast<const Ab*>(ab.get());
    nlohmann::ordered_json peers = nlohmann::ordered_json::array();
    for (const auto& peer : ab->peers) peers.push_back(peer.toCustomJson(ab->isPersonal()));
    entries.push_back(nlohmann::ordered_json{{"guid", server ? text(server->profile().guid) : std::string()},
                                             {"name", text(key)},
                                             {"tags", tag_list(ab->tags)},
                                             {"peers", peers},
                                             {"tag_colors", text(tag_colors_text(ab->tagColors))}});
  }
  const nlohmann::ordered_json document = {
      {"access_token", text(mainGetLocalOptionText(ctx_, QStringLiteral("access_token")))}, {"ab_entries", entries}};
  auto store = [](WindowContext& ctx, QString content) -> QCoro::Task<void> {
    auto b = bind(ctx);
    if (!b) co_return;
    auto saved = co_await (*b)->mainSaveAb(content);
    if (!saved) debug_print(QStringLiteral("ab save:") + saved.error().to_string());
  };
  [[maybe_unused]] auto saving = store(ctx_, to_qstring(document.dump()));
}

QCoro::Task<void> AbModel::pullNonLegacyAfterChange(std::optional<QString> name) {
  BaseAb* ab = name ? book(*name) : &current();
  if (!ab || ab->name() == legacyName() || ab == dummyAb_.get()) co_return;
  auto held = ab->shared_from_this();
  co_await held->pullAb(true);
}

// --- Changes

QCoro::Task<std::optional<QString>> AbModel::addIdToCurrent(QString id, QString alias, QString password,
                                                            QStringList tags, QString note) {
  if (idContainByCurrent(id)) {
    co_return id + QStringLiteral(" already exists in address book ") + currentName_;
  }
  nlohmann::json map = {{"id", text(id)}, {"alias", text(alias)}, {"tags", tag_list(tags)}};
  if (!password.isEmpty()) map["password"] = text(password);
  if (!note.isEmpty()) map["note"] = text(note);
  ModelGuard self(this, ctx_);
  std::vector<nlohmann::json> maps{std::move(map)};
  const QString target = currentName_;
  auto result = co_await addPeersTo(std::move(maps), target);
  if (self) syncAllFromRecent_ = true;
  co_return result;
}

QCoro::Task<std::optional<QString>> AbModel::addPeersTo(std::vector<nlohmann::json> maps, QString name) {
  BaseAb* target = book(name);
  if (!target) co_return QStringLiteral("no such addressbook: ") + name;
  ModelGuard self(this, ctx_);
  auto held = target->shared_from_this();
  for (auto& map : maps) held->removeNonExistentTags(map);
  auto result = co_await held->addPeers(std::move(maps));
  if (!self) co_return result;
  co_await pullNonLegacyAfterChange(name);
  if (!self) co_return result;
  if (name == currentName_) refreshTab();
  syncAllFromRecent_ = true;
  saveCache();
  co_return result;
}

QCoro::Task<bool> AbModel::deletePeers(QStringList ids) {
  auto held = current().shared_from_this();
  auto change = held->deletePeers(ids);
  std::function<void()> after = [this, ids] {
    emit changed();
    refreshTab();
    saveCache();
    if (legacyMode_ && current().isPersonal()) {
      [[maybe_unused]] auto check = readdCheck(ids);
    }
    callbackPeerUpdate();
  };
  auto finishing = finish_change(this, std::move(change), std::move(after));
  co_return co_await std::move(finishing);
}

QCoro::Task<void> AbModel::readdCheck(QStringList ids) {
  ModelGuard self(this, ctx_);
  co_await QCoro::sleepFor(std::chrono::seconds(2));
  if (!self || !shouldSyncAb()) co_return;
  for (const auto& id : ids) {
    auto b = bind(ctx_);
    if (!b) co_return;
    auto exists = co_await (*b)->mainPeerExists(id);
    if (!self) co_return;
    if (exists.value_or(false)) {
      if (links_.prompts) links_.prompts().toast(translate(ctx_, QStringLiteral("synced_peer_readded_tip")));
      syncAllFromRecent_ = true;
      co_return;
    }
  }
}

QCoro::Task<bool> AbModel::changeTagForPeers(QStringList ids, QStringList tags) {
  auto held = current().shared_from_this();
  auto change = held->changeTagForPeers(ids, tags);
  auto finishing = finish_change(this, std::move(change), [this] {
    emit changed();
    saveCache();
  });
  co_return co_await std::move(finishing);
}

QCoro::Task<bool> AbModel::addTags(QStringList& tags) {
  tags.removeAll(QString::fromLatin1(kUntagged));
  const QStringList names = tags;
  auto held = current().shared_from_this();
  auto change = held->addTags(names, {});
  auto finishing = finish_change(this, std::move(change), [this] {
    saveCache();
    emit changed();
  });
  co_return co_await std::move(finishing);
}

QCoro::Task<bool> AbModel::changeAlias(QString alias, QString id) {
  auto held = current().shared_from_this();
  auto change = held->changeAlias(alias, id);
  auto finishing = finish_change(this, std::move(change), [this] {
    emit changed();
    saveCache();
  });
  co_return co_await std::move(finishing);
}

QCoro::Task<bool> AbModel::changeNote(QString id, QString note) {
  auto held = current().shared_from_this();
  auto change = held->changeNote(id, note);
  auto finishing = finish_change(this, std::move(change), [this] { emit changed(); });
  co_return co_await std::move(finishing);
}

QCoro::Task<bool> AbModel::changeSharedPassword(QString name, QString id, QString password) {
  BaseAb* target = book(name);
  if (!target) co_return false;
  auto held = target->shared_from_this();
  const bool done = co_await held->changeSharedPassword(id, password);
  co_await held->pullAb(true);
  co_return done;
}

QCoro::Task<bool> AbModel::deleteTag(QString tag) {
  auto held = current().shared_from_this();
  auto change = held->deleteTag(tag);
  auto finishing = finish_change(this, std::move(change), [this] {
    saveCache();
    emit changed();
  });
  co_return co_await std::move(finishing);
}

QCoro::Task<bool> AbModel::setTagColor(QString tag, int64_t color) {
  auto held = current().shared_from_this();
  auto change = held->setTagColor(tag, color);
  auto finishing = finish_change(this, std::move(change), [this] {
    saveCache();
    emit changed();
  });
  co_return co_await std::move(finishing);
}

QCoro::Task<bool> AbModel::renameTag(QString oldName, QString newName) {
  auto held = current().shared_from_this();
  auto change = held->renameTag(oldName, newName);
  std::function<void()> after = [this, oldName, newName] {
    for (auto& tag : current().selectedTags) {
      if (tag == oldName) tag = newName;
    }
    saveCache();
    emit changed();
  };
  auto finishing = finish_change(this, std::move(change), std::move(after));
  co_return co_await std::move(finishing);
}

QCoro::Task<bool> AbModel::changePersonalHashPassword(QString id, QString hash) {
  ModelGuard self(this, ctx_);
  bool done = false;
  if (auto* personal = book(personalName())) {
    auto held = personal->shared_from_this();
    done = co_await held->changePersonalHashPassword(id, hash);
    co_await held->pullAb(true);
  } else if (auto* legacy = book(legacyName())) {
    auto held = legacy->shared_from_this();
    done = co_await held->changePersonalHashPassword(id, hash);
  }
  if (self) saveCache();
  co_return done;
}

QCoro::Task<void> AbModel::setShouldAsync(bool on) {
  ModelGuard self(this, ctx_);
  if (auto b = bind(ctx_)) {
    const QString value = on ? QStringLiteral("Y") : isCustomClient(ctx_) ? QStringLiteral("N") : QString();
    co_await (*b)->mainSetLocalOption(QStringLiteral("sync-ab-with-recent-sessions"), value);
  }
  if (!self) co_return;
  syncAllFromRecent_ = true;
  timerCounter_ = 0;
}

// --- Sync from the recent sessions

bool AbModel::shouldSyncAb() const {
  return mainGetLocalOptionText(ctx_, QStringLiteral("sync-ab-with-recent-sessions")) == QLatin1String("Y");
}

void AbModel::onTimer() {
  const int n = timerCounter_++;
  if (n % 6 != 0) return;
  const QString user = links_.userName ? links_.userName() : QString();
  if (user.isEmpty() || !allInitialized_ || !current().initialized || !current().canWrite()) return;
  [[maybe_unused]] auto sync = syncFromRecent();
}

QCoro::Task<void> AbModel::syncFromRecent() {
  if (syncFromRecentLock_) co_return;
  ModelGuard self(this, ctx_);
  syncFromRecentLock_ = true;
  co_await _syncFromRecentWithoutLock();
  if (self) syncFromRecentLock_ = false;
}

QCoro::Task<void> AbModel::_syncFromRecentWithoutLock() {
  if (!shouldSyncAb()) co_return;
  ModelGuard self(this, ctx_);
  auto recent = co_await getRecentPeers();
  if (!self || recent.empty()) co_return;
  debug_print(QStringLiteral("sync from recent, len: %1").arg(recent.size()));
  if (!current().canWrite()) co_return;
  if (current().initialized) {
    auto held = current().shared_from_this();
    co_await held->syncFromRecent(std::move(recent));
  }
}

QCoro::Task<std::vector<Peer>> AbModel::getRecentPeers() {
  ModelGuard self(this, ctx_);
  auto b = bind(ctx_);
  if (!b) co_return {};
  nlohmann::json filter = nlohmann::json::array();
  if (syncAllFromRecent_) {
    syncAllFromRecent_ = false;
  } else {
    auto fresh = co_await (*b)->mainGetNewStoredPeers();
    if (!self) co_return {};
    if (!fresh) {
      debug_print(QStringLiteral("getRecentPeers: ") + fresh.error().to_string());
      co_return {};
    }
    if (fresh->isEmpty()) co_return {};
    auto ids = json_decode(*fresh);
    if (!ids || !ids->is_array()) {
      debug_print(QStringLiteral("getRecentPeers: ") + (ids ? QStringLiteral("not a list") : ids.error()));
      co_return {};
    }
    for (const auto& id : *ids) filter.push_back(text(json_text_form(id)));
    if (filter.empty()) co_return {};
  }
  const QString filterText = to_qstring(filter.dump());
  auto answer = co_await (*b)->mainLoadRecentPeersForAb(filterText);
  if (!self) co_return {};
  if (!answer) {
    debug_print(QStringLiteral("getRecentPeers: ") + answer.error().to_string());
    co_return {};
  }
  if (answer->isEmpty()) co_return {};
  auto list = json_decode(*answer);
  if (!list || !list->is_array()) {
    debug_print(QStringLiteral("getRecentPeers: ") + (list ? QStringLiteral("not a list") : list.error()));
    co_return {};
  }
  std::vector<Peer> peers;
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    auto peer = Peer::fromJson(item);
    if (!peer) {
      debug_print(QStringLiteral("getRecentPeers: ") + peer.error());
      co_return {};
    }
    peers.push_back(std::move(*peer));
  }
  co_return peers;
}

}  // namespace ui
