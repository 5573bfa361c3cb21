/*
 * Loads libcurl on first use and forwards calls through function pointers found by name.
 * `library()` does the loading once and keeps either a full set of pointers or the reason for the
 * failure. `easy_init` is the gate: it alone checks its pointer, so the other wrappers need a
 * handle from it first.
 */
#include "curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace corvalis_core::curl_lib {
namespace {

struct CurlLibrary {
  void* handle = nullptr;
  std::string error;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  detail::SetOpt easy_setopt = nullptr;
  detail::GetInfo easy_getinfo = nullptr;
};

// Keeps only the first missing name in `error`, and reports through its result whether this one
// was found.
template <class F>
bool bind(void* handle, const char* name, F& into, std::string& error) {
  into = reinterpret_cast<F>(dlsym(handle, name));
  if (into == nullptr && error.empty()) error = std::string("libcurl lacks ") + name;
  return into != nullptr;
}

// `call_once` makes threads that arrive during the load wait for it. A failed load is not tried
// again; its reason stays for `with_reason`. The library is not closed, so the pointers stay
// valid.
const CurlLibrary& library() {
  static CurlLibrary lib;
  static std::once_flag once;
  std::call_once(once, [] {
    // The soname of the library's binary interface, which has been 4 since 2006.
    lib.handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib.handle == nullptr) {
      // `dlerror` may return null, and a `std::string` must not be built from that.
      const char* why = dlerror();
      lib.error = why ? why : "libcurl.so.4 could not be loaded";
      return;
    }
    bool ok = bind(lib.handle, "curl_easy_init", lib.easy_init, lib.error);
    // `&=` does not short-circuit, so the remaining names are still looked up after a miss.
    ok &= bind(lib.handle, "curl_easy_cleanup", lib.easy_cleanup, lib.error);
    ok &= bind(lib.handle, "curl_easy_perform", lib.easy_perform, lib.error);
    ok &= bind(lib.handle, "curl_easy_strerror", lib.easy_strerror, lib.error);
    ok &= bind(lib.handle, "curl_slist_append", lib.slist_append, lib.error);
    ok &= bind(lib.handle, "curl_slist_free_all", lib.slist_free_all, lib.error);
    ok &= bind(lib.handle, "curl_easy_setopt", lib.easy_setopt, lib.error);
    ok &= bind(lib.handle, "curl_easy_getinfo", lib.easy_getinfo, lib.error);
    if (!ok) lib.easy_init = nullptr;  // no handle is ever made from half a library
  });
  return lib;
}

}  // namespace

CURL* easy_init() {
  const auto& lib = library();
  return lib.easy_init ? lib.easy_init() : nullptr;
}

void easy_cleanup(CURL* handle) { library().easy_cleanup(handle); }

CURLcode easy_perform(CURL* handle) { return library().easy_perform(handle); }

const char* easy_strerror(CURLcode code) { return library().easy_strerror(code); }

curl_slist* slist_append(curl_slist* list, const char* text) { return library().slist_append(list, text); }

void slist_free_all(curl_slist* list) { library().slist_free_all(list); }

// Goes through `library()`, so it loads the library itself if nothing has yet. After a good load
// the text comes back unchanged.
std::string with_reason(std::string text) {
  const std::string& why = library().error;
  return why.empty() ? text : text + ": " + why;
}

namespace detail {
SetOpt setopt() { return library().easy_setopt; }
GetInfo getinfo() { return library().easy_getinfo; }
}  // namespace detail

}  // namespace corvalis_core::curl_lib
