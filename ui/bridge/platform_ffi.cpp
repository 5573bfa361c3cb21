/*
 * Starts the core's bridge for one window and is the window's way to it from then on. Start-up
 * binds the frame reader, creates the bridge object, subscribes to the global events and then
 * hands over the device's identity and folders, in that order. Events come in as JSON text and go
 * to the handlers registered under their name, or to the fallback when there are none. The frame,
 * texture and translation calls give a neutral answer or do nothing as long as the bridge object
 * is missing.
 */
#include "bridge/platform_ffi.h"

#include <QLocale>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <exception>

#include "bridge/corvalis_impl.h"
#include "engine/plugins/desktop_plugins.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "ground/window_context.h"

namespace ui {

PlatformFFI::PlatformFFI(WindowContext& context) : PlatformFFI(context, Settings{}) {}

PlatformFFI::PlatformFFI(WindowContext& context, Settings settings)
    : context_(context), settings_(std::move(settings)) {}

// Defined here because the header only declares CorvalisImpl, and destroying the unique_ptr needs
// the complete type.
PlatformFFI::~PlatformFFI() = default;

PlatformFFI& platformFFI(WindowContext& ctx) { return ctx.state<PlatformFFI>(); }

BridgeResult<CorvalisImpl*> bind(WindowContext& ctx) { return platformFFI(ctx).bind(); }

const QString& localeName(WindowContext& ctx) { return platformFFI(ctx).localeName(); }

// The pointer is borrowed: the loader keeps the ownership, so it must not be used after the loader
// is gone.
BridgeResult<CorvalisImpl*> PlatformFFI::bind() const {
  if (!_ffiBind) return bridge_fail("NOT_INITIALIZED", QStringLiteral("the bridge of this window is not initialised"));
  return _ffiBind.get();
}

// Prefers the engine's plugin and asks Qt only when that is not there. An empty folder is logged
// and still returned, so start-up goes on with it.
QString PlatformFFI::find_documents_dir() const {
  QString dir;
  if (auto* paths = context_.engine.plugin<engine::AppSupportPathsPlugin>()) {
    dir = paths->documents();
  } else {
    dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  }
  if (dir.isEmpty()) debug_print(QStringLiteral("Failed to get documents directory: no documents folder"));
  return dir;
}

QCoro::Task<void> PlatformFFI::init(QString appType) {
  _appType = std::move(appType);
  debug_print(QStringLiteral("initializing FFI ") + _appType);
  // A failure here does not mean that there is no bridge: when a step after the creation fails,
  // bind() still succeeds.
  if (auto done = co_await init_steps(); !done) {
    debug_print(QStringLiteral("initialize failed: ") + done.error().to_string());
  }
}

// The start-up steps as one guarded block: the first failure skips the rest.
QCoro::Task<BridgeResult<void>> PlatformFFI::init_steps() {
  CorvalisWire wire(settings_.lookup);
  // Bound first, so a core without this symbol ends start-up before a bridge object exists. The
  // function is kept in this object's own symbol, not in the wire, so it stays usable after the
  // wire is moved away below.
  auto raw = wire.bind(session_get_rgba_);
  if (!raw) co_return std::unexpected(std::move(raw.error()));
  _rawGetRgba = *raw;
  _documentsDir = find_documents_dir();
  auto created = CorvalisImpl::create(context_.engine, std::move(wire));
  if (!created) co_return std::unexpected(std::move(created.error()));
  // From here on bind() succeeds, although the core's own initialisation is still to come.
  _ffiBind = std::move(*created);
  CorvalisImpl& b = *_ffiBind;
  if (isMain()) {
    // Started, not awaited; a failure names its cause in the log, since later starts of the
    // application then cannot hand their links (or the window's raising) over to this one.
    [[maybe_unused]] auto started = [](CorvalisImpl& bridge) -> QCoro::Task<void> {
      // The bridge comes in as a parameter, not as a capture: the lambda is a temporary that is
      // gone after the first suspension, while a coroutine's parameters live on in its frame.
      const auto outcome = co_await bridge.mainStartIpcUrlServer();
      if (!outcome) debug_print(QStringLiteral("Failed to start the link endpoint: ") + outcome.error().to_string());
    }(b);
  }
  // Subscribed before the awaited steps below, so an event raised during them finds its listener.
  start_listen_event(b);
  QString name;
  QString guid;
  if (auto* device = context_.engine.plugin<engine::DeviceInfoPlugin>()) {
    name = device->computer_name();
    guid = device->machine_id();
  } else {
    name = QSysInfo::machineHostName();
    guid = QString::fromUtf8(QSysInfo::machineUniqueId());
  }
  debug_print(QStringLiteral("_appType:%1,info1-id:%2,info2-name:%3,dir:%4").arg(_appType, guid, name, _documentsDir));
  // The awaited steps run strictly one after the other, and each failure leaves the ones after it
  // undone; mainInit comes last, when identity and home folder are set.
  if (context_.currentDesktopType == DesktopType::cm) {
    if (auto r = co_await b.cmInit(); !r) co_return std::unexpected(std::move(r.error()));
  }
  if (auto r = co_await b.mainDeviceId(guid); !r) co_return std::unexpected(std::move(r.error()));
  if (auto r = co_await b.mainDeviceName(name); !r) co_return std::unexpected(std::move(r.error()));
  if (auto r = co_await b.mainSetHomeDir(); !r) co_return std::unexpected(std::move(r.error()));
  if (auto r = co_await b.mainInit(_documentsDir); !r) co_return std::unexpected(std::move(r.error()));
  co_return BridgeResult<void>{};
}

QString PlatformFFI::stream_app_type() const {
  // Remote windows add their window id, which keeps their streams apart: window 3 listens as
  // "remote,3", and one without an id as "remote,0". Other types are passed as they are.
  if (_appType == QLatin1String("remote")) {
    return _appType + QLatin1Char(',') + QString::number(context_.currentWindowId.value_or(0));
  }
  return _appType;
}

// The listener holds a bare pointer to this object. global_events_ is the last member declared and
// so the first destroyed, before the registry and the bridge object.
void PlatformFFI::start_listen_event(CorvalisImpl& b) {
  auto stream = b.startGlobalEventStream(stream_app_type());
  // Only items are handled; errors and the end of the stream are not.
  global_events_ = stream.listen({.on_item = [this](QString item) { handleGlobalEventItem(item); },
                                  .on_error = {},
                                  .on_done = {}});
}

// Items can overlap: when a handler suspends, the next item may start before this one has
// finished.
void PlatformFFI::handleGlobalEventItem(const QString& text) {
  // Each item runs as its own task; the task finishes on its own.
  [[maybe_unused]] auto task = handle_item(text);
}

QCoro::Task<void> PlatformFFI::handle_item(QString text) {
  // The registry outlives this object while an item is in its handlers.
  auto registry = registry_;
  auto decoded = json_decode(text);
  if (!decoded || !decoded->is_object()) {
    debug_print(QStringLiteral("json.decode fail(): ") + (decoded ? QStringLiteral("not a JSON object") : decoded.error()));
    co_return;
  }
  const Event event = std::move(*decoded);
  // An exception from a handler ends this item only; the handlers after it and the fallback are
  // then skipped.
  try {
    const bool handled = co_await run_handlers(registry, event);
    if (!handled && registry->fallback) {
      // Run from a copy, since the callback may itself call setEventCallback and would otherwise
      // destroy the function that is running.
      auto fallback = registry->fallback;
      co_await fallback(event);
    }
  } catch (const std::exception& e) {
    debug_print(QStringLiteral("json.decode fail(): ") + QString::fromUtf8(e.what()));
  }
}

// Unlike an item of the stream, an event given here does not reach the fallback, and an exception
// from a handler goes on to the caller.
QCoro::Task<bool> PlatformFFI::tryHandle(Event event) { return run_handlers(registry_, std::move(event)); }

QCoro::Task<bool> PlatformFFI::run_handlers(std::shared_ptr<Registry> registry, Event event) {
  const auto name = event.find("name");
  // A name that is missing or not a text is looked up as an empty one, because get_ref would throw
  // on another type.
  const auto it = registry->handlersByEvent.find(
      name != event.end() && name->is_string() ? to_qstring(name->get_ref<const std::string&>()) : QString());
  // Unregistering the last handler leaves an empty list behind, which counts as having no handler.
  if (it == registry->handlersByEvent.end() || it->second.empty()) co_return false;
  // A copy, because a handler may register or unregister others while it is awaited, and that
  // could invalidate the list being walked.
  const HandlerList handlers = it->second;
  // Handlers take the event by value, so changes made by one are not seen by the next.
  for (const auto& [name, handler] : handlers) co_await handler(event);
  co_return true;
}

// A handler name occurs once at most in an event's list. New ones go to the end, and run_handlers
// calls them in that order.
bool PlatformFFI::registerEventHandler(const QString& eventName, const QString& handlerName, EventHandler handler,
                                       bool replace) {
  debug_print(QStringLiteral("registerEventHandler ") + eventName + QLatin1Char(' ') + handlerName);
  auto& handlers = registry_->handlersByEvent;
  auto found = handlers.find(eventName);
  if (found == handlers.end()) {
    handlers[eventName].emplace_back(handlerName, std::move(handler));
    return true;
  }
  auto& list = found->second;
  for (auto& [name, existing] : list) {
    if (name != handlerName) continue;
    if (!replace) return false;
    existing = std::move(handler);
    return true;
  }
  list.emplace_back(handlerName, std::move(handler));
  return true;
}

void PlatformFFI::unregisterEventHandler(const QString& eventName, const QString& handlerName) {
  debug_print(QStringLiteral("unregisterEventHandler ") + eventName + QLatin1Char(' ') + handlerName);
  auto found = registry_->handlersByEvent.find(eventName);
  if (found == registry_->handlersByEvent.end()) return;
  std::erase_if(found->second, [&](const auto& entry) { return entry.first == handlerName; });
}

void PlatformFFI::setEventCallback(EventHandler callback) { registry_->fallback = std::move(callback); }

// The core answers with a pointer only, so the length of the view is whatever the caller passes.
// It must be the size of the pending frame, as getRgbaSize reports it.
std::optional<std::span<const uint8_t>> PlatformFFI::getRgba(const QUuid& sessionId, int32_t display,
                                                             std::size_t size) {
  // Null until init has bound the reader, which happens before the bridge object is there.
  if (!_rawGetRgba) return std::nullopt;
  // The native copy of the session text is released on every path with its owner.
  const std::string session_text = sessionId.toString(QUuid::WithoutBraces).toStdString();
  const uint8_t* data = _rawGetRgba(session_text.c_str(), display);
  if (!data) return std::nullopt;
  return std::span<const uint8_t>(data, size);
}

uint64_t PlatformFFI::getRgbaSize(const QUuid& sessionId, int32_t display) {
  auto b = bind();
  if (!b) return 0;
  return (*b)->sessionGetRgbaSize(sessionId, static_cast<uint64_t>(display)).value_or(0);
}

void PlatformFFI::nextRgba(const QUuid& sessionId, int32_t display) {
  if (auto b = bind()) (void)(*b)->sessionNextRgba(sessionId, static_cast<uint64_t>(display));
}

void PlatformFFI::captureKey(const QString& character, quint32 usbHid, bool down) {
  // A temporary wire is enough, as the function found is kept in capture_key_ itself. Later keys
  // skip the lookup; after a failed one, the next key tries again. The bridge object is not needed
  // for this.
  if (!capture_key_.fn && !CorvalisWire(settings_.lookup).bind(capture_key_)) return;
  // The UTF-8 text is a temporary that ends with this statement, so its pointer is valid only
  // during the call.
  capture_key_.fn(character.toUtf8().constData(), static_cast<int32_t>(usbHid), down ? 1 : 0);
}

void PlatformFFI::registerGpuTexture(const QUuid& sessionId, int32_t display, uint64_t ptr) {
  if (auto b = bind()) (void)(*b)->sessionRegisterGpuTexture(sessionId, static_cast<uint64_t>(display), ptr);
}

void PlatformFFI::registerPixelbufferTexture(const QUuid& sessionId, int32_t display, uint64_t ptr) {
  if (auto b = bind()) (void)(*b)->sessionRegisterPixelbufferTexture(sessionId, static_cast<uint64_t>(display), ptr);
}

QString PlatformFFI::translate(const QString& name, const QString& locale) {
  auto b = bind();
  if (!b) return name;
  return (*b)->translate(name, locale).value_or(name);
}

const QString& PlatformFFI::localeName() {
  // Kept so that a window's texts stay in one language until it restarts.
  if (!locale_name_) locale_name_ = QLocale().name();
  return *locale_name_;
}

QCoro::Task<bool> PlatformFFI::invokeMethod() {
  // A local of the coroutine, so the timer lives across the suspension until it has fired.
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(0);
  co_await timer;
  co_return false;
}

}  // namespace ui
