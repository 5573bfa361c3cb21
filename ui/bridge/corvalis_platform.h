#pragma once
// The bridge runtime of one engine bound to its CorvalisWire: runs tasks and
// encodes arguments into records that the core's allocators provide. Records
// passed to the core belong to it from the call on; the UI never frees them.

#include <QByteArray>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "bridge/bridge_runtime.h"
#include "bridge/corvalis_wire.h"

namespace ui {

class CorvalisPlatform : public BridgeRuntime {
 public:
  // Fails when the engine has a CorvalisPlatform already.
  static BridgeResult<std::unique_ptr<CorvalisPlatform>> create(engine::Engine& engine, CorvalisWire wire);
  virtual ~CorvalisPlatform() = default;

  CorvalisWire& wire() override { return wire_; }

  BridgeResult<wire_uint_8_list*> api2wire_uint_8_list(std::span<const uint8_t> bytes);
  BridgeResult<wire_uint_8_list*> api2wire_String(const QString& text);
  BridgeResult<wire_uint_8_list*> api2wire_Uuid(const QUuid& session_id);
  // Absent: a null pointer, not an empty record.
  BridgeResult<wire_uint_8_list*> api2wire_opt_String(const std::optional<QString>& text);
  BridgeResult<wire_StringList*> api2wire_StringList(const QStringList& texts);
  BridgeResult<wire_int_32_list*> api2wire_int_32_list(std::span<const int32_t> values);

  // A task whose call binds `symbol` (at the call, not before) and passes the
  // reply port and then the encoded arguments.
  template <class T, class... Args>
  PortTask<T> port_task(NativeSymbol<void(int64_t, Args...)>& symbol, const BridgeTaskMeta& meta, Decoder<T> decode,
                        Args... args) {
    PortCall call = [this, &symbol, args = std::make_tuple(args...)](int64_t port) -> BridgeResult<void> {
      auto fn = wire_.bind(symbol);
      if (!fn) return std::unexpected(std::move(fn.error()));
      std::apply([&](auto... a) { (*fn)(port, a...); }, args);
      return {};
    };
    return {std::move(call), std::move(decode), &meta};
  }

  template <class T, class... Args>
  SyncTask<T> sync_task(NativeSymbol<WireSyncReturn(Args...)>& symbol, const BridgeTaskMeta& meta, Decoder<T> decode,
                        Args... args) {
    SyncCall call = [this, &symbol, args = std::make_tuple(args...)]() -> BridgeResult<WireSyncReturn> {
      auto fn = wire_.bind(symbol);
      if (!fn) return std::unexpected(std::move(fn.error()));
      return std::apply([&](auto... a) { return (*fn)(a...); }, args);
    };
    return {std::move(call), std::move(decode), &meta};
  }

 private:
  CorvalisPlatform(engine::Engine& engine, CorvalisWire wire) : BridgeRuntime(engine), wire_(std::move(wire)) {}

  CorvalisWire wire_;
};

}  // namespace ui
