/*
 * Turns what the core reports about a peer into session state: the shared peer info, the
 * connection flags and the display restore timer, and passes it on to the sibling models reached
 * through parent_. Peer info, connection type and last cursor are also noted in cachedPeerData,
 * and handleCachedPeerData replays such a record through the same handlers. Fields may come as
 * JSON numbers or as texts, so the helpers at the top accept both. handlePeerInfo does the main
 * work and, after each await, checks that the model and its aggregate still exist.
 */
#include "models/ffi_model.h"

#include <QDebug>

#include <algorithm>
#include <limits>

#include "base/shared_state.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/chat_model.h"
#include "models/cursor_model.h"
#include "models/elevation_model.h"
#include "models/file_model.h"
#include "models/input_model.h"
#include "models/session_models.h"
#include "models/session_prompts.h"
#include "models/state_model.h"
#include "models/terminal_model.h"

namespace ui {

namespace {

QString bool_text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// A number, or a text holding one; none otherwise.
std::optional<double> number_of(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    bool ok = false;
    const double d = stringOf(value).trimmed().toDouble(&ok);
    if (ok) return d;
  }
  return std::nullopt;
}

// A whole number within 0 .. INT_MAX, or a text holding one; none otherwise,
// so that a size the peer got wrong reads as unreported.
std::optional<int> size_of(const nlohmann::json& value) {
  const auto d = number_of(value);
  // A fraction fails the round trip through long long, so "12.5" gives none while 1920 and "1920"
  // both give 1920. Zero passes, since evtToDisplay has to tell it from an unreported size.
  if (!d || *d != static_cast<double>(static_cast<long long>(*d)) || *d < 0 ||
      *d > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(*d);
}

// The value as the text it shows: a text as it is, a number in decimal.
QString text_form(const nlohmann::json& value) {
  if (value.is_string()) return stringOf(value);
  // 17 significant digits keep a double exact, and a whole number such as 1920 prints as "1920",
  // with no point or exponent, so that callers can parse the result with toInt or toLongLong.
  if (value.is_number()) return QString::number(value.get<double>(), 'g', 17);
  if (value.is_boolean()) return bool_text(value.get<bool>());
  return QString();
}

}  // namespace

// clear() runs while permissions_ is still null, which is why it tests the pointer. Afterwards the
// model adopts the map of cachedPeerData, so both see each later change.
FfiModel::FfiModel(QObject* owner, SessionModels& models)
    : parent_(owner, models),
      sessionId_(models.sessionId()),
      state_([this, &models] { return uiClock(models.context()).createTimer(this); }) {
  clear();
  permissions_ = cachedPeerData.permissions;
}

FfiModel::~FfiModel() = default;

// The order matters: models_ is a plain pointer and is followed only once the QPointer shows that
// the owning object still lives.
FfiModel::Owner::operator bool() const { return !object_.isNull() && !models_->tearingDown(); }

SessionModels* FfiModel::parentFfi() const { return parent_.data(); }

void FfiModel::cancelTimer(UiTimer*& timer) {
  if (!timer) return;
  timer->stop();
  // Deletion waits for the event loop, so a timer can be cancelled from within its own callback;
  // the caller's pointer is nulled at once.
  timer->deleteLater();
  timer = nullptr;
}

void FfiModel::clear() {
  // A new object rather than a reset of the old one: a handlePeerInfo that is suspended holds its
  // own reference and goes on writing to the old one, without touching the fresh state.
  peerInfo_ = std::make_shared<PeerInfo>();
  lastSelectedDisplay.reset();
  cancelTimer(pendingMonitorRestoreTimer);
  pendingMonitorRestore.reset();
  secure.reset();
  direct.reset();
  state_.set(SessionState::Step::cleared);
  if (permissions_) permissions_->clear();
  // Stopped but not deleted, unlike the restore timer, so the pointer stays usable.
  if (screenshotTimer) screenshotTimer->stop();
}

bool FfiModel::isOriginalResolution() const {
  const auto d = peerInfo_->tryGetDisplayIfNotAllDisplay();
  return d && d->isOriginalResolution();
}

bool FfiModel::isOriginalResolutionSet() const {
  const auto d = peerInfo_->tryGetDisplayIfNotAllDisplay();
  // -1 is what evtToDisplay stores when the peer reported no original size.
  return d && d->originalWidth != -1 && d->originalHeight != -1;
}

bool FfiModel::isVirtualDisplayResolution() const {
  const auto d = peerInfo_->tryGetDisplayIfNotAllDisplay();
  // A reported original size of 0 x 0 marks a virtual display; an unreported one is -1 and does
  // not match.
  return d && d->originalWidth == 0 && d->originalHeight == 0;
}

void FfiModel::setPermissions(const std::map<QString, bool>& permissions) {
  // The map is emptied and refilled in place, because cachedPeerData shares it; putting a new map
  // here would cut that link.
  permissions_->clear();
  for (const auto& [key, granted] : permissions) (*permissions_)[key] = granted;
}

void FfiModel::setConnectionType(const QString& peerId, bool isSecure, bool isDirect, const QString& streamType) {
  // The record is written before the check of parent_, so it is up to date even when the aggregate
  // is going and the shared connection state can't be reached.
  cachedPeerData.secure = isSecure;
  cachedPeerData.direct = isDirect;
  cachedPeerData.streamType = streamType;
  secure = isSecure;
  direct = isDirect;
  if (!parent_) return;
  // The tab may be gone already.
  if (auto type = ConnectionTypeState::find(parent_->context(), peerId)) {
    type->setSecure(isSecure);
    type->setDirect(isDirect);
    type->setStreamType(streamType);
  }
}

void FfiModel::updateLastCursorId(const nlohmann::json& evt) {
  if (parent_) parent_->cursorModel().setCurrentId(text_form(eventField(evt, "id")));
}

void FfiModel::handleCursorId(const nlohmann::json& evt) {
  // The whole event is kept, so a replay can run it through this method again.
  cachedPeerData.lastCursorId = toOrderedJson(evt);
  if (parent_) parent_->cursorModel().updateCursorId(evt);
}

QCoro::Task<void> FfiModel::handleCursorData(QString id, int hotx, int hoty, int width, int height,
                                             engine::ByteData colors) {
  // Only the id is recorded, not the pixels; that is enough for updateLastCursorId on a replay.
  // The id is also made current before the image update is awaited.
  cachedPeerData.lastCursorId = nlohmann::ordered_json{{"id", id.toStdString()}};
  if (!parent_) co_return;
  parent_->cursorModel().setCurrentId(id);
  co_await parent_->cursorModel().updateCursorData(id, hotx, hoty, width, height, std::move(colors));
}

Display FfiModel::evtToDisplay(const nlohmann::json& evt) {
  Display d;
  d.x = number_of(eventField(evt, "x")).value_or(0);
  d.y = number_of(eventField(evt, "y")).value_or(0);
  d.width = size_of(eventField(evt, "width")).value_or(1080);
  d.height = size_of(eventField(evt, "height")).value_or(720);
  // An absent field gives an empty optional, which never equals 1.0 and so reads as false.
  d.cursorEmbedded = number_of(eventField(evt, "cursor_embedded")) == 1.0;
  d.originalWidth = size_of(eventField(evt, "original_width")).value_or(-1);
  d.originalHeight = size_of(eventField(evt, "original_height")).value_or(-1);
  const nlohmann::json& scaled = eventField(evt, "scaled_width");
  if (eventHas(evt, "scaled_width")) {
    bool ok = false;
    const qlonglong s = text_form(scaled).toLongLong(&ok);
    if (ok && s > 0 && d.width > 0) {
      // Width 3840 with scaled_width 1920 gives 2.0. A scaled width above the real one would give
      // less than 1 and is raised to 1.0.
      d.scale = std::max(static_cast<double>(d.width) / static_cast<double>(s), 1.0);
    } else {
      qDebug().noquote() << QStringLiteral("Invalid scaled_width (%1) or width (%2), using default scale 1.0")
                                .arg(text_form(scaled))
                                .arg(d.width);
    }
  }
  return d;
}

void FfiModel::handleResolutions(const QString& peerId, const QString& text) {
  Q_UNUSED(peerId);
  // Each failure returns through here before peerInfo_ is touched, so the former list of
  // resolutions stays in place.
  auto fail = [](const QString& error) { qDebug().noquote() << QStringLiteral("Failed to parse resolutions:") + error; };
  auto doc = json_decode(text);
  if (!doc) return fail(doc.error());
  const nlohmann::json* list = nullptr;
  if (doc->is_object()) {
    list = &eventField(*doc, "resolutions");
    if (!list->is_array()) return fail(QStringLiteral("resolutions is not a list"));
  } else if (doc->is_array()) {
    list = &*doc;
  } else {
    return fail(QStringLiteral("not a list"));
  }
  std::vector<Resolution> kept;
  for (const nlohmann::json& item : *list) {
    const nlohmann::json& w = eventField(item, "width");
    const nlohmann::json& h = eventField(item, "height");
    // Sizes given as texts are skipped here, although size_of alone would accept them.
    if (!w.is_number() || !h.is_number()) continue;
    const auto width = size_of(w);
    const auto height = size_of(h);
    if (width && height && *width > 0 && *height > 0) kept.push_back({*width, *height});
  }
  // Widest first, then tallest: 1920x1080, 2560x1440, 1920x1200 becomes 2560x1440, 1920x1200,
  // 1920x1080.
  std::sort(kept.begin(), kept.end(), [](const Resolution& a, const Resolution& b) {
    return a.width != b.width ? a.width > b.width : a.height > b.height;
  });
  peerInfo_->resolutions = std::move(kept);
}

void FfiModel::handlePlatformAdditions(const nlohmann::json& evt) {
  if (!eventHas(evt, "platform_additions")) return;
  const nlohmann::json& value = eventField(evt, "platform_additions");
  auto& additions = peerInfo_->platformAdditions;
  const QString text = text_form(value);
  // An empty text means that no virtual displays are left: both of their keys go, and the other
  // additions stay.
  if (text.isEmpty()) {
    additions.erase("corvalis_virtual_displays");
    additions.erase("amyuni_virtual_displays");
  } else {
    auto decoded = json_decode(text);
    // A valid JSON value of the wrong shape is turned into an error, so that it takes the same
    // logging branch as a text that can't be parsed.
    if (decoded && !decoded->is_object()) decoded = std::unexpected(QStringLiteral("not an object"));
    if (decoded) {
      for (const auto& [key, item] : decoded->items()) additions[key] = item;
      // The event is merged key by key, so keys it lacks normally survive. These two are the
      // exception: their absence means there are none now, and a stale list must not remain.
      for (const char* key : {"corvalis_virtual_displays", "amyuni_virtual_displays"}) {
        if (!decoded->contains(key)) additions.erase(key);
      }
    } else {
      qDebug().noquote() << QStringLiteral("Failed to decode platformAdditions ") + decoded.error();
    }
  }
  // Written back as text, the form in which handlePeerInfo decodes the field, so that a replayed
  // record carries the merged additions.
  cachedPeerData.peerInfo["platform_additions"] = additions.dump();
}

// The event and the peer id are taken by value because the coroutine outlives the call that
// started it. With `fromCache` the record is a replay: resolutions are not read, no display
// restore is scheduled and the spreading over all own displays is not tried.
QCoro::Task<void> FfiModel::handlePeerInfo(nlohmann::json evt, QString peerId, bool fromCache) {
  QPointer<FfiModel> self(this);
  if (!parent_) co_return;
  SessionModels& ffi = *parent_;
  WindowContext& ctx = ffi.context();
  auto bridge = bind(ctx);
  if (!bridge) co_return;
  CorvalisImpl& b = **bridge;
  // Kept for the whole handling: a clear() meanwhile gives the model a new one.
  std::shared_ptr<PeerInfo> pi = peerInfo_;

  ffi.chatModel().voiceCallStatus.set(VoiceCallStatus::notStarted);
  // Not awaited: a QCoro task starts at once and runs on by itself, so the audit query does not
  // hold up the peer info.
  [[maybe_unused]] auto audit = queryAuditGuid(peerId);

  nlohmann::json cached = evt;
  // The hand-over record goes without the resolutions, which matches the skipped handleResolutions
  // call for a cached event further down.
  if (cached.is_object()) cached.erase("resolutions");
  cachedPeerData.peerInfo = toOrderedJson(cached);

  [[maybe_unused]] auto recent = b.mainLoadRecentPeers();
  ffi.prompts().dismissAll();

  pi->version = eventString(evt, "version");
  pi->isSupportMultiUiSession = b.isSupportMultiUiSession(pi->version).value_or(false);
  pi->username = eventString(evt, "username");
  pi->hostname = eventString(evt, "hostname");
  pi->platform = eventString(evt, "platform");
  pi->sasEnabled = eventString(evt, "sas_enabled") == QLatin1String("true");

  bool ok = false;
  const int c = text_form(eventField(evt, "current_display")).toInt(&ok);
  // The record and the names above are already stored at this point, but nothing below runs, so
  // this call neither sets infoReceived nor notifies listeners.
  if (!ok) {
    qWarning().noquote() << "peer_info: current_display is not an integer";
    co_return;
  }
  // -1 stands for not taken yet, so only the first report counts until clear() brings a new peer
  // info.
  if (pi->initialDisplay == -1) pi->initialDisplay = c;
  // With another session open to the same peer, this one keeps the display it shows instead of
  // following the reported one. A count the core can't give is treated as a single session.
  if (b.peerGetSessionsCount(peerId, static_cast<int32_t>(ffi.connType())).value_or(0) <= 1) pi->currentDisplay = c;
  if (auto state = CurrentDisplayState::find(ctx, peerId)) state->set(pi->currentDisplay);

  if (isPeerAndroid()) {
    touchMode = true;
  } else {
    const QString local = b.mainGetLocalOption(QStringLiteral("touch-mode")).value_or(QString());
    // The local option wins when it is set, and then only "Y" turns touch mode on. Without it, a
    // session option that is not empty is enough.
    if (local.isEmpty()) {
      auto session = co_await b.sessionGetOption(sessionId_, QStringLiteral("touch-mode"));
      if (!self || !parent_) co_return;
      touchMode = session && session->has_value() && !(*session)->isEmpty();
    } else {
      touchMode = local == QLatin1String("Y");
    }
  }

  const ConnType kind = ffi.connType();
  if (kind == ConnType::fileTransfer) {
    co_await ffi.fileModel().onReady();
    if (!self || !parent_) co_return;
  } else if (kind == ConnType::terminal) {
    // The tabs may close while an earlier one opens: go over a copy.
    std::vector<std::shared_ptr<TerminalModel>> terminals;
    for (const auto& [terminalId, terminal] : ffi.terminalModels()) terminals.push_back(terminal);
    for (const auto& terminal : terminals) {
      ffi.prompts().dismissAll();
      co_await terminal->openTerminal(terminal->isOpen());
      if (!self || !parent_) co_return;
    }
  } else if (kind == ConnType::defaultConn || kind == ConnType::viewCamera) {
    auto displaysDoc = json_decode(text_form(eventField(evt, "displays")));
    if (!displaysDoc || !displaysDoc->is_array()) {
      qWarning().noquote() << "peer_info: displays is not a JSON list";
      co_return;
    }
    std::vector<Display> list;
    for (const nlohmann::json& item : *displaysDoc) list.push_back(evtToDisplay(item));
    const int count = static_cast<int>(list.size());
    pi->displays.replace(std::move(list));
    pi->displaysCount.set(count);
    // -1, which stands for all displays, passes this test too; an index beyond the new list leaves
    // the shown rectangle as it was.
    if (pi->currentDisplay < count) updateCurDisplay(sessionId_);

    const int w = lastSelectedDisplay.value_or(pi->currentDisplay);
    // With display 1 selected earlier, 0 reported and two displays, 1 is valid and becomes the
    // pending restore. With one display left, 1 is out of range and nothing is restored.
    const bool valid = (w == -1 && count > 0) || (w >= 0 && w < count);
    const QString allMine =
        b.sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId_).value_or(std::nullopt).value_or(QString());
    if (fromCache || w == c || allMine == QLatin1String("Y") || !valid) {
      pendingMonitorRestore.reset();
    } else {
      pendingMonitorRestore = w;
    }
    // Cancelled in either case, so a second peer info restarts the 1.5 s wait instead of leaving
    // two timers running.
    cancelTimer(pendingMonitorRestoreTimer);
    if (pendingMonitorRestore) {
      pendingMonitorRestoreTimer = uiClock(ctx).createTimer(this);
      pendingMonitorRestoreTimer->setCallback([this] {
        if (parent_) parent_->_applyPendingMonitorRestore();
      });
      pendingMonitorRestoreTimer->start(std::chrono::milliseconds(1500), false);
    }

    // A peer info without displays does not count as connected, so the start of the offline retry
    // window is kept.
    if (count > 0) {
      offlineRetryStart.reset();
      state_.set(SessionState::Step::connected);
      textureRenderSwitched = false;
    }

    auto featuresDoc = json_decode(text_form(eventField(evt, "features")));
    // An array is accepted as well; eventField finds nothing in it, so privacyMode becomes false.
    if (!featuresDoc || !featuresDoc->is_structured()) {
      qWarning().noquote() << "peer_info: features is not JSON";
      co_return;
    }
    pi->features.privacyMode = boolOf(eventField(*featuresDoc, "privacy_mode"));

    if (!fromCache) handleResolutions(peerId, text_form(eventField(evt, "resolutions")));
    // Needs platform and sasEnabled, which were filled in above.
    ffi.elevationModel().onPeerInfo(*pi);
  }

  if (kind == ConnType::defaultConn) {
    setViewOnly(peerId, b.sessionGetToggleOptionSync(sessionId_, QStringLiteral("view-only")).value_or(false));
    setShowMyCursor(b.sessionGetToggleOptionSync(sessionId_, QStringLiteral("show-my-cursor")).value_or(false));
  }
  if (kind == ConnType::defaultConn || kind == ConnType::viewCamera) {
    const QString text = text_form(eventField(evt, "platform_additions"));
    if (eventHas(evt, "platform_additions") && !text.isEmpty()) {
      auto decoded = json_decode(text);
      if (decoded && !decoded->is_object()) decoded = std::unexpected(QStringLiteral("not an object"));
      if (decoded) {
        // The additions are replaced as a whole here, whereas handlePlatformAdditions merges. A
        // missing, empty or malformed field leaves the present ones alone.
        pi->platformAdditions = std::move(*decoded);
      } else {
        qDebug().noquote() << QStringLiteral("Failed to decode platformAdditions ") + decoded.error();
      }
    }
  }

  // Set only after the fields above are filled, so whoever reacts to it finds them complete.
  pi->infoReceived.set(true);
  stateGlobal(ctx).resetLastResolutionGroupValues(peerId);
  co_await checkDesktopKeyboardMode();
  if (!self || !parent_) co_return;
  co_await parent_->inputModel().updateKeyboardMode();
  if (!self || !parent_) co_return;
  notifyListeners();
  if (!fromCache) tryUseAllMyDisplaysForTheRemoteSession(peerId);
}

// `data` is a copy on purpose: setConnectionType, handlePeerInfo and handleCursorId overwrite this
// model's cachedPeerData while the replay still reads from it.
QCoro::Task<void> FfiModel::handleCachedPeerData(CachedPeerData data, QString peerId) {
  QPointer<FfiModel> self(this);
  handleMsgBox(
      {{"type", "success"}, {"title", "Successful"}, {"text", "Connected, waiting for image..."}, {"link", ""}},
      sessionId_);
  co_await updatePrivacyMode(sessionId_, peerId);
  if (!self) co_return;
  setConnectionType(peerId, data.secure, data.direct, data.streamType);
  co_await handlePeerInfo(toJsonObject(data.peerInfo), peerId, true);
  if (!self) co_return;
  // Empty when the record holds no cursor event; the cursor is then left as it is.
  if (!data.lastCursorId.empty()) {
    const nlohmann::json cursor = toJsonObject(data.lastCursorId);
    updateLastCursorId(cursor);
    handleCursorId(cursor);
  }
}

}  // namespace ui
