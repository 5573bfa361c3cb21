// The core's side of the value records it hands to the UI engine: a C++ value tree that is
// turned into a NativeValueRecord for posting or for a synchronous result.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "corvalis_core/native_value_record.h"
#include "corvalis_core/wire_results.h"

namespace corvalis_core {

struct Value;
using ValueList = std::vector<Value>;

// 32-bit integers sent as byte data (not as a list of integer records).
struct Int32Data {
  std::vector<int32_t> values;
};

struct Value {
  std::variant<std::nullptr_t, bool, int32_t, int64_t, double, std::string, ValueList,
               std::vector<uint8_t>, Int32Data>
      data;

  Value() : data(nullptr) {}
  Value(std::nullptr_t) : data(nullptr) {}
  Value(bool v) : data(v) {}
  Value(int32_t v) : data(v) {}
  Value(int64_t v) : data(v) {}
  Value(double v) : data(v) {}
  Value(std::string v) : data(std::move(v)) {}
  Value(const char* v) : data(std::string(v)) {}
  Value(ValueList v) : data(std::move(v)) {}
  Value(std::vector<uint8_t> v) : data(std::move(v)) {}
  Value(Int32Data v) : data(std::move(v)) {}
};

// Builds a record tree that free_native_record releases.
NativeValueRecord* new_native_record(const Value& value);
void free_native_record(NativeValueRecord* record);

// Posts `value` to `port` through the stored post function. False when no engine handed one
// over yet or the port is unknown or closed.
bool post_value(int64_t port, const Value& value);

}  // namespace corvalis_core
