/*
 * Turns the C argument records of an entry point into C++ values. Each decoding call copies a
 * record's data, then frees the record, so the pointer is dead once the call returns. Faults don't
 * throw: the first message stays in `error_` and an empty value is returned, so a caller can
 * decode all its arguments and test `ok()` once at the end.
 */
#include "arg_decoder.h"

#include <fmt/format.h>

#include <cstdlib>

namespace {

// Frees the data before the record that points to it. Both go to `std::free`, so both must come
// from `malloc` or its kin, not from `new`.
template <typename Record>
void delete_record(Record* record) {
  if (record == nullptr) return;
  std::free(record->ptr);
  std::free(record);
}

}  // namespace

namespace corvalis_core {

void free_wire_record(wire_uint_8_list* record) { delete_record(record); }

void free_wire_record(wire_int_32_list* record) { delete_record(record); }

// The entries are records of their own and go first, while the array that holds their pointers
// still exists. Null entries are passed over by `delete_record`.
void free_wire_record(wire_StringList* record) {
  if (record == nullptr) return;
  for (int32_t i = 0; i < record->len; ++i) free_wire_record(record->ptr[i]);
  delete_record(record);
}

void ArgDecoder::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

std::string ArgDecoder::text(wire_uint_8_list* record) {
  if (record == nullptr) {
    fail("missing text argument");
    return {};
  }
  std::string value(reinterpret_cast<const char*>(record->ptr), static_cast<size_t>(record->len));
  free_wire_record(record);
  return value;
}

// Here null means that the argument was left out, which is no fault, so `error_` stays untouched.
std::optional<std::string> ArgDecoder::optional_text(wire_uint_8_list* record) {
  if (record == nullptr) return std::nullopt;
  return text(record);
}

std::vector<uint8_t> ArgDecoder::bytes(wire_uint_8_list* record) {
  if (record == nullptr) {
    fail("missing byte list argument");
    return {};
  }
  std::vector<uint8_t> value(record->ptr, record->ptr + record->len);
  free_wire_record(record);
  return value;
}

SessionId ArgDecoder::session_id(wire_uint_8_list* record) {
  auto raw = bytes(record);
  if (raw.size() != 16) {
    // `bytes` has already reported a null record. By now `record` is freed, so it may be compared
    // with null but not read.
    if (record != nullptr) fail(fmt::format("session ID of {} bytes, expected 16", raw.size()));
    return {};
  }
  // Every call about a session decodes its ID, the frame calls included.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < raw.size(); ++i) {
    // Dashes go before bytes 4, 6, 8 and 10: 16 bytes give 32 digits and 4 dashes, the 36 reserved
    // above. Bytes 12 34 56 78 9a bc begin "12345678-9abc".
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[raw[i] >> 4];
    text += kHex[raw[i] & 0xf];
  }
  return text;
}

std::vector<std::string> ArgDecoder::text_list(wire_StringList* record) {
  if (record == nullptr) {
    fail("missing text list argument");
    return {};
  }
  std::vector<std::string> value;
  value.reserve(static_cast<size_t>(record->len));
  for (int32_t i = 0; i < record->len; ++i) {
    value.push_back(text(record->ptr[i]));
    // Without this, `free_wire_record` below would free the entry a second time.
    record->ptr[i] = nullptr;  // freed by text()
  }
  free_wire_record(record);
  return value;
}

std::vector<int32_t> ArgDecoder::int32_list(wire_int_32_list* record) {
  if (record == nullptr) {
    fail("missing integer list argument");
    return {};
  }
  std::vector<int32_t> value(record->ptr, record->ptr + record->len);
  free_wire_record(record);
  return value;
}

}  // namespace corvalis_core
