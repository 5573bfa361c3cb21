/*
 * Opens, reuses, messages and closes session windows. The opening methods pack their arguments
 * into a JSON text, ask existing windows whether they already show the peer, and otherwise hand
 * that text to a tab, a hidden window or a new window. Messages to other windows go through
 * `invoke`, which turns a failure into a null reply. A window's id joins its kind's list when the
 * window is made and stays there while it is hidden; the active and inactive lists record which of
 * these windows can take a tab or be reused. The methods are coroutines, so they work on copies of
 * the lists, which may change at each `co_await`.
 */
#include "shell/multi_window_manager.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/options.h"
#include "base/window_ops.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "engine/plugins/multi_window_plugin.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "shell/window_placement.h"

namespace ui {

namespace {

using ordered_json = nlohmann::ordered_json;

// Pixels added to both width and height per window id: the window with id 3 opens 60 pixels wider
// and taller than the default size.
constexpr int kNewWindowSizeStep = 20;

// An unset value becomes JSON null, so the key is still present in the message; a
// default-constructed `ordered_json` is null.
ordered_json json_text_or_null(const std::optional<QString>& v) {
  return v ? ordered_json(v->toStdString()) : ordered_json();
}
ordered_json json_bool_or_null(const std::optional<bool>& v) { return v ? ordered_json(*v) : ordered_json(); }

bool contains(const std::vector<qint64>& ids, qint64 id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

}  // namespace

// Points at the live list, so callers can append to it or clear it. Main and Unknown have no list
// and give null, which each caller has to check.
std::vector<qint64>* CorvalisMultiWindowManager::idsOf(WindowType type) {
  switch (type) {
    case WindowType::RemoteDesktop: return &remoteDesktopIds_;
    case WindowType::FileTransfer: return &fileTransferIds_;
    case WindowType::ViewCamera: return &viewCameraIds_;
    case WindowType::PortForward: return &portForwardIds_;
    case WindowType::Terminal: return &terminalIds_;
    default: return nullptr;
  }
}

// Returns a copy, which callers can keep iterating across a `co_await` while the member list
// changes. The `const_cast` only lets this method share the switch in `idsOf`; the list is read,
// not changed.
std::vector<qint64> CorvalisMultiWindowManager::_findWindowsByType(WindowType type) const {
  if (type == WindowType::Main) return {0};
  auto* ids = const_cast<CorvalisMultiWindowManager*>(this)->idsOf(type);
  return ids ? *ids : std::vector<qint64>{};
}

QCoro::Task<MultiWindowCallResult> CorvalisMultiWindowManager::newRemoteDesktop(QString peerId, SessionOpenArgs args) {
  const QString method = QStringLiteral("new_remote_desktop");
  co_return co_await newSession(WindowType::RemoteDesktop, method, std::move(peerId), std::move(args), std::nullopt);
}

QCoro::Task<MultiWindowCallResult> CorvalisMultiWindowManager::newFileTransfer(QString peerId, SessionOpenArgs args) {
  // `newSession` writes "switch_uuid" whenever the value is set, so it is dropped here to keep the
  // key out of every kind but remote desktop.
  args.switchUuid.reset();
  const QString method = QStringLiteral("new_file_transfer");
  co_return co_await newSession(WindowType::FileTransfer, method, std::move(peerId), std::move(args), std::nullopt);
}

QCoro::Task<MultiWindowCallResult> CorvalisMultiWindowManager::newViewCamera(QString peerId, SessionOpenArgs args) {
  args.switchUuid.reset();
  const QString method = QStringLiteral("new_view_camera");
  co_return co_await newSession(WindowType::ViewCamera, method, std::move(peerId), std::move(args), std::nullopt);
}

QCoro::Task<MultiWindowCallResult> CorvalisMultiWindowManager::newPortForward(QString peerId, bool isRDP,
                                                                              SessionOpenArgs args) {
  args.switchUuid.reset();
  const QString method = QStringLiteral("new_port_forward");
  // Passed as a set optional, so the message carries "isRDP" even when it is false; the other
  // kinds pass `nullopt` and have no such key.
  co_return co_await newSession(WindowType::PortForward, method, std::move(peerId), std::move(args), isRDP);
}

QCoro::Task<MultiWindowCallResult> CorvalisMultiWindowManager::newSession(WindowType type, QString methodName,
                                                                          QString peerId, SessionOpenArgs args,
                                                                          std::optional<bool> isRDP) {
  // Keys are dumped in the order they are inserted. "password" and "forceRelay" are always
  // present, as null when unset, while the optional keys after them are left out when they have no
  // value.
  ordered_json map;
  map["type"] = static_cast<int>(type);
  map["id"] = peerId.toStdString();
  map["password"] = json_text_or_null(args.password);
  map["forceRelay"] = json_bool_or_null(args.forceRelay);
  if (args.switchUuid) map["switch_uuid"] = args.switchUuid->toStdString();
  if (isRDP) map["isRDP"] = *isRDP;
  if (args.isSharedPassword) map["isSharedPassword"] = *args.isSharedPassword;
  if (args.connToken) map["connToken"] = args.connToken->toStdString();
  if (!args.loginMethod.isEmpty()) map["loginMethod"] = args.loginMethod.toStdString();
  const QString argument = QString::fromStdString(map.dump());

  // Kinds other than remote desktop always prefer tabs. For remote desktop only the exact text "N"
  // turns tabs off; an empty or different value leaves them on.
  bool openInTabs = true;
  if (type == WindowType::RemoteDesktop) {
    openInTabs = mainGetLocalOptionText(ctx_, QStringLiteral("enable-open-new-connections-in-tabs")) !=
                 QLatin1String("N");
  }
  const auto ids = _findWindowsByType(type);
  // With tabs on and a single window, asking first is skipped because `_newSession` sends the
  // session to that window anyway. With two or more, the peer may be in a window other than the
  // one `call` would pick. With tabs off even a single window is asked, since otherwise a second
  // window would be opened for the same peer.
  if (ids.size() >= 2 || !openInTabs) {
    if (co_await activateExisting(ids, peerId)) co_return MultiWindowCallResult{};
  }
  co_return co_await _newSession(openInTabs, type, methodName, peerId, argument);
}

QCoro::Task<MultiWindowCallResult> CorvalisMultiWindowManager::_newSession(bool openInTabs, WindowType type,
                                                                           QString methodName, QString peerId,
                                                                           QString argument,
                                                                           std::optional<QRectF> screenRect) {
  const auto ids = _findWindowsByType(type);
  if (openInTabs) {
    // `call` picks the target, preferring an active window, and its answer becomes the result. The
    // paths that open or reuse a window return an empty reply instead.
    if (!ids.empty()) co_return co_await call(type, methodName, argument);
    newSessionWindow(type, peerId, argument, false);
    co_return MultiWindowCallResult{};
  }
  if (!inactiveIds_.empty()) {
    // Creation order decides, not the order in which windows were hidden: with ids 1, 2, 3 and
    // inactive ids 3, 2, window 2 is reused.
    for (qint64 id : ids) {
      if (!contains(inactiveIds_, id)) continue;
      // A given rectangle travels inside `argument`, so the saved position is not applied over it.
      // Otherwise the position is restored before the window receives its session.
      if (!screenRect) {
        const std::optional<QString> peer = peerId;
        co_await restoreWindowPosition(ctx_, type, id, peer);
      }
      co_await invoke(id, methodName, argument);
      // A remote-desktop window places and raises itself.
      if (methodName != QLatin1String("new_remote_desktop")) {
        if (auto* mw = engine::MultiWindowPlugin::of(ctx_.engine)) mw->show(id);
      }
      // Not awaited: a `QCoro::Task` starts running at once, so the id has already moved to the
      // active list when this line is done, while the listeners may finish later.
      [[maybe_unused]] auto registered = registerActiveWindow(id);
      co_return MultiWindowCallResult{};
    }
  }
  newSessionWindow(type, peerId, argument, screenRect.has_value());
  co_return MultiWindowCallResult{};
}

std::optional<qint64> CorvalisMultiWindowManager::newSessionWindow(WindowType type, const QString& peerId,
                                                                   const QString& argument, bool withScreenRect) {
  auto* mw = engine::MultiWindowPlugin::of(ctx_.engine);
  if (!mw) {
    qWarning().noquote() << "no multi-window plug-in: cannot open a session window";
    return std::nullopt;
  }
  // The JSON text is handed to the new window at creation, so no separate method call follows as
  // it does for a reused window.
  const qint64 id = mw->create_window(argument);
  if (auto* target = mw->engine_for(id)) {
    QPointer<engine::EngineWindow> window = target->window();
    // With a screen rectangle the size and place are left alone here, because the argument already
    // carries them as "screen_rect".
    if (!withScreenRect) {
      // Each new window is a little larger than the one before.
      const int step = kNewWindowSizeStep * static_cast<int>(id);
      window->setGeometry(0, 0, static_cast<int>(kDefaultWindowWidth) + step,
                          static_cast<int>(kDefaultWindowHeight) + step);
      centerWindow(*window);
    }
    window->setWindowTitle(getWindowNameWithId(ctx_, peerId, type));
    // Shown from the event loop, after the id has been recorded below. The window is also the
    // timer's context object, so nothing runs if it is destroyed first.
    QTimer::singleShot(0, window, [window] { window->show(); });
  }
  [[maybe_unused]] auto registered = registerActiveWindow(id);
  // Appending keeps the list in creation order, which `call` and the reuse loop in `_newSession`
  // rely on.
  if (auto* ids = idsOf(type)) ids->push_back(id);
  return id;
}

QCoro::Task<MultiWindowCallResult> CorvalisMultiWindowManager::newTerminal(QString peerId, SessionOpenArgs args) {
  // The newest window is asked first: ids 4, 7, 9 are tried as 9, 7, 4. The copy is reversed so
  // that the member keeps its creation order.
  auto ids = terminalIds_;
  std::reverse(ids.begin(), ids.end());
  if (co_await activateExisting(ids, peerId)) co_return MultiWindowCallResult{};
  ordered_json map;
  map["type"] = static_cast<int>(WindowType::Terminal);
  map["id"] = peerId.toStdString();
  map["password"] = json_text_or_null(args.password);
  map["forceRelay"] = json_bool_or_null(args.forceRelay);
  // Unlike in `newSession`, these two keys are always written, as null when unset.
  map["isSharedPassword"] = json_bool_or_null(args.isSharedPassword);
  map["connToken"] = json_text_or_null(args.connToken);
  if (!args.loginMethod.isEmpty()) map["loginMethod"] = args.loginMethod.toStdString();
  newSessionWindow(WindowType::Terminal, peerId, QString::fromStdString(map.dump()), false);
  co_return MultiWindowCallResult{};
}

QCoro::Task<bool> CorvalisMultiWindowManager::activateExisting(std::vector<qint64> ids, QString peerId) {
  for (qint64 id : ids) {
    const QString method = QStringLiteral("active_session");
    const auto reply = co_await invoke(id, method, peerId);
    // The type is checked as well because `toBool()` would also accept a text such as "true"; a
    // null reply from a failed call counts as no. The first yes ends the loop, so later windows
    // never get the message.
    if (reply.typeId() == QMetaType::Bool && reply.toBool()) co_return true;
  }
  co_return false;
}

QCoro::Task<MultiWindowCallResult> CorvalisMultiWindowManager::call(WindowType type, QString method,
                                                                    QVariant argument) {
  const auto ids = _findWindowsByType(type);
  if (ids.empty()) co_return MultiWindowCallResult{};
  // The first window is the fallback when none of the kind is active. With ids 2, 5, 8 and active
  // ids 8, 5 the target is 5, since the kind's order counts and not the order of activation.
  qint64 target = ids.front();
  for (qint64 id : ids) {
    if (contains(activeIds_, id)) {
      target = id;
      break;
    }
  }
  auto reply = co_await invoke(target, std::move(method), std::move(argument));
  co_return MultiWindowCallResult{std::move(reply)};
}

QCoro::Task<QVariant> CorvalisMultiWindowManager::invoke(qint64 windowId, QString method, QVariant argument) {
  auto* mw = engine::MultiWindowPlugin::of(ctx_.engine);
  if (!mw) co_return QVariant();
  const auto reply = co_await mw->invoke(ctx_.engine.window_id(), windowId, method, std::move(argument));
  // A missing plug-in, an error reply and a null answer all look the same to the caller: a null
  // `QVariant`.
  co_return reply.is_success() ? reply.value : QVariant();
}

QCoro::Task<void> CorvalisMultiWindowManager::registerActiveWindow(qint64 windowId) {
  // An id that is already active keeps its place, and the listeners run even when nothing changed.
  // Both lists are updated before the first `co_await`, so callers that do not wait still see the
  // new state.
  if (!contains(activeIds_, windowId)) activeIds_.push_back(windowId);
  std::erase(inactiveIds_, windowId);
  co_await _notifyActiveWindow();
}

void CorvalisMultiWindowManager::registerActiveWindowListener(ActiveWindowListener listener) {
  activeListeners_.push_back(std::move(listener));
}

QCoro::Task<void> CorvalisMultiWindowManager::_notifyActiveWindow() {
  // A listener may register another one while it is awaited, which could reallocate the member
  // vector under the loop. The copy prevents that; the newcomer is first called at the next
  // notification.
  const auto listeners = activeListeners_;
  for (const auto& listener : listeners) co_await listener();
}

QCoro::Task<void> CorvalisMultiWindowManager::unregisterActiveWindow(qint64 windowId) {
  std::erase(activeIds_, windowId);
  if (windowId != 0 && !contains(inactiveIds_, windowId)) inactiveIds_.push_back(windowId);
  co_await _notifyActiveWindow();
}

QCoro::Task<void> CorvalisMultiWindowManager::openMonitorSession(qint64 windowId, QString peerId, int display,
                                                                 int displayCount, std::optional<QRectF> screenRect,
                                                                 int windowType) {
  const bool camera = windowType == static_cast<int>(WindowType::ViewCamera);
  const WindowType type = camera ? WindowType::ViewCamera : WindowType::RemoteDesktop;
  const QString method = camera ? QStringLiteral("new_view_camera") : QStringLiteral("new_remote_desktop");
  // Asked in the order the windows were made, as the list was at the start.
  const auto ids = _findWindowsByType(type);
  if (ids.size() >= 2) {
    // A braced list of pairs that each start with a string is read as an object, so display 1 of
    // peer "p" gives {"id":"p","display":1}.
    const QString question =
        QString::fromStdString(ordered_json{{"id", peerId.toStdString()}, {"display", display}}.dump());
    for (qint64 id : ids) {
      const auto reply = co_await invoke(id, QStringLiteral("active_display_session"), question);
      if (reply.typeId() == QMetaType::Bool && reply.toBool()) co_return;
    }
  }
  ordered_json displays = ordered_json::array();
  // For -1 with three displays the list is [0,1,2]; for display 1 it is [1]. "display" itself
  // still carries the -1.
  if (display == -1) {
    for (int i = 0; i < displayCount; ++i) displays.push_back(i);
  } else {
    displays.push_back(display);
  }
  ordered_json map;
  map["type"] = windowType;
  map["id"] = peerId.toStdString();
  map["tab_window_id"] = windowId;
  map["display"] = display;
  map["displays"] = std::move(displays);
  if (screenRect) {
    // Edges, not sizes: a rectangle at 100, 50 that is 800 wide and 600 high gives l 100, t 50, r
    // 900, b 650.
    map["screen_rect"] = {{"l", screenRect->left()},
                          {"t", screenRect->top()},
                          {"r", screenRect->right()},
                          {"b", screenRect->bottom()}};
  }
  co_await _newSession(false, type, method, peerId, QString::fromStdString(map.dump()), screenRect);
}

QCoro::Task<void> CorvalisMultiWindowManager::moveTabToNewWindow(qint64 windowId, QString peerId, QString sessionId,
                                                                 WindowType type) {
  if (type != WindowType::RemoteDesktop && type != WindowType::ViewCamera) co_return;
  ordered_json map;
  map["type"] = static_cast<int>(type);
  map["id"] = peerId.toStdString();
  map["tab_window_id"] = windowId;
  map["session_id"] = sessionId.toStdString();
  const QString method =
      type == WindowType::ViewCamera ? QStringLiteral("new_view_camera") : QStringLiteral("new_remote_desktop");
  // Never a tab of a window that is showing: the session leaves its window.
  co_await _newSession(false, type, method, peerId, QString::fromStdString(map.dump()));
}

QCoro::Task<QStringList> CorvalisMultiWindowManager::getOtherRemoteWindowCoords(qint64 windowId) {
  QStringList out;
  const auto ids = remoteDesktopIds_;
  for (qint64 id : ids) {
    // Hidden windows stay in the kind's list, so the active list is what tells which ones are
    // showing.
    if (id == windowId || !contains(activeIds_, id)) continue;
    const auto reply = co_await invoke(id, QStringLiteral("remote_window_coords"), QString());
    if (!reply.isNull()) out << reply.toString();
  }
  co_return out;
}

QCoro::Task<std::expected<std::vector<nlohmann::json>, QString>>
CorvalisMultiWindowManager::getOtherRemoteWindowCoordsFromMain() {
  const QString own = QString::number(ctx_.currentWindowId.value_or(ctx_.engine.window_id()));
  const auto result = co_await call(WindowType::Main, QStringLiteral("remote_window_coords"), own);
  using Result = std::expected<std::vector<nlohmann::json>, QString>;
  // A failed call arrives here as a null reply and is reported as an error, not as an empty list.
  if (result.reply.typeId() != QMetaType::QString) {
    co_return Result(std::unexpect, QStringLiteral("the window coordinates are not a text"));
  }
  const auto list = json_decode(result.reply.toString());
  if (!list || !list->is_array()) {
    co_return Result(std::unexpect, QStringLiteral("the window coordinates are not a JSON list"));
  }
  std::vector<nlohmann::json> out;
  for (const auto& item : *list) {
    if (!item.is_string()) co_return Result(std::unexpect, QStringLiteral("a window's coordinates are not a text"));
    // The answer is encoded twice: an array of texts, each of which is itself a JSON object. One
    // bad entry fails the whole result, and the entries decoded before it are discarded.
    auto coords = json_decode(to_qstring(item.get_ref<const std::string&>()));
    if (!coords || !coords->is_object()) {
      co_return Result(std::unexpect, QStringLiteral("a window's coordinates are not a JSON object"));
    }
    out.push_back(std::move(*coords));
  }
  co_return out;
}

QCoro::Task<void> CorvalisMultiWindowManager::closeAllSubWindows() {
  constexpr WindowType kAll[] = {WindowType::Main,       WindowType::RemoteDesktop, WindowType::FileTransfer,
                                 WindowType::ViewCamera, WindowType::PortForward,   WindowType::Terminal,
                                 WindowType::Unknown};
  std::vector<QCoro::Task<void>> running;
  // Each task starts running when it is created, so all kinds are under way before the first one
  // is awaited below. Main and Unknown finish at once.
  for (WindowType type : kAll) running.push_back(_closeWindows(type));
  for (auto& task : running) co_await std::move(task);
}

QCoro::Task<void> CorvalisMultiWindowManager::_closeWindows(WindowType type) {
  if (type == WindowType::Main) co_return;
  const auto ids = _findWindowsByType(type);
  if (ids.empty()) co_return;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const qint64 id = ids[i];
    // Terminal windows share one saved frame: the last one's is kept.
    if (type != WindowType::Terminal || i + 1 == ids.size()) {
      debug_print(QStringLiteral("closing multi window, type: WindowType.%1 id: %2").arg(windowTypeName(type)).arg(id));
      // Awaited before the close, while the window still exists to have its frame saved.
      co_await saveWindowPosition(ctx_, type, id, true);
    }
    auto* mw = engine::MultiWindowPlugin::of(ctx_.engine);
    // Looked up after the wait, since the window may have gone while its frame was being saved.
    // The window this manager runs in is never closed from here.
    auto* window = windowById(ctx_, id);
    if (!mw || !window || id == ctx_.engine.window_id()) {
      debug_print(QStringLiteral("Failed to close window %1: no such window").arg(id));
      co_return;
    }
    window->set_prevent_close(false);
    mw->close(id);
    // Erased directly instead of through `unregisterActiveWindow`, which would add the closed
    // window to the inactive list, where `_newSession` looks for windows to reuse. The listeners
    // are not run either.
    std::erase(activeIds_, id);
  }
  clearWindowType(type);
}

void CorvalisMultiWindowManager::clearWindowType(WindowType type) {
  if (auto* ids = idsOf(type)) ids->clear();
}

CorvalisMultiWindowManager& corvalisWinManager(WindowContext& ctx) { return ctx.state<CorvalisMultiWindowManager>(); }

}  // namespace ui
