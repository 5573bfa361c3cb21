#pragma once
// Readers and writers of the content kinds of IPC messages, for the payload
// modules. Every reader consumes exactly one JSON value from the reader it is
// given, so a content reads the same straight from the text or from a held
// value. The scalar kinds, lists, optionals, tuples, outcomes, records and
// tagged unions are the service's common ones (zev_common/json/json_record.h);
// what is IPC's own sits here.
#include <string>

#include "ipc/content_types.h"
#include "zev_common/json/json_record.h"

namespace ipc {

#define IPC_TRY(expr) ZEV_JSON_TRY(expr)

using zev_common::json::ContentMode;
using zev_common::json::expect_null;
using zev_common::json::find_name;
using zev_common::json::read_name_form;
using zev_common::json::read_fixed_array;
using zev_common::json::read_tagged_union;
using zev_common::json::read_value;
using zev_common::json::RecordForm;
using zev_common::json::write_tagged_union;
using zev_common::json::write_value;

ReadStatus read_value(JsonReader& r, SharedBytes& out);
inline void write_value(std::string& out, const SharedBytes& v) { write_byte_array(out, v.bytes); }

// A box reads and writes as what it holds.
template <class T>
ReadStatus read_value(JsonReader& r, Boxed<T>& out) {
  return read_value(r, *out);
}
template <class T>
void write_value(std::string& out, const Boxed<T>& v) {
  write_value(out, *v);
}

}  // namespace ipc
