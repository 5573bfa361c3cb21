/*
 * Turns account server records into typed values and back, and checks whether a stored account
 * copy belongs to the current token. Parsing stops at the first field that cannot be read and
 * returns its error, so callers get a whole record or none.
 */
#include "common/zevs/zevs.h"

#include "utils/json_read.h"

namespace ui {

namespace {

UserStatus status_from(const nlohmann::json& object) {
  auto it = object.find("status");
  if (it == object.end() || !it->is_number()) return UserStatus::kNormal;
  // Only the numbers 0 and -1 are special. A missing status, a text such as "0" or another number
  // such as 5 all read as normal.
  if (*it == 0) return UserStatus::kDisabled;
  if (*it == -1) return UserStatus::kUnverified;
  return UserStatus::kNormal;
}

int status_number(UserStatus status) {
  switch (status) {
    case UserStatus::kDisabled: return 0;
    case UserStatus::kUnverified: return -1;
    case UserStatus::kNormal: return 1;
  }
  return 1;
}

}  // namespace

std::expected<UserPayload, QString> UserPayload::fromJson(const nlohmann::json& object) {
  if (!object.is_object()) return std::unexpected(QStringLiteral("a user is not an object"));
  UserPayload user;
  for (auto [key, field] : {std::pair{"name", &user.name}, std::pair{"display_name", &user.displayName},
                            std::pair{"avatar", &user.avatar}, std::pair{"email", &user.email},
                            std::pair{"note", &user.note}}) {
    // The result is checked before the field is written; the first failing key decides the error.
    auto value = json_text(object, key);
    if (!value) return std::unexpected(value.error());
    *field = *value;
  }
  auto verifier = json_optional_text(object, "verifier");
  if (!verifier) return std::unexpected(verifier.error());
  user.verifier = *verifier;
  user.status = status_from(object);
  auto admin = object.find("is_admin");
  // Compared with a JSON boolean, so 1 or "true" does not make an administrator.
  user.isAdmin = admin != object.end() && *admin == true;
  return user;
}

nlohmann::ordered_json UserPayload::toJson() const {
  // Email, note, verifier and the admin flag are left out, so reading this output back does not
  // restore them.
  return {{"name", name.toStdString()},
          {"display_name", displayName.toStdString()},
          {"avatar", avatar.toStdString()},
          {"status", status_number(status)}};
}

std::expected<DeviceGroupPayload, QString> DeviceGroupPayload::fromJson(const nlohmann::json& object) {
  if (!object.is_object()) return std::unexpected(QStringLiteral("a device group is not an object"));
  auto name = json_text(object, "name");
  if (!name) return std::unexpected(name.error());
  return DeviceGroupPayload{*name};
}

std::expected<nlohmann::json, QString> account_cache_for_token(const BridgeResult<QString>& text,
                                                               const QString& token) {
  if (!text) return std::unexpected(text.error().to_string());
  auto cache = json_decode(*text);
  if (!cache) return std::unexpected(cache.error());
  // A stored null means there is no copy, reported by an empty error so callers can tell it from
  // damaged text.
  if (cache->is_null()) return std::unexpected(QString());
  if (!cache->is_object()) return std::unexpected(QStringLiteral("the stored copy is not an object"));
  auto stored = cache->find("access_token");
  // A missing token or one that is not a string also counts as another account's copy.
  if (stored == cache->end() || *stored != token.toStdString()) return std::unexpected(QString());
  return *cache;
}

}  // namespace ui
