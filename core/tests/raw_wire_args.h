// Argument records built the way the UI builds them: through the core's exported allocators,
// found by name in the running process.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "corvalis_core/wire_records.h"
#include "corvalis_core/wire_results.h"

namespace bridge_test {

// One entry point called once with representative arguments; `expected_args` is the JSON array
// of the decoded arguments in native order, `neutral` the JSON of the default answer.
struct RawCase {
  const char* symbol;
  const char* kind;
  const char* expected_args;
  const char* neutral;
  WireSyncReturn (*call)(void* fn, int64_t port);
};

namespace raw {

template <typename Fn>
Fn lookup(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

inline wire_uint_8_list* bytes(const uint8_t* data, size_t len) {
  auto* record = lookup<wire_uint_8_list* (*)(int32_t)>("new_uint_8_list_0")(static_cast<int32_t>(len));
  if (len != 0) std::memcpy(record->ptr, data, len);
  return record;
}

inline wire_uint_8_list* bytes(std::initializer_list<uint8_t> values) { return bytes(values.begin(), values.size()); }

inline wire_uint_8_list* text(std::string_view value) {
  return bytes(reinterpret_cast<const uint8_t*>(value.data()), value.size());
}

// `uuid` in its text form; the record holds its 16 bytes in that order.
inline wire_uint_8_list* session_id(std::string_view uuid) {
  uint8_t raw[16];
  size_t n = 0;
  for (size_t i = 0; i + 1 < uuid.size() && n < 16; ++i) {
    if (uuid[i] == '-') continue;
    auto nibble = [](char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    raw[n++] = static_cast<uint8_t>(nibble(uuid[i]) << 4 | nibble(uuid[i + 1]));
    ++i;
  }
  return bytes(raw, n);
}

inline wire_StringList* text_list(std::initializer_list<std::string_view> values) {
  auto* record = lookup<wire_StringList* (*)(int32_t)>("new_StringList_0")(static_cast<int32_t>(values.size()));
  int32_t i = 0;
  for (std::string_view v : values) record->ptr[i++] = text(v);
  return record;
}

inline wire_int_32_list* int32_list(std::initializer_list<int32_t> values) {
  auto* record = lookup<wire_int_32_list* (*)(int32_t)>("new_int_32_list_0")(static_cast<int32_t>(values.size()));
  if (values.size() != 0) std::memcpy(record->ptr, values.begin(), values.size() * sizeof(int32_t));
  return record;
}

}  // namespace raw
}  // namespace bridge_test
