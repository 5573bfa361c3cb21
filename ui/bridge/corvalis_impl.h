#pragma once
// The bridge object of one engine: every core operation is one of its
// methods (added from the bridge manifest), over the shared decoders here.

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "bridge/corvalis_platform.h"
#include "bridge/event_to_ui.h"

namespace ui {

struct Unit {
  friend bool operator==(Unit, Unit) = default;
};

class CorvalisImpl {
 public:
  // Set-up: the wire over the symbol table, the platform (one per engine),
  // then the engine's post function handed to the core.
  static BridgeResult<std::unique_ptr<CorvalisImpl>> create(engine::Engine& engine, CorvalisWire wire = CorvalisWire());

  CorvalisPlatform& platform() const { return *platform_; }
  CorvalisWire& wire() const { return platform_->wire(); }

  // Result decoders: each checks the payload's kind.
  static BridgeResult<Unit> _wire2api_unit(const engine::NativeValue& payload);
  static BridgeResult<QString> _wire2api_String(const engine::NativeValue& payload);
  static BridgeResult<bool> _wire2api_bool(const engine::NativeValue& payload);
  static BridgeResult<int32_t> _wire2api_i32(const engine::NativeValue& payload);
  static BridgeResult<int64_t> _wire2api_i64(const engine::NativeValue& payload);
  static BridgeResult<uint64_t> _wire2api_usize(const engine::NativeValue& payload);
  static BridgeResult<double> _wire2api_f64(const engine::NativeValue& payload);
  // Each element is checked to be a text.
  static BridgeResult<QStringList> _wire2api_StringList(const engine::NativeValue& payload);
  static BridgeResult<std::optional<QString>> _wire2api_opt_String(const engine::NativeValue& payload);
  static BridgeResult<std::optional<bool>> _wire2api_opt_box_autoadd_bool(const engine::NativeValue& payload);
  static BridgeResult<std::optional<int32_t>> _wire2api_opt_box_autoadd_i32(const engine::NativeValue& payload);
  // 32-bit integer byte data.
  static BridgeResult<std::optional<std::vector<int32_t>>> _wire2api_opt_int_32_list(
      const engine::NativeValue& payload);
  static BridgeResult<CursorShape> _wire2api_cursor_shape(const engine::NativeValue& payload);
  static BridgeResult<std::optional<CursorShape>> _wire2api_opt_box_autoadd_cursor_shape(
      const engine::NativeValue& payload);
  static BridgeResult<EventToUI> _wire2api_event_to_ui(const engine::NativeValue& payload);

  // The bridge methods.
#include "bridge/corvalis_impl_methods.inc"

 private:
  explicit CorvalisImpl(std::unique_ptr<CorvalisPlatform> platform) : platform_(std::move(platform)) {}

  std::unique_ptr<CorvalisPlatform> platform_;
};

}  // namespace ui
