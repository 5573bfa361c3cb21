#include "corvalis_core/wire_records.h"

#include <cstdlib>

namespace {

template <typename Record, typename Element>
Record* new_record(int32_t len) {
  if (len < 0) return nullptr;
  auto* record = static_cast<Record*>(std::calloc(1, sizeof(Record)));
  if (record == nullptr) return nullptr;
  // calloc(0, ...) may answer null; keep a valid pointer for empty records.
  record->ptr = static_cast<Element*>(std::calloc(len == 0 ? 1 : static_cast<size_t>(len), sizeof(Element)));
  if (record->ptr == nullptr) {
    // The caller sees one failure, never a record whose elements cannot be written.
    std::free(record);
    return nullptr;
  }
  record->len = len;
  return record;
}

}  // namespace

extern "C" {

wire_uint_8_list* new_uint_8_list_0(int32_t len) { return new_record<wire_uint_8_list, uint8_t>(len); }

wire_int_32_list* new_int_32_list_0(int32_t len) { return new_record<wire_int_32_list, int32_t>(len); }

wire_StringList* new_StringList_0(int32_t len) { return new_record<wire_StringList, wire_uint_8_list*>(len); }

}  // extern "C"

