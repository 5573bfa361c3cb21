/*
 * Answers questions about a peer's displays and platform additions, and turns the hand-over record
 * of a session into JSON text and back. The display queries read the same list and currentDisplay
 * but differ in what they do with -1 and with an index outside the list. Additions come from
 * loosely typed JSON, so a missing or mistyped entry counts as false, zero or empty.
 * CachedPeerData is stricter: fromString gives no record at all if a required key is missing or
 * has the wrong type.
 */
#include "models/peer_info.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace ui {

bool Display::isOriginalResolution() const {
  // The original size is scaled up and rounded before comparing: 1280 at scale 1.5 must equal a
  // width of 1920. An unknown original size of -1 stays negative and so never matches a real one.
  const double s = std::max(scale, 1.0);
  return width == std::lround(originalWidth * s) && height == std::lround(originalHeight * s);
}

QString Resolution::toString() const {
  return QStringLiteral("Resolution(%1,%2)").arg(width).arg(height);
}

std::vector<Display> PeerInfo::getCurDisplays() const {
  const auto& list = displays.value();
  if (currentDisplay == -1) return list;
  if (currentDisplay < 0 || currentDisplay >= static_cast<int>(list.size())) return {};
  return {list[currentDisplay]};
}

// With currentDisplay at -1 this still gives the first display, where tryGetDisplayIfNotAllDisplay
// gives none.
std::optional<Display> PeerInfo::tryGetDisplay() const {
  const auto& list = displays.value();
  if (list.empty()) return std::nullopt;
  if (currentDisplay >= 1 && currentDisplay < static_cast<int>(list.size())) return list[currentDisplay];
  return list.front();
}

// An index passed in takes the place of currentDisplay; without one, the current display is meant.
std::optional<Display> PeerInfo::tryGetDisplayIfNotAllDisplay(std::optional<int> display) const {
  const int index = display.value_or(currentDisplay);
  const auto& list = displays.value();
  if (list.empty() || index == -1 || index < 0 || index >= static_cast<int>(list.size())) return std::nullopt;
  return list[index];
}

double PeerInfo::scaleOfDisplay(int index) const {
  const auto& list = displays.value();
  if (index < 0 || index >= static_cast<int>(list.size())) return 1.0;
  return std::max(list[index].scale, 1.0);
}

std::optional<QRectF> PeerInfo::getDisplayRect(int index) const {
  const auto d = tryGetDisplayIfNotAllDisplay(index);
  if (!d) return std::nullopt;
  // Built from two corners, not from a corner and a size: x 1920 with width 1280 puts the right
  // edge at 3200.
  return QRectF(QPointF(d->x, d->y), QPointF(d->x + d->width, d->y + d->height));
}

// While all displays are shown, the first one decides, through tryGetDisplay.
bool PeerInfo::cursorEmbedded() const {
  const auto d = tryGetDisplay();
  return d && d->cursorEmbedded;
}

namespace {

bool addition_is_true(const nlohmann::json& additions, const char* key) {
  auto it = additions.find(key);
  // The type is tested before get, which throws on a mismatch.
  return it != additions.end() && it->is_boolean() && it->get<bool>();
}

bool addition_equals(const nlohmann::json& additions, const char* key, const char* text) {
  auto it = additions.find(key);
  return it != additions.end() && it->is_string() && it->get<std::string>() == text;
}

}  // namespace

bool PeerInfo::isWayland() const { return addition_is_true(platformAdditions, "is_wayland"); }
bool PeerInfo::isAmyuniIdd() const { return addition_equals(platformAdditions, "idd_impl", "amyuni_idd"); }
bool PeerInfo::isCorvalisIdd() const { return addition_equals(platformAdditions, "idd_impl", "corvalis_idd"); }

int PeerInfo::amyuniVirtualDisplayCount() const {
  auto it = platformAdditions.find("amyuni_virtual_displays");
  return it != platformAdditions.end() && it->is_number_integer() ? it->get<int>() : 0;
}

std::vector<int> PeerInfo::CorvalisVirtualDisplays() const {
  std::vector<int> out;
  auto it = platformAdditions.find("corvalis_virtual_displays");
  if (it == platformAdditions.end() || !it->is_array()) return out;
  // Entries that are not integers are skipped and the others keep their order.
  for (const auto& v : *it) {
    if (v.is_number_integer()) out.push_back(v.get<int>());
  }
  return out;
}

bool PeerInfo::isInstalled() const {
  // A peer on another platform counts as installed without a look at its additions.
  return platform != QLatin1String("Windows") || addition_is_true(platformAdditions, "is_installed");
}

nlohmann::ordered_json toOrderedJson(const nlohmann::json& object) { return nlohmann::ordered_json(object); }

// nlohmann::json sorts its keys, so the insertion order of the ordered form is lost here and does
// not come back through toOrderedJson.
nlohmann::json toJsonObject(const nlohmann::ordered_json& object) { return nlohmann::json(object); }

QString CachedPeerData::toString() const {
  nlohmann::ordered_json perms = nlohmann::ordered_json::object();
  for (const auto& [key, granted] : *permissions) perms[key.toStdString()] = granted;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The key must be present although it carries nothing, because fromString refuses a text without
  // it.
  out["updatePrivacyMode"] = nlohmann::ordered_json::object();
  out["peerInfo"] = peerInfo;
  out["lastCursorId"] = lastCursorId;
  out["permissions"] = std::move(perms);
  out["secure"] = secure;
  out["direct"] = direct;
  out["streamType"] = streamType.toStdString();
  return QString::fromStdString(out.dump());
}

std::optional<CachedPeerData> CachedPeerData::fromString(const QString& text) {
  auto fail = [](const QString& error) -> std::optional<CachedPeerData> {
    qDebug().noquote() << QStringLiteral("Failed to parse CachedPeerData: ") + error;
    return std::nullopt;
  };
  nlohmann::ordered_json object;
  try {
    object = nlohmann::ordered_json::parse(text.toStdString());
  } catch (const std::exception& e) {
    return fail(QString::fromUtf8(e.what()));
  }
  if (!object.is_object()) return fail(QStringLiteral("not an object"));
  CachedPeerData data;
  // Checked before the operator[] reads below, which would insert a null for a missing key.
  for (const char* key : {"updatePrivacyMode", "peerInfo", "lastCursorId"}) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_object()) return fail(QStringLiteral("%1 is not an object").arg(key));
  }
  data.peerInfo = object["peerInfo"];
  data.lastCursorId = object["lastCursorId"];
  auto perms = object.find("permissions");
  if (perms == object.end() || !perms->is_object()) return fail(QStringLiteral("permissions is not an object"));
  // The new record starts with a permission map of its own, so filling it does not touch the map
  // of any other record. One value that is not a bool rejects the whole text.
  for (const auto& [key, value] : perms->items()) {
    if (!value.is_boolean()) return fail(QStringLiteral("permission %1 is not a bool").arg(QString::fromStdString(key)));
    (*data.permissions)[QString::fromStdString(key)] = value.get<bool>();
  }
  for (const char* key : {"secure", "direct"}) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return fail(QStringLiteral("%1 is not a bool").arg(key));
  }
  data.secure = object["secure"].get<bool>();
  data.direct = object["direct"].get<bool>();
  auto stream = object.find("streamType");
  if (stream == object.end() || !stream->is_string()) return fail(QStringLiteral("streamType is not a text"));
  data.streamType = QString::fromStdString(stream->get<std::string>());
  return data;
}

}  // namespace ui
