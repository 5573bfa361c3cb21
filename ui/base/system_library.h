#pragma once
// A system library that App needs only for a rare dialog, loaded by its file
// name the first time it is needed rather than with App, so that starting the
// application does not load it.

#include <mutex>

namespace ui {

class SystemLibrary {
 public:
  explicit SystemLibrary(const char* file) : file_(file) {}
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  // The named function, or null when the library or the function cannot be
  // had (logged, with the loader's reason, once for the library).
  template <class F>
  F* function(const char* name) {
    return reinterpret_cast<F*>(lookup(name));
  }

 private:
  void* lookup(const char* name);

  const char* file_;
  std::once_flag opened_;
  void* handle_ = nullptr;
};

}  // namespace ui
