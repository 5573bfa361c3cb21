// Which displays of the peer a tab shows, the rectangle they cover, the size
// the core is told to draw them at, and how the tab follows display changes
// of the core and the peer.

#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <vector>

#include "base/shared_state.h"
#include "bridge/corvalis_impl.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/session_models.h"
#include "models/session_prompts.h"

namespace ui {

namespace {

// A JSON number counts only when it has no fraction: 2.0 gives 2, while 2.5 gives nullopt and is
// not rounded. Other values are read through their trimmed text, so "3" gives 3 and "3x" gives
// nullopt. The event handlers below drop the event on nullopt.
std::optional<int> int_of(const nlohmann::json& value) {
  if (value.is_number()) {
    const double d = value.get<double>();
    if (std::trunc(d) == d) return static_cast<int>(d);
    return std::nullopt;
  }
  bool ok = false;
  const int parsed = stringOf(value).trimmed().toInt(&ok);
  return ok ? std::optional<int>(parsed) : std::nullopt;
}

// Each display in its own size, or divided by its scale (fraction dropped).
std::optional<QRectF> bounding_rect(const std::vector<Display>& displays, bool applyScale) {
  // No displays gives nullopt, not an empty rectangle, so updateCurDisplay can tell "nothing
  // known" from a display of zero size and keeps the rectangle it had.
  if (displays.empty()) return std::nullopt;
  double left = displays.front().x;
  double top = displays.front().y;
  double right = left;
  double bottom = top;
  bool first = true;
  for (const Display& d : displays) {
    // A scale below 1, 0 included, counts as 1, so the division neither enlarges a display nor
    // divides by zero. With applyScale, a width of 1000 at scale 1.5 becomes 666. Only sizes are
    // divided; the origins x and y are used as they come.
    const double scale = std::max(d.scale, 1.0);
    const double w = applyScale ? std::trunc(d.width / scale) : d.width;
    const double h = applyScale ? std::trunc(d.height / scale) : d.height;
    // The first display sets all four edges and later ones only push them outwards. Unscaled,
    // 1920x1080 at (0,0) and 1280x1024 at (-1280,0) give left -1280, top 0, right 1920 and bottom
    // 1080, a rectangle of 3200x1080.
    if (first) {
      left = d.x;
      top = d.y;
      right = d.x + w;
      bottom = d.y + h;
      first = false;
      continue;
    }
    left = std::min(left, d.x);
    top = std::min(top, d.y);
    right = std::max(right, d.x + w);
    bottom = std::max(bottom, d.y + h);
  }
  return QRectF(QPointF(left, top), QPointF(right, bottom));
}

}  // namespace

// Covers just the displays this tab shows, and divides by the scale for Linux peers only.
std::optional<QRectF> FfiModel::displaysRect() const {
  return bounding_rect(peerInfo().getCurDisplays(), isPeerLinux());
}

// Covers all displays of the peer, shown or not, and applies the scale whatever the peer's
// platform is, so it can differ from displaysRect even when every display is shown.
std::optional<QRectF> FfiModel::globalDisplaysRect() const { return bounding_rect(peerInfo().displays.value(), true); }

// The rectangle is derived from the current display index and the display list, so callers change
// those first. The cursor origin moves before this returns; the view style, the sizes sent to the
// core and the pointer lock follow in a coroutine.
void FfiModel::updateCurDisplay(const QUuid& sessionId, bool updateCursorPos) {
  SessionModels* ffi = parentFfi();
  if (!ffi) return;
  const auto rect = displaysRect();
  // The first rectangle gets through because it never equals an empty optional. After that an
  // equal rectangle ends the call here, with no new layout and no size sent.
  if (!rect || rect == lastDisplaysRect) return;
  // Remote points are display-relative plus this origin: it moves before anything maps a point.
  if (!lastDisplaysRect || lastDisplaysRect->topLeft() != rect->topLeft()) {
    // A display that only changes its size keeps its origin and skips this call; a move from (0,0)
    // to (1920,0) needs it.
    ffi->cursorModel().updateDisplayOrigin(rect->left(), rect->top(), updateCursorPos);
  }
  // Stored before the coroutine starts, because the coroutine reads the size back from this
  // member.
  lastDisplaysRect = rect;
  QPointer<FfiModel> self(this);
  // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
  // while captures would be gone with the lambda object once this function returns.
  auto restyle = [](QPointer<FfiModel> model, QUuid session, bool refresh) -> QCoro::Task<void> {
    if (!model || !model->parentFfi()) co_return;
    co_await model->parentFfi()->canvasModel().updateViewStyle(refresh);
    // The model or its session may be destroyed during any await, so both are tested again before
    // they are used.
    if (!model || !model->parentFfi()) co_return;
    // Read after the await, so a rectangle set by another call in the meantime is the one that
    // counts.
    const QRectF shown = *model->lastDisplaysRect;
    if (shown.width() <= 0 || shown.height() <= 0) {
      qWarning().noquote() << QStringLiteral("invalid display size (%1,%2)").arg(shown.width()).arg(shown.height());
      co_return;
    }
    auto bridge = bind(model->parentFfi()->context());
    if (!bridge) co_return;
    const PeerInfo& pi = model->peerInfo();
    // This is a copy, so the loop below keeps its list even if the peer's displays are replaced
    // while it waits for the core.
    const auto shownDisplays = pi.getCurDisplays();
    // A single display is sent under the tab's current index, not under 0. Negative values are
    // raised to 0 first, since a cast of -1 to uint64_t would give a huge number.
    if (shownDisplays.size() == 1) {
      const Display& d = shownDisplays.front();
      co_await (*bridge)->sessionSetSize(session, static_cast<uint64_t>(std::max(pi.currentDisplay, 0)),
                                         static_cast<uint64_t>(std::max(d.width, 0)),
                                         static_cast<uint64_t>(std::max(d.height, 0)));
    } else {
      for (std::size_t i = 0; i < shownDisplays.size(); ++i) {
        const Display& d = shownDisplays[i];
        // A display without area is skipped but keeps its place: if the second of three is empty,
        // sizes go out for indexes 0 and 2.
        if (d.width <= 0 || d.height <= 0) continue;
        co_await (*bridge)->sessionSetSize(session, i, static_cast<uint64_t>(d.width),
                                           static_cast<uint64_t>(d.height));
        if (!model) co_return;
      }
    }
    if (!model || !model->parentFfi()) co_return;
    // The locked pointer is held at the centre of the view, which the new layout moved.
    InputModel& input = model->parentFfi()->inputModel();
    if (input.relativeMouseMode.value()) co_await input.updatePointerLockCenter();
  };
  [[maybe_unused]] auto task = restyle(self, sessionId, updateCursorPos);
}

// The index is set first, because updateCurDisplay derives the rectangle from it; the shared state
// is set last, when the new origin is in place. The core is not told here, so callers send
// sessionSwitchDisplay themselves.
void FfiModel::switchToNewDisplay(int display, const QUuid& sessionId, const QString& peerId, bool updateCursorPos) {
  SessionModels* ffi = parentFfi();
  if (!ffi) return;
  peerInfo().currentDisplay = display;
  updateCurDisplay(sessionId, updateCursorPos);
  if (auto state = CurrentDisplayState::find(ffi->context(), peerId)) state->set(display);
}

// Stores the new geometry of one display and lets the tab follow if that display concerns it. All
// checks come before the first change, so a refused event leaves the model as it was.
void FfiModel::handleSwitchDisplay(const nlohmann::json& evt, const QUuid& sessionId, const QString& peerId) {
  SessionModels* ffi = parentFfi();
  if (!ffi) return;
  const auto parsed = int_of(eventField(evt, "display"));
  if (!parsed) {
    qWarning().noquote() << "switch_display: display is not an integer";
    return;
  }
  const int d = *parsed;
  PeerInfo& pi = peerInfo();
  // The index comes from the peer: one outside the known displays would be
  // written past the list's end.
  if (d < 0 || d >= static_cast<int>(pi.displays.value().size())) {
    qWarning().noquote() << QStringLiteral("switch_display: display %1 is out of range").arg(d);
    return;
  }
  auto bridge = bind(ffi->context());
  if (pi.currentDisplay != -1) {
    // A missing bridge or a failed call counts as 0 sessions, and the event is then handled as for
    // a single session.
    const uint64_t sessions =
        bridge ? (*bridge)->peerGetSessionsCount(peerId, static_cast<int32_t>(ffi->connType())).value_or(0) : 0;
    // With several sessions on the peer, an event about another display is dropped whole: with two
    // sessions and current display 0, an event for display 1 does not even update the list.
    if (sessions > 1 && d != pi.currentDisplay) return;
    // This must come before updateCurDisplay, which would otherwise measure the display just left.
    if (!pi.isSupportMultiUiSession) pi.currentDisplay = d;
  }
  Display display = evtToDisplay(evt);
  // The scale held in the peer info for this display replaces whatever the event's display
  // carried.
  display.scale = pi.scaleOfDisplay(d);
  auto list = pi.displays.value();
  list[d] = display;
  pi.displays.replace(std::move(list));

  // With multiple UI sessions only an event for the very display shown is followed. A tab on -1
  // never matches, since d is at least 0 here.
  const bool follow = !pi.isSupportMultiUiSession || d == pi.currentDisplay;
  if (follow) updateCurDisplay(sessionId);
  if (!pi.isSupportMultiUiSession) {
    if (auto state = CurrentDisplayState::find(ffi->context(), peerId)) state->set(d);
  }
  if (follow) handleResolutions(peerId, eventString(evt, "resolutions"));
  notifyListeners();
}

// Takes a new display list and moves the tab if its display is gone. Without a "displays" field
// only the scroll style and the listeners are served; a field that is no list ends the call before
// either.
void FfiModel::handleSyncPeerInfo(const nlohmann::json& evt, const QUuid& sessionId, const QString& peerId) {
  SessionModels* ffi = parentFfi();
  if (!ffi) return;
  PeerInfo& pi = peerInfo();
  if (eventHas(evt, "displays")) {
    const QString displaysText = eventString(evt, "displays");
    const auto doc = json_decode(displaysText);
    if (!doc || !doc->is_array()) {
      qWarning().noquote() << "sync_peer_info: displays is not a JSON list";
      return;
    }
    // The text is cached only after it has parsed as an array, so a malformed event does not
    // replace the cached list.
    cachedPeerData.peerInfo["displays"] = displaysText.toStdString();
    std::vector<Display> list;
    for (const nlohmann::json& item : *doc) list.push_back(evtToDisplay(item));
    // Counted before the move, which hands the list's contents over.
    const int count = static_cast<int>(list.size());
    pi.displays.replace(std::move(list));
    pi.displaysCount.set(count);

    // The shown display still exists, or the tab is on -1. With current display 1, a count of 2
    // stays here, while a count of 1 means the display was unplugged and leads to the next branch.
    if (pi.currentDisplay == -1 || pi.currentDisplay < count) {
      updateCurDisplay(sessionId);
    } else if (count > 0) {
      ffi->prompts().messageBox(sessionId, {.type = QStringLiteral("custom-nook-nocancel-hasclose-info"),
                                             .title = QStringLiteral("Prompt"),
                                             .text = QStringLiteral("display_is_plugged_out_msg")});
      // The initial display may be gone too: with initialDisplay 2 and two displays left, index 0
      // is taken.
      int next = pi.initialDisplay;
      if (next < 0 || next >= count) next = 0;
      if (auto bridge = bind(ffi->context())) {
        [[maybe_unused]] auto task = (*bridge)->sessionSwitchDisplay(sessionId, std::vector<int32_t>{next});
      }
      // Without multiple UI sessions the index stays as it is until a switch_display event, where
      // handleSwitchDisplay moves it.
      if (pi.isSupportMultiUiSession) switchToNewDisplay(next, sessionId, peerId);
    } else {
      ffi->prompts().messageBox(sessionId, {.type = QStringLiteral("nocancel-error"),
                                             .title = QStringLiteral("Prompt"),
                                             .text = QStringLiteral("No Displays")});
    }
  }
  QPointer<CanvasModel> canvas(&ffi->canvasModel());
  [[maybe_unused]] auto task = canvas->tryUpdateScrollStyle(std::chrono::milliseconds(300));
  notifyListeners();
}

void FfiModel::handleFollowCurrentDisplay(const nlohmann::json& evt, const QUuid& sessionId, const QString& peerId) {
  SessionModels* ffi = parentFfi();
  if (!ffi) return;
  const nlohmann::json& value = eventField(evt, "display_idx");
  if (!eventHas(evt, "display_idx")) {
    notifyListeners();
    return;
  }
  PeerInfo& pi = peerInfo();
  // A tab on -1 is not tied to one display, so the event is dropped for it.
  if (pi.currentDisplay == -1) return;
  const auto parsed = int_of(value);
  if (!parsed) {
    qWarning().noquote() << "follow_current_display: display_idx is not an integer";
    return;
  }
  if (*parsed < 0 || *parsed >= static_cast<int>(pi.displays.value().size())) {
    qWarning().noquote() << QStringLiteral("follow_current_display: display %1 is out of range").arg(*parsed);
    return;
  }
  // Only the index, the shared state and the core are brought up to date here; the rectangle is
  // recomputed by whichever later event calls updateCurDisplay.
  pi.currentDisplay = *parsed;
  if (auto state = CurrentDisplayState::find(ffi->context(), peerId)) state->set(pi.currentDisplay);
  if (auto bridge = bind(ffi->context())) {
    [[maybe_unused]] auto task = (*bridge)->sessionSwitchDisplay(sessionId, std::vector<int32_t>{pi.currentDisplay});
  }
  notifyListeners();
}

// Puts display 0 on the first screen in this tab and opens one further display on each other
// screen. It needs the option at "Y", a peer with multiple UI sessions, and more than one display
// and screen.
void FfiModel::tryUseAllMyDisplaysForTheRemoteSession(const QString& peerId) {
  SessionModels* ffi = parentFfi();
  if (!ffi) return;
  auto bridge = bind(ffi->context());
  if (!bridge) return;
  // The first value_or covers a failed call, the second an option without a value; either way the
  // text is not "Y" and nothing is spread.
  const QString useAll =
      (*bridge)->sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId_).value_or(std::nullopt).value_or(QString());
  const PeerInfo& pi = peerInfo();
  const int count = static_cast<int>(pi.displays.value().size());
  if (useAll != QLatin1String("Y") || !pi.isSupportMultiUiSession || count <= 1) return;
  const QList<QRectF> screens = ffi->prompts().screenRects();
  if (screens.size() <= 1) return;
  [[maybe_unused]] auto switched = (*bridge)->sessionSwitchDisplay(sessionId_, std::vector<int32_t>{0});
  peerInfo().currentDisplay = 0;
  if (auto state = CurrentDisplayState::find(ffi->context(), peerId)) state->set(0);
  auto spread = [](QPointer<FfiModel> model, QString peer, QList<QRectF> screenRects, int displays) -> QCoro::Task<void> {
    if (!model || !model->parentFfi()) co_return;
    // Awaited, so this window has been asked onto the first screen before the others open.
    co_await model->parentFfi()->prompts().fullScreenOn(screenRects.front());
    if (!model || !model->parentFfi()) co_return;
    // The smaller count limits the loop: three displays on two screens open only display 1 on
    // screen 1, and display 2 gets no window.
    const int n = std::min(displays, static_cast<int>(screenRects.size()));
    for (int i = 1; i < n; ++i) model->parentFfi()->prompts().openDisplayApart(i, peer, displays, screenRects[i]);
  };
  [[maybe_unused]] auto task = spread(QPointer<FfiModel>(this), peerId, screens, count);
}

void openMonitorInTheSameTab(int display, SessionModels& ffi, bool recordSelection, bool updateCursorPos) {
  FfiModel& model = ffi.ffiModel();
  const int count = static_cast<int>(model.peerInfo().displays.value().size());
  std::vector<int32_t> shown;
  // Here -1 stands for all displays: with three known, the core is asked for 0, 1 and 2, while the
  // tab itself keeps -1 as its index.
  if (display == -1) {
    for (int i = 0; i < count; ++i) shown.push_back(i);
  } else {
    shown.push_back(display);
  }
  if (auto bridge = bind(ffi.context())) {
    [[maybe_unused]] auto task = (*bridge)->sessionSwitchDisplay(ffi.sessionId(), shown);
  }
  model.switchToNewDisplay(display, ffi.sessionId(), ffi.id(), updateCursorPos);
  // A recorded choice replaces a pending monitor restore, so both its timer and its stored state
  // are dropped. With recordSelection false the restore stays pending.
  if (recordSelection) {
    model.lastSelectedDisplay = display;
    FfiModel::cancelTimer(model.pendingMonitorRestoreTimer);
    model.pendingMonitorRestore.reset();
  }
}

}  // namespace ui
