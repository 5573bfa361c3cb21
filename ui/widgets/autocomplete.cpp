/*
 * Gathers known peers for an id field's suggestions, keeps their online state fresh, and draws one
 * suggestion as a tile. AllPeersLoader merges the address book, group, LAN and recent lists into
 * peers_ whenever one of these models reports a change. Online state travels apart from that:
 * queryOnlines delays and limits the question, and the answer arrives later as an event in
 * onOnlines, which patches peers_ and shownPeers_. Work starts with init and ends with clear,
 * after which disposed_ makes late calls do nothing.
 */
#include "widgets/autocomplete.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <map>

#include "base/common.h"
#include "base/formatter/id_formatter.h"
#include "base/json_values.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/value_helpers.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/ab_model.h"
#include "models/global_ffi.h"
#include "models/group_model.h"
#include "models/model.h"
#include "widgets/small_widgets.h"
#include "widgets/tag_painter.h"

namespace ui {

namespace {

// The key for the group model's listener and the platform event handler; clear() must pass the
// same one to remove them.
const char* const kLoaderName = "AllPeersLoader";
constexpr int kMaxQueryIds = 20;
constexpr int kMaxTagDots = 25;

// Success means just that the core took the question. The states themselves come with the
// "callback_query_onlines" event.
QCoro::Task<std::expected<void, QString>> ask_core(WindowContext& ctx, QStringList ids) {
  auto b = bind(ctx);
  if (!b) co_return std::unexpected(b.error().to_string());
  auto asked = co_await (*b)->queryOnlines(ids);
  if (!asked) co_return std::unexpected(asked.error().to_string());
  co_return std::expected<void, QString>{};
}

// Empty parts are dropped, so "a,,b" gives the two ids a and b.
std::set<QString> split_peer_ids(const nlohmann::json& value) {
  std::set<QString> ids;
  for (const QString& id : json_string_or_empty(value).split(QLatin1Char(','), Qt::SkipEmptyParts)) ids.insert(id);
  return ids;
}

}  // namespace

// Keeps the order of the peers, so the first ones shown are asked about. Empty and repeated ids
// are skipped and do not use up the limit.
QStringList autocompleteOnlineQueryIds(const std::vector<Peer>& peers) {
  QStringList ids;
  for (const Peer& peer : peers) {
    if (ids.size() >= kMaxQueryIds) break;
    if (peer.id.isEmpty() || ids.contains(peer.id)) continue;
    ids.push_back(peer.id);
  }
  return ids;
}

// The first list that has an id supplies the peer's details; a later one can only turn its online
// flag on. A peer that is offline in the address book but online in the LAN list becomes one
// entry, with the address book's alias and online set.
std::vector<Peer> mergeAutocompletePeers(const std::vector<Peer>& abPeers, const std::vector<Peer>& groupPeers,
                                         const std::vector<Peer>& lanPeers, const std::vector<Peer>& recentPeers,
                                         const QStringList& recentIds) {
  std::vector<Peer> merged;
  // Maps an id to its index in merged; an index stays valid when the vector reallocates, where a
  // pointer would not.
  std::map<QString, size_t> at;
  for (const auto* list : {&abPeers, &groupPeers, &lanPeers, &recentPeers}) {
    for (const Peer& peer : *list) {
      if (peer.id.isEmpty()) continue;
      // merged.size() is read before the push, so it is the index the new peer is about to get.
      // For a known id emplace changes nothing and returns the earlier entry.
      auto [it, fresh] = at.emplace(peer.id, merged.size());
      if (fresh) {
        merged.push_back(peer.copy());
      } else if (peer.online) {
        merged[it->second].online = true;
      }
    }
  }
  // Recent ids that none of the lists describes still become suggestions, with nothing but the id
  // filled in.
  for (const QString& id : recentIds) {
    if (id.isEmpty() || at.count(id) != 0) continue;
    at.emplace(id, merged.size());
    Peer bare;
    bare.id = id;
    merged.push_back(std::move(bare));
  }
  return merged;
}

// An id in both sets counts as online, and one in neither keeps its state. Returns whether a flag
// really flipped, so that callers can skip needless updates.
bool updateAutocompletePeerOnlineStates(std::vector<Peer>& peers, const std::set<QString>& offlines,
                                        const std::set<QString>& onlines) {
  bool changed = false;
  for (Peer& peer : peers) {
    if (onlines.count(peer.id) != 0) {
      if (!peer.online) {
        peer.online = true;
        changed = true;
      }
    } else if (offlines.count(peer.id) != 0 && peer.online) {
      peer.online = false;
      changed = true;
    }
  }
  return changed;
}

AllPeersLoader::AllPeersLoader(WindowContext& ctx, QueryFunction query)
    : AllPeersLoader(ctx, std::move(query), Settings{}) {}

AllPeersLoader::AllPeersLoader(WindowContext& ctx, QueryFunction query, Settings settings)
    : ctx_(ctx), query_(std::move(query)), settings_(settings) {
  if (!query_) {
    query_ = [&ctx](QStringList ids) { return ask_core(ctx, std::move(ids)); };
  }
}

AllPeersLoader::~AllPeersLoader() { clear(); }

// Must be paired with clear(): a second init without it would connect the two peer lists twice,
// and each change would then merge twice.
void AllPeersLoader::init(FFI& ffi, SetState setState) {
  setState_ = std::move(setState);
  disposed_ = false;
  ffi_ = &ffi;
  auto follow = [this](Peers& list) {
    connections_.push_back(connect(&list, &Peers::changed, this, &AllPeersLoader::merge));
  };
  follow(ffi.recentPeersModel());
  follow(ffi.lanPeersModel());
  // The models and the platform hold these callbacks themselves, so each checks that the loader
  // still exists.
  QPointer<AllPeersLoader> self(this);
  ffi.abModel().addPeerUpdateListener([self] {
    if (self) self->merge();
  });
  ffi.groupModel().addPeerUpdateListener(QString::fromLatin1(kLoaderName), [self] {
    if (self) self->merge();
  });
  auto& platform = platformFFI(ctx_);
  platform_ = ctx_.find<PlatformFFI>();
  listening_ = platform.registerEventHandler(
      QStringLiteral("callback_query_onlines"), QString::fromLatin1(kLoaderName),
      [self](PlatformFFI::Event event) -> QCoro::Task<void> {
        if (!self) co_return;
        const auto onlines = event.find("onlines");
        const auto offlines = event.find("offlines");
        self->onOnlines(onlines == event.end() ? nlohmann::json() : *onlines,
                        offlines == event.end() ? nlohmann::json() : *offlines);
        co_return;
      });
}

// Does nothing once peers are loaded or while a load is running. The loading flag is reset by the
// change that merge() schedules.
QCoro::Task<void> AllPeersLoader::getAllPeers() {
  if (isPeersLoaded_ || isPeersLoading_ || disposed_ || !ffi_) co_return;
  isPeersLoading_ = true;
  QPointer<AllPeersLoader> self(this);
  if (auto b = bind(ctx_)) {
    // Not awaited: the lists come back as their load events and merge then.
    if (ffi_->recentPeersModel().peers().empty()) [[maybe_unused]] auto asked = (*b)->mainLoadRecentPeers();
    if (ffi_->lanPeersModel().peers().empty()) [[maybe_unused]] auto asked = (*b)->mainLoadLanPeers();
  }
  if (!self || !ffi_) co_return;
  const auto started = std::chrono::steady_clock::now();
  merge();
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // A very quick merge is shown no sooner than it took again, so that the
  // progress indicator does not flash.
  if (took < std::chrono::milliseconds(100) && took.count() > 0) co_await uiClock(ctx_).sleep(this, took);
}

// May run twice, by the owner and then by the destructor: ffi_ and listening_ are reset, so
// nothing is unregistered a second time.
void AllPeersLoader::clear() {
  for (const auto& connection : connections_) disconnect(connection);
  connections_.clear();
  if (ffi_) {
    ffi_->abModel().removePeerUpdateListener();
    ffi_->groupModel().removePeerUpdateListener(QString::fromLatin1(kLoaderName));
  }
  ffi_ = nullptr;
  if (listening_) {
    // The page that owns the loader may outlive its window's context.
    if (auto ffi = platform_.lock()) {
      ffi->unregisterEventHandler(QStringLiteral("callback_query_onlines"), QString::fromLatin1(kLoaderName));
    }
    listening_ = false;
  }
  if (queryTimer_) queryTimer_->stop();
  shownPeers_.clear();
  setState_ = nullptr;
  disposed_ = true;
}

// Hands the change to the owner's setState_ if there is one, else applies it here; changed() is
// emitted either way.
void AllPeersLoader::scheduleSetState(std::function<void()> change) {
  if (disposed_) return;
  if (!setState_) {
    change();
  } else {
    setState_(std::move(change));
  }
  emit changed();
}

void AllPeersLoader::applyLastOnlineState(std::vector<Peer>& peers) const {
  updateAutocompletePeerOnlineStates(peers, lastOfflines_, lastOnlines_);
}

// Rebuilds peers_ from the models, whose online flags may be older than the last answer; that
// answer is therefore laid over the new list before anyone is told.
void AllPeersLoader::merge() {
  if (disposed_ || !ffi_) return;
  FFI& ffi = *ffi_;
  peers_ = mergeAutocompletePeers(ffi.abModel().allPeers(), ffi.groupModel().peers(), ffi.lanPeersModel().peers(),
                                  ffi.recentPeersModel().peers(), ffi.recentPeersModel().ids());
  applyLastOnlineState(peers_);
  scheduleSetState([this] {
    isPeersLoading_ = false;
    isPeersLoaded_ = true;
  });
}

// Each call replaces the pending one, so fast typing leads to one query after queryDelay. The
// peers are stored before the early returns, so that an answer still under way updates the list
// now shown.
void AllPeersLoader::queryOnlines(const std::vector<Peer>& peers) {
  if (disposed_) return;
  shownPeers_ = peers;
  const QStringList list = autocompleteOnlineQueryIds(peers);
  std::set<QString> ids(list.begin(), list.end());
  // Stopped before the empty check: an empty list also cancels the waiting query.
  if (queryTimer_) queryTimer_->stop();
  if (ids.empty()) return;
  const auto now = uiClock(ctx_).now();
  const bool stale = !lastQueryTime_ || now - *lastQueryTime_ >= settings_.repeatAfter;
  // Both are sets, so the same peers in another order count as the same question and are not asked
  // about again until repeatAfter has passed.
  if (ids == lastQueryIds_ && !stale) return;
  if (!queryTimer_) queryTimer_ = uiClock(ctx_).createTimer(this);
  queryTimer_->setCallback([this, ids] { [[maybe_unused]] auto run = runQuery(ids); });
  queryTimer_->start(settings_.queryDelay, false);
}

QCoro::Task<void> AllPeersLoader::runQuery(std::set<QString> ids) {
  QPointer<AllPeersLoader> self(this);
  auto asked = co_await query_(QStringList(ids.begin(), ids.end()));
  if (!self || self->disposed_) co_return;
  if (!asked) {
    debug_print(QStringLiteral("query autocomplete online state failed: ") + asked.error());
    co_return;
  }
  // Recorded only after success, so a failed query does not hold back the next one for the same
  // ids.
  self->lastQueryIds_ = std::move(ids);
  self->lastQueryTime_ = uiClock(self->ctx_).now();
}

// The answer replaces the previous one as a whole and is kept for later merges.
void AllPeersLoader::onOnlines(const nlohmann::json& onlines, const nlohmann::json& offlines) {
  if (disposed_) return;
  lastOnlines_ = split_peer_ids(onlines);
  lastOfflines_ = split_peer_ids(offlines);
  // Both results are computed before they are combined; written inside the || the second update
  // would be skipped whenever the first changed something.
  const bool inPeers = updateAutocompletePeerOnlineStates(peers_, lastOfflines_, lastOnlines_);
  const bool inShown = updateAutocompletePeerOnlineStates(shownPeers_, lastOfflines_, lastOnlines_);
  // The flags are already changed, so the empty change serves just to notify the owner.
  if (inPeers || inShown) scheduleSetState([] {});
}

AutocompletePeerTile::AutocompletePeerTile(WindowContext& ctx, Peer peer, std::function<void()> onSelect,
                                           QWidget* parent)
    : QWidget(parent), ctx_(ctx), peer_(std::move(peer)), onSelect_(std::move(onSelect)) {
  setObjectName(QStringLiteral("AutocompletePeerTile"));
  // The gap lies below the painted part: paintEvent fills kHeight, and the layout's bottom margin
  // keeps the icon out of the rest.
  setFixedHeight(kHeight + kGap);
  setCursor(Qt::PointingHandCursor);
  QStringList tags;
  // The tags are raw JSON; anything but an array of strings is passed over.
  if (peer_.tags.is_array()) {
    for (const auto& tag : peer_.tags) {
      if (tag.is_string()) tags.push_back(QString::fromStdString(tag.get<std::string>()));
    }
  }
  if (!tags.isEmpty()) {
    setToolTip(plainToolTip(translate(ctx_, QStringLiteral("Tags")) + QStringLiteral(": ") + tags.join(QStringLiteral(", "))));
    auto global = globalFFI(ctx_);
    // Only the dots are limited; the tooltip above names every tag.
    for (int i = 0; i < tags.size() && i < kMaxTagDots; ++i) {
      // Colours are 0xAARRGGBB, so the fallback is an opaque grey. The cast to QRgb keeps the low
      // 32 bits.
      const int64_t color = global ? global->abModel().getCurrentAbTagColor(tags[i]) : 0xFF888888;
      tagColors_.push_back(QColor::fromRgba(static_cast<QRgb>(color)));
    }
  }
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, kGap);
  row->setSpacing(0);
  // Holds the platform icon and leaves the background to paintEvent, which draws the coloured
  // square beneath it.
  auto* square = new QWidget;
  square->setFixedSize(kHeight, kHeight);
  if (!peer_.platform.isEmpty()) {
    auto* inner = new QHBoxLayout(square);
    inner->setContentsMargins(6, 6, 6, 6);
    auto* image = getPlatformImage(peer_.platform, 30);
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(image);
  }
  square->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(square);
  row->addStretch(1);
}

QString AutocompletePeerTile::title() const { return peer_.alias.isEmpty() ? formatID(peer_.id) : peer_.alias; }

// "ann" and "pc" give "ann@pc"; if either is empty, the other stands alone without the "@".
QString AutocompletePeerTile::subtitle() const {
  QString text = peer_.username;
  if (!peer_.username.isEmpty() && !peer_.hostname.isEmpty()) text += QLatin1Char('@');
  return text + peer_.hostname;
}

void AutocompletePeerTile::paintEvent(QPaintEvent*) {
  const auto& theme = MyTheme::of(*this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRectF left(0, 0, kHeight, kHeight);
  const QRectF right(kHeight, 0, width() - kHeight, kHeight);
  // Rounds one side only: uniting the rounded shape with a plain rectangle over half of it fills
  // that half's corners. For the left part this is the right half, so the two parts meet in a
  // straight edge.
  auto rounded = [](const QRectF& r, bool leftSide) {
    QPainterPath path;
    path.addRoundedRect(r, 5, 5);
    QPainterPath square;
    square.addRect(leftSide ? r.adjusted(r.width() / 2, 0, 0, 0) : r.adjusted(0, 0, -r.width() / 2, 0));
    return path.united(square);
  };
  p.setBrush(str2color(peer_.id + peer_.platform, 127));
  p.drawPath(rounded(left, true));
  p.setBrush(theme.scaffoldBackground.isValid() ? theme.scaffoldBackground : palette().color(QPalette::Window));
  p.drawPath(rounded(right, false));

  QColor small = theme.text.color.value_or(palette().color(QPalette::WindowText));
  small.setAlphaF(0.6);
  const int x = kHeight + 8;
  p.setBrush(peer_.online ? QColor(0x00, 0xB8, 0x48) : QColor(0xA0, 0xA0, 0xA0));
  p.drawEllipse(QPointF(x + 4, 12), 4, 4);
  const int textLeft = x + 16;
  // This local hides QWidget::width() from here on, hence this->width() below.
  const int width = this->width() - textLeft - 14;
  QFont titleFont = font();
  titleFont.setPixelSize(static_cast<int>(theme.text.titleSmall));
  QFont smallFont = font();
  smallFont.setPixelSize(11);
  QString line = title();
  QString suffix;
  if (!peer_.alias.isEmpty()) suffix = QStringLiteral("(") + peer_.id + QStringLiteral(")");
  p.setPen(theme.text.color.value_or(palette().color(QPalette::WindowText)));
  p.setFont(titleFont);
  // Must follow setFont, since the painter's metrics are those of its current font.
  const QFontMetrics tm = p.fontMetrics();
  // With an alias, the title gets at most two thirds, to leave room for the id. If width is 210, a
  // long alias is cut at 140 and the id has 210 - 140 - 4 = 66.
  const int titleWidth = std::min(tm.horizontalAdvance(line) + 2, suffix.isEmpty() ? width : width * 2 / 3);
  p.drawText(QRect(textLeft, 2, titleWidth, 20), Qt::AlignVCenter | Qt::AlignLeft,
             tm.elidedText(line, Qt::ElideRight, titleWidth));
  p.setFont(smallFont);
  p.setPen(small);
  const QFontMetrics sm = p.fontMetrics();
  if (!suffix.isEmpty()) {
    const int rest = width - titleWidth - 4;
    p.drawText(QRect(textLeft + titleWidth + 4, 2, rest, 20), Qt::AlignVCenter | Qt::AlignLeft,
               sm.elidedText(suffix, Qt::ElideRight, rest));
  }
  // Starts at x, below the online dot, and so further left than the title.
  p.drawText(QRect(x, 22, this->width() - x - 8, 16), Qt::AlignVCenter | Qt::AlignLeft,
             sm.elidedText(subtitle(), Qt::ElideRight, this->width() - x - 8));
  if (!tagColors_.empty()) {
    // The dots are painted relative to the origin, which is moved to the top right corner for them
    // and then restored.
    p.save();
    p.translate(this->width() - 10, 5);
    TagPainter(tagColors_, 3).paint(p);
    p.restore();
  }
}

// Selects on release, so dragging off the tile before letting go cancels the click.
void AutocompletePeerTile::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onSelect_) onSelect_();
}

}  // namespace ui
