#pragma once
// The record by which every peer list describes a remote machine.

#include <QString>

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>

namespace ui {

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
  // fails. "forceAlwaysRelay" counts only as the text "true"; a "note" that
  // is not text reads as empty.
  static std::expected<Peer, QString> fromJson(const nlohmann::json& object);
  // The group-cache form: as fromJson, the login name from "login_name".
  static std::expected<Peer, QString> fromGroupCacheJson(const nlohmann::json& object);
};

}  // namespace ui
