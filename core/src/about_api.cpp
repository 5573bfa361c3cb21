// What the About page shows of this build and machine, and the proxy the network settings edit.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

#include "wire_api.h"
#include "zev_common/config/config.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/machine_key.h"
#include "zev_common/config/options.h"

namespace corvalis_core {
namespace cfg = zev_common::config;

namespace {

constexpr const char* kVersion = "1.0.0";
constexpr const char* kLicense = "All rights reserved. Use of this program is subject to its licence terms.";

// How long a server test waits for the connection before it calls the server unreachable.
constexpr auto kServerTestTimeout = std::chrono::seconds(3);

// Splits "host:port" or "[v6]:port"; a missing port is `fallback`.
bool split_host_port(const std::string& server, int fallback, std::string& host, std::string& port) {
  if (server.empty()) return false;
  if (server.front() == '[') {
    const auto close = server.find(']');
    if (close == std::string::npos) return false;
    host = server.substr(1, close - 1);
    const std::string rest = server.substr(close + 1);
    if (rest.empty()) {
      port = std::to_string(fallback);
    } else if (rest.front() == ':' && rest.size() > 1) {
      port = rest.substr(1);
    } else {
      return false;
    }
  } else {
    const auto colon = server.rfind(':');
    if (colon == std::string::npos) {
      host = server;
      port = std::to_string(fallback);
    } else {
      host = server.substr(0, colon);
      port = server.substr(colon + 1);
    }
  }
  if (host.empty() || port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  const int number = std::stoi(port);
  return number > 0 && number <= 65535;
}

// Connects to one resolved address, waiting at most until `deadline`.
bool connect_before(const addrinfo& address, std::chrono::steady_clock::time_point deadline) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) return false;
  bool connected = false;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watch{fd, POLLOUT, 0};
    if (left.count() > 0 && ::poll(&watch, 1, static_cast<int>(left.count())) == 1) {
      int error = 0;
      socklen_t size = sizeof(error);
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
  }
  ::close(fd);
  return connected;
}

// The empty text when a TCP connection to `server` opens in time, else why not.
std::string test_server(const std::string& server) {
  std::string host;
  std::string port;
  if (!split_host_port(server, 21116, host, port)) return "Invalid server";
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return "Failed to resolve the server";
  const auto deadline = std::chrono::steady_clock::now() + kServerTestTimeout;
  bool reached = false;
  for (addrinfo* it = found; it && !reached && std::chrono::steady_clock::now() < deadline; it = it->ai_next) {
    reached = connect_before(*it, deadline);
  }
  ::freeaddrinfo(found);
  return reached ? std::string() : std::string("Failed to connect to the server");
}

}  // namespace

namespace api {

void main_get_version(Reply<std::string> reply) { reply.ok(kVersion); }

void main_get_build_date(Reply<std::string> reply) { reply.ok(std::string(__DATE__) + " " + __TIME__); }

void main_get_license(Reply<std::string> reply) { reply.ok(kLicense); }

// The public key of the stored key pair in hex, four characters a group, eight groups a line.
void main_get_fingerprint(Reply<std::string> reply) {
  const auto pair = cfg::Config::get_key_pair();
  std::string text;
  int group = 0;
  for (size_t i = 0; i < pair.public_key.size(); i += 2) {
    if (group > 0) text += group % 8 == 0 ? '\n' : ' ';
    char digits[5];
    const unsigned second = i + 1 < pair.public_key.size() ? pair.public_key[i + 1] : 0;
    std::snprintf(digits, sizeof(digits), "%02x%02x", pair.public_key[i], second);
    text += digits;
    ++group;
  }
  reply.ok(text);
}

// Address, user name and password of the proxy in use; nothing when there is none.
void main_get_socks(Reply<std::vector<std::string>> reply) {
  const auto socks = cfg::get_socks();
  if (!socks) return reply.ok(std::vector<std::string>{});
  reply.ok(std::vector<std::string>{socks->proxy, socks->username, socks->password});
}

// An empty address removes the proxy.
void main_set_socks(Reply<Unit> reply, std::string proxy, std::string username, std::string password) {
  std::optional<cfg::Socks5Server> socks;
  if (!proxy.empty()) socks = cfg::Socks5Server{proxy, username, password};
  const auto status = cfg::set_socks(socks);
  if (!status) return reply.fail("INVALID_INPUT", "the proxy password is too long to be stored");
  reply.ok(Unit{});
}

// The address must have the shape of a host with an optional port. Without the proxy a real
// connection, made off the caller's thread, decides; through the proxy only the shape is checked,
// as no proxied connection is made from here.
void main_test_if_valid_server(Reply<std::string> reply, std::string server, bool testWithProxy) {
  static const std::regex kHost("^([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*(:[0-9]{1,5})?$");
  static const std::regex kBracketed("^\\[[0-9A-Fa-f:.]+\\](:[0-9]{1,5})?$");
  if (!std::regex_match(server, kHost) && !std::regex_match(server, kBracketed)) return reply.ok("Invalid server");
  if (testWithProxy) return reply.ok(std::string());
  std::thread([reply = std::move(reply), server = std::move(server)]() mutable {
    reply.ok(test_server(server));
  }).detach();
}

}  // namespace api
}  // namespace corvalis_core
