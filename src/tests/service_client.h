#pragma once
// A client of the protected service endpoint for the tests, run as a process
// of its own (the executable named like the application beside `service`, or
// the test program itself in its client mode) so that the server sees its
// real uid, pid and executable.
//
//   <uid> <socket> <message> <count> [<main endpoint socket>]
//
// Drops to <uid> (unless it is already the effective one), optionally
// listens on <main endpoint socket> as that user's server process would,
// then <count> times connects to <socket>, sends <message> ("sync": a
// configuration query; "options": an options query) and prints one line:
// "answer <variant>" ("answer SyncConfig+" for a query answered with
// content), "closed" when the server ends the connection, or "error <text>".
#include <string>
#include <vector>

namespace service::testing {

int run_service_client(const std::vector<std::string>& args);

}  // namespace service::testing
