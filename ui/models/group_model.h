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

#include "base/zevs/zevs.h"
#include "models/peer_model.h"

namespace ui {

struct WindowContext;

// What the model needs of the window's account model; each may be absent.
struct GroupLinks {
  std::function<QString()> userName;
  // Local sign-out with the other models, after the server refused the token.
  std::function<void()> signOut;
};

class GroupModel : public QObject {
  Q_OBJECT
 public:
  // `signedIn`: the window's account is signed in and its server was
  // reachable at the last refresh. Without it nobody counts as signed in.
  explicit GroupModel(WindowContext& ctx, std::function<bool()> signedIn = {}, GroupLinks links = {});

  bool groupLoading() const { return groupLoading_; }
  const QString& groupLoadError() const { return groupLoadError_; }
  const std::vector<DeviceGroupPayload>& deviceGroups() const { return deviceGroups_; }
  const std::vector<UserPayload>& users() const { return users_; }
  const std::vector<Peer>& peers() const { return peers_; }
  const QString& selectedAccessibleItemName() const { return selectedAccessibleItemName_; }
  bool isSelectedDeviceGroup() const { return isSelectedDeviceGroup_; }
  const QString& searchAccessibleItemNameText() const { return searchAccessibleItemNameText_; }
  // The device-group view's choice: a user or a device group, or none.
  void select(const QString& name, bool deviceGroup);
  void setSearchText(const QString& text);
  void clearLoadError();
  bool initialized() const { return initialized_; }
  int lastStatus() const { return statusCode_; }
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
  QCoro::Task<void> _pull();
  // Every page of one list, each item read by `read` into a record with its
  // key; a later record of a key replaces the earlier one in place. The
  // failure text, after `mapError` for the server's own "error".
  template <class Record>
  QCoro::Task<std::expected<std::vector<Record>, QString>> getPaged(
      QString path, bool accessibleQuery, std::function<std::expected<std::pair<QString, Record>, QString>(const nlohmann::json&)> read,
      std::function<QString(const nlohmann::json&)> mapError);
  void _tryHandlePullError();
  void saveCache();
  void callbackPeerUpdate();

  WindowContext& ctx_;
  std::function<bool()> signedIn_;
  GroupLinks links_;
  bool groupLoading_ = false;
  QString groupLoadError_;
  std::vector<DeviceGroupPayload> deviceGroups_;
  std::vector<UserPayload> users_;
  std::vector<Peer> peers_;
  QString selectedAccessibleItemName_;
  bool isSelectedDeviceGroup_ = false;
  QString searchAccessibleItemNameText_;
  bool initialized_ = false;
  bool cacheLoadOnceFlag_ = false;
  int statusCode_ = 200;
  std::map<QString, std::function<void()>> peerUpdateListeners_;
  std::unique_ptr<Peers> peersModel_;
};

}  // namespace ui
