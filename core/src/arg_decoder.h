// The core's side of the argument records: every entry point takes each record back through
// ArgDecoder, which copies the data out and frees the record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvalis_core/wire_records.h"

namespace corvalis_core {

// A session ID in its UUID text form (lower-case hex, "8-4-4-4-12").
using SessionId = std::string;

// Takes argument records back, decoding and freeing each one. A record that cannot be decoded
// (a missing required record, a session ID that is not 16 bytes) is still freed; the first such
// fault is kept in error() and the decoder answers an empty value for it.
class ArgDecoder {
 public:
  std::string text(wire_uint_8_list* record);
  std::optional<std::string> optional_text(wire_uint_8_list* record);
  std::vector<uint8_t> bytes(wire_uint_8_list* record);
  SessionId session_id(wire_uint_8_list* record);
  std::vector<std::string> text_list(wire_StringList* record);
  std::vector<int32_t> int32_list(wire_int_32_list* record);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  void fail(std::string message);
  std::string error_;
};

void free_wire_record(wire_uint_8_list* record);
void free_wire_record(wire_int_32_list* record);
void free_wire_record(wire_StringList* record);

}  // namespace corvalis_core
