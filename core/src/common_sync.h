#pragma once

#include <optional>
#include <string>

namespace corvalis_core {

// The keys of the UI's synchronous common query belong to different parts of the core; each
// answers the keys it owns and nothing otherwise.
std::optional<std::string> transfer_common_sync(const std::string& key);
std::optional<std::string> download_common_sync(const std::string& key);
std::optional<std::string> account_common_sync(const std::string& key);

}  // namespace corvalis_core
