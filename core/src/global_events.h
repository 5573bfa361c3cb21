// The global event streams of the windows: one stream per subscription, keyed by the window's
// app type ("main", "cm", "remote,<window ID>", ...).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "core_export.h"

namespace corvalis_core {

// Sends the event (a JSON object with a "name" field) to every stream of exactly `app_type`.
// False when no stream of that app type is listening.
bool send_global_event(std::string_view app_type, const nlohmann::json& event);

// Sends the event to every stream of a window kind: `kind` "remote" reaches "remote" and every
// "remote,<window ID>" stream.
bool broadcast_global_event(std::string_view kind, const nlohmann::json& event);

namespace test {
// Hands `event_text` (any text) to the streams of `app_type` as the core would.
CORVALIS_CORE_EXPORT bool inject_global_event(const std::string& app_type, const std::string& event_text);
// Hands `event_text` to every window of a kind, as broadcast_global_event does.
CORVALIS_CORE_EXPORT bool inject_global_broadcast(const std::string& kind, const std::string& event_text);
// The app types that have a stream open, in subscription order.
CORVALIS_CORE_EXPORT std::vector<std::string> global_stream_app_types();
// Ends every global stream and forgets it.
CORVALIS_CORE_EXPORT void reset_global_streams();
}  // namespace test

}  // namespace corvalis_core
