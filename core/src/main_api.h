// What main_api.cpp offers the rest of the core.
#pragma once

#include <string>
#include <string_view>

namespace corvalis_core {

// The per-session default of `key` that the user chose, else the built-in one.
std::string user_default_option(std::string_view key);
// Forgets what the windows handed over at start-up, as a restart of the library would.
void forget_device_facts();
// The device name the window handed over; empty before it did.
std::string device_name();

}  // namespace corvalis_core
