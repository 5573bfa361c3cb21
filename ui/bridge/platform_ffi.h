#pragma once
// The per-engine loader of the core: creates the bridge object, hands the core
// the device's identity and folders, routes the window's global events by
// name, and reads decoded frames straight out of the core's memory.

#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "bridge/bridge_runtime.h"
#include "bridge/corvalis_wire.h"

namespace ui {

class CorvalisImpl;
struct WindowContext;

class PlatformFFI {
 public:
  // A decoded record of the global event stream: a JSON object whose "name" routes it.
  using Event = nlohmann::json;
  using EventHandler = std::function<QCoro::Task<void>(Event)>;

  struct Settings {
    // Where the core's symbols are found: the running process.
    CorvalisWire::Lookup lookup = &CorvalisWire::process_lookup;
  };

  explicit PlatformFFI(WindowContext& context);
  PlatformFFI(WindowContext& context, Settings settings);
  ~PlatformFFI();

  // Start-up of the window's bridge; called once, first of all. Never fails
  // outward: a failure is logged and skips the remaining steps.
  QCoro::Task<void> init(QString appType);

  bool isMain() const { return _appType == QLatin1String("main"); }
  const QString& appType() const { return _appType; }
  const QString& documentsDir() const { return _documentsDir; }
  // The bridge object; the not-yet-initialised error before init created it.
  BridgeResult<CorvalisImpl*> bind() const;

  // Adds the handler; with the name present and `replace` false nothing
  // changes and the answer is false. A replaced handler keeps its place.
  bool registerEventHandler(const QString& eventName, const QString& handlerName, EventHandler handler,
                            bool replace = false);
  void unregisterEventHandler(const QString& eventName, const QString& handlerName);
  // Runs the handlers of the event's "name" one after the other; false when
  // it has none. Handlers (un)registered meanwhile count from the next event.
  QCoro::Task<bool> tryHandle(Event event);
  void setEventCallback(EventHandler callback);

  // The port of the global event stream; 0 when there is none.
  int64_t globalEventPort() const { return global_events_.port(); }

  // One item of the global event stream, handled as its own task.
  void handleGlobalEventItem(const QString& text);

  // A view of the display's pending frame in the core's memory, valid until
  // nextRgba for that display; absent when there is none.
  std::optional<std::span<const uint8_t>> getRgba(const QUuid& sessionId, int32_t display, std::size_t size);
  // 0 when no frame is pending (also when the call fails).
  uint64_t getRgbaSize(const QUuid& sessionId, int32_t display);
  void nextRgba(const QUuid& sessionId, int32_t display);
  void registerGpuTexture(const QUuid& sessionId, int32_t display, uint64_t ptr);
  void registerPixelbufferTexture(const QUuid& sessionId, int32_t display, uint64_t ptr);
  // Hands a key event of a session view to the core's own key capture ("Input source 1"), as
  // the system's keyboard hook would; nothing when the core has none.
  void captureKey(const QString& character, quint32 usbHid, bool down);
  // The core's translation; the name itself when the call fails.
  QString translate(const QString& name, const QString& locale);
  // The process's locale name ("en_US"), read at the first call and kept for
  // the life of this loader.
  const QString& localeName();
  // Not used on this platform: false on a later turn of the event loop.
  QCoro::Task<bool> invokeMethod();

 private:
  using HandlerList = std::vector<std::pair<QString, EventHandler>>;
  struct Registry {
    std::map<QString, HandlerList> handlersByEvent;
    EventHandler fallback;
  };

  QCoro::Task<BridgeResult<void>> init_steps();
  QCoro::Task<void> handle_item(QString text);
  static QCoro::Task<bool> run_handlers(std::shared_ptr<Registry> registry, Event event);
  void start_listen_event(CorvalisImpl& bind);
  QString stream_app_type() const;
  QString find_documents_dir() const;

  WindowContext& context_;
  Settings settings_;
  QString _appType;
  QString _documentsDir;
  std::optional<QString> locale_name_;
  std::unique_ptr<CorvalisImpl> _ffiBind;
  std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
  NativeSymbol<const uint8_t*(const char*, int32_t)> session_get_rgba_{"session_get_rgba"};
  const uint8_t* (*_rawGetRgba)(const char*, int32_t) = nullptr;
  NativeSymbol<void(const char*, int32_t, int32_t)> capture_key_{"session_capture_key"};
  StreamSubscription global_events_;
};

// The window's loader, made at the first call.
PlatformFFI& platformFFI(WindowContext& ctx);
// The window's bridge object; an error until PlatformFFI::init created it.
BridgeResult<CorvalisImpl*> bind(WindowContext& ctx);
// The locale this window sends with every translation request.
const QString& localeName(WindowContext& ctx);

}  // namespace ui
