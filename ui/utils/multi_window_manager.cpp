/*
 * Opens session windows or routes a session request to one that already exists, and keeps the id
 * lists that decide which. The per-kind methods pack the peer and its options into a JSON string.
 * Existing windows may first be asked whether they hold the peer; failing that, the string is sent
 * to a live window, given to an inactive one, or becomes the start argument of a new window. Ids
 * are filed by session type and separately as active or inactive, so reusing a window means
 * finding its id in both its type's list and the inactive list.
 */
#include "utils/multi_window_manager.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "common/window_ops.h"
#include "common/window_placement.h"
#include "engine/engine.h"
#include "engine/plugins/multi_window_plugin.h"
#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"

namespace ui {

namespace {

using ordered_json = nlohmann::ordered_json;

// Added to width and height once per window id, so window 3 opens 60 wider and 60 higher than the
// default.
constexpr int kNewWindowSizeStep = 20;

// An unset value becomes JSON null rather than a missing key.
ordered_json text_or_null(const std::optional<QString>& v) {
  return v ? ordered_json(v->toStdString()) : ordered_json();
}
ordered_json bool_or_null(const std::optional<bool>& v) { return v ? ordered_json(*v) : ordered_json(); }

bool contains(const std::vector<qint64>& ids, qint64 id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

}  // namespace

// Gives a pointer into the manager so that newSessionWindow can append to the list. Main has no
// list and yields null, which callers must check.
std::vector<qint64>* CorvalisMultiWindowManager::idsOf(WindowType type) {
  switch (type) {
    case WindowType::RemoteDesktop: return &_remoteDesktopIds;
    case WindowType::FileTransfer: return &_fileTransferIds;
    case WindowType::ViewCamera: return &_viewCameraIds;
    case WindowType::PortForward: return &_portForwardIds;
    case WindowType::Terminal: return &_terminalIds;
    default: return nullptr;
  }
}

// Returns a copy, so a caller can loop over it across a co_await while the member list grows. Main
// is answered with the fixed id 0.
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
  // The switch id is passed on for remote desktop alone; clearing it keeps switch_uuid out of the
  // JSON that newSession builds.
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
  // A set optional makes the isRDP key appear even when it is false; the other kinds pass nullopt
  // and get no such key.
  co_return co_await newSession(WindowType::PortForward, method, std::move(peerId), std::move(args), isRDP);
}

QCoro::Task<MultiWindowCallResult> CorvalisMultiWindowManager::newSession(WindowType type, QString methodName,
                                                                          QString peerId, SessionOpenArgs args,
                                                                          std::optional<bool> isRDP) {
  ordered_json map;
  map["type"] = static_cast<int>(type);
  map["id"] = peerId.toStdString();
  map["password"] = text_or_null(args.password);
  map["forceRelay"] = bool_or_null(args.forceRelay);
  // From here on an unset option leaves its key out, while password and forceRelay above stay in
  // the map as null.
  if (args.switchUuid) map["switch_uuid"] = args.switchUuid->toStdString();
  if (isRDP) map["isRDP"] = *isRDP;
  if (args.isSharedPassword) map["isSharedPassword"] = *args.isSharedPassword;
  if (args.connToken) map["connToken"] = args.connToken->toStdString();
  if (!args.loginMethod.isEmpty()) map["loginMethod"] = args.loginMethod.toStdString();
  const QString argument = QString::fromStdString(map.dump());

  // Tabs are the default: only a stored N turns them off, and a missing bridge or an unset option
  // keeps them on. The option is read for remote desktop only.
  bool openInTabs = true;
  if (type == WindowType::RemoteDesktop) {
    auto b = bind(ctx_);
    openInTabs = !b || (*b)->mainGetLocalOption(QStringLiteral("enable-open-new-connections-in-tabs"))
                               .value_or(QString()) != QLatin1String("N");
  }
  // With one window in tab mode nobody is asked first, because _newSession sends the request to
  // that window anyway. With two or more, the peer may sit in a window that call would not pick,
  // and without tabs it would get a second window, so the existing ones are asked.
  const auto ids = _findWindowsByType(type);
  if (ids.size() >= 2 || !openInTabs) {
    if (co_await activateExisting(ids, peerId)) co_return MultiWindowCallResult{};
  }
  co_return co_await _newSession(openInTabs, type, methodName, peerId, argument);
}

// In tab mode an existing window of the type takes the request, and only this path returns the
// window's reply. Without tabs the first inactive window is reused. If neither applies, a new
// window is created.
QCoro::Task<MultiWindowCallResult> CorvalisMultiWindowManager::_newSession(bool openInTabs, WindowType type,
                                                                           QString methodName, QString peerId,
                                                                           QString argument,
                                                                           std::optional<QRectF> screenRect) {
  const auto ids = _findWindowsByType(type);
  if (openInTabs) {
    if (!ids.empty()) co_return co_await call(type, methodName, argument);
    newSessionWindow(type, peerId, argument, false);
    co_return MultiWindowCallResult{};
  }
  if (!_inactiveIds.empty()) {
    // The first id of this type that is also inactive wins: with ids 3 and 5 and only 5 inactive,
    // 3 is skipped and 5 is reused.
    for (qint64 id : ids) {
      if (!contains(_inactiveIds, id)) continue;
      // The saved position is restored before the session request goes out, and not at all when a
      // screen rectangle was asked for.
      if (!screenRect) {
        const std::optional<QString> peer = peerId;
        co_await restoreWindowPosition(ctx_, type, id, peer);
      }
      co_await invoke(id, methodName, argument);
      // A remote-desktop window places and raises itself.
      if (methodName != QLatin1String("new_remote_desktop")) {
        if (auto* mw = engine::MultiWindowPlugin::of(ctx_.engine)) mw->show(id);
      }
      // QCoro tasks start at once, so the id lists are already updated when this call returns;
      // only the listeners may finish later.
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
  const qint64 id = mw->create_window(argument);
  if (auto* target = mw->engine_for(id)) {
    QPointer<engine::EngineWindow> window = target->window();
    if (!withScreenRect) {
      // Each new window is a little larger than the one before.
      const int step = kNewWindowSizeStep * static_cast<int>(id);
      window->setGeometry(0, 0, static_cast<int>(kDefaultWindowWidth) + step,
                          static_cast<int>(kDefaultWindowHeight) + step);
      // Centring depends on the size, so it has to follow setGeometry.
      centerWindow(*window);
    }
    window->setWindowTitle(getWindowNameWithId(ctx_, peerId, type));
    // Shown on a later pass of the event loop, after the id has been filed below. The window is
    // also the timer's context object, so the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, window, [window] { window->show(); });
  }
  [[maybe_unused]] auto registered = registerActiveWindow(id);
  if (auto* ids = idsOf(type)) ids->push_back(id);
  return id;
}

// Asks the existing terminal windows newest first. If none of them takes the peer, a new window is
// opened even when other terminal windows exist, without the tab logic of _newSession.
QCoro::Task<MultiWindowCallResult> CorvalisMultiWindowManager::newTerminal(QString peerId, SessionOpenArgs args) {
  auto ids = _terminalIds;
  std::reverse(ids.begin(), ids.end());
  if (co_await activateExisting(ids, peerId)) co_return MultiWindowCallResult{};
  ordered_json map;
  map["type"] = static_cast<int>(WindowType::Terminal);
  map["id"] = peerId.toStdString();
  map["password"] = text_or_null(args.password);
  map["forceRelay"] = bool_or_null(args.forceRelay);
  // Unlike in newSession, these two keys are written as null when unset.
  map["isSharedPassword"] = bool_or_null(args.isSharedPassword);
  map["connToken"] = text_or_null(args.connToken);
  if (!args.loginMethod.isEmpty()) map["loginMethod"] = args.loginMethod.toStdString();
  newSessionWindow(WindowType::Terminal, peerId, QString::fromStdString(map.dump()), false);
  co_return MultiWindowCallResult{};
}

QCoro::Task<bool> CorvalisMultiWindowManager::activateExisting(std::vector<qint64> ids, QString peerId) {
  for (qint64 id : ids) {
    const QString method = QStringLiteral("active_session");
    const auto reply = co_await invoke(id, method, peerId);
    // The type is checked because toBool would also accept a number such as 1. A failed call
    // arrives as an invalid QVariant and so counts as a no.
    if (reply.typeId() == QMetaType::Bool && reply.toBool()) co_return true;
  }
  co_return false;
}

// Sends to one window only: the first of the type that is active, or else the first of the type.
// With ids 2, 4, 6 and active ids 6, 4 the target is 4, since the type list sets the order. With
// no window of the type the result is empty.
QCoro::Task<MultiWindowCallResult> CorvalisMultiWindowManager::call(WindowType type, QString method,
                                                                    QVariant argument) {
  const auto ids = _findWindowsByType(type);
  if (ids.empty()) co_return MultiWindowCallResult{};
  qint64 target = ids.front();
  for (qint64 id : ids) {
    if (contains(_activeIds, id)) {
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
  // A missing plug-in and a failed call both end as an invalid QVariant, so callers cannot tell
  // them apart.
  co_return reply.is_success() ? reply.value : QVariant();
}

// Registering an id twice does not duplicate it, but the listeners are told each time, even if
// nothing changed.
QCoro::Task<void> CorvalisMultiWindowManager::registerActiveWindow(qint64 windowId) {
  if (!contains(_activeIds, windowId)) _activeIds.push_back(windowId);
  std::erase(_inactiveIds, windowId);
  co_await _notifyActiveWindow();
}

void CorvalisMultiWindowManager::registerActiveWindowListener(ActiveWindowListener listener) {
  _activeListeners.push_back(std::move(listener));
}

QCoro::Task<void> CorvalisMultiWindowManager::_notifyActiveWindow() {
  // Loops over a copy, because a listener added while this coroutine is suspended could reallocate
  // the vector. The newcomer is first called at the next notification.
  const auto listeners = _activeListeners;
  for (const auto& listener : listeners) co_await listener();
}

CorvalisMultiWindowManager& corvalisWinManager(WindowContext& ctx) { return ctx.state<CorvalisMultiWindowManager>(); }

}  // namespace ui
