#pragma once
// The peers the ID field offers while the user types: every peer list merged
// without duplicates, the online state of the offered ones asked of the core
// at most once per pause in typing, and the row that shows one suggestion.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/ui_clock.h"
#include "models/peer_model.h"

namespace ui {

class FFI;
class PlatformFFI;
struct WindowContext;

// The IDs of `peers` in order, without empty IDs and repeats, at most 20.
QStringList autocompleteOnlineQueryIds(const std::vector<Peer>& peers);

// The address-book, group, LAN and recent records in that order, one copy per
// ID (the first source wins, but any online duplicate makes it online), then
// a bare record for each recent ID not listed yet. Empty IDs are skipped.
std::vector<Peer> mergeAutocompletePeers(const std::vector<Peer>& abPeers, const std::vector<Peer>& groupPeers,
                                         const std::vector<Peer>& lanPeers, const std::vector<Peer>& recentPeers,
                                         const QStringList& recentIds);
// Online IDs turn online, else offline IDs offline (online wins for an ID in
// both); true when a flag changed.
bool updateAutocompletePeerOnlineStates(std::vector<Peer>& peers, const std::set<QString>& offlines,
                                        const std::set<QString>& onlines);

class AllPeersLoader : public QObject {
  Q_OBJECT
 public:
  using QueryFunction = std::function<QCoro::Task<std::expected<void, QString>>(QStringList ids)>;
  // The page's refresh: applies the change and rebuilds.
  using SetState = std::function<void(std::function<void()> change)>;

  struct Settings {
    std::chrono::milliseconds queryDelay{300};
    // An unchanged set of IDs is not asked again sooner.
    std::chrono::milliseconds repeatAfter{5000};
  };

  // Asks the core (CorvalisImpl::queryOnlines) unless given another query.
  explicit AllPeersLoader(WindowContext& ctx, QueryFunction query = {});
  AllPeersLoader(WindowContext& ctx, QueryFunction query, Settings settings);
  ~AllPeersLoader() override;

  // Follows the recent and discovered lists, the address books and the
  // groups of `ffi`, and the core's online answers.
  void init(FFI& ffi, SetState setState = {});
  // The first load: asks the core for the recent and discovered lists when
  // they are empty and merges at once; completes no sooner than the merge
  // took again when that was under 100 ms. Does nothing once started.
  QCoro::Task<void> getAllPeers();
  // Final: stops following, forgets the shown peers, asks nothing more and
  // never calls the page's refresh again.
  void clear();

  const std::vector<Peer>& peers() const { return peers_; }
  bool isPeersLoading() const { return isPeersLoading_; }
  bool isPeersLoaded() const { return isPeersLoaded_; }
  const std::vector<Peer>& shownPeers() const { return shownPeers_; }
  bool cleared() const { return disposed_; }

  // Asks for the online state of `peers` (the first 20 IDs) 300 ms after
  // the last call, unless the same IDs were asked within 5 s.
  void queryOnlines(const std::vector<Peer>& peers);

  void onOnlines(const nlohmann::json& onlines, const nlohmann::json& offlines);

 signals:
  // After every applied merge and every online answer that changed a flag.
  void changed();

 private:
  void merge();
  void scheduleSetState(std::function<void()> change);
  void applyLastOnlineState(std::vector<Peer>& peers) const;
  QCoro::Task<void> runQuery(std::set<QString> ids);

  WindowContext& ctx_;
  QueryFunction query_;
  Settings settings_;
  SetState setState_;
  QPointer<FFI> ffi_;
  std::vector<Peer> peers_;
  std::vector<Peer> shownPeers_;
  bool isPeersLoading_ = false;
  bool isPeersLoaded_ = false;
  UiTimer* queryTimer_ = nullptr;
  std::set<QString> lastQueryIds_;
  std::optional<UiClock::TimePoint> lastQueryTime_;
  std::set<QString> lastOnlines_;
  std::set<QString> lastOfflines_;
  std::vector<QMetaObject::Connection> connections_;
  std::weak_ptr<PlatformFFI> platform_;
  bool listening_ = false;
  bool disposed_ = false;
};

// One suggestion: the platform square on the left, the online dot, the alias
// (with the ID) or the formatted ID, "user@host" below, the tag dots at the
// top right; a tap anywhere runs `onSelect`.
class AutocompletePeerTile : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 42;
  static constexpr int kGap = 5;

  AutocompletePeerTile(WindowContext& ctx, Peer peer, std::function<void()> onSelect, QWidget* parent = nullptr);
  const Peer& peer() const { return peer_; }
  // The first line as shown (before eliding).
  QString title() const;
  QString subtitle() const;
  QSize sizeHint() const override { return QSize(320, kHeight + kGap); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  WindowContext& ctx_;
  Peer peer_;
  std::function<void()> onSelect_;
  std::vector<QColor> tagColors_;
};

}  // namespace ui
