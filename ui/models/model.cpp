/*
 * Builds the models of one session, wires them together, and carries the session from its start to
 * its close. The constructor passes models that exist already as references and reaches later ones
 * through callbacks. After start() has bound the bridge and added or joined the session, stream
 * items go through onStreamItem, which sends JSON events to the handler obtained at start, frames
 * and textures to the picture path, and cursors to the session-state model. Frames and textures
 * meet in onEvent2UIRgba, where the first picture triggers the view set-up. closed_ gates the
 * stream: start() lowers it, close() or the core's "close" raises it. Member coroutines that use
 * the aggregate after a suspension hold a QPointer to it and check that first.
 */
#include "models/model.h"

#include "models/peer_model.h"

#include <QDebug>
#include <QTimer>

#include "base/background_utils.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/plugins/desktop_plugins.h"
#include "engine/plugins/multi_window_plugin.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/ab_model.h"
#include "models/canvas_model.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/cursor_model.h"
#include "models/elevation_model.h"
#include "models/ffi_model.h"
#include "models/file_model.h"
#include "models/group_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/peer_tab_model.h"
#include "models/quality_monitor_model.h"
#include "models/server_model.h"
#include "models/shortcut_model.h"
#include "models/terminal_model.h"
#include "models/texture_model.h"
#include "models/user_model.h"
#include "models/window_coords.h"

namespace ui {

namespace {

// What the session's models read of it: the aggregate's own state and its
// session-state model's, at the moment of each read.
class AggregateFacts final : public SessionFacts {
 public:
  // Stores the reference and reads nothing, because the aggregate has no models yet when this is
  // built. The getters that go through ffiModel() may be called only once that model exists, so
  // not from the constructors of the canvas and picture models, which come before it.
  explicit AggregateFacts(const FFI& ffi) : ffi_(ffi) {}

  const QUuid& sessionId() const override { return ffi_.sessionId(); }
  const QString& peerId() const override { return ffi_.id(); }
  ConnType connType() const override { return ffi_.connType(); }
  bool closed() const override { return ffi_.closed(); }
  const PeerInfo& peerInfo() const override { return ffi_.ffiModel().peerInfo(); }
  std::optional<QRectF> displaysRect() const override { return ffi_.ffiModel().lastDisplaysRect; }
  bool viewOnly() const override { return ffi_.ffiModel().viewOnly; }
  bool showMyCursor() const override { return ffi_.ffiModel().showMyCursor; }
  // A permission with no entry counts as granted: an empty map gives true, and only an entry
  // holding false gives false.
  bool keyboardPermission() const override {
    const auto& permissions = ffi_.ffiModel().permissions();
    const auto it = permissions.find(QStringLiteral("keyboard"));
    return it == permissions.end() || it->second;
  }
  // Follows the same rule as the keyboard permission: a missing entry means granted.
  bool clipboardPermission() const override {
    const auto& permissions = ffi_.ffiModel().permissions();
    const auto it = permissions.find(QStringLiteral("clipboard"));
    return it == permissions.end() || it->second;
  }

 private:
  const FFI& ffi_;
};

// The process's main window is window 0; a window reaches it, as any other,
// through the multi-window plug-in. Null when nothing answered.
QCoro::Task<QVariant> askMainWindow(WindowContext& ctx, QString method, QVariant argument) {
  // The method name and argument are taken by value, so they live in the coroutine frame across
  // the wait; `ctx` is a reference and must outlive the call.
  auto* windows = engine::MultiWindowPlugin::of(ctx.engine);
  if (!windows) co_return QVariant();
  const auto reply = co_await windows->invoke(ctx.engine.window_id(), 0, std::move(method), std::move(argument));
  // A missing plug-in and an unsuccessful reply both end as an invalid QVariant, so callers have
  // to check the type of what they get.
  if (reply.kind != engine::MethodReply::Kind::success) co_return QVariant();
  co_return reply.value;
}

QCoro::Task<bool> bumpMouseThroughMainWindow(WindowContext& ctx, qint64 dx, qint64 dy) {
  const QVariantMap bump{{QStringLiteral("dx"), dx}, {QStringLiteral("dy"), dy}};
  const QVariant moved = co_await askMainWindow(ctx, QStringLiteral("bump_mouse"), bump);
  // The type is checked before the value because QVariant converts freely: the string "true" would
  // pass toBool(). An invalid reply therefore reads as "not moved".
  co_return moved.typeId() == QMetaType::Bool && moved.toBool();
}

}  // namespace

// The order of construction matters. A model passed by reference must exist already: the canvas
// before the picture model, and both before the cursor model. Links to models built later are
// lambdas that read the member when called, so a constructor must not call a link whose target is
// still null.
FFI::FFI(WindowContext& ctx, std::optional<QUuid> sessionId)
    : ctx_(ctx), sessionId_(sessionId.value_or(QUuid::createUuid())) {
  // Each model is handed what it reads of the session and the siblings it
  // uses, so that it never reaches back into this aggregate.
  facts_ = std::make_unique<AggregateFacts>(*this);
  const SessionFacts& facts = *facts_;
  WindowContext* window = &ctx;
  // This lambda is not a coroutine itself. It returns the task of a free function that holds its
  // own arguments, so a pending call does not depend on the closure staying alive.
  const MainWindowCall askMain = [window](QString method, QVariant argument) {
    return askMainWindow(*window, std::move(method), std::move(argument));
  };
  const OtherWindowsCollector collectOtherWindows = [window, askMain](std::vector<RemoteWindowCoords>& list) {
    return fillRemoteCoordsAndGetCurFrame(*window, askMain, list);
  };
  canvasModel_ = std::make_unique<CanvasModel>(
      ctx, facts, [window](qint64 dx, qint64 dy) { return bumpMouseThroughMainWindow(*window, dx, dy); });
  imageModel_ = std::make_unique<ImageModel>(ctx, facts, *canvasModel_);
  ffiModel_ = std::make_unique<FfiModel>(this, *this);
  // The cursor and input models need each other. The input model takes the cursor model by
  // reference further down, so the opposite direction has to be a callback that looks up
  // inputModel_ at the time of the call.
  cursorModel_ = std::make_unique<CursorModel>(
      ctx, facts, *canvasModel_, *imageModel_,
      CursorModel::Links{.moveRemoteMouse = [this](double x, double y) { return inputModel_->moveMouse(x, y); },
                         .collectOtherWindows = collectOtherWindows});
  // Installed here and not in the picture model's constructor, since the cursor model it needs did
  // not exist then.
  imageModel_->initializeCursorAndCanvas = [this] {
    ui::initializeCursorAndCanvas(*cursorModel_, ffiModel_->lastDisplaysRect);
  };
  // The prompts link dereferences prompts_ on each call instead of keeping a reference, so a later
  // setPrompts takes effect here as well. isWindowGlobal compares addresses: it is true only for
  // the aggregate registered in the window context.
  serverModel_ = std::make_unique<ServerModel>(
      ctx, ServerModel::Links{
               .routeGlobalEvents = [this] { ffiModel_->updateEventListener(sessionId_, QString()); },
               .prompts = [this]() -> SessionPrompts& { return *prompts_; },
               .updateConnIdOfKey =
                   [this](const QString& peerId, int64_t connId) {
                     chatModel_->updateConnIdOfKey(MessageKey{peerId, connId});
                   },
               .isWindowGlobal = [this] { return ctx_.lookup<FFI>() == this; }});
  // Uses the chat model of the window's registered aggregate, or this aggregate's own when none is
  // registered.
  chatModel_ = std::make_unique<ChatModel>(ctx, facts, *serverModel_, ChatModel::Links{.windowChatModel = [this] {
                                             FFI* global = ctx_.lookup<FFI>();
                                             return global ? &global->chatModel() : chatModel_.get();
                                           }});
  // The model lives inside this aggregate: its getters never outlive it.
  fileModel_ = std::make_unique<FileModel>(
      ctx, [this] { return sessionId_; }, [this]() -> SessionPrompts* { return closed_ ? nullptr : prompts_.get(); },
      [this]() -> const PeerInfo* { return ffiModel_ ? &ffiModel_->peerInfo() : nullptr; });
  peerTabModel_ = std::make_unique<PeerTabModel>(ctx);
  // The account's own models read its state; the user model drives them.
  const auto signedIn = [this] { return userModel_->isLogin() && userModel_->networkError().isEmpty(); };
  // userModel_ is built after the two models that receive these links, so it may still be null:
  // the name is then empty and signing out does nothing.
  const auto userName = [this] { return userModel_ ? userModel_->userName() : QString(); };
  const auto signOut = [this] {
    if (userModel_) {
      [[maybe_unused]] auto reset = userModel_->reset(true);
    }
  };
  // groupModel_ is created after this model, so the peer list is handed over as a pointer that is
  // null until then.
  abModel_ = std::make_unique<AbModel>(
      ctx, signedIn,
      AbLinks{.userName = userName,
              .signOut = signOut,
              .groupPeers = [this]() -> const std::vector<Peer>* { return groupModel_ ? &groupModel_->peers() : nullptr; },
              .prompts = [this]() -> SessionPrompts& { return *prompts_; }});
  groupModel_ = std::make_unique<GroupModel>(ctx, signedIn, GroupLinks{.userName = userName, .signOut = signOut});
  // Built after the address book and group models because it takes their raw pointers; swapping
  // the order would hand it nulls.
  userModel_ = std::make_unique<UserModel>(
      ctx, AccountFollowers{.addressBook = abModel_.get(),
                            .groups = groupModel_.get(),
                            .prompts = [this]() -> SessionPrompts& { return *prompts_; }});
  qualityMonitorModel_ = std::make_unique<QualityMonitorModel>(ctx, facts);
  recordingModel_ = std::make_unique<RecordingModel>(ctx, facts);
  shortcutModel_ = std::make_unique<ShortcutModel>(ctx, facts);
  inputModel_ = std::make_unique<InputModel>(
      ctx, facts, InputModel::Siblings{*canvasModel_, *cursorModel_, *shortcutModel_}, collectOtherWindows,
      [this]() -> SessionPrompts& { return *prompts_; });
  elevationModel_ = std::make_unique<ElevationModel>();
  cmFileModel_ = std::make_unique<CmFileModel>(ctx);
  cmFileModel_->setLinks(CmFileModel::Links{.clients = serverModel_.get(),
                                            .isShowSidePage = [this] { return chatModel_->isShowCMSidePage(); }});
  textureModel_ = std::make_unique<TextureModel>(ctx, facts);
  recentPeersModel_ =
      std::make_unique<Peers>(ctx, nullptr, QStringLiteral("load_recent_peers"), QStringLiteral("recent peer"));
  favoritePeersModel_ =
      std::make_unique<Peers>(ctx, nullptr, QStringLiteral("load_fav_peers"), QStringLiteral("fav peer"));
  lanPeersModel_ =
      std::make_unique<Peers>(ctx, nullptr, QStringLiteral("load_lan_peers"), QStringLiteral("discovered peer"));
}

// A separate flag is needed because a QPointer to this object becomes null only in the QObject
// base destructor, which runs after the members have been destroyed.
FFI::~FFI() {
  // Destroying its models ends what waits on them (a file pane's read, a
  // timer), which resumes coroutines of the others: they stop at their next
  // check of the aggregate instead of reading models already gone.
  tearingDown_ = true;
  // No item of the stream reaches a half-destroyed aggregate.
  stream_.cancel();
}

// A null argument installs the default prompts, so prompts_ is never null and can be dereferenced
// unchecked. The previous object is destroyed here, so a reference obtained earlier from prompts()
// must not be kept across this call.
void FFI::setPrompts(std::unique_ptr<SessionPrompts> prompts) {
  prompts_ = prompts ? std::move(prompts) : std::make_unique<SessionPrompts>();
}

void FFI::start(const QString& id, SessionStartArgs args) {
  closed_ = false;
  // The first flag that is set wins: with both isFileTransfer and isTerminal true the type is
  // fileTransfer. isRdp selects no type of its own and is only passed on to the bridge.
  if (args.isFileTransfer) {
    connType_ = ConnType::fileTransfer;
  } else if (args.isViewCamera) {
    connType_ = ConnType::viewCamera;
  } else if (args.isPortForward) {
    connType_ = ConnType::portForward;
  } else if (args.isTerminal) {
    connType_ = ConnType::terminal;
  } else {
    // Only a default connection resets the chat's client mode and ties the canvas and cursor to
    // the peer.
    chatModel_->resetClientMode();
    connType_ = ConnType::defaultConn;
    canvasModel_->setId(id);
    cursorModel_->setPeerId(id);
  }

  auto bridge = bind(ctx_);
  if (!bridge) {
    qWarning().noquote() << "Failed to start session:" << bridge.error().message;
    return;
  }
  CorvalisImpl& b = **bridge;
  // There are three cases. Without tabWindowId a new session is added. With tabWindowId and a
  // display, this session id joins the existing session for the given displays. With tabWindowId
  // alone, a whole tab moves and nothing is added, so control goes straight on to the stream.
  if (!args.tabWindowId) {
    (void)b.sessionAddSync(sessionId_, id, args.isFileTransfer, args.isViewCamera, args.isPortForward, args.isRdp,
                           args.isTerminal, args.switchUuid.value_or(QString()), args.forceRelay.value_or(false),
                           args.password.value_or(QString()), args.isSharedPassword.value_or(false), args.connToken,
                           args.loginMethod);
  } else if (args.display) {
    if (!args.displays) {
      qWarning().noquote() << QStringLiteral("Unreachable, failed to add existed session to ") + id +
                                  QStringLiteral(", the displays is null while display is ") +
                                  QString::number(*args.display);
      return;
    }
    auto added = b.sessionAddExistedSync(id, sessionId_, *args.displays, args.isViewCamera);
    const QString failure = added ? *added : added.error().message;
    // The call can fail in two ways: the bridge returns an error, or it succeeds and returns a
    // non-empty text that says why. Testing `added` as well catches an error whose message is
    // empty.
    if (!added || !failure.isEmpty()) {
      qWarning().noquote() << QStringLiteral("Unreachable, failed to add existed session to ") + id +
                                  QStringLiteral(", ") + failure;
      return;
    }
    ffiModel_->peerInfo().currentDisplay = *args.display;
  }
  if (connType_ == ConnType::defaultConn || connType_ == ConnType::viewCamera) {
    textureModel_->updateCurrentDisplay(args.display.value_or(0));
  }
  [[maybe_unused]] auto trackpad = inputModel_->updateTrackpadSpeed();

  // The displays variant needs all three values. For example, window 3 with display 1 and displays
  // {1} uses it, while window 3 alone uses the plain start.
  auto stream = args.tabWindowId && args.display && args.displays
                    ? b.sessionStartWithDisplays(sessionId_, id, *args.displays)
                    : b.sessionStart(sessionId_, id);
  // From here to the listen call, everything onStreamItem and its handlers read from this start is
  // set, so the first item finds the new handler, the texture support and the takeover values, not
  // those of an earlier start.
  eventHandler_ = ffiModel_->startEventListener(sessionId_, id);
  imageModel_->updateUserTextureRender();
  // A failed query counts as no support, and handleTexture then ignores GPU texture notices.
  hasGpuTextureRender_ = b.mainHasGpuTextureRender().value_or(false);
  tabWindowId_ = args.tabWindowId;
  startDisplay_ = args.display;
  cachedDataRequested_ = false;
  QPointer<FFI> self(this);
  stream_ = stream.listen({.on_item = [self](EventToUI item) {
                             if (self) self->onStreamItem(std::move(item));
                           },
                           .on_error = [id](const BridgeError& error) {
                             qWarning().noquote() << "Session stream of" << id << "failed:" << error.message;
                           },
                           .on_done = {}});
  id_ = id;
}

void FFI::onStreamItem(EventToUI item) {
  if (closed_) return;
  // The first item of a taken-over session triggers one request for the state the other window
  // holds. The flag is raised before the timer is set, so items arriving in between do not repeat
  // it.
  if (tabWindowId_ && !cachedDataRequested_) {
    cachedDataRequested_ = true;
    const qint64 owner = *tabWindowId_;
    // No start display means the whole tab moved, so the owner window is asked to close its tab.
    // With a display, the owner keeps it.
    const bool closeOwnerTab = !startDisplay_.has_value();
    // The request waits for the next turn of the event loop, when start() has returned and id_,
    // which the request carries, is set. With `this` as context object the timer is dropped if the
    // aggregate dies first, which makes the plain capture valid.
    QTimer::singleShot(0, this, [this, owner, closeOwnerTab] {
      [[maybe_unused]] auto task = requestCachedSessionData(owner, closeOwnerTab);
    });
  }
  if (auto* event = std::get_if<EventToUI_Event>(&item)) {
    // "close" is a bare word and not JSON, so it has to be matched before decoding. It only raises
    // closed_: later items are ignored, while the models keep their state until close() clears
    // them.
    if (event->field0 == QLatin1String("close")) {
      closed_ = true;
      qDebug().noquote() << "Exit session event loop";
      return;
    }
    // The task is dropped, not awaited. The handler starts at once and runs to its first
    // suspension, so handlers begin in order of arrival but a slow one does not hold back the next
    // item.
    [[maybe_unused]] auto task = handleEventText(event->field0);
  } else if (auto* rgba = std::get_if<EventToUI_Rgba>(&item)) {
    [[maybe_unused]] auto task = handleRgba(rgba->field0);
  } else if (auto* texture = std::get_if<EventToUI_Texture>(&item)) {
    handleTexture(texture->field0, texture->field1);
  } else if (auto* cursor = std::get_if<EventToUI_Cursor>(&item)) {
    [[maybe_unused]] auto task = handleCursor(std::move(*cursor));
  }
}

QCoro::Task<void> FFI::handleEventText(QString text) {
  auto doc = json_decode(text);
  if (!doc || !doc->is_object()) {
    const QString reason = !doc ? doc.error() : QStringLiteral("not an object");
    // Not the text itself: an event may carry a password or a token.
    qWarning().noquote() << QStringLiteral("json.decode fail1(): ") + reason +
                                QStringLiteral(", %1 characters").arg(text.size());
    co_return;
  }
  // The local copy keeps the callable alive while its coroutine is suspended, even if another
  // start replaces eventHandler_. With no handler the event is dropped.
  auto handler = eventHandler_;
  if (handler) co_await handler(std::move(*doc));
}

QCoro::Task<void> FFI::handleRgba(int32_t display) {
  auto& platform = platformFFI(ctx_);
  const uint64_t size = platform.getRgbaSize(sessionId_, display);
  // A frame with no bytes to show still gets its nextRgba call, both here and when the read fails.
  // The full path does not make that call in this method.
  if (size == 0) {
    platform.nextRgba(sessionId_, display);
    co_return;
  }
  auto bytes = platform.getRgba(sessionId_, display, size);
  if (!bytes) {
    platform.nextRgba(sessionId_, display);
    co_return;
  }
  // Not awaited, so the picture is delivered without waiting for the view set-up to finish.
  [[maybe_unused]] auto firstFrame = onEvent2UIRgba();
  // A display shown through its pixel-buffer texture (all displays at once, or texture
  // rendering) gets the frame there; the picture model still takes it, for the first-frame
  // set-up and for whatever reads the current picture. A texture nobody paints gets no copy.
  const bool texturesShown = imageModel_->useTextureRender() || ffiModel_->peerInfo().currentDisplay == -1;
  if (texturesShown && textureModel_->hasTextures(display)) {
    const TextureControl* control = textureModel_->control(display);
    auto* renderer = ctx_.engine.plugin<engine::TextureRendererPlugin>();
    const auto rect = ffiModel_->peerInfo().getDisplayRect(display);
    // If the texture id, the renderer or the display's rectangle is missing, only the texture step
    // is skipped and the picture model still gets the frame. The renderer is given a copy,
    // independent of `bytes`, which ends with this coroutine.
    if (control && control->rgbaTextureId != -1 && renderer && rect) {
      if (auto view = decodeImageFromPixels(*bytes, static_cast<int>(rect->width()), static_cast<int>(rect->height())))
        renderer->set_frame(control->rgbaTextureId, view->copy());
    }
  }
  // `bytes` is a local in the coroutine frame, so the pixels stay valid until this wait is over.
  co_await imageModel_->onRgba(display, *bytes);
}

void FFI::handleTexture(int32_t display, bool gpuTexture) {
  qDebug().noquote() << QStringLiteral("EventToUI_Texture display:%1, gpuTexture:%2")
                            .arg(display)
                            .arg(gpuTexture ? QStringLiteral("true") : QStringLiteral("false"));
  // An unsupported notice is dropped whole: it changes no texture type and does not count as a
  // first frame.
  if (gpuTexture && !hasGpuTextureRender_) {
    qDebug().noquote() << "the gpuTexture is not supported.";
    return;
  }
  textureModel_->setTextureType(display, gpuTexture);
  [[maybe_unused]] auto task = onEvent2UIRgba();
}

QCoro::Task<void> FFI::handleCursor(EventToUI_Cursor cursor) {
  co_await ffiModel_->handleCursorData(cursor.id, cursor.hotx, cursor.hoty, cursor.width, cursor.height,
                                       std::move(cursor.colors));
}

QCoro::Task<void> FFI::requestCachedSessionData(qint64 tabWindowId, bool closeOwnerTab) {
  QPointer<FFI> self(this);
  QVariant reply;
  if (auto* windows = engine::MultiWindowPlugin::of(ctx_.engine)) {
    // For a whole-tab takeover of peer "123" the request text is {"close":true,"id":"123"}.
    const nlohmann::json request{{"id", id_.toStdString()}, {"close", closeOwnerTab}};
    const auto answer = co_await windows->invoke(ctx_.engine.window_id(), tabWindowId,
                                                 QStringLiteral("get_cached_session_data"), to_qstring(request.dump()));
    if (!self) co_return;
    if (answer.kind == engine::MethodReply::Kind::success) reply = answer.value;
  }
  // A missing plug-in, a failed call and a reply that is not a string all become an empty text, so
  // one check covers them.
  const QString text = reply.typeId() == QMetaType::QString ? reply.toString() : QString();
  if (text.isEmpty()) {
    qWarning().noquote() << "Unreachable, the cached data is empty.";
    co_return;
  }
  auto data = CachedPeerData::fromString(text);
  if (!data) {
    qWarning().noquote() << "Unreachable, the cached data cannot be decoded.";
    co_return;
  }
  co_await applyCachedSessionData(std::move(*data));
}

QCoro::Task<void> FFI::applyCachedSessionData(CachedPeerData data) {
  QPointer<FFI> self(this);
  // Permissions are read before the next statement moves `data` away. They are dereferenced
  // unchecked, so the caller must supply them.
  ffiModel_->setPermissions(*data.permissions);
  co_await ffiModel_->handleCachedPeerData(std::move(data), id_);
  if (!self) co_return;
  const PeerInfo& pi = ffiModel_->peerInfo();
  const int current = pi.currentDisplay;
  co_await sessionRefreshVideo(ctx_, sessionId_, current, pi.displaysCount.value());
  if (!self) co_return;
  if (auto bridge = bind(ctx_)) {
    // currentDisplay is -1 when all displays are shown. Cast directly to uint64_t that would
    // become 18446744073709551615, so it is raised to 0 first.
    co_await (*bridge)->sessionRequestNewDisplayInitMsgs(sessionId_, static_cast<uint64_t>(std::max(current, 0)));
  }
}

QCoro::Task<void> FFI::onEvent2UIRgba() {
  // onFrameShown decides whether this notice leads to the set-up. When it answers false, neither
  // the prompts nor the view are touched.
  if (!ffiModel_->onFrameShown()) co_return;
  prompts_->dismissAll();
  co_await firstImageSteps();
}

QCoro::Task<void> FFI::firstImageSteps() {
  QPointer<FFI> self(this);
  co_await canvasModel_->updateViewStyle();
  if (!self) co_return;
  co_await canvasModel_->updateScrollStyle();
  if (!self) co_return;
  co_await canvasModel_->initializeEdgeScrollEdgeThickness();
  if (!self) co_return;
  // Iterates over a copy, so a callback may change the list while it runs. If close() emptied the
  // list during the waits above, nothing is called.
  const auto callbacks = imageModel_->firstImageCallbacks;
  for (const auto& callback : callbacks) {
    if (callback) callback(id_);
  }
  _applyPendingMonitorRestore();
}

void FFI::_applyPendingMonitorRestore() {
  FfiModel& model = *ffiModel_;
  const auto display = model.pendingMonitorRestore;
  // The timer and the pending value are cleared before any check, so a restore is used up even
  // when it turns out not to apply, and a second call finds nothing.
  FfiModel::cancelTimer(model.pendingMonitorRestoreTimer);
  model.pendingMonitorRestore.reset();
  if (!display || closed_) return;
  const int count = static_cast<int>(model.peerInfo().displays.value().size());
  // With 2 displays, -1, 0 and 1 are accepted and 2 is dropped. With none, even -1 is dropped,
  // since there is nothing to show.
  if ((*display == -1 && count > 0) || (*display >= 0 && *display < count)) {
    openMonitorInTheSameTab(*display, *this, /*recordSelection=*/false, /*updateCursorPos=*/false);
  }
}

QCoro::Task<void> FFI::close(bool closeSession) {
  QPointer<FFI> self(this);
  // Raised before the first wait, so stream items that arrive while the steps below are suspended
  // are ignored.
  closed_ = true;
  chatModel_->close();
  // Terminals are shared, so clearing the map may not destroy them; each is told to dispose first.
  for (auto& [terminalId, terminal] : terminalModels_) terminal->dispose();
  terminalModels_.clear();
  // The view is saved only if a picture was shown, and before the models below are cleared, since
  // their positions would be lost. The cursor is stored relative to its display: x 2020 on a
  // display that starts at 1920 is saved as 100. Without a current display the origin is 0.
  if (imageModel_->image()) {
    const PeerInfo& pi = ffiModel_->peerInfo();
    const auto display = pi.tryGetDisplay();
    const double originX = display ? display->x : 0;
    const double originY = display ? display->y : 0;
    co_await setCanvasConfig(ctx_, sessionId_, pi.currentDisplay, cursorModel_->x() - originX,
                             cursorModel_->y() - originY, canvasModel_->x(), canvasModel_->y(),
                             canvasModel_->scale());
    if (!self) co_return;
  }
  imageModel_->firstImageCallbacks.clear();
  shortcutModel_->clear();
  co_await imageModel_->update(std::nullopt);
  if (!self) co_return;
  cursorModel_->clear();
  ffiModel_->clear();
  canvasModel_->clear();
  inputModel_->resetModifiers();
  inputModel_->disposeRelativeMouseMode();
  // The core session is closed only after the local models have been cleared. Each wait may
  // outlive the aggregate, hence the repeated checks.
  if (closeSession) {
    if (auto bridge = bind(ctx_)) co_await (*bridge)->sessionClose(sessionId_);
    if (!self) co_return;
  }
  qDebug().noquote() << QStringLiteral("model ") + id_ + QStringLiteral(" closed");
  // Emptied last, because the log line above still needs it.
  id_.clear();
}

// Acts on the session id passed in, not on this aggregate's own. The result is not awaited, and
// without a bridge the call does nothing.
void FFI::login(const QString& osUsername, const QString& osPassword, const QUuid& sessionId,
                const QString& password, bool remember) {
  if (auto bridge = bind(ctx_)) {
    [[maybe_unused]] auto task = (*bridge)->sessionLogin(sessionId, osUsername, osPassword, password, remember);
  }
}

void FFI::send2FA(const QUuid& sessionId, const QString& code, bool trustThisDevice) {
  if (auto bridge = bind(ctx_)) {
    [[maybe_unused]] auto task = (*bridge)->sessionSend2Fa(sessionId, code, trustThisDevice);
  }
}

QCoro::Task<bool> FFI::invokeMethod(QString method, QString arguments) {
  // Neither argument reaches the platform call, which alone decides the answer.
  Q_UNUSED(method);
  Q_UNUSED(arguments);
  co_return co_await platformFFI(ctx_).invokeMethod();
}

void FFI::registerTerminalModel(int terminalId, std::shared_ptr<TerminalModel> model) {
  qDebug().noquote() << QStringLiteral("[FFI] Registering terminal model for terminal ") + QString::number(terminalId);
  // Registering an id again replaces the earlier model and releases this map's share of it,
  // without calling dispose() on it.
  terminalModels_[terminalId] = std::move(model);
}

void FFI::unregisterTerminalModel(int terminalId) {
  qDebug().noquote() << QStringLiteral("[FFI] Unregistering terminal model for terminal ") +
                            QString::number(terminalId);
  // Only gives up this map's share: dispose() is not called, and an unknown id is ignored. A model
  // removed here is no longer disposed by close().
  terminalModels_.erase(terminalId);
}

// Returns a shared pointer, so the window's aggregate stays alive for as long as the caller holds
// the result.
std::shared_ptr<SessionModels> FFI::windowModels() const { return ctx_.find<FFI>(); }

void FFI::routeTerminalResponse(const nlohmann::json& evt) {
  const int terminalId = TerminalModel::getTerminalIdFromEvt(evt);
  // Uses find and not operator[], which would insert a null model for an unknown id that close()
  // would then dereference.
  auto it = terminalModels_.find(terminalId);
  if (it != terminalModels_.end()) it->second->handleTerminalResponse(evt);
}

}  // namespace ui
