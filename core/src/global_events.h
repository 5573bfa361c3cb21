// The global event streams of the windows: one stream per subscription, keyed by the window's
// app type ("main", "cm", "remote,<window ID>", ...).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "corvalis_core/test_interface.h"

namespace corvalis_core {

// Sends the event (a JSON object with a "name" field) to every stream of exactly `app_type`.
// False when no stream of that app type is listening.
bool send_global_event(std::string_view app_type, const nlohmann::json& event);

// Sends the event to every stream of a window kind: `kind` "remote" reaches "remote" and every
// "remote,<window ID>" stream.
bool broadcast_global_event(std::string_view kind, const nlohmann::json& event);

}  // namespace corvalis_core
