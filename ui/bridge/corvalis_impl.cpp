/*
 * Turns untyped payloads from the core into the typed results of bridge calls, and builds the
 * bridge object itself. Small decoders check one kind each; those for lists, optionals, cursors
 * and events are put together from them and stop at the first part that fails. A mismatch comes
 * back as a DECODE error value, so a caller must test each result before using it. Creation hands
 * the core its posting function before the object is returned.
 */
#include "bridge/corvalis_impl.h"

#include <cstring>
#include <limits>

#include "engine/port_registry.h"

namespace ui {

using engine::ByteData;
using engine::NativeValue;

namespace {

std::unexpected<BridgeError> type_error(const char* expected, const NativeValue& got) {
  return bridge_fail(bridge_codes::kDecode,
                     QStringLiteral("type error: expected %1, got %2 %3").arg(expected, got.kind_name(), describe(got)));
}

// Null is a success without a value; a payload of the wrong kind is still an error and never reads
// as absent.
template <class T>
BridgeResult<std::optional<T>> optional_of(const NativeValue& payload, BridgeResult<T> (*decode)(const NativeValue&)) {
  if (payload.is_null()) return std::optional<T>();
  auto value = decode(payload);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

// The pointer leads into the payload, so it is valid only as long as the caller's payload lives
// and stays unchanged.
BridgeResult<const NativeValue::List*> list_of(const NativeValue& payload) {
  const auto* list = payload.get<NativeValue::List>();
  if (!list) return type_error("a list", payload);
  return list;
}

// The element type has to match as well: 32-bit data is refused where bytes are wanted, and the
// other way round.
BridgeResult<ByteData> bytes_of(const NativeValue& payload, NativeDataType type) {
  const auto* bytes = payload.get<ByteData>();
  if (!bytes || bytes->type() != type) {
    return type_error(type == kNativeDataInt32 ? "32-bit integer byte data" : "byte data", payload);
  }
  return *bytes;
}

}  // namespace

// The order matters: the platform takes over the wire first, then the post function is looked up
// through it and stored in the core. If either step fails, no object is made and the platform is
// released on return.
BridgeResult<std::unique_ptr<CorvalisImpl>> CorvalisImpl::create(engine::Engine& engine, CorvalisWire wire) {
  auto platform = CorvalisPlatform::create(engine, std::move(wire));
  if (!platform) return std::unexpected(std::move(platform.error()));
  auto& w = (*platform)->wire();
  auto store = w.bind(w.store_ui_post_cobject);
  if (!store) return std::unexpected(std::move(store.error()));
  (*store)(&engine::post_native_value);
  return std::unique_ptr<CorvalisImpl>(new CorvalisImpl(std::move(*platform)));
}

// Accepts every payload, null or not, since a call without a result has nothing to check.
BridgeResult<Unit> CorvalisImpl::_wire2api_unit(const NativeValue&) { return Unit{}; }

BridgeResult<QString> CorvalisImpl::_wire2api_String(const NativeValue& payload) {
  const auto* text = payload.get<std::string>();
  if (!text) return type_error("a text", payload);
  // Passing the size keeps text after an embedded zero character, which a plain C string
  // conversion would cut off.
  return QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size()));
}

BridgeResult<bool> CorvalisImpl::_wire2api_bool(const NativeValue& payload) {
  const auto* b = payload.get<bool>();
  if (!b) return type_error("a bool", payload);
  return *b;
}

BridgeResult<int32_t> CorvalisImpl::_wire2api_i32(const NativeValue& payload) {
  const auto v = payload.integer();
  // The range is checked before the cast: 2147483648 is one above the maximum and gives an error
  // instead of wrapping to a negative number.
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) {
    return type_error("a 32-bit integer", payload);
  }
  return static_cast<int32_t>(*v);
}

BridgeResult<int64_t> CorvalisImpl::_wire2api_i64(const NativeValue& payload) {
  const auto v = payload.integer();
  if (!v) return type_error("an integer", payload);
  return *v;
}

BridgeResult<uint64_t> CorvalisImpl::_wire2api_usize(const NativeValue& payload) {
  const auto v = payload.integer();
  // Without the sign check, -1 would be cast to 18446744073709551615.
  if (!v || *v < 0) return type_error("a non-negative integer", payload);
  return static_cast<uint64_t>(*v);
}

// No conversion from integers: a whole number has to arrive as a double too.
BridgeResult<double> CorvalisImpl::_wire2api_f64(const NativeValue& payload) {
  const auto* d = payload.get<double>();
  if (!d) return type_error("a double", payload);
  return *d;
}

// One item that is not text fails the whole list, so no partial result gets out; an empty list
// gives an empty one.
BridgeResult<QStringList> CorvalisImpl::_wire2api_StringList(const NativeValue& payload) {
  auto list = list_of(payload);
  if (!list) return std::unexpected(std::move(list.error()));
  QStringList out;
  out.reserve(static_cast<qsizetype>((*list)->size()));
  for (const auto& item : **list) {
    auto text = _wire2api_String(item);
    if (!text) return std::unexpected(std::move(text.error()));
    out << *text;
  }
  return out;
}

BridgeResult<std::optional<QString>> CorvalisImpl::_wire2api_opt_String(const NativeValue& payload) {
  return optional_of(payload, &_wire2api_String);
}

BridgeResult<std::optional<bool>> CorvalisImpl::_wire2api_opt_box_autoadd_bool(const NativeValue& payload) {
  return optional_of(payload, &_wire2api_bool);
}

BridgeResult<std::optional<int32_t>> CorvalisImpl::_wire2api_opt_box_autoadd_i32(const NativeValue& payload) {
  return optional_of(payload, &_wire2api_i32);
}

// Null gives no value, while an empty array gives a vector with no elements; callers can tell the
// two apart.
BridgeResult<std::optional<std::vector<int32_t>>> CorvalisImpl::_wire2api_opt_int_32_list(const NativeValue& payload) {
  if (payload.is_null()) return std::optional<std::vector<int32_t>>();
  auto bytes = bytes_of(payload, kNativeDataInt32);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::vector<int32_t> values(bytes->count());
  // Copies raw bytes into the sized vector, so three values move 12 bytes. The empty case is
  // skipped because memcpy must not be given a null pointer, even for zero bytes.
  if (!values.empty()) std::memcpy(values.data(), bytes->bytes().data(), bytes->size_in_bytes());
  return std::optional(std::move(values));
}

BridgeResult<CursorShape> CorvalisImpl::_wire2api_cursor_shape(const NativeValue& payload) {
  auto list = list_of(payload);
  if (!list) return std::unexpected(std::move(list.error()));
  const auto& items = **list;
  // The length must match exactly: four integers, then the pixel bytes.
  if (items.size() != 5) {
    return bridge_fail(bridge_codes::kDecode,
                       QStringLiteral("unexpected arr length: expect 5 but see %1").arg(items.size()));
  }
  CursorShape shape;
  // The order of these pointers is the order of the items on the wire; swapping two would decode
  // without an error into the wrong fields.
  int32_t* fields[] = {&shape.hotx, &shape.hoty, &shape.width, &shape.height};
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = _wire2api_i32(items[i]);
    if (!v) return std::unexpected(std::move(v.error()));
    *fields[i] = *v;
  }
  auto colors = bytes_of(items[4], kNativeDataUint8);
  if (!colors) return std::unexpected(std::move(colors.error()));
  shape.colors = std::move(*colors);
  return shape;
}

BridgeResult<std::optional<CursorShape>> CorvalisImpl::_wire2api_opt_box_autoadd_cursor_shape(
    const NativeValue& payload) {
  return optional_of(payload, &_wire2api_cursor_shape);
}

// The first item is a tag that selects the event, and the items after it are that event's fields
// in order.
BridgeResult<EventToUI> CorvalisImpl::_wire2api_event_to_ui(const NativeValue& payload) {
  auto list = list_of(payload);
  if (!list) return std::unexpected(std::move(list.error()));
  const auto& items = **list;
  // Reading past the end is a type error like any other kind mismatch.
  static const NativeValue kMissing;
  auto at = [&](std::size_t i) -> const NativeValue& { return i < items.size() ? items[i] : kMissing; };
  auto tag = _wire2api_i32(at(0));
  if (!tag) return std::unexpected(std::move(tag.error()));
  switch (*tag) {
    case 0: {
      auto text = _wire2api_String(at(1));
      if (!text) return std::unexpected(std::move(text.error()));
      return EventToUI(EventToUI_Event{std::move(*text)});
    }
    case 1: {
      auto display = _wire2api_i32(at(1));
      if (!display) return std::unexpected(std::move(display.error()));
      return EventToUI(EventToUI_Rgba{*display});
    }
    case 2: {
      auto display = _wire2api_i32(at(1));
      if (!display) return std::unexpected(std::move(display.error()));
      auto gpu = _wire2api_bool(at(2));
      if (!gpu) return std::unexpected(std::move(gpu.error()));
      return EventToUI(EventToUI_Texture{*display, *gpu});
    }
    case 3: {
      EventToUI_Cursor cursor;
      auto id = _wire2api_String(at(1));
      if (!id) return std::unexpected(std::move(id.error()));
      cursor.id = std::move(*id);
      // The id sits at 1, so these four fields come from items 2 to 5 and the colors from item 6.
      int32_t* fields[] = {&cursor.hotx, &cursor.hoty, &cursor.width, &cursor.height};
      for (std::size_t i = 0; i < 4; ++i) {
        auto v = _wire2api_i32(at(2 + i));
        if (!v) return std::unexpected(std::move(v.error()));
        *fields[i] = *v;
      }
      auto colors = bytes_of(at(6), kNativeDataUint8);
      if (!colors) return std::unexpected(std::move(colors.error()));
      cursor.colors = std::move(*colors);
      return EventToUI(std::move(cursor));
    }
    // A tag other than 0 to 3, such as 4, ends up here as an error value. If the payload is a
    // stream item, that error ends the stream, so a new event kind needs its case here before the
    // core sends it.
    default:
      return bridge_fail(bridge_codes::kDecode, QStringLiteral("unreachable"));
  }
}

}  // namespace ui
