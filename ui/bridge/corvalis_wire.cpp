/*
 * Finds native entry points by name among the symbols the process has loaded, and words the error
 * for a missing name.
 */
#include "bridge/corvalis_wire.h"

#include <dlfcn.h>

namespace ui {

void* CorvalisWire::process_lookup(const char* name) { return ::dlsym(RTLD_DEFAULT, name); }

std::unexpected<BridgeError> CorvalisWire::lookup_error(const char* name) {
  return bridge_fail(bridge_codes::kLookup,
                     QStringLiteral("Failed to look up symbol '%1' in the running process").arg(name));
}

}  // namespace ui
