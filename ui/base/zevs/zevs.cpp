/*
 * Converts address books, devices, users, device groups and login messages between JSON and typed
 * values. The readers check that they have an object, then fill a local value field by field and
 * return the first error as text, so a caller gets a complete value or none. The writers build new
 * JSON from the fields, some of them just the subset that a cache or request holds. The last
 * function checks whether a stored account copy belongs to a given token.
 */
#include "base/zevs/zevs.h"

#include "ground/debug_print.h"
#include "ground/json_read.h"

namespace ui {

namespace {

// Lenient on purpose of its result type: a missing or non-numeric status, or a number other than 0
// and -1, reads as normal. It has no error to return, unlike the device status in
// PeerPayload::fromJson.
UserStatus status_from(const nlohmann::json& object) {
  auto it = object.find("status");
  if (it == object.end() || !it->is_number()) return UserStatus::kNormal;
  if (*it == 0) return UserStatus::kDisabled;
  if (*it == -1) return UserStatus::kUnverified;
  return UserStatus::kNormal;
}

using TextField = std::pair<const char*, QString*>;

// Stops at the first field that fails. Fields before it are already written by then, so callers
// must drop the half-filled object, as those here do by returning the error.
std::expected<void, QString> read_texts(const nlohmann::json& object, std::initializer_list<TextField> fields) {
  for (auto [key, field] : fields) {
    auto value = json_text(object, key);
    if (!value) return std::unexpected(value.error());
    *field = *value;
  }
  return {};
}

// As read_texts, but a field may end up with no value; that is not an error.
std::expected<void, QString> read_optional_texts(
    const nlohmann::json& object, std::initializer_list<std::pair<const char*, std::optional<QString>*>> fields) {
  for (auto [key, field] : fields) {
    auto value = json_optional_text(object, key);
    if (!value) return std::unexpected(value.error());
    *field = *value;
  }
  return {};
}

void put_optional(nlohmann::ordered_json& out, const char* key, const std::optional<QString>& value) {
  // No value leaves the key out altogether rather than writing null.
  if (value) out[key] = value->toStdString();
}

// The reverse of status_from for the three known states. Other numbers do not survive a round
// trip: 5 reads as normal and is written as 1.
int status_number(UserStatus status) {
  switch (status) {
    case UserStatus::kDisabled: return 0;
    case UserStatus::kUnverified: return -1;
    case UserStatus::kNormal: return 1;
  }
  return 1;
}

}  // namespace

std::expected<AbProfile, QString> AbProfile::fromJson(const nlohmann::json& object) {
  if (!object.is_object()) return std::unexpected(QStringLiteral("an address book is not an object"));
  AbProfile profile;
  if (auto read = read_texts(object, {{"guid", &profile.guid}, {"name", &profile.name}, {"owner", &profile.owner},
                                      {"note", &profile.note}});
      !read) {
    return std::unexpected(read.error());
  }
  // Kept as it came, whatever its JSON type.
  if (auto info = object.find("info"); info != object.end()) profile.info = *info;
  auto rule = json_integer(object, "rule", 0);
  if (!rule) return std::unexpected(rule.error());
  profile.rule = *rule;
  return profile;
}

std::expected<PeerPayload, QString> PeerPayload::fromJson(const nlohmann::json& object) {
  if (!object.is_object()) return std::unexpected(QStringLiteral("a device is not an object"));
  PeerPayload payload;
  if (auto read = read_texts(object, {{"id", &payload.id}, {"user", &payload.user}, {"user_name", &payload.user_name},
                                      {"device_group_name", &payload.device_group_name}, {"note", &payload.note}});
      !read) {
    return std::unexpected(read.error());
  }
  // An info that is not an object is ignored without an error, and the payload keeps its default.
  // toPeerJson later looks up keys in it.
  if (auto info = object.find("info"); info != object.end() && info->is_object()) payload.info = *info;
  // Null counts as absent. Anything else must be an integer: 1.0 is a floating-point number in
  // JSON terms here and fails the whole device.
  if (auto status = object.find("status"); status != object.end() && !status->is_null()) {
    if (!status->is_number_integer()) return std::unexpected(QStringLiteral("\"status\" is not an integer"));
    payload.status = status->get<int64_t>();
  }
  return payload;
}

std::optional<QString> platform_from_os(const nlohmann::json& os) {
  if (os.is_null()) return std::nullopt;
  const QString text = json_text_form(os);
  // Takes the part before the first " / ": "Windows / 11" gives "windows". A split without a
  // separator yields the whole text, so front() has an element even then.
  const QString first = text.split(QStringLiteral(" / ")).front().toLower();
  if (first == QLatin1String("windows")) return QStringLiteral("Windows");
  if (first == QLatin1String("linux")) return QStringLiteral("Linux");
  if (first == QLatin1String("macos")) return QStringLiteral("Mac OS");
  if (first == QLatin1String("android")) return QStringLiteral("Android");
  // Catches systems that name Linux elsewhere in the text: "Arch Linux / 6" has the first part
  // "arch linux", which matches none of the names above.
  if (text.toLower().contains(QLatin1String("linux"))) return QStringLiteral("Linux");
  return std::nullopt;
}

// Mixes two sources: the login name, group and note come from the payload's own fields, while
// username, platform and hostname come from info. The key "loginName" holds user_name, and
// "username" holds the one in info. A text in info that cannot be read fails the whole conversion.
std::expected<nlohmann::json, QString> PeerPayload::toPeerJson() const {
  nlohmann::json peer = nlohmann::json::object();
  peer["id"] = id.toStdString();
  peer["loginName"] = user_name.toStdString();
  auto username = json_text(info, "username");
  if (!username) return std::unexpected(username.error());
  peer["username"] = username->toStdString();
  auto os = info.find("os");
  auto platform = os == info.end() ? std::nullopt : platform_from_os(*os);
  // An unknown platform is written as null, so the key is present either way; hostname below does
  // the same.
  peer["platform"] = platform ? nlohmann::json(platform->toStdString()) : nlohmann::json();
  auto hostname = json_optional_text(info, "device_name");
  if (!hostname) return std::unexpected(hostname.error());
  peer["hostname"] = *hostname ? nlohmann::json((*hostname)->toStdString()) : nlohmann::json();
  peer["device_group_name"] = device_group_name.toStdString();
  peer["note"] = note.toStdString();
  return peer;
}

std::expected<UserPayload, QString> UserPayload::fromJson(const nlohmann::json& object) {
  if (!object.is_object()) return std::unexpected(QStringLiteral("a user is not an object"));
  UserPayload user;
  if (auto read = read_texts(object, {{"name", &user.name}, {"display_name", &user.displayName},
                                      {"avatar", &user.avatar}, {"email", &user.email}, {"note", &user.note}});
      !read) {
    return std::unexpected(read.error());
  }
  auto verifier = json_optional_text(object, "verifier");
  if (!verifier) return std::unexpected(verifier.error());
  user.verifier = *verifier;
  user.status = status_from(object);
  auto admin = object.find("is_admin");
  // Compares with the JSON boolean, so 1 or "true" does not make an administrator.
  user.isAdmin = admin != object.end() && *admin == true;
  return user;
}

// Email, note, verifier and the administrator flag are not written. The ordered type keeps the
// keys in the sequence given here.
nlohmann::ordered_json UserPayload::toJson() const {
  return {{"name", name.toStdString()},
          {"display_name", displayName.toStdString()},
          {"avatar", avatar.toStdString()},
          {"status", status_number(status)}};
}

nlohmann::ordered_json UserPayload::toGroupCacheJson() const {
  return {{"name", name.toStdString()}, {"display_name", displayName.toStdString()}};
}

nlohmann::ordered_json DeviceGroupPayload::toGroupCacheJson() const { return {{"name", name.toStdString()}}; }

nlohmann::ordered_json LoginRequest::toJson(const BridgeResult<QString>& deviceInfo) const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  put_optional(out, "username", username);
  put_optional(out, "password", password);
  out["id"] = id.toStdString();
  out["uuid"] = uuid.toStdString();
  out["autoLogin"] = autoLogin;
  out["type"] = type.toStdString();
  put_optional(out, "verificationCode", verificationCode);
  put_optional(out, "tfaCode", tfaCode);
  put_optional(out, "secret", secret);
  // A failed call, undecodable text and a non-object all end up as an error in info. None of them
  // stops the login request: the error is printed and an empty object is sent.
  std::expected<nlohmann::json, QString> info =
      deviceInfo ? json_decode(*deviceInfo) : std::unexpected(deviceInfo.error().to_string());
  if (info && !info->is_object()) info = std::unexpected(QStringLiteral("the device information is not an object"));
  if (!info) {
    debug_print(QStringLiteral("Failed to decode get device info: ") + info.error());
    out["deviceInfo"] = nlohmann::ordered_json::object();
  } else {
    out["deviceInfo"] = *info;
  }
  return out;
}

std::expected<LoginResponse, QString> LoginResponse::fromJson(const nlohmann::json& object) {
  if (!object.is_object()) return std::unexpected(QStringLiteral("a login reply is not an object"));
  LoginResponse response;
  if (auto read = read_optional_texts(object, {{"access_token", &response.access_token}, {"type", &response.type},
                                               {"tfa_type", &response.tfa_type}, {"secret", &response.secret}});
      !read) {
    return std::unexpected(read.error());
  }
  // A reply without a user, or with null, is still valid. A user that is present but malformed
  // fails the whole reply.
  if (auto user = object.find("user"); user != object.end() && !user->is_null()) {
    if (!user->is_object()) return std::unexpected(QStringLiteral("\"user\" is not an object"));
    auto payload = UserPayload::fromJson(*user);
    if (!payload) return std::unexpected(payload.error());
    response.user = std::move(*payload);
  }
  return response;
}

QString RequestException::toString() const {
  // The error text goes in last, so a "%1" inside it is not taken for a placeholder.
  return QStringLiteral("RequestException, statusCode: %1, error: %2").arg(statusCode).arg(error);
}

std::expected<DeviceGroupPayload, QString> DeviceGroupPayload::fromJson(const nlohmann::json& object) {
  if (!object.is_object()) return std::unexpected(QStringLiteral("a device group is not an object"));
  auto name = json_text(object, "name");
  if (!name) return std::unexpected(name.error());
  return DeviceGroupPayload{*name};
}

// Two kinds of failure: an empty error text means there is no copy for this token, a filled one
// says what went wrong in reading it. Callers can tell an ordinary miss from a damaged copy by
// that.
std::expected<nlohmann::json, QString> account_cache_for_token(const BridgeResult<QString>& text,
                                                               const QString& token) {
  if (!text) return std::unexpected(text.error().to_string());
  auto cache = json_decode(*text);
  if (!cache) return std::unexpected(cache.error());
  if (cache->is_null()) return std::unexpected(QString());
  if (!cache->is_object()) return std::unexpected(QStringLiteral("the stored copy is not an object"));
  auto stored = cache->find("access_token");
  // A stored token that is not a string compares unequal, so it counts as a miss too.
  if (stored == cache->end() || *stored != token.toStdString()) return std::unexpected(QString());
  return *cache;
}

}  // namespace ui
