#pragma once
// Records of the account server's requests and replies, read from and written
// to JSON. Nothing here talks to the network.

#include <QString>

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>

#include "generated_bridge/bridge_error.h"

namespace ui {

enum class UserStatus { kDisabled, kUnverified, kNormal };

// One address book as the server lists it.
struct AbProfile {
  QString guid;
  QString name;
  QString owner;
  QString note;
  nlohmann::json info;  // null when absent
  int64_t rule = 0;
};

struct UserPayload {
  QString name;
  QString displayName;
  QString avatar;
  QString email;
  QString note;
  std::optional<QString> verifier;
  UserStatus status = UserStatus::kNormal;
  bool isAdmin = false;

  // Fails on a present value of the wrong type, never on a missing key;
  // "status" and "is_admin" are compared, so they never fail.
  static std::expected<UserPayload, QString> fromJson(const nlohmann::json& object);
  // "name", "display_name", "avatar", "status", in this order.
  nlohmann::ordered_json toJson() const;
};

struct DeviceGroupPayload {
  QString name;

  static std::expected<DeviceGroupPayload, QString> fromJson(const nlohmann::json& object);
};

// The stored copy of an account's data (read back from the core) when it was
// saved under `token`. The error names what could not be read; it is empty
// when there is no copy or it belongs to another token.
std::expected<nlohmann::json, QString> account_cache_for_token(const BridgeResult<QString>& text,
                                                               const QString& token);

}  // namespace ui
