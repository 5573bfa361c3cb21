#pragma once
// The engine's own copy of a native value record, owned by the UI once a
// record has been posted to a port or returned by a synchronous call.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "corvalis_core/native_value_record.h"

namespace engine {

// Byte data of a record: either copied into the UI or wrapped external data
// whose release callback runs once the last copy of this handle is dropped.
class ByteData {
 public:
  ByteData() = default;
  static ByteData copy_of(NativeDataType type, const uint8_t* data, std::size_t count);
  static ByteData wrap_external(NativeDataType type, uint8_t* data, std::size_t count, void* peer,
                                void (*release)(void*));

  NativeDataType type() const { return type_; }
  std::size_t count() const { return count_; }
  std::span<const uint8_t> bytes() const { return {data_, size_in_bytes()}; }
  std::size_t size_in_bytes() const { return count_ * element_size(type_); }
  bool is_external() const { return external_; }

  static std::size_t element_size(NativeDataType type) { return type == kNativeDataInt32 ? 4 : 1; }
  friend bool operator==(const ByteData& a, const ByteData& b);

 private:
  std::shared_ptr<const void> owner_;
  const uint8_t* data_ = nullptr;
  std::size_t count_ = 0;
  NativeDataType type_ = kNativeDataUint8;
  bool external_ = false;
};

class NativeValue {
 public:
  using List = std::vector<NativeValue>;
  using Storage = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, List, ByteData>;

  NativeValue() = default;
  template <class T>
    requires std::is_constructible_v<Storage, T&&>
  NativeValue(T&& v) : storage_(std::forward<T>(v)) {}
  NativeValue(const char* text) : storage_(std::string(text)) {}

  // Deep copy of a record; external byte data is wrapped, not copied, and its
  // release callback becomes this value's. Null when the record is malformed
  // (null text pointer, negative count, null element).
  static std::optional<NativeValue> from_record(const NativeValueRecord& record);

  bool is_null() const { return std::holds_alternative<std::monostate>(storage_); }
  template <class T>
  const T* get() const { return std::get_if<T>(&storage_); }
  // Either integer kind, widened.
  std::optional<int64_t> integer() const;
  const Storage& storage() const { return storage_; }
  // Name of the kind, for error texts.
  const char* kind_name() const;

  friend bool operator==(const NativeValue& a, const NativeValue& b) { return a.storage_ == b.storage_; }

 private:
  Storage storage_;
};

}  // namespace engine
