// The core's side of the account server: requests the UI hands over (carried with libcurl on a
// thread of their own, polled by the UI until the reply is there), the proxy in use, this device's
// description for a login, the online state of peers, and which API server a pair of settings
// resolves to.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account_access.h"
#include "common_sync.h"
#include "corvalis_core/test_interface.h"
#include "curl_library.h"
#include "global_events.h"
#include "main_api.h"
#include "zev_common/config/config.h"
#include "zev_common/config/options.h"
#include "zev_common/config/rendezvous_servers.h"
#include "zev_common/public_domain.h"
#include "wire_api.h"

namespace corvalis_core {
namespace cfg = zev_common::config;

namespace {

using Clock = std::chrono::steady_clock;

// A request is named by the URL text the UI gave, fragment included: the UI makes that text unique
// per request, and the fragment is never sent.
struct HttpJob {
  std::string reply;  // " " while running; the reply object's text once done
  bool failed = false;  // done without a reply: the poll answers none
  std::string error;  // why, for a failed one
  bool done = false;
  Clock::time_point finished_at{};
};

// How long a reply nobody asked for is kept.
constexpr auto kUnreadReplyLife = std::chrono::minutes(5);

class HttpJobs {
 public:
  ~HttpJobs() { stop_all(); }

  // False when a request of that name is still running.
  bool start(const std::string& key) {
    std::lock_guard lock(mutex_);
    prune_locked();
    auto& slot = jobs_[key];
    if (slot && !slot->done) return false;
    slot = std::make_shared<HttpJob>();
    slot->reply = " ";
    return true;
  }

  void finish(const std::string& key, std::string reply, bool failed, std::string error = {}) {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(key);
    if (it == jobs_.end()) return;
    it->second->reply = std::move(reply);
    it->second->failed = failed;
    it->second->error = std::move(error);
    it->second->done = true;
    it->second->finished_at = Clock::now();
  }

  // " " while running, the reply once (then forgotten), none for a failed or unknown request.
  // A failure's reason stays to be asked for once with `failure`.
  std::optional<std::string> poll(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(key);
    if (it == jobs_.end()) return std::nullopt;
    if (!it->second->done) return std::string(" ");
    std::optional<std::string> reply;
    if (!it->second->failed) {
      reply = std::move(it->second->reply);
    } else {
      prune_failures_locked();
      failures_.push_back(Failure{key, std::move(it->second->error), Clock::now()});
    }
    jobs_.erase(it);
    return reply;
  }

  // Why the failed request of that name failed, once; empty when that is not known.
  std::string failure(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(failures_.begin(), failures_.end(), [&](const Failure& f) { return f.key == key; });
    if (it == failures_.end()) return {};
    std::string error = std::move(it->error);
    failures_.erase(it);
    return error;
  }

  void run(std::function<void(const std::atomic<bool>& stop)> work) {
    std::lock_guard lock(mutex_);
    std::erase_if(threads_, [](const std::unique_ptr<Worker>& w) {
      if (!w->finished.load()) return false;
      w->thread.join();
      return true;
    });
    auto worker = std::make_unique<Worker>();
    Worker* raw = worker.get();
    raw->thread = std::thread([raw, work = std::move(work), this] {
      work(stop_);
      raw->finished.store(true);
    });
    threads_.push_back(std::move(worker));
  }

  // Aborts every running transfer, waits for its thread and forgets every request.
  void stop_all() {
    std::vector<std::unique_ptr<Worker>> threads;
    {
      std::lock_guard lock(mutex_);
      stop_.store(true);
      threads.swap(threads_);
    }
    for (auto& w : threads) w->thread.join();
    std::lock_guard lock(mutex_);
    jobs_.clear();
    failures_.clear();
    stop_.store(false);
  }

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> finished{false};
  };
  struct Failure {
    std::string key;
    std::string error;
    Clock::time_point polled_at;
  };
  // Reasons nobody asked for go with time and with number: each request has its own name.
  static constexpr size_t kKeptFailures = 64;

  void prune_failures_locked() {
    const auto now = Clock::now();
    std::erase_if(failures_, [&](const Failure& f) { return now - f.polled_at > kUnreadReplyLife; });
    while (failures_.size() >= kKeptFailures) failures_.erase(failures_.begin());
  }

  void prune_locked() {
    const auto now = Clock::now();
    std::erase_if(jobs_, [&](const auto& entry) {
      return entry.second->done && now - entry.second->finished_at > kUnreadReplyLife;
    });
  }

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<HttpJob>> jobs_;
  std::vector<Failure> failures_;
  std::vector<std::unique_ptr<Worker>> threads_;
  std::atomic<bool> stop_{false};
};

HttpJobs& http_jobs() {
  static HttpJobs jobs;
  return jobs;
}

// The body as it is decoded, up to a limit; past it the transfer ends (a short count stops it).
struct Received {
  std::string body;
  size_t limit = 0;
  bool too_large = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto& received = *static_cast<Received*>(user);
  if (count != 0 && received.body.size() + size * count > received.limit) {
    received.too_large = true;
    return 0;
  }
  received.body.append(data, size * count);
  return size * count;
}

// Keeps the headers of the last response only (a redirect or "100 Continue" starts a new set).
size_t collect_header(char* data, size_t size, size_t count, void* user) {
  auto& headers = *static_cast<nlohmann::ordered_json*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.starts_with("HTTP/")) {
    headers = nlohmann::ordered_json::object();
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    headers[name] = value;
  }
  return size * count;
}

struct Progress {
  const std::atomic<bool>* stop = nullptr;
  curl_off_t limit = 0;
  bool too_large = false;
};

// `now` counts the body as it came over the wire, before any decompression.
int watch_transfer(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto& progress = *static_cast<Progress*>(user);
  if (now > progress.limit) {
    progress.too_large = true;
    return 1;
  }
  return progress.stop->load() ? 1 : 0;
}

// "scheme://host:port" of a URL: the server a person can check.
std::string server_of(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

std::string size_text(size_t bytes) {
  if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (size_t{1} << 10) && bytes % (size_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Why a transfer failed, in words a person can act on, naming the server (and the proxy the
// request went through): the cause first, then where.
std::string failure_text(CURLcode code, long os_error, const char* detail, bool too_large, const std::string& url,
                         const std::string& proxy, const AccountAccessSettings& settings) {
  std::string cause;
  if (too_large) {
    cause = "the reply is larger than " + size_text(settings.max_reply_bytes);
  } else if (code == CURLE_COULDNT_RESOLVE_HOST) {
    cause = "name not found";
  } else if (code == CURLE_COULDNT_RESOLVE_PROXY) {
    cause = "the proxy's name was not found";
  } else if (code == CURLE_COULDNT_CONNECT && os_error == ECONNREFUSED) {
    cause = "connection refused";
  } else if (code == CURLE_COULDNT_CONNECT && (os_error == ENETUNREACH || os_error == EHOSTUNREACH)) {
    cause = "no route to the server";
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    cause = "no answer within " + std::to_string(settings.http_timeout.count()) + " ms";
  } else if (detail && *detail) {
    cause = detail;
  } else {
    cause = curl_lib::easy_strerror(code);
  }
  std::string where = server_of(url);
  if (!proxy.empty()) where += " through the proxy " + proxy;
  return cause + " (" + where + ")";
}

std::string proxy_url(const cfg::Socks5Server& socks) {
  if (socks.proxy.find("://") != std::string::npos) return socks.proxy;
  return "socks5h://" + socks.proxy;
}

struct Outcome {
  bool ok = false;
  std::string reply;  // the reply object's text
  std::string error;
  long status = 0;
  std::string body;
};

// One request, start to end, on the calling thread. Certificates are always verified: a server
// that cannot prove itself gets no request, with no quiet retry without the check.
Outcome perform(const std::string& url, const std::string& method, const std::optional<std::string>& body,
                const nlohmann::json& header_map, const AccountAccessSettings& settings,
                const std::atomic<bool>& stop) {
  Outcome outcome;
  CURL* curl = curl_lib::easy_init();
  if (!curl) {
    outcome.error = curl_lib::with_reason("the HTTP client could not be made");
    return outcome;
  }
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : header_map.items()) {
    if (!value.is_string()) continue;
    headers = curl_lib::slist_append(headers, (name + ": " + value.get<std::string>()).c_str());
  }
  // Without this libcurl would add a Content-Type of its own to a POST.
  if (!header_map.contains("Content-Type") && !header_map.contains("content-type")) {
    headers = curl_lib::slist_append(headers, "Content-Type:");
  }
  headers = curl_lib::slist_append(headers, "Expect:");
  Received received;
  received.limit = settings.max_reply_bytes;
  Progress progress{&stop, static_cast<curl_off_t>(settings.max_reply_bytes)};
  char detail[CURL_ERROR_SIZE] = {};
  std::string proxy;
  nlohmann::ordered_json response_headers = nlohmann::ordered_json::object();
  curl_lib::easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_lib::easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_lib::easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_lib::easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  curl_lib::easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_lib::easy_setopt(curl, CURLOPT_HEADERDATA, &response_headers);
  curl_lib::easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_lib::easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_lib::easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_transfer);
  curl_lib::easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
  curl_lib::easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  // A length announced past the limit is refused before any of the body comes.
  curl_lib::easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.max_reply_bytes));
  curl_lib::easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.http_timeout.count()));
  curl_lib::easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_lib::easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_lib::easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_lib::easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.extra_ca_file.empty()) curl_lib::easy_setopt(curl, CURLOPT_CAINFO, settings.extra_ca_file.c_str());
  if (auto socks = cfg::get_socks(); socks && !socks->proxy.empty()) {
    proxy = proxy_url(*socks);
    curl_lib::easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    if (!socks->username.empty()) curl_lib::easy_setopt(curl, CURLOPT_PROXYUSERNAME, socks->username.c_str());
    if (!socks->password.empty()) curl_lib::easy_setopt(curl, CURLOPT_PROXYPASSWORD, socks->password.c_str());
  }
  if (method == "get") {
    curl_lib::easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    if (method == "post") {
      curl_lib::easy_setopt(curl, CURLOPT_POST, 1L);
    } else {
      std::string upper = method;
      std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
      curl_lib::easy_setopt(curl, CURLOPT_CUSTOMREQUEST, upper.c_str());
    }
    const std::string& sent = body ? *body : std::string();
    curl_lib::easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
    curl_lib::easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, sent.c_str());
  }
  const CURLcode code = curl_lib::easy_perform(curl);
  if (code == CURLE_OK) {
    long status = 0;
    curl_lib::easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    nlohmann::ordered_json reply{{"status_code", status}, {"headers", response_headers}, {"body", received.body}};
    outcome.ok = true;
    outcome.status = status;
    // Bodies that are not UTF-8 are kept readable rather than refused.
    outcome.reply = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    outcome.body = std::move(received.body);
  } else {
    long os_error = 0;
    curl_lib::easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_error);
    const bool too_large = received.too_large || progress.too_large || code == CURLE_FILESIZE_EXCEEDED;
    outcome.error = failure_text(code, os_error, detail, too_large, url, proxy, settings);
  }
  curl_lib::slist_free_all(headers);
  curl_lib::easy_cleanup(curl);
  return outcome;
}

// The part of the URL text that is sent: everything before the fragment.
std::string sent_url(const std::string& key) { return key.substr(0, key.find('#')); }

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// "host:port" with the port moved by `offset`; the text unchanged when it carries no usable port.
std::string offset_port(const std::string& address, int offset) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 == address.size()) return address;
  const std::string port_text = address.substr(colon + 1);
  if (!std::all_of(port_text.begin(), port_text.end(), [](unsigned char c) { return std::isdigit(c); }) ||
      port_text.size() > 5) {
    return address;
  }
  // An IPv6 address without brackets has colons of its own.
  if (address.find(':') != colon && address.front() != '[') return address;
  const int port = std::stoi(port_text) + offset;
  if (port <= 0 || port > 65535) return address;
  return address.substr(0, colon + 1) + std::to_string(port);
}

// The API server a pair of settings leads to: the API server when given; else beside the given
// ID server (its port less two, or the API port when it names none); else the public one.
std::string resolve_api_server(const std::string& api, const std::string& custom) {
  std::string address;
  if (!api.empty()) {
    address = api;
  } else if (!custom.empty()) {
    const std::string moved = offset_port(custom, -2);
    if (moved != custom) {
      address = "http://" + moved;
    } else {
      std::string host = custom;
      if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
      address = "http://" + host + ":" + std::to_string(cfg::kRendezvousPort - 2);
    }
  } else {
    address = "https://admin." + zev_common::public_web_domain();
  }
  while (address.ends_with('/')) address.pop_back();
  return address;
}

}  // namespace

std::string account_api_server() {
  return resolve_api_server(cfg::get_option("api-server"), cfg::get_option("custom-rendezvous-server"));
}

AccountReply carry_account_request(const std::string& url, const std::string& method,
                                   const std::optional<std::string>& body, const nlohmann::json& headers,
                                   const std::atomic<bool>& stop) {
  Outcome outcome = perform(url, lower(method), body, headers, test::account_access_settings(), stop);
  return AccountReply{outcome.ok, outcome.status, std::move(outcome.body), std::move(outcome.error)};
}

namespace test {

AccountAccessSettings& account_access_settings() {
  static AccountAccessSettings settings;
  return settings;
}

void reset_account_access() {
  http_jobs().stop_all();
  account_access_settings() = {};
}

void set_proxy(const std::string& proxy, const std::string& username, const std::string& password) {
  std::optional<cfg::Socks5Server> socks;
  if (!proxy.empty()) socks = cfg::Socks5Server{proxy, username, password};
  [[maybe_unused]] auto stored = cfg::set_socks(socks);
}

}  // namespace test

std::optional<std::string> account_common_sync(const std::string& key) {
  constexpr std::string_view kResolveApi = "resolve-api-server:";
  constexpr std::string_view kRequestError = "http-request-error:";
  if (key.starts_with(kRequestError)) return http_jobs().failure(key.substr(kRequestError.size()));
  if (key.starts_with(kResolveApi)) {
    auto pair = nlohmann::json::parse(key.substr(kResolveApi.size()), nullptr, false);
    if (pair.is_discarded() || !pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
        !pair[1].is_string()) {
      return nlohmann::json{{"error", "expected [api, custom]"}}.dump();
    }
    return nlohmann::json{{"url", resolve_api_server(pair[0], pair[1])}}.dump();
  }
  return std::nullopt;
}

namespace api {

void main_http_request(Reply<Unit> reply, std::string url, std::string method, std::optional<std::string> body,
                       std::string header) {
  auto headers = nlohmann::json::parse(header, nullptr, false);
  if (headers.is_discarded() || !headers.is_object()) headers = nlohmann::json::object();
  if (!http_jobs().start(url)) return reply.fail("BUSY", "a request of that name is still running");
  const std::string target = sent_url(url);
  if (!target.starts_with("http://") && !target.starts_with("https://")) {
    // Nothing to carry: the request fails at once, without a transfer thread of its own.
    http_jobs().finish(url, std::string(), true, "not an http:// or https:// address (" + server_of(target) + ")");
    return reply.ok();
  }
  http_jobs().run([url, method = lower(method), body = std::move(body), headers,
                   settings = test::account_access_settings()](const std::atomic<bool>& stop) {
    Outcome outcome = perform(sent_url(url), method, body, headers, settings, stop);
    http_jobs().finish(url, std::move(outcome.reply), !outcome.ok, std::move(outcome.error));
  });
  reply.ok();
}

void main_get_http_status(Reply<std::optional<std::string>> reply, std::string url) {
  reply.ok(http_jobs().poll(url));
}

void main_get_proxy_status(Reply<bool> reply) {
  auto socks = cfg::get_socks();
  reply.ok(socks && !socks->proxy.empty());
}

SyncResult<std::string> main_resolve_avatar_url(std::string avatar) {
  const auto first = avatar.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  avatar = avatar.substr(first, avatar.find_last_not_of(" \t\r\n") - first + 1);
  const std::string head = lower(avatar.substr(0, 8));
  if (head.starts_with("data:") || head.starts_with("http://") || head.starts_with("https://")) return avatar;
  // Any other reference is a path on the account server that sent it.
  return account_api_server() + (avatar.starts_with('/') ? "" : "/") + avatar;
}

SyncResult<std::string> main_get_login_device_info() {
  nlohmann::ordered_json info{{"os", "macos"}, {"type", "client"}, {"name", device_name()}};
  return info.dump();
}

void query_onlines(Reply<Unit> reply, std::vector<std::string> ids) {
  const auto& offline = test::account_access_settings().offline_peers;
  std::string onlines;
  std::string offlines;
  for (const auto& id : ids) {
    std::string& list = std::find(offline.begin(), offline.end(), id) != offline.end() ? offlines : onlines;
    if (!list.empty()) list += ',';
    list += id;
  }
  reply.ok();
  send_global_event("main", {{"name", "callback_query_onlines"}, {"onlines", onlines}, {"offlines", offlines}});
}

}  // namespace api
}  // namespace corvalis_core
