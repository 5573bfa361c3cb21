#include "models/ab_model.h"

#include <QPointer>

#include <cstdio>

#include "common.h"
#include "common/debug_print.h"
#include "common/window_context.h"
#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"
#include "utils/json_read.h"

namespace ui {

namespace {

const char* const kPeerUpdateListenerKey = "AllPeersLoader";

}  // namespace

bool BaseAb::isPersonal() const {
  const QString n = name();
  return n == QLatin1String(kPersonalAddressBookName) || n == QLatin1String(kLegacyAddressBookName);
}

QString Ab::name() const { return personal_ ? QString::fromLatin1(kPersonalAddressBookName) : profile_.name; }

AbModel::AbModel(WindowContext& ctx, std::function<bool()> signedIn) : ctx_(ctx), signedIn_(std::move(signedIn)) {
  peersModel_ = std::make_unique<Peers>(
      ctx, [this] { return &current().peers; }, QStringLiteral("load_address_book_peers"),
      QStringLiteral("address book peer"));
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
  return dummyAb_;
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

void AbModel::trySetCurrentToLast() {
  auto b = bind(ctx_);
  if (!b) return;
  const QString last = (*b)->getLocalUiOption(QStringLiteral("current-ab-name")).value_or(QString());
  if (book(last) && last != currentName_) {
    currentName_ = last;
    emit changed();
  }
}

QCoro::Task<void> AbModel::reset() {
  std::fputs("reset ab model\n", stdout);
  books_.clear();
  currentName_.clear();
  listPullError_.clear();
  everPulled_ = false;
  emit changed();
  if (auto b = bind(ctx_)) {
    auto cleared = co_await (*b)->mainClearAb();
    if (!cleared) debug_print(QStringLiteral("clear ab cache: ") + cleared.error().to_string());
  }
}

QCoro::Task<void> AbModel::pullAb(std::optional<ForcePullAb> force) {
  auto b = bind(ctx_);
  if (!b || (*b)->isDisableAb().value_or(false)) co_return;
  if (!signedIn_ || !signedIn_()) co_return;
  if (pullInProgress_ || (!force && everPulled_)) co_return;
  // The books themselves are fetched by the address-book screens' pull.
}

QCoro::Task<void> AbModel::loadCache() {
  if (cacheLoadOnceFlag_) co_return;
  if (current().abLoading) co_return;
  cacheLoadOnceFlag_ = true;
  const QString token = mainGetLocalOptionText(ctx_, QStringLiteral("access_token"));
  if (token.isEmpty()) co_return;
  auto b = bind(ctx_);
  if (!b) co_return;
  QPointer<AbModel> self(this);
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
  legacyMode_ = book(QString::fromLatin1(kLegacyAddressBookName)) != nullptr;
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
    std::unique_ptr<BaseAb> ab;
    if (*name == QLatin1String(kLegacyAddressBookName)) {
      ab = std::make_unique<LegacyAb>();
    } else if (*name && *guid) {
      AbProfile profile;
      profile.guid = **guid;
      profile.name = **name;
      profile.rule = 1;
      ab = std::make_unique<Ab>(std::move(profile), **name == QLatin1String(kPersonalAddressBookName));
    } else {
      continue;
    }
    const QString key = **name;
    BaseAb& stored = store_book(key, std::move(ab));
    if (auto tags = entry.find("tags"); tags != entry.end() && tags->is_array()) {
      for (const auto& tag : *tags) stored.tags.push_back(json_text_form(tag));
    }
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
      if (!decoded->is_object()) return std::unexpected(QStringLiteral("the tag colours are not an object"));
      std::map<QString, int64_t> tag_colors;
      for (const auto& [tag, color] : decoded->items()) {
        if (!color.is_number_integer()) return std::unexpected(QStringLiteral("a tag colour is not an integer"));
        tag_colors.insert_or_assign(to_qstring(tag), color.get<int64_t>());
      }
      stored.tagColors = std::move(tag_colors);
    }
  }
  if (!entries->empty()) callbackPeerUpdate();
  return {};
}

BaseAb& AbModel::store_book(const QString& name, std::unique_ptr<BaseAb> ab) {
  for (auto& [key, existing] : books_) {
    if (key == name) {
      existing = std::move(ab);
      return *existing;
    }
  }
  books_.emplace_back(name, std::move(ab));
  return *books_.back().second;
}

}  // namespace ui
