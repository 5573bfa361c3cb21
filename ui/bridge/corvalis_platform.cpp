/*
 * Turns Qt values and plain spans into records that the core's allocators provide, and creates the
 * single runtime object an engine may have. Bytes and integers share one path that checks the
 * count, binds the allocator, allocates and copies. Texts and ids are made into bytes first and
 * then take that path. The first step that fails ends the encoding, and its error goes back to the
 * caller as the result.
 */
#include "bridge/corvalis_platform.h"

#include <cstring>
#include <limits>

namespace ui {

namespace {
// Counts go to the allocators as signed 32-bit integers.
BridgeResult<int32_t> checked_count(std::size_t count) {
  // Compared as size_t, before anything is narrowed: 2147483647 elements pass, while 2147483648
  // are refused instead of turning negative in the cast below.
  if (count > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return bridge_fail(bridge_codes::kEncode, QStringLiteral("%1 elements are more than one record holds").arg(count));
  }
  return static_cast<int32_t>(count);
}

BridgeResult<void> allocated(const void* record, const char* allocator) {
  if (record) return {};
  return bridge_fail(bridge_codes::kEncode, QStringLiteral("%1 answered no record").arg(allocator));
}

// A record of `values.size()` elements from `allocator`, filled with the values.
template <class Record, class Element>
BridgeResult<Record*> filled_record(CorvalisWire& wire, NativeSymbol<Record*(int32_t)>& allocator,
                                    std::span<const Element> values) {
  // The count and the allocator are settled before the allocation, so a failure of either leaves
  // no record behind.
  auto count = checked_count(values.size());
  if (!count) return std::unexpected(std::move(count.error()));
  auto alloc = wire.bind(allocator);
  if (!alloc) return std::unexpected(std::move(alloc.error()));
  Record* record = (*alloc)(*count);
  if (auto ok = allocated(record, allocator.name); !ok) return std::unexpected(std::move(ok.error()));
  // size_bytes is the count times the element size, so three int32_t values copy 12 bytes. An
  // empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(record->ptr, values.data(), values.size_bytes());
  return record;
}
}  // namespace

BridgeResult<std::unique_ptr<CorvalisPlatform>> CorvalisPlatform::create(engine::Engine& engine, CorvalisWire wire) {
  // The set belongs to the engine's own state, so each engine counts for itself. insert reports
  // false in `second` when the name is there already, which makes one step of the test and the
  // entry.
  auto& constructed = engine.local<BridgeEngineState>().constructed_classes;
  if (!constructed.insert("CorvalisPlatform").second) {
    return bridge_fail(bridge_codes::kOneInstance,
                       QStringLiteral("Bridge classes must have only one instance per engine: CorvalisPlatform"));
  }
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<CorvalisPlatform>(new CorvalisPlatform(engine, std::move(wire)));
}

BridgeResult<wire_uint_8_list*> CorvalisPlatform::api2wire_uint_8_list(std::span<const uint8_t> bytes) {
  return filled_record(wire_, wire_.new_uint_8_list_0, bytes);
}

BridgeResult<wire_uint_8_list*> CorvalisPlatform::api2wire_String(const QString& text) {
  // Needs a name of its own: the span below only borrows these bytes, and they must live until
  // they are copied into the record. The length counts UTF-8 bytes, not characters, so "é" gives
  // 2.
  const QByteArray utf8 = text.toUtf8();
  return api2wire_uint_8_list({reinterpret_cast<const uint8_t*>(utf8.constData()), static_cast<size_t>(utf8.size())});
}

BridgeResult<wire_uint_8_list*> CorvalisPlatform::api2wire_Uuid(const QUuid& session_id) {
  // The result is 16 bytes for any id; a null id is encoded as sixteen zero bytes, not as an
  // absent value.
  const QByteArray bytes = session_id.toRfc4122();  // the order of the text form
  return api2wire_uint_8_list({reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())});
}

BridgeResult<wire_uint_8_list*> CorvalisPlatform::api2wire_opt_String(const std::optional<QString>& text) {
  // Only an absent text ends here. A text that is present but empty goes on and gets a record of
  // zero elements.
  if (!text) return nullptr;
  return api2wire_String(*text);
}

BridgeResult<wire_StringList*> CorvalisPlatform::api2wire_StringList(const QStringList& texts) {
  auto count = checked_count(static_cast<std::size_t>(texts.size()));
  if (!count) return std::unexpected(std::move(count.error()));
  auto alloc = wire_.bind(wire_.new_StringList_0);
  if (!alloc) return std::unexpected(std::move(alloc.error()));
  // Both allocators are bound before anything is allocated, so a missing one
  // fails the call without leaving records that nobody would free.
  if (auto bytes_alloc = wire_.bind(wire_.new_uint_8_list_0); !bytes_alloc) {
    return std::unexpected(std::move(bytes_alloc.error()));
  }
  // The list comes first: entries made before a list that then failed would
  // belong to nobody.
  wire_StringList* record = (*alloc)(*count);
  if (auto ok = allocated(record, "new_StringList_0"); !ok) return std::unexpected(std::move(ok.error()));
  for (qsizetype i = 0; i < texts.size(); ++i) {
    auto entry = api2wire_String(texts[i]);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // The slot takes the entry's pointer, not a copy of its bytes; text i lands in slot i, so the
    // order of the list is kept.
    record->ptr[i] = *entry;
  }
  return record;
}

BridgeResult<wire_int_32_list*> CorvalisPlatform::api2wire_int_32_list(std::span<const int32_t> values) {
  return filled_record(wire_, wire_.new_int_32_list_0, values);
}

}  // namespace ui
