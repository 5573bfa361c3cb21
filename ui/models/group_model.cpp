/*
 * Fetches the device groups, users and peers an account may access, page by page, and keeps them
 * as the lists the group views show. pull guards against overlapping runs and lets _pull read the
 * three lists in turn; the members are replaced only when users and peers have both arrived. A
 * finished pull writes the lists to a cache tied to the access token, which loadCache can show
 * before the first pull. reset empties both the lists and the cache.
 */
#include "models/group_model.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>

#include "base/common.h"
#include "base/http_service.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/account_requests.h"

namespace ui {

GroupModel::GroupModel(WindowContext& ctx, std::function<bool()> signedIn, GroupLinks links)
    : ctx_(ctx), signedIn_(std::move(signedIn)), links_(std::move(links)) {
  // The getter hands out the address of peers_, so replacing the list's contents needs no new
  // hookup. The event name has to match the one pull dispatches.
  peersModel_ = std::make_unique<Peers>(ctx, [this] { return &peers_; }, QStringLiteral("load_group_peers"),
                                        QStringLiteral("group peer"));
}

void GroupModel::addPeerUpdateListener(const QString& key, std::function<void()> callback) {
  peerUpdateListeners_.insert_or_assign(key, std::move(callback));
}

void GroupModel::removePeerUpdateListener(const QString& key) { peerUpdateListeners_.erase(key); }

// Iterates over a copy because a callback may add or remove listeners, which could invalidate the
// iterator of the live map. A listener removed during the round is still called in it.
void GroupModel::callbackPeerUpdate() {
  auto listeners = peerUpdateListeners_;
  for (auto& [key, callback] : listeners) callback();
}

void GroupModel::select(const QString& name, bool deviceGroup) {
  selectedAccessibleItemName_ = name;
  isSelectedDeviceGroup_ = deviceGroup;
  emit changed();
}

void GroupModel::setSearchText(const QString& text) {
  searchAccessibleItemNameText_ = text;
  emit changed();
}

void GroupModel::clearLoadError() {
  groupLoadError_.clear();
  emit changed();
}

// force bypasses only the initialized_ test, never groupLoading_, so two pulls do not run at once.
// initialized_ is set after a failure too: a later pull without force then does nothing until
// reset.
QCoro::Task<void> GroupModel::pull(bool force) {
  auto b = bind(ctx_);
  if (!b || (*b)->isDisableGroupPanel().value_or(false)) co_return;
  if (!signedIn_ || !signedIn_()) co_return;
  if (groupLoading_ || (!force && initialized_)) co_return;
  QPointer<GroupModel> self(this);
  groupLoading_ = true;
  groupLoadError_.clear();
  emit changed();
  co_await _pull();
  if (!self) co_return;
  // Runs before the loading flag falls and changed is emitted, so views do not see lists that are
  // about to be cleared.
  _tryHandlePullError();
  groupLoading_ = false;
  initialized_ = true;
  emit changed();
  const PlatformFFI::Event event{{"name", "load_group_peers"}};
  [[maybe_unused]] auto handled = platformFFI(ctx_).tryHandle(event);
  // A 401 signs out and leaves the cache unwritten. Other failures still save, which writes the
  // lists as they now stand: the earlier ones, or empty ones after _tryHandlePullError cleared
  // them.
  if (statusCode_ == 401) {
    if (links_.signOut) links_.signOut();
  } else {
    saveCache();
  }
}

// Collects the records of all pages, or fails as a whole: one bad reply or unreadable item
// discards what was read so far. `read` gives each record with its key; a key seen again replaces
// the earlier record but keeps its position. "gone" is the error when the model was destroyed
// during a wait.
template <class Record>
QCoro::Task<std::expected<std::vector<Record>, QString>> GroupModel::getPaged(
    QString path, bool accessibleQuery,
    std::function<std::expected<std::pair<QString, Record>, QString>(const nlohmann::json&)> read,
    std::function<QString(const nlohmann::json&)> mapError) {
  QPointer<GroupModel> self(this);
  auto base = co_await account_api_server(ctx_);
  if (!self) co_return std::unexpected(QStringLiteral("gone"));
  if (!base) co_return std::unexpected(base.error());
  std::vector<std::pair<QString, Record>> records;
  int64_t total = 0;
  for (int current = 1; current <= kMaxPages; ++current) {
    QString query = QStringLiteral("?current=%1&pageSize=100").arg(current);
    if (accessibleQuery) query += QStringLiteral("&accessible=&status=1");
    const QUrl url(*base + path + query);
    const HttpHeaders headers = getHttpHeaders(ctx_);
    HttpService service(ctx_);
    auto response = co_await service.sendRequest(url, HttpMethod::get, headers);
    if (!self) co_return std::unexpected(QStringLiteral("gone"));
    if (!response) co_return std::unexpected(response.error());
    // Stored before the body is decoded, so pull sees a 401 even when the reply ends in an error
    // below.
    statusCode_ = response->statusCode;
    auto object = json_decode_resp_map(decode_http_response(*response), response->statusCode);
    if (!object) co_return std::unexpected(object.error());
    // Tested before the status, so the server's own message wins over a bare "HTTP 500".
    if (auto error = object->find("error"); error != object->end()) co_return std::unexpected(mapError(*error));
    if (response->statusCode != 200) co_return std::unexpected(QStringLiteral("HTTP %1").arg(response->statusCode));
    // A reply without "total" ends the loop, as does an empty page whatever
    // "total" announced.
    bool emptyPage = true;
    if (object->contains("total")) {
      // The first nonzero total stands for the whole run; later pages cannot change it.
      if (total == 0) {
        auto announced = json_integer(*object, "total", 0);
        if (!announced) co_return std::unexpected(announced.error());
        total = *announced;
      }
      if (auto data = object->find("data"); data != object->end() && data->is_array()) {
        for (const auto& item : *data) {
          auto record = read(item);
          if (!record) co_return std::unexpected(record.error());
          emptyPage = false;
          auto same = std::find_if(records.begin(), records.end(),
                                   [&](const auto& r) { return r.first == record->first; });
          if (same != records.end()) {
            *same = std::move(*record);
          } else {
            records.push_back(std::move(*record));
          }
        }
      }
    }
    // The 100 must match pageSize in the query. With a total of 250, pages 1 and 2 reach 100 and
    // 200 and go on, and page 3 reaches 300 and stops. A total of 0 stops after the first page,
    // keeping any records it had.
    if (emptyPage || current * 100LL >= total) break;
  }
  std::vector<Record> out;
  for (auto& [key, record] : records) out.push_back(std::move(record));
  co_return out;
}

// Works on local lists until all reads are done, so a failed read of users or peers leaves the
// members as they were. A failed read of device groups is only logged, and the pull goes on with
// an empty group list.
QCoro::Task<void> GroupModel::_pull() {
  QPointer<GroupModel> self(this);
  auto passError = [](const nlohmann::json& error) { return json_text_form(error); };
  auto failed = [this](const char* prefix, const QString& error, bool shown) {
    debug_print(QString::fromLatin1(prefix) + error);
    if (shown) {
      groupLoadError_ = translate(ctx_, QStringLiteral("pull_group_failed_tip")) + QStringLiteral(": ") +
                        translate(ctx_, error);
    }
  };

  auto groups = co_await getPaged<DeviceGroupPayload>(
      QStringLiteral("/api/device-group/accessible"), false,
      [](const nlohmann::json& item) -> std::expected<std::pair<QString, DeviceGroupPayload>, QString> {
        auto group = DeviceGroupPayload::fromJson(item);
        if (!group) return std::unexpected(group.error());
        // pair builds its first member before its second, so the name is copied out before the
        // group is moved from.
        return std::pair{group->name, std::move(*group)};
      },
      passError);
  if (!self) co_return;
  std::vector<DeviceGroupPayload> groupList;
  if (groups) {
    groupList = std::move(*groups);
  } else {
    failed("get accessible device groups: ", groups.error(), false);
  }
  // QString compares by code unit, so upper case sorts first: "Zebra" comes before "apple".
  std::stable_sort(groupList.begin(), groupList.end(),
                   [](const DeviceGroupPayload& a, const DeviceGroupPayload& b) { return a.name < b.name; });

  WindowContext& ctx = ctx_;
  auto users = co_await getPaged<UserPayload>(
      QStringLiteral("/api/users"), true,
      [](const nlohmann::json& item) -> std::expected<std::pair<QString, UserPayload>, QString> {
        auto user = UserPayload::fromJson(item);
        if (!user) return std::unexpected(user.error());
        return std::pair{user->name, std::move(*user)};
      },
      [&ctx](const nlohmann::json& error) {
        const QString text = json_text_form(error);
        // Servers too old for the accessible-users query answer so.
        if (text == QLatin1String("Admin required!") || text.contains(QLatin1String("ambiguous column name: status"))) {
          return translate(ctx, QStringLiteral("upgrade_server_for_accessible_users_tip"));
        }
        return text;
      });
  if (!self) co_return;
  if (!users) {
    failed("get accessible users: ", users.error(), true);
    co_return;
  }
  auto peers = co_await getPaged<Peer>(
      QStringLiteral("/api/peers"), true,
      [](const nlohmann::json& item) -> std::expected<std::pair<QString, Peer>, QString> {
        auto payload = PeerPayload::fromJson(item);
        if (!payload) return std::unexpected(payload.error());
        auto peer = Peer::fromPayload(*payload);
        if (!peer) return std::unexpected(peer.error());
        return std::pair{peer->id, std::move(*peer)};
      },
      passError);
  if (!self) co_return;
  if (!peers) {
    failed("get accessible peers: ", peers.error(), true);
    co_return;
  }

  // No await follows, so no other coroutine can find new users beside old peers.
  deviceGroups_ = std::move(groupList);
  const QString me = links_.userName ? links_.userName() : QString();
  auto mine = std::find_if(users->begin(), users->end(), [&](const UserPayload& u) { return u.name == me; });
  // Moves the signed-in user to the front and keeps the order of the rest: a, b, me, c becomes me,
  // a, b, c.
  if (mine != users->end()) std::rotate(users->begin(), mine, mine + 1);
  users_ = std::move(*users);
  // Checked against the new lists. A match in either list keeps the selection, whatever
  // isSelectedDeviceGroup_ says.
  const bool selectionExists =
      std::any_of(users_.begin(), users_.end(), [&](const auto& u) { return u.name == selectedAccessibleItemName_; }) ||
      std::any_of(deviceGroups_.begin(), deviceGroups_.end(),
                  [&](const auto& g) { return g.name == selectedAccessibleItemName_; });
  if (!selectionExists) selectedAccessibleItemName_.clear();
  // Online states are carried over by id and must be gathered before peers_ is replaced. If 1 was
  // online and 2 was not, a new list of 1, 2 and 3 has only 1 online.
  QStringList online;
  for (const auto& peer : peers_) {
    if (peer.online) online.push_back(peer.id);
  }
  peers_ = std::move(*peers);
  for (auto& peer : peers_) peer.online = online.contains(peer.id);
  groupLoadError_.clear();
  // Listeners run here while groupLoading_ is still true; pull clears it afterwards.
  callbackPeerUpdate();
}

// A failed pull leaves the old lists in place, but an error text containing "disabled", in any
// letter case, empties them.
void GroupModel::_tryHandlePullError() {
  if (!groupLoadError_.toLower().contains(QLatin1String("disabled"))) return;
  users_.clear();
  peers_.clear();
  deviceGroups_.clear();
}

// The token is stored with the lists so that loadCache can match the cache against the current
// one.
void GroupModel::saveCache() {
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  for (const auto& group : deviceGroups_) groups.push_back(group.toGroupCacheJson());
  nlohmann::ordered_json users = nlohmann::ordered_json::array();
  for (const auto& user : users_) users.push_back(user.toGroupCacheJson());
  nlohmann::ordered_json peers = nlohmann::ordered_json::array();
  for (const auto& peer : peers_) peers.push_back(peer.toGroupCacheJson());
  const nlohmann::ordered_json document = {
      {"access_token", mainGetLocalOptionText(ctx_, QStringLiteral("access_token")).toStdString()},
      {"device_groups", groups},
      {"users", users},
      {"peers", peers}};
  // Takes everything as parameters and captures nothing: the coroutine outlives this closure,
  // while parameters live in its own frame. Nobody awaits the task; a QCoro task starts at once
  // and runs on after its handle is dropped.
  auto store = [](WindowContext& ctx, QString content) -> QCoro::Task<void> {
    auto b = bind(ctx);
    if (!b) co_return;
    auto saved = co_await (*b)->mainSaveGroup(content);
    if (!saved) debug_print(QStringLiteral("group save:") + saved.error().to_string());
  };
  [[maybe_unused]] auto saving = store(ctx_, QString::fromStdString(document.dump()));
}

// Empties the lists and emits changed before the await, so views clear without waiting for the
// cache. No member is touched after it, so no QPointer is needed. cacheLoadOnceFlag_ stays set, so
// a cache already tried is not loaded again.
QCoro::Task<void> GroupModel::reset() {
  initialized_ = false;
  groupLoadError_.clear();
  deviceGroups_.clear();
  users_.clear();
  peers_.clear();
  selectedAccessibleItemName_.clear();
  emit changed();
  if (auto b = bind(ctx_)) {
    auto cleared = co_await (*b)->mainClearGroup();
    if (!cleared) debug_print(QStringLiteral("clear group cache: ") + cleared.error().to_string());
  }
}

// Tries the cache at most once, and not when a pull is running or done, since its lists are newer.
// A missing token also uses up the one try.
QCoro::Task<void> GroupModel::loadCache() {
  if (cacheLoadOnceFlag_) co_return;
  if (groupLoading_ || initialized_) co_return;
  cacheLoadOnceFlag_ = true;
  const QString token = mainGetLocalOptionText(ctx_, QStringLiteral("access_token"));
  if (token.isEmpty()) co_return;
  auto b = bind(ctx_);
  if (!b) co_return;
  QPointer<GroupModel> self(this);
  auto text = co_await (*b)->mainLoadGroup();
  // A pull may have started while the cache was being read; its lists take precedence.
  if (!self || groupLoading_) co_return;
  auto cache = account_cache_for_token(text, token);
  if (!cache) {
    if (!cache.error().isEmpty()) debug_print(QStringLiteral("load group cache: ") + cache.error());
    co_return;
  }
  if (auto read = readCache(*cache); !read) debug_print(QStringLiteral("load group cache: ") + read.error());
  emit changed();
}

// Fills the members as it reads and stops at the first bad record without undoing anything. If the
// second user is unreadable, all groups and one user stay, peers are empty and no listener is
// called. A section that is missing or not an array just stays empty.
std::expected<void, QString> GroupModel::readCache(const nlohmann::json& cache) {
  deviceGroups_.clear();
  users_.clear();
  peers_.clear();
  if (auto groups = cache.find("device_groups"); groups != cache.end() && groups->is_array()) {
    for (const auto& item : *groups) {
      auto group = DeviceGroupPayload::fromJson(item);
      if (!group) return std::unexpected(group.error());
      deviceGroups_.push_back(std::move(*group));
    }
  }
  if (auto users = cache.find("users"); users != cache.end() && users->is_array()) {
    for (const auto& item : *users) {
      auto user = UserPayload::fromJson(item);
      if (!user) return std::unexpected(user.error());
      users_.push_back(std::move(*user));
    }
  }
  if (auto peers = cache.find("peers"); peers != cache.end() && peers->is_array()) {
    for (const auto& item : *peers) {
      auto peer = Peer::fromGroupCacheJson(item);
      if (!peer) return std::unexpected(peer.error());
      peers_.push_back(std::move(*peer));
    }
    callbackPeerUpdate();
  }
  return {};
}

}  // namespace ui
