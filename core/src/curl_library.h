#pragma once
// The HTTP library, loaded the first time the core makes a request: linked in,
// its chain of some thirty libraries (TLS, Kerberos, LDAP, SSH...) would be
// mapped and relocated at every start of the program, before its first frame,
// though most starts never reach the account or update server.
//
// The functions below stand in for the library's functions of the same names
// with "curl_" left out. The first call loads the library; when it cannot be
// loaded, `easy_init` answers null and the callers report the request as
// failed with `with_reason`. The others are only called on a handle that
// `easy_init` made, so the library is there.
#include <curl/curl.h>

#include <string>

namespace corvalis_core::curl_lib {

CURL* easy_init();
void easy_cleanup(CURL* handle);
CURLcode easy_perform(CURL* handle);
const char* easy_strerror(CURLcode code);
curl_slist* slist_append(curl_slist* list, const char* text);
void slist_free_all(curl_slist* list);

// Each takes the library's option or information code and one value, as the
// library's own functions of these names do.
template <class T>
CURLcode easy_setopt(CURL* handle, CURLoption option, T value);
template <class T>
CURLcode easy_getinfo(CURL* handle, CURLINFO info, T* value);

// `text`, followed by why the library could not be loaded when it could not.
std::string with_reason(std::string text);

namespace detail {
using SetOpt = CURLcode (*)(CURL*, CURLoption, ...);
using GetInfo = CURLcode (*)(CURL*, CURLINFO, ...);
SetOpt setopt();
GetInfo getinfo();
}  // namespace detail

template <class T>
CURLcode easy_setopt(CURL* handle, CURLoption option, T value) {
  return detail::setopt()(handle, option, value);
}

template <class T>
CURLcode easy_getinfo(CURL* handle, CURLINFO info, T* value) {
  return detail::getinfo()(handle, info, value);
}

}  // namespace corvalis_core::curl_lib
