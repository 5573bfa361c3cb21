// Single-sign-on logins: the core asks the account server to open a login at the provider the
// user picked, hands the UI the address the user signs in at, and asks the server until the login
// went through, was refused or is cancelled. The UI polls the progress; on success the token is
// stored here and the server's login reply is handed over as "auth_body".
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account_access.h"
#include "corvalis_core/test_interface.h"
#include "zev_common/config/config.h"
#include "zev_common/config/local_config.h"
#include "zev_common/config/options.h"
#include "zev_common/config/platform.h"
#include "main_api.h"
#include "wire_api.h"

namespace corvalis_core {
namespace cfg = zev_common::config;

namespace {

// The server's answer while nobody has signed in at the provider yet.
constexpr std::string_view kNotYet = "No authed oidc is found";

// Every byte but the unreserved ones as %XX, for a query value.
std::string escaped(const std::string& text) { return boost::urls::encode(text, boost::urls::unreserved_chars); }

std::string reply_error(const AccountReply& reply) {
  if (!reply.ok) return reply.error.empty() ? "Failed" : reply.error;
  auto body = nlohmann::json::parse(reply.body, nullptr, false);
  if (body.is_object() && body.contains("error") && body["error"].is_string()) return body["error"];
  if (reply.status < 200 || reply.status >= 300) return "HTTP " + std::to_string(reply.status);
  return {};
}

class AuthAttempts {
 public:
  ~AuthAttempts() { stop_all(); }

  void start(const std::string& op, bool remember_me) {
    std::lock_guard lock(mutex_);
    end_locked();
    const auto generation = ++generation_;
    progress_ = nlohmann::ordered_json{{"state_msg", "Requesting account auth"}, {"failed_msg", ""}};
    auto stop = std::make_shared<std::atomic<bool>>(false);
    stop_ = stop;
    threads_.emplace_back([this, op, remember_me, generation, stop] { run(op, remember_me, generation, *stop); });
  }

  void cancel() {
    std::lock_guard lock(mutex_);
    end_locked();
    ++generation_;
    progress_ = nullptr;
  }

  // Empty while no attempt runs or has ended since the last start.
  std::string progress() {
    std::lock_guard lock(mutex_);
    return progress_.is_null() ? std::string() : progress_.dump();
  }

  void stop_all() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      end_locked();
      ++generation_;
      progress_ = nullptr;
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  // Tells the running attempt to stop; its thread ends on its own and is joined later.
  void end_locked() {
    if (stop_) stop_->store(true);
    stop_.reset();
    woken_.notify_all();
  }

  // Changes the progress only while `generation` is still the current attempt.
  template <class F>
  bool update(uint64_t generation, F change) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return false;
    change(progress_);
    return true;
  }

  void fail(uint64_t generation, const std::string& message) {
    update(generation, [&](nlohmann::ordered_json& p) { p["failed_msg"] = message; });
  }

  // False when the attempt was stopped meanwhile.
  bool pause(const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    woken_.wait_for(lock, test::account_access_settings().auth_query_interval, [&] { return stop.load(); });
    return !stop.load();
  }

  void run(const std::string& op, bool remember_me, uint64_t generation, const std::atomic<bool>& stop) {
    const std::string api = account_api_server();
    const std::string id = cfg::get_id();
    const auto uuid = cfg::config_platform().platform_uuid().value_or(std::string());
    const auto device = nlohmann::json::parse(*api::main_get_login_device_info(), nullptr, false);
    const nlohmann::json headers{{"Content-Type", "application/json"}};
    const nlohmann::json request{{"op", op}, {"remember_me", remember_me}, {"id", id}, {"uuid", uuid},
                                 {"deviceInfo", device.is_object() ? device : nlohmann::json::object()}};
    AccountReply opened = carry_account_request(api + "/api/oidc/auth", "post", request.dump(), headers, stop);
    if (stop.load()) return;
    auto body = nlohmann::json::parse(opened.body, nullptr, false);
    std::string error = reply_error(opened);
    if (error.empty() && !(body.is_object() && body.value("code", "") != "" && body.value("url", "") != "")) {
      error = "Failed, bad response from server";
    }
    if (!error.empty()) return fail(generation, error);
    const std::string code = body["code"];
    update(generation, [&](nlohmann::ordered_json& p) {
      p["state_msg"] = "Waiting account auth";
      p["url"] = body["url"];
      p["url_launched"] = false;
    });
    const std::string query =
        api + "/api/oidc/auth-query?code=" + escaped(code) + "&id=" + escaped(id) + "&uuid=" + escaped(uuid);
    while (pause(stop)) {
      AccountReply answer = carry_account_request(query, "get", std::nullopt, nlohmann::json::object(), stop);
      if (stop.load()) return;
      error = reply_error(answer);
      if (error == kNotYet) continue;
      if (!error.empty()) return fail(generation, error);
      auto login = nlohmann::json::parse(answer.body, nullptr, false);
      if (!login.is_object()) return fail(generation, "Failed, bad response from server");
      std::lock_guard lock(mutex_);
      if (generation != generation_) return;
      // The token is kept before the UI hears of it: the UI reads it back from here.
      if (login.value("type", "") == "access_token" && login.contains("access_token") &&
          login["access_token"].is_string()) {
        cfg::set_local_option("access_token", login["access_token"]);
      }
      progress_["auth_body"] = login;
      return;
    }
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  uint64_t generation_ = 0;
  nlohmann::ordered_json progress_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::vector<std::thread> threads_;
};

AuthAttempts& attempts() {
  static AuthAttempts instance;
  return instance;
}

struct ScriptedProgress {
  std::mutex mutex;
  std::optional<std::string> text;
};

ScriptedProgress& scripted() {
  static ScriptedProgress instance;
  return instance;
}

}  // namespace

void reset_account_auth() {
  attempts().stop_all();
  test::script_account_auth_progress(std::nullopt);
}

namespace test {

void script_account_auth_progress(std::optional<std::string> text) {
  std::lock_guard lock(scripted().mutex);
  scripted().text = std::move(text);
}

}  // namespace test

namespace api {

void main_account_auth(Reply<Unit> reply, std::string op, bool rememberMe) {
  attempts().start(op, rememberMe);
  reply.ok();
}

void main_account_auth_cancel(Reply<Unit> reply) {
  attempts().cancel();
  reply.ok();
}

void main_account_auth_result(Reply<std::string> reply) {
  {
    std::lock_guard lock(scripted().mutex);
    if (scripted().text) return reply.ok(*scripted().text);
  }
  reply.ok(attempts().progress());
}

}  // namespace api
}  // namespace corvalis_core
