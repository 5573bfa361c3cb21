#pragma once
// The software-update version check: the service posts a description of the
// machine to the product's version-check endpoint, which answers with the URL
// of the latest release. A release-tag page of the product's public code
// repository that names a newer version than ours is left in
// SOFTWARE_UPDATE_URL for the updater; anything else empties it.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zev_common/result.h"

namespace common {

// This program's version.
inline constexpr std::string_view kOwnVersion = "1.5.4";

// "https://" + the version-check host (a build setting) + "/version/latest".
// The code-hosting host that publishes the stock releases (a build setting).
std::string release_host();

std::string version_check_endpoint();

struct SoftwareUpdateSettings {
  std::string endpoint = version_check_endpoint();
  // Each attempt gives up after this long: a server that accepts and never
  // answers must not hold the updater's thread for ever.
  std::chrono::milliseconds timeout{30000};
};

// The compact JSON body of the check for these facts.
std::string version_check_request_json(std::string_view os_version, const std::vector<uint8_t>& device_id);

// Runs check_software_update on a one-off runtime of its own and returns its outcome.
zev_common::Status check_software_update_blocking(const SoftwareUpdateSettings& settings = {});

// Asks the endpoint for the latest release. On success SOFTWARE_UPDATE_URL
// holds the release URL when it is newer than this program, else the empty
// text; on failure it is left as it was. Logs nothing: the caller logs the error.
boost::asio::awaitable<zev_common::Status> check_software_update(SoftwareUpdateSettings settings = {});

// The version check's answer: an object whose "url" is a string (other
// members skipped, a second "url" refused), or an array of exactly that one
// string; the URL, or the reason it was refused.
zev_common::Result<std::string> parse_version_check_response(std::string_view body);

// The release id (the tag) of an HTTPS release-tag URL of the product's
// repository; every other URL is refused with the reason and the URL.
zev_common::Result<std::string> parse_update_release_url(std::string_view url);

// The display version "x.y.z" of a release id (one leading "v" dropped), each
// part 0 to 65535 and not all zero; anything else is refused.
zev_common::Result<std::string> check_release_display_version(std::string_view release_id);

// Orders dot-separated versions part by part, as tuples of numbers: a part may
// reach 65535, so no fixed weight per part keeps the order (1.4.105 < 1.5.4).
// A missing part counts as 0.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// SOFTWARE_UPDATE_URL: the URL of a newer release, or empty.
std::string software_update_url();
void clear_software_update_url();

}  // namespace common
