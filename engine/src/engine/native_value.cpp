/*
 * Turns the C records that native code posts into NativeValue objects that no longer depend on the
 * record. from_record first checks the whole tree with well_formed, then builds the value with
 * convert, recursing through lists. Text and plain bytes are copied, while external bytes are
 * wrapped in place and their release duty moves from the record to the ByteData. In both cases
 * owner_ keeps the memory behind data_ alive.
 */
#include "engine/native_value.h"

#include <algorithm>
#include <cstring>

namespace engine {

ByteData ByteData::copy_of(NativeDataType type, const uint8_t* data, std::size_t count) {
  ByteData out;
  auto storage = std::make_shared<std::vector<uint8_t>>();
  // count is in elements, so the byte length is count times element_size. With count 0, data is
  // not read and may be null.
  if (count > 0) storage->assign(data, data + count * element_size(type));
  // Read before the move below, which leaves storage null.
  out.data_ = storage->data();
  out.owner_ = std::move(storage);
  out.count_ = count;
  out.type_ = type;
  return out;
}

namespace {
// Runs release(peer) when its last owner goes. Copying is deleted because a second object would
// release the same peer again.
struct ExternalData {
  ExternalData(void* p, void (*r)(void*)) : peer(p), release(r) {}
  ExternalData(const ExternalData&) = delete;
  ExternalData& operator=(const ExternalData&) = delete;
  void* peer;
  void (*release)(void*);
  ~ExternalData() {
    if (release) release(peer);
  }
};
}  // namespace

ByteData ByteData::wrap_external(NativeDataType type, uint8_t* data, std::size_t count, void* peer,
                                 void (*release)(void*)) {
  ByteData out;
  out.owner_ = std::make_shared<ExternalData>(peer, release);
  out.data_ = data;
  out.count_ = count;
  out.type_ = type;
  out.external_ = true;
  return out;
}

bool operator==(const ByteData& a, const ByteData& b) {
  // Origin does not count: a wrapped buffer equals a copied one of the same type, count and
  // content.
  if (a.type_ != b.type_ || a.count_ != b.count_) return false;
  auto x = a.bytes();
  auto y = b.bytes();
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

namespace {
// Checked before anything is converted, so that a refused record never has
// its external data wrapped (and released) by the UI.
bool well_formed(const NativeValueRecord& r) {
  switch (static_cast<NativeValueKind>(r.kind)) {
    case kNativeNull:
    case kNativeBool:
    case kNativeInt32:
    case kNativeInt64:
    case kNativeDouble:
      return true;
    case kNativeText:
      return r.value.as_text != nullptr;
    case kNativeList: {
      const auto& l = r.value.as_list;
      // An empty list may have a null array, but one null or malformed element refuses the whole
      // record.
      if (l.length < 0 || (l.length > 0 && !l.values)) return false;
      for (intptr_t i = 0; i < l.length; ++i) {
        if (!l.values[i] || !well_formed(*l.values[i])) return false;
      }
      return true;
    }
    case kNativeBytes:
      return r.value.as_bytes.length >= 0 && (r.value.as_bytes.length == 0 || r.value.as_bytes.values) &&
             (r.value.as_bytes.type == kNativeDataUint8 || r.value.as_bytes.type == kNativeDataInt32);
    case kNativeExternalBytes:
      return r.value.as_external_bytes.length >= 0 &&
             (r.value.as_external_bytes.length == 0 || r.value.as_external_bytes.data) &&
             (r.value.as_external_bytes.type == kNativeDataUint8 || r.value.as_external_bytes.type == kNativeDataInt32);
  }
  // Reached by a kind outside the enum, since the switch has no default.
  return false;
}

// Relies on well_formed having accepted the record: pointers, lengths and types are not checked
// again here.
NativeValue convert(NativeValueRecord& r) {
  switch (static_cast<NativeValueKind>(r.kind)) {
    case kNativeNull:
      return NativeValue();
    case kNativeBool:
      return NativeValue(r.value.as_bool);
    case kNativeInt32:
      return NativeValue(r.value.as_int32);
    case kNativeInt64:
      return NativeValue(r.value.as_int64);
    case kNativeDouble:
      return NativeValue(r.value.as_double);
    case kNativeText:
      return NativeValue(std::string(r.value.as_text));
    case kNativeList: {
      const auto& l = r.value.as_list;
      NativeValue::List items;
      items.reserve(static_cast<std::size_t>(l.length));
      for (intptr_t i = 0; i < l.length; ++i) items.push_back(convert(*l.values[i]));
      return NativeValue(std::move(items));
    }
    case kNativeBytes: {
      const auto& b = r.value.as_bytes;
      return NativeValue(ByteData::copy_of(static_cast<NativeDataType>(b.type), b.values, static_cast<std::size_t>(b.length)));
    }
    case kNativeExternalBytes: {
      auto& b = r.value.as_external_bytes;
      NativeValue wrapped(
          ByteData::wrap_external(static_cast<NativeDataType>(b.type), b.data, static_cast<std::size_t>(b.length), b.peer, b.release));
      // Taken out of the record, so that whoever frees the record does not
      // release the data a second time.
      b.release = nullptr;
      return wrapped;
    }
  }
  return NativeValue();
}
}  // namespace

std::optional<NativeValue> NativeValue::from_record(NativeValueRecord& r) {
  // On refusal the record is unchanged and its external data stays with the caller.
  if (!well_formed(r)) return std::nullopt;
  return convert(r);
}

std::optional<int64_t> NativeValue::integer() const {
  // An int32 is widened, so 5 reads the same from either width; a bool or double gives nullopt.
  if (auto v = get<int32_t>()) return *v;
  if (auto v = get<int64_t>()) return *v;
  return std::nullopt;
}

const char* NativeValue::kind_name() const {
  // Indexed by the alternative held in storage_, so the order here must match its order. Copied
  // and wrapped data are both "bytes".
  static constexpr const char* names[] = {"null", "bool", "int32", "int64", "double", "text", "list", "bytes"};
  return names[storage_.index()];
}

}  // namespace engine
