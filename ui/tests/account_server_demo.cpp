// Runs the account server on loopback until interrupted, with three users
// ("demo" / "demo-password"; "demo-2fa", whose login asks for the code "123456" sent by e-mail;
// "demo-tfa", whose login asks for its authenticator's code "246810"), a personal book with two
// peers, a shared book with one and a device group, so that a person can point the UI's API server at it.
// Usage: account_server_demo [--tls]
#include <csignal>
#include <cstring>
#include <iostream>
#include <thread>

#include "account_server.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
}

int main(int argc, char** argv) {
  const bool tls = argc > 1 && std::strcmp(argv[1], "--tls") == 0;
  account_test::AccountServer server(tls ? account_test::AccountServer::Tls::testCa
                                         : account_test::AccountServer::Tls::none);
  server.addUser({.name = "demo", .password = "demo-password", .displayName = "Demo User"});
  // A user whose login asks for the code sent by e-mail, as two-factor logins do.
  server.addUser({.name = "demo-2fa", .password = "demo-password", .displayName = "Demo Two-Factor",
                  .emailCode = "123456"});
  // A user whose login asks for the code of an authenticator app.
  server.addUser({.name = "demo-tfa", .password = "demo-password", .displayName = "Demo Authenticator",
                  .tfaCode = "246810"});
  {
    auto lock = server.lock();
    auto& state = server.state();
    account_test::Book personal;
    personal.guid = "personal-demo";
    personal.name = "My address book";
    personal.owner = "demo";
    personal.personal = true;
    personal.peers = {{{"id", "123456789"}, {"alias", "office"}, {"tags", {"work"}}},
                      {{"id", "987654321"}, {"hostname", "laptop"}, {"tags", nlohmann::json::array()}}};
    personal.tags = {"work"};
    personal.tagColors = {{"work", 0xFF2196F3}};
    account_test::Book shared;
    shared.guid = "shared-team";
    shared.name = "Team";
    shared.owner = "demo";
    shared.rule = 2;
    shared.peers = {{{"id", "444555666"}, {"alias", "build-box"}, {"tags", nlohmann::json::array()}}};
    state.books = {personal, shared};
    state.groups = {{{"name", "Default"}}};
    // Two single-sign-on providers; opening a login's address in a browser signs "demo" in.
    state.loginOptions = {"oidc/github", "oidc/keycloak"};
    state.oidcBrowserUser = "demo";
    state.devices = {{{"id", "555000111"}, {"user_name", "demo"}, {"device_group_name", "Default"},
                      {"info", {{"os", "Windows / 11"}, {"device_name", "desk"}, {"username", "demo"}}}}};
  }
  std::cout << "account server at " << server.base() << "\n";
  if (tls) std::cout << "its CA: " << server.caFile() << "\n";
  std::cout << "users: demo / demo-password; demo-2fa / demo-password with the code 123456;"
               " demo-tfa / demo-password with the code 246810; Ctrl-C stops it"
            << std::endl;
  std::signal(SIGINT, [](int) { g_stop = 1; });
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
