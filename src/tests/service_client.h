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
// configuration query; "options": an options query; "sync-twice": two
// queries on one connection; "sync-write:<key>=<value>": a synchronisation
// whose second record holds that option) and prints one line per answer:
// "answer <variant>" ("answer SyncConfig+" for a query answered with
// content, followed by " reg_recovery" when its options hold that key;
// "answer SecurityConfigError <text>"), "closed" when the server ends the
// connection, or "error <text>".
#include <string>
#include <vector>

namespace service::testing {

int run_service_client(const std::vector<std::string>& args);

}  // namespace service::testing
