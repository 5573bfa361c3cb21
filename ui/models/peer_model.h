#pragma once
// The record by which every peer list describes a remote machine.

#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "bridge/platform_ffi.h"

namespace ui {

struct PeerPayload;
struct WindowContext;

struct Peer {
  QString id;
  QString hash;
  QString password;
  QString username;
  QString hostname;
  QString platform;
  QString alias;
  nlohmann::json tags = nlohmann::json::array();
  bool forceAlwaysRelay = false;
  QString rdpPort;
  QString rdpUsername;
  bool online = false;
  QString loginName;
  QString deviceGroupName;
  QString note;
  std::optional<bool> sameServer;

  // The full form. Texts default to empty; a present value of the wrong type
  // fails. "forceAlwaysRelay" counts as the text "true" and as JSON true; a
  // "note" that is not text reads as empty.
  static std::expected<Peer, QString> fromJson(const nlohmann::json& object);
  // The group-cache form: as fromJson, the login name from "login_name".
  static std::expected<Peer, QString> fromGroupCacheJson(const nlohmann::json& object);
  // A device the account may reach, as a peer.
  static std::expected<Peer, QString> fromPayload(const PeerPayload& payload);

  // The full form: fifteen keys, "forceAlwaysRelay" as text, "same_server"
  // as a bool or null; `online` is never written.
  nlohmann::ordered_json toJson() const;
  // The address-book cache form; "hash" last and only when asked for.
  nlohmann::ordered_json toCustomJson(bool includingHash) const;
  nlohmann::ordered_json toGroupCacheJson() const;
  Peer copy() const { return *this; }
  // The alias when there is one, else the ID.
  const QString& getId() const { return alias.isEmpty() ? id : alias; }
};

// What last changed a peer list.
enum class UpdateEvent { online, load };

// A peer list that follows a global event of the core (`loadEvent`) and keeps
// its peers' online flags from the core's online answers. With an initial-
// peers source the list is the owning model's: each load copies it again and
// every online flag set here is written back to it.
class Peers : public QObject {
  Q_OBJECT
 public:
  using Source = std::function<std::vector<Peer>*()>;

  // Registers the load and online handlers under `name`; an instance whose
  // name is taken by a living one gets no events.
  Peers(WindowContext& ctx, Source initialPeers, QString loadEvent, QString name);
  ~Peers() override;

  const QString& loadEvent() const { return loadEvent_; }
  const QString& name() const { return name_; }
  const std::vector<Peer>& peers() const { return peers_; }
  const QStringList& ids() const { return ids_; }
  UpdateEvent event() const { return event_; }

  // The handlers, also callable directly.
  void onLoad(const nlohmann::json& event);
  void onOnlines(const nlohmann::json& event);

 signals:
  // After every load, and after an online answer that changed a flag.
  void changed();

 private:
  WindowContext& ctx_;
  Source source_;
  QString loadEvent_;
  QString name_;
  std::vector<Peer> peers_;
  QStringList ids_;
  UpdateEvent event_ = UpdateEvent::load;
  bool ownsLoadHandler_ = false;
  bool ownsOnlineHandler_ = false;
};

}  // namespace ui
