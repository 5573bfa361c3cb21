/*
 * Opens a shared library at the first lookup and resolves functions in it by name.
 */
#include "base/system_library.h"

#include <dlfcn.h>

#include "ground/debug_print.h"

namespace ui {

void* SystemLibrary::lookup(const char* name) {
  // Runs once even when loading fails, so a missing library is neither retried nor logged again.
  std::call_once(opened_, [this] {
    handle_ = dlopen(file_, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* why = dlerror();
      debug_print(QStringLiteral("Cannot load %1: %2").arg(QLatin1String(file_), QString::fromLocal8Bit(why ? why : "")));
    }
  });
  if (!handle_) return nullptr;
  void* found = dlsym(handle_, name);
  if (!found) debug_print(QStringLiteral("%1 has no %2").arg(QLatin1String(file_), QLatin1String(name)));
  return found;
}

}  // namespace ui
