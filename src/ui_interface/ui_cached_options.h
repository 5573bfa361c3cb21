#pragma once
// A copy of the effective options for readers that must not reach into the
// configuration store on every call (the privacy-mode back end, the API
// access). It is filled at the first use and refilled after every option
// write of the IPC handler, so that it never serves values the store no
// longer holds.
#include <string>
#include <string_view>

namespace ui_interface {

// The cached value of `key`, or the empty text.
std::string ui_cached_option(std::string_view key);
std::string ui_cached_option_owned(std::string key);

// Refills the cache from get_options().
void refresh_ui_cached_options();

}  // namespace ui_interface
