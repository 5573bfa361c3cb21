#pragma once
// Records of the account server's requests and replies, read from and written
// to JSON. Nothing here talks to the network.

#include <QString>

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>

#include "bridge/bridge_error.h"

namespace ui {

enum class UserStatus { kDisabled, kUnverified, kNormal };

// One address book as the server lists it. Rules 2 and 3 may write.
struct AbProfile {
  QString guid;
  QString name;
  QString owner;
  QString note;
  nlohmann::json info;  // null when absent
  int64_t rule = 0;

  // Fails on a present value of the wrong type (a "rule" that is not an
  // integer among them), never on a missing key.
  static std::expected<AbProfile, QString> fromJson(const nlohmann::json& object);
};

// One device the account may reach, as "/api/peers" lists it.
struct PeerPayload {
  QString id;
  nlohmann::json info = nlohmann::json::object();  // always an object
  std::optional<int64_t> status;
  QString user;
  QString user_name;
  QString device_group_name;
  QString note;

  // An "info" that is not an object reads as an empty one.
  static std::expected<PeerPayload, QString> fromJson(const nlohmann::json& object);
  // The full peer form of the device (read back with Peer::fromJson); fails
  // on an info "username" or "device_name" that is not text.
  std::expected<nlohmann::json, QString> toPeerJson() const;
};

// The platform name of a device's "os" text: "Windows", "Linux", "Mac OS",
// "Android", or none.
std::optional<QString> platform_from_os(const nlohmann::json& os);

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
  nlohmann::ordered_json toGroupCacheJson() const;
};

struct DeviceGroupPayload {
  QString name;

  static std::expected<DeviceGroupPayload, QString> fromJson(const nlohmann::json& object);
  nlohmann::ordered_json toGroupCacheJson() const;
};

// The body of a login request.
struct LoginRequest {
  std::optional<QString> username;
  std::optional<QString> password;
  QString id;
  QString uuid;
  bool autoLogin = true;
  QString type;
  std::optional<QString> verificationCode;
  std::optional<QString> tfaCode;
  std::optional<QString> secret;

  // Absent fields are left out, never written as null. `deviceInfo` is the
  // core's description of this device; text that is not a JSON object costs
  // only the "deviceInfo" content (an empty object) and a debug line.
  nlohmann::ordered_json toJson(const BridgeResult<QString>& deviceInfo) const;
};

struct LoginResponse {
  std::optional<QString> access_token;
  std::optional<QString> type;
  std::optional<QString> tfa_type;
  std::optional<QString> secret;
  std::optional<UserPayload> user;

  static std::expected<LoginResponse, QString> fromJson(const nlohmann::json& object);
};

// A failed account-server request: the server's error text or the reason
// phrase; status 0 when the server answered 200 with an error.
struct RequestException {
  int statusCode = 0;
  QString error;

  QString toString() const;
};

// The stored copy of an account's data (read back from the core) when it was
// saved under `token`. The error names what could not be read; it is empty
// when there is no copy or it belongs to another token.
std::expected<nlohmann::json, QString> account_cache_for_token(const BridgeResult<QString>& text,
                                                               const QString& token);

}  // namespace ui
