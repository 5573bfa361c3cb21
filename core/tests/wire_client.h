// A headless bridge client for the core's tests: the engine's post function replaced by one that
// keeps a copy of every message per port, and the UI's handling of synchronous results.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "raw_wire_args.h"

namespace bridge_test {

using nlohmann::json;

inline json to_json(const NativeValueRecord* record) {
  switch (record->kind) {
    case kNativeNull:
      return nullptr;
    case kNativeBool:
      return record->value.as_bool;
    case kNativeInt32:
      return record->value.as_int32;
    case kNativeInt64:
      return record->value.as_int64;
    case kNativeDouble:
      return record->value.as_double;
    case kNativeText:
      return record->value.as_text;
    case kNativeList: {
      json list = json::array();
      for (intptr_t i = 0; i < record->value.as_list.length; ++i) list.push_back(to_json(record->value.as_list.values[i]));
      return list;
    }
    case kNativeBytes: {
      json list = json::array();
      const auto& b = record->value.as_bytes;
      for (intptr_t i = 0; i < b.length; ++i) {
        if (b.type == kNativeDataInt32)
          list.push_back(reinterpret_cast<const int32_t*>(b.values)[i]);
        else
          list.push_back(b.values[i]);
      }
      return list;
    }
    default:
      return "unexpected kind " + std::to_string(record->kind);
  }
}

// Stands in for the engine's post function: keeps a copy of every message per port.
inline std::mutex g_posted_mutex;
inline std::map<int64_t, std::vector<json>> g_posted;

inline bool collect_post(int64_t port, NativeValueRecord* record) {
  std::lock_guard lock(g_posted_mutex);
  g_posted[port].push_back(to_json(record));
  return true;
}

inline std::vector<json> posted_to(int64_t port) {
  std::lock_guard lock(g_posted_mutex);
  return g_posted[port];
}

// Calls a synchronous entry point's result through the UI's path: read it, then free it once.
inline json take_sync_result(WireSyncReturn result) {
  json value = to_json(result);
  raw::lookup<void (*)(WireSyncReturn)>("free_WireSyncReturn")(result);
  return value;
}

}  // namespace bridge_test
