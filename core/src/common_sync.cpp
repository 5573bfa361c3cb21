/*
 * Asks the transfer, download and account parts in that order; the first answer wins, and an
 * unclaimed key gives empty text.
 */
#include "common_sync.h"

#include "wire_api.h"

namespace corvalis_core::api {

SyncResult<std::string> main_get_common_sync(std::string key) {
  for (auto* answer : {&transfer_common_sync, &download_common_sync, &account_common_sync}) {
    if (auto value = answer(key)) return std::move(*value);
  }
  return std::string();
}

}  // namespace corvalis_core::api
