#pragma once
// The "Accessible devices" data: the device groups, users and devices that
// the signed-in account may reach, and the copy of them that the core keeps
// between runs.

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "common/zevs/zevs.h"
#include "models/peer_model.h"

namespace ui {

struct WindowContext;

class GroupModel : public QObject {
  Q_OBJECT
 public:
  // `signedIn`: the window's account is signed in and its server was
  // reachable at the last refresh. Without it nobody counts as signed in.
  explicit GroupModel(WindowContext& ctx, std::function<bool()> signedIn = {});

  bool groupLoading() const { return groupLoading_; }
  const QString& groupLoadError() const { return groupLoadError_; }
  const std::vector<DeviceGroupPayload>& deviceGroups() const { return deviceGroups_; }
  const std::vector<UserPayload>& users() const { return users_; }
  const std::vector<Peer>& peers() const { return peers_; }
  const QString& selectedAccessibleItemName() const { return selectedAccessibleItemName_; }
  bool initialized() const { return initialized_; }
  // The devices, refilled by "load_group_peers".
  Peers& peersModel() const { return *peersModel_; }

  // Fills the lists from the core's copy, once per model, only while an
  // access token is stored and no pull has run or is running; a copy saved
  // under another token is ignored.
  QCoro::Task<void> loadCache();
  // Empties the lists and asks the core to drop its copy.
  QCoro::Task<void> reset();
  // The pull from the account server; returns at once when it has nothing
  // to do.
  QCoro::Task<void> pull(bool force = true);

  // Called after the peer list was replaced.
  void addPeerUpdateListener(const QString& key, std::function<void()> callback);
  void removePeerUpdateListener(const QString& key);

 signals:
  void changed();

 private:
  std::expected<void, QString> readCache(const nlohmann::json& cache);
  void callbackPeerUpdate();

  WindowContext& ctx_;
  std::function<bool()> signedIn_;
  bool groupLoading_ = false;
  QString groupLoadError_;
  std::vector<DeviceGroupPayload> deviceGroups_;
  std::vector<UserPayload> users_;
  std::vector<Peer> peers_;
  QString selectedAccessibleItemName_;
  bool initialized_ = false;
  bool cacheLoadOnceFlag_ = false;
  int statusCode_ = 200;
  std::map<QString, std::function<void()>> peerUpdateListeners_;
  std::unique_ptr<Peers> peersModel_;
};

}  // namespace ui
