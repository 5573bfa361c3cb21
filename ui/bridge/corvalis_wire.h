#pragma once
// The table of native entry points of one engine. Each symbol is looked up
// by name in the running process at its first use and kept; a failed lookup
// keeps nothing, so the next call looks again.

#include <QString>

#include <functional>
#include <string>

#include "bridge/bridge_error.h"
#include "corvalis_core/native_value_record.h"
#include "corvalis_core/wire_records.h"

namespace ui {

// A synchronous entry point's result: one record holding [payload, ok].
using WireSyncReturn = NativeValueRecord*;

template <class Fn>
struct NativeSymbol;

// One entry point: its name and, once bound, its function.
template <class R, class... Args>
struct NativeSymbol<R(Args...)> {
  using Fn = R (*)(Args...);
  explicit NativeSymbol(const char* symbol_name) : name(symbol_name) {}
  const char* name;
  Fn fn = nullptr;
};

class CorvalisWire {
 public:
  // Finds a symbol by name; null when there is none.
  using Lookup = std::function<void*(const char* name)>;

  // The symbol table of the running process (dlsym with RTLD_DEFAULT).
  static void* process_lookup(const char* name);

  explicit CorvalisWire(Lookup lookup = &CorvalisWire::process_lookup) : lookup_(std::move(lookup)) {}

  // The bound function, or the lookup error (nothing is kept then).
  template <class R, class... Args>
  BridgeResult<R (*)(Args...)> bind(NativeSymbol<R(Args...)>& symbol) {
    if (symbol.fn) return symbol.fn;
    void* found = lookup_(symbol.name);
    if (!found) return lookup_error(symbol.name);
    symbol.fn = reinterpret_cast<R (*)(Args...)>(found);
    return symbol.fn;
  }

  // The machinery's own entry points.
  NativeSymbol<wire_uint_8_list*(int32_t)> new_uint_8_list_0{"new_uint_8_list_0"};
  NativeSymbol<wire_int_32_list*(int32_t)> new_int_32_list_0{"new_int_32_list_0"};
  NativeSymbol<wire_StringList*(int32_t)> new_StringList_0{"new_StringList_0"};
  NativeSymbol<void(WireSyncReturn)> free_WireSyncReturn{"free_WireSyncReturn"};
  NativeSymbol<void(NativePostFunction)> store_ui_post_cobject{"store_ui_post_cobject"};

  // The bridge methods' entry points.
#include "bridge/corvalis_wire_table.inc"

 private:
  static std::unexpected<BridgeError> lookup_error(const char* name);
  Lookup lookup_;
};

}  // namespace ui
