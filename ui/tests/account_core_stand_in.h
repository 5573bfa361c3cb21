#pragma once
// The core library does not serve the account entry points yet (the API
// server's address and the stored address-book and group copies): this test
// process answers those three itself, with what a test sets here. The
// bridge finds them first because the process exports them.

#include <string>

namespace account_stand_in {

void set_api_server(std::string url);
void set_ab_cache(std::string text);
void set_group_cache(std::string text);
// Calls of each entry point since the last reset.
int api_server_calls();
int load_ab_calls();
int load_group_calls();
void reset();

}  // namespace account_stand_in
