#pragma once
// Whether the account-server synchronisation of the user's server process is
// in use. Nothing in the service sets it; it starts false.
namespace common {

bool api_sync_flag();
void set_api_sync_flag(bool value);

}  // namespace common
