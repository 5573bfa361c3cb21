// The common values of the update flow and the installer that main_get_common answers: the
// verified download address of a release, the state of a download, whether the printer driver
// is installed.
#pragma once

#include <string>

#include "wire_reply.h"

namespace corvalis_core {

// Answers `key` when it is one of these values and returns true; false leaves `reply` alone.
bool answer_common_value(const std::string& key, Reply<std::string>& reply);

// The state of the download `id` as a JSON object text, or "error:Downloader not found".
std::string download_state(const std::string& id);

// Ends every download and forgets the downloaded files (the library's reset).
void reset_downloads();

}  // namespace corvalis_core
