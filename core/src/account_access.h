// What the core's account-server client offers its other parts.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>
#include <string>

namespace corvalis_core {

// The account server the stored settings lead to, without a trailing slash.
std::string account_api_server();

struct AccountReply {
  bool ok = false;  // false: the transfer failed and `error` says why
  long status = 0;
  std::string body;
  std::string error;
};

// One request, carried at once on the calling thread, through the proxy in use. `stop` aborts it.
AccountReply carry_account_request(const std::string& url, const std::string& method,
                                   const std::optional<std::string>& body, const nlohmann::json& headers,
                                   const std::atomic<bool>& stop);

// Ends the single-sign-on attempt the core runs, if any, and waits for its thread.
void reset_account_auth();

}  // namespace corvalis_core
