#include "engine/native_value.h"

#include <algorithm>
#include <cstring>

namespace engine {

ByteData ByteData::copy_of(crv_bytes_type type, const uint8_t* data, std::size_t count) {
  ByteData out;
  auto storage = std::make_shared<std::vector<uint8_t>>();
  if (count > 0) storage->assign(data, data + count * element_size(type));
  out.data_ = storage->data();
  out.owner_ = std::move(storage);
  out.count_ = count;
  out.type_ = type;
  return out;
}

namespace {
struct ExternalData {
  ExternalData(void* p, crv_release_fn r) : peer(p), release(r) {}
  ExternalData(const ExternalData&) = delete;
  ExternalData& operator=(const ExternalData&) = delete;
  void* peer;
  crv_release_fn release;
  ~ExternalData() {
    if (release) release(peer);
  }
};
}  // namespace

ByteData ByteData::wrap_external(crv_bytes_type type, uint8_t* data, std::size_t count, void* peer,
                                 crv_release_fn release) {
  ByteData out;
  out.owner_ = std::make_shared<ExternalData>(peer, release);
  out.data_ = data;
  out.count_ = count;
  out.type_ = type;
  out.external_ = true;
  return out;
}

bool operator==(const ByteData& a, const ByteData& b) {
  if (a.type_ != b.type_ || a.count_ != b.count_) return false;
  auto x = a.bytes();
  auto y = b.bytes();
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

namespace {
// Checked before anything is converted, so that a refused record never has
// its external data wrapped (and released) by the UI.
bool well_formed(const crv_value& r) {
  switch (r.kind) {
    case crv_kind_null:
    case crv_kind_bool:
    case crv_kind_int32:
    case crv_kind_int64:
    case crv_kind_double:
      return true;
    case crv_kind_text:
      return r.value.as_text != nullptr;
    case crv_kind_list: {
      const auto& l = r.value.as_list;
      if (l.count < 0 || (l.count > 0 && !l.items)) return false;
      for (intptr_t i = 0; i < l.count; ++i) {
        if (!l.items[i] || !well_formed(*l.items[i])) return false;
      }
      return true;
    }
    case crv_kind_bytes:
      return r.value.as_bytes.count >= 0 && (r.value.as_bytes.count == 0 || r.value.as_bytes.data) &&
             (r.value.as_bytes.type == crv_bytes_uint8 || r.value.as_bytes.type == crv_bytes_int32);
    case crv_kind_external_bytes:
      return r.value.as_external_bytes.count >= 0 &&
             (r.value.as_external_bytes.count == 0 || r.value.as_external_bytes.data) &&
             (r.value.as_external_bytes.type == crv_bytes_uint8 || r.value.as_external_bytes.type == crv_bytes_int32);
  }
  return false;
}

NativeValue convert(const crv_value& r) {
  switch (r.kind) {
    case crv_kind_null:
      return NativeValue();
    case crv_kind_bool:
      return NativeValue(r.value.as_bool);
    case crv_kind_int32:
      return NativeValue(r.value.as_int32);
    case crv_kind_int64:
      return NativeValue(r.value.as_int64);
    case crv_kind_double:
      return NativeValue(r.value.as_double);
    case crv_kind_text:
      return NativeValue(std::string(r.value.as_text));
    case crv_kind_list: {
      const auto& l = r.value.as_list;
      NativeValue::List items;
      items.reserve(static_cast<std::size_t>(l.count));
      for (intptr_t i = 0; i < l.count; ++i) items.push_back(convert(*l.items[i]));
      return NativeValue(std::move(items));
    }
    case crv_kind_bytes: {
      const auto& b = r.value.as_bytes;
      return NativeValue(ByteData::copy_of(b.type, b.data, static_cast<std::size_t>(b.count)));
    }
    case crv_kind_external_bytes: {
      const auto& b = r.value.as_external_bytes;
      return NativeValue(
          ByteData::wrap_external(b.type, b.data, static_cast<std::size_t>(b.count), b.peer, b.release));
    }
  }
  return NativeValue();
}
}  // namespace

std::optional<NativeValue> NativeValue::from_record(const crv_value& r) {
  if (!well_formed(r)) return std::nullopt;
  return convert(r);
}

std::optional<int64_t> NativeValue::integer() const {
  if (auto v = get<int32_t>()) return *v;
  if (auto v = get<int64_t>()) return *v;
  return std::nullopt;
}

const char* NativeValue::kind_name() const {
  static constexpr const char* names[] = {"null", "bool", "int32", "int64", "double", "text", "list", "bytes"};
  return names[storage_.index()];
}

}  // namespace engine
