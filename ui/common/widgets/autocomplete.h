#pragma once
// The peers the ID field offers while the user types: every peer list merged,
// and the online state of the offered ones asked of the core at most once per
// pause in typing.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "models/peer_model.h"
#include "utils/ui_clock.h"

namespace ui {

class FFI;
struct WindowContext;

// The IDs of `peers` in order, without empty IDs and repeats, at most 20.
QStringList autocompleteOnlineQueryIds(const std::vector<Peer>& peers);

class AllPeersLoader : public QObject {
  Q_OBJECT
 public:
  using QueryFunction = std::function<QCoro::Task<std::expected<void, QString>>(QStringList ids)>;

  struct Settings {
    std::chrono::milliseconds queryDelay{300};
    // An unchanged set of IDs is not asked again sooner.
    std::chrono::milliseconds repeatAfter{5000};
  };

  // Asks the core (CorvalisImpl::queryOnlines) unless given another query.
  explicit AllPeersLoader(WindowContext& ctx, QueryFunction query = {});
  AllPeersLoader(WindowContext& ctx, QueryFunction query, Settings settings);
  ~AllPeersLoader() override;

  // Follows the recent and discovered lists, the address book and the groups
  // of `ffi`, and the core's online answers.
  void init(FFI& ffi);
  // Stops following, forgets the shown peers and asks nothing more.
  void clear();

  // Recent, discovered, address-book and group peers, the first of each ID.
  const std::vector<Peer>& peers() const { return peers_; }
  const std::vector<Peer>& shownPeers() const { return shownPeers_; }
  bool cleared() const { return cleared_; }

  // Asks for the online state of `peers` (the first 20 IDs) 300 ms after
  // the last call, unless the same IDs were asked within 5 s.
  void queryOnlines(const std::vector<Peer>& peers);

  void onOnlines(const QString& onlines, const QString& offlines);

 signals:
  void changed();

 private:
  void merge();
  QCoro::Task<void> runQuery(std::set<QString> ids);

  WindowContext& ctx_;
  QueryFunction query_;
  Settings settings_;
  QPointer<FFI> ffi_;
  std::vector<Peer> peers_;
  std::vector<Peer> shownPeers_;
  UiTimer* queryTimer_ = nullptr;
  std::set<QString> lastQueryIds_;
  std::optional<UiClock::TimePoint> lastQueryTime_;
  std::vector<QMetaObject::Connection> connections_;
  bool listening_ = false;
  bool cleared_ = false;
};

}  // namespace ui
