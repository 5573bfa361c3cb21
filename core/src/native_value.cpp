/*
 * Turns a C++ value tree into a malloc-built tree of C records, posts such a tree to a port and
 * frees it again. What the visitor allocates for a kind is released by the case for that kind in
 * free_native_record, so a new kind that holds memory needs a change in both places. The post
 * function arrives through store_ui_post_cobject and is kept in one atomic; until then post_value
 * returns false without building a record.
 */
#include "native_value.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace corvalis_core {
namespace {

// The release store and the acquire load pair up, so a thread that sees the pointer also sees what
// was written before it was stored.
std::atomic<NativePostFunction> g_post{nullptr};

template <typename T>
T* copy_array(const T* data, size_t count) {
  // malloc(0) may return null, so an empty array still gets one byte; memcpy is skipped then
  // because data() of an empty vector may be null.
  auto* copy = static_cast<T*>(std::malloc(count == 0 ? 1 : count * sizeof(T)));
  if (count != 0) std::memcpy(copy, data, count * sizeof(T));
  return copy;
}

struct RecordBuilder {
  NativeValueRecord* record;

  void operator()(std::nullptr_t) const { record->kind = kNativeNull; }
  void operator()(bool v) const {
    record->kind = kNativeBool;
    record->value.as_bool = v;
  }
  void operator()(int32_t v) const {
    record->kind = kNativeInt32;
    record->value.as_int32 = v;
  }
  void operator()(int64_t v) const {
    record->kind = kNativeInt64;
    record->value.as_int64 = v;
  }
  void operator()(double v) const {
    record->kind = kNativeDouble;
    record->value.as_double = v;
  }
  void operator()(const std::string& v) const {
    record->kind = kNativeText;
    // The extra byte is the terminating zero, which marks the end because no length is set for a
    // text.
    record->value.as_text = copy_array(v.c_str(), v.size() + 1);
  }
  void operator()(const ValueList& v) const {
    record->kind = kNativeList;
    record->value.as_list.length = static_cast<intptr_t>(v.size());
    record->value.as_list.values =
        static_cast<NativeValueRecord**>(std::malloc((v.empty() ? 1 : v.size()) * sizeof(NativeValueRecord*)));
    for (size_t i = 0; i < v.size(); ++i) record->value.as_list.values[i] = new_native_record(v[i]);
  }
  void operator()(const std::vector<uint8_t>& v) const {
    record->kind = kNativeBytes;
    record->value.as_bytes.type = kNativeDataUint8;
    record->value.as_bytes.length = static_cast<intptr_t>(v.size());
    record->value.as_bytes.values = copy_array(v.data(), v.size());
  }
  void operator()(const Int32Data& v) const {
    record->kind = kNativeBytes;
    record->value.as_bytes.type = kNativeDataInt32;
    // The length counts elements, not bytes: three values give length 3 and a copy of 12 bytes.
    record->value.as_bytes.length = static_cast<intptr_t>(v.values.size());
    record->value.as_bytes.values =
        reinterpret_cast<const uint8_t*>(copy_array(v.values.data(), v.values.size()));
  }
};

}  // namespace

NativeValueRecord* new_native_record(const Value& value) {
  auto* record = static_cast<NativeValueRecord*>(std::calloc(1, sizeof(NativeValueRecord)));
  std::visit(RecordBuilder{record}, value.data);
  return record;
}

void free_native_record(NativeValueRecord* record) {
  if (record == nullptr) return;
  switch (record->kind) {
    case kNativeText:
      std::free(record->value.as_text);
      break;
    case kNativeList:
      for (intptr_t i = 0; i < record->value.as_list.length; ++i) free_native_record(record->value.as_list.values[i]);
      std::free(record->value.as_list.values);
      break;
    case kNativeBytes:
      std::free(const_cast<uint8_t*>(record->value.as_bytes.values));
      break;
    // RecordBuilder does not make this kind. Its bytes are given back through their own release
    // function, not through free.
    case kNativeExternalBytes:
      if (record->value.as_external_bytes.release != nullptr)
        record->value.as_external_bytes.release(record->value.as_external_bytes.peer);
      break;
    default:
      break;
  }
  std::free(record);
}

bool post_value(int64_t port, const Value& value) {
  NativePostFunction post = g_post.load(std::memory_order_acquire);
  if (post == nullptr) return false;
  NativeValueRecord* record = new_native_record(value);
  // The record is freed right after this call, queued or not, so the post function must be done
  // with it when it returns.
  bool queued = post(port, record);
  free_native_record(record);
  return queued;
}

}  // namespace corvalis_core

extern "C" {

void store_ui_post_cobject(NativePostFunction post) { corvalis_core::g_post.store(post, std::memory_order_release); }

void free_WireSyncReturn(WireSyncReturn result) { corvalis_core::free_native_record(result); }

}  // extern "C"
