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

#include "core_export.h"

namespace corvalis_core {

struct UrlEndpointSettings {
  std::filesystem::path socket_path;  // empty: "ipc_url" in the configuration folder
  std::chrono::milliseconds io_timeout{1000};  // a client that sends nothing is dropped after it
  std::chrono::milliseconds send_timeout{1000};  // for a sender whose link the endpoint does not take
  size_t max_link_bytes = 64 * 1024;
};

// Starts the endpoint of this process; succeeds at once when it runs already. Fails when another
// live process holds the socket.
std::expected<void, std::string> start_url_endpoint();
// Writes `url` to the endpoint (of this or another process); fails when none listens.
std::expected<void, std::string> send_url_to_endpoint(const std::string& url, const UrlEndpointSettings& settings);

namespace test {
CORVALIS_CORE_EXPORT UrlEndpointSettings& url_endpoint_settings();
// Stops the endpoint of this process and removes its socket.
CORVALIS_CORE_EXPORT void stop_url_endpoint();
}  // namespace test

}  // namespace corvalis_core
