#pragma once
// What the peer of a session reported about itself (version, platform,
// displays, features, resolutions, platform additions), and the record with
// which another window takes over a running session.

#include <QRectF>
#include <QString>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/observable.h"

namespace ui {

struct Display {
  double x = 0;
  double y = 0;
  int width = 1080;
  int height = 720;
  bool cursorEmbedded = false;
  // -1 while unknown; 0 for a virtual display.
  int originalWidth = -1;
  int originalHeight = -1;
  // Width over the reported scaled width; never below 1.
  double scale = 1.0;

  // Position, size and cursor embedding only.
  friend bool operator==(const Display& a, const Display& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
           a.cursorEmbedded == b.cursorEmbedded;
  }
  bool isOriginalResolution() const;
};

struct Features {
  bool privacyMode = false;
};

struct Resolution {
  int width = 0;
  int height = 0;
  friend bool operator==(const Resolution&, const Resolution&) = default;
  // "Resolution(<width>,<height>)".
  QString toString() const;
};

struct PeerInfo {
  QString version;
  QString username;
  QString hostname;
  QString platform;
  bool sasEnabled = false;
  bool isSupportMultiUiSession = false;
  // -1: all displays in one view.
  int currentDisplay = 0;
  // The "current_display" of the first peer info this record received.
  int initialDisplay = -1;
  Observable<std::vector<Display>> displays;
  Features features;
  std::vector<Resolution> resolutions;
  nlohmann::json platformAdditions = nlohmann::json::object();
  Observable<int> displaysCount{0};
  Observable<bool> infoReceived{false};

  // All displays while all are shown, else the current one; empty when the
  // index lies outside the list.
  std::vector<Display> getCurDisplays() const;
  // The current display when it is at least 1 and inside the list, else the first.
  std::optional<Display> tryGetDisplay() const;
  // None while all displays are shown or the index lies outside the list.
  std::optional<Display> tryGetDisplayIfNotAllDisplay(std::optional<int> display = std::nullopt) const;
  double scaleOfDisplay(int index) const;
  std::optional<QRectF> getDisplayRect(int index) const;
  bool cursorEmbedded() const;

  bool isWayland() const;
  bool isAmyuniIdd() const;
  bool isCorvalisIdd() const;
  int amyuniVirtualDisplayCount() const;
  std::vector<int> CorvalisVirtualDisplays() const;
  bool isInstalled() const;
};

// The state of a session that another window needs to take it over.
struct CachedPeerData {
  // Never filled; written as an empty object.
  nlohmann::ordered_json updatePrivacyMode = nlohmann::ordered_json::object();
  // The last peer info event without "resolutions", with later display and
  // addition changes written in.
  nlohmann::ordered_json peerInfo = nlohmann::ordered_json::object();
  nlohmann::ordered_json lastCursorId = nlohmann::ordered_json::object();
  // Shared with the session model, so that the record always holds the
  // session's current permissions.
  std::shared_ptr<std::map<QString, bool>> permissions = std::make_shared<std::map<QString, bool>>();
  bool secure = false;
  bool direct = false;
  QString streamType;

  // One JSON object with the keys in their fixed order.
  QString toString() const;
  // None, with a log line, on any decoding or type error.
  static std::optional<CachedPeerData> fromString(const QString& text);
};

// An event map as the JSON record kept for a hand-over.
nlohmann::ordered_json toOrderedJson(const nlohmann::json& object);
nlohmann::json toJsonObject(const nlohmann::ordered_json& object);

}  // namespace ui
