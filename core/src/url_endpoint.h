// The endpoint through which deep links reach the running main window from other processes of
// the application (a connection-manager process, a later start): a Unix socket in the user's
// configuration folder. A client writes the link's text and closes the connection; the endpoint
// then hands the link to every main window as "on_url_scheme_received".
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "corvalis_core/test_interface.h"

namespace corvalis_core {

// Starts the endpoint of this process; succeeds at once when it runs already. Fails when another
// live process holds the socket.
std::expected<void, std::string> start_url_endpoint();
// True while the endpoint of this process runs.
bool this_process_takes_links();
// Writes `url` to the endpoint (of this or another process); fails when none listens.
std::expected<void, std::string> send_url_to_endpoint(const std::string& url, const UrlEndpointSettings& settings);

}  // namespace corvalis_core
