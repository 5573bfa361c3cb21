#pragma once
// A temporary HOME with the API server and the relaying rendezvous server on
// loopback, for the API request and switch-grant tests.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <optional>
#include <string>

#include "common/api_server.h"
#include "config/config_test_support.h"
#include "fake_relay.h"
#include "loopback_http.h"
#include "zev_common/config/options.h"
#include "zev_common/tls/tls_choice.h"
#include "zevs_http/http_client.h"

namespace common::testing {

using zevs_http::testing::LoopbackHttpServer;
using zevs_http::testing::RecordedRequest;
using zevs_http::testing::Reply;

// Runs one task to its end on a runtime of its own, as the service's IPC endpoint would.
template <typename T>
T run_task(asio::awaitable<T> task) {
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return done.get();
}

class ApiTest : public zev_common::config::testing::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    api_server_settings() = ApiServerSettings{};
    zev_common::reset_tls_cache();
  }
  void TearDown() override {
    api_server_settings() = ApiServerSettings{};
    zev_common::reset_tls_cache();
    ConfigTest::TearDown();
  }

  // The API server on loopback is the configured one; the relay is the
  // configured rendezvous server, with its key.
  void configure_servers() {
    zev_common::config::set_option("api-server", api.url(""));
    zev_common::config::set_option("custom-rendezvous-server", relay.address());
    zev_common::config::set_option("key", relay.key_text());
  }
  std::string api_url(std::string_view path) const { return api.url(path); }

  LoopbackHttpServer api;
  FakeRelay relay;
};

}  // namespace common::testing
