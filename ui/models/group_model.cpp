#include "models/group_model.h"

#include <QPointer>

#include "common.h"
#include "common/debug_print.h"
#include "common/window_context.h"
#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"
#include "utils/json_read.h"

namespace ui {

GroupModel::GroupModel(WindowContext& ctx, std::function<bool()> signedIn)
    : ctx_(ctx), signedIn_(std::move(signedIn)) {
  peersModel_ = std::make_unique<Peers>(ctx, [this] { return &peers_; }, QStringLiteral("load_group_peers"),
                                        QStringLiteral("group peer"));
}

void GroupModel::addPeerUpdateListener(const QString& key, std::function<void()> callback) {
  peerUpdateListeners_.insert_or_assign(key, std::move(callback));
}

void GroupModel::removePeerUpdateListener(const QString& key) { peerUpdateListeners_.erase(key); }

void GroupModel::callbackPeerUpdate() {
  auto listeners = peerUpdateListeners_;
  for (auto& [key, callback] : listeners) callback();
}

QCoro::Task<void> GroupModel::pull(bool force) {
  auto b = bind(ctx_);
  if (!b || (*b)->isDisableGroupPanel().value_or(false)) co_return;
  if (!signedIn_ || !signedIn_()) co_return;
  if (groupLoading_ || (!force && initialized_)) co_return;
  // The lists themselves are fetched by the device-group screens' pull.
}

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
  if (!self || groupLoading_) co_return;
  auto cache = account_cache_for_token(text, token);
  if (!cache) {
    if (!cache.error().isEmpty()) debug_print(QStringLiteral("load group cache: ") + cache.error());
    co_return;
  }
  if (auto read = readCache(*cache); !read) debug_print(QStringLiteral("load group cache: ") + read.error());
  emit changed();
}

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
