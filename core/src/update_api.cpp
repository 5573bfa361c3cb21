#include "update_api.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common_sync.h"
#include "corvalis_core/test_interface.h"
#include "curl_library.h"
#include "global_events.h"
#include "wire_api.h"
#include "zev_common/config/paths.h"

namespace corvalis_core {
namespace cfg = zev_common::config;
namespace {

constexpr std::string_view kVerifiedPrefix = "verified-download-url-";
constexpr std::string_view kDataPrefix = "download-data-";

struct Downloader {
  std::string url;
  std::filesystem::path file;
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::optional<int64_t> total;
  int64_t downloaded = 0;
  bool finished = false;
  std::optional<std::string> error;
};

std::mutex g_downloaders_mutex;
std::map<std::string, std::shared_ptr<Downloader>> g_downloaders;
// Finished downloads by address: what "update-me" installs.
std::map<std::string, std::filesystem::path> g_downloaded;
uint64_t g_next_id = 1;

bool is_web_address(const std::string& url) { return url.starts_with("https://") || url.starts_with("http://"); }

// Only web addresses are fetched, also after a redirect.
void restrict_protocols(CURL* curl) {
  curl_lib::easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_lib::easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_lib::easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_lib::easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_lib::easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(test::update_settings().connect_timeout.count()));
}

// A release page ".../tag/<version>" offers its package at ".../download/<version>/<app>-<version>.dmg".
std::optional<std::string> download_address_of(const std::string& release_page) {
  if (!is_web_address(release_page)) return std::nullopt;
  const auto tag = release_page.rfind("/tag/");
  if (tag == std::string::npos) return std::nullopt;
  const std::string version = release_page.substr(tag + 5);
  if (version.empty() || version.find_first_of("/?#") != std::string::npos) return std::nullopt;
  return release_page.substr(0, tag) + "/download/" + version + "/" + cfg::APP_NAME() + "-" + version + ".dmg";
}

// What a failed transfer says to the person: an answer of the server names its status and the
// address it was asked for, where libcurl alone would say only that the status was an error.
std::string failure_text(CURL* curl, CURLcode code, const std::string& address) {
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_lib::easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return "The server answered HTTP " + std::to_string(status) + " for " + address;
  }
  return curl_lib::easy_strerror(code);
}

// The download address once the server confirmed it has the package, or "error:" and why.
std::string verify(const std::string& release_page) {
  const auto address = download_address_of(release_page);
  if (!address) return "error:Not a release page: " + release_page;
  CURL* curl = curl_lib::easy_init();
  if (!curl) return curl_lib::with_reason("error:Failed to start the HTTP client");
  curl_lib::easy_setopt(curl, CURLOPT_URL, address->c_str());
  curl_lib::easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_lib::easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_lib::easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(test::update_settings().stall_timeout.count()));
  restrict_protocols(curl);
  const CURLcode code = curl_lib::easy_perform(curl);
  const std::string failure = code == CURLE_OK ? std::string() : failure_text(curl, code, *address);
  curl_lib::easy_cleanup(curl);
  if (code != CURLE_OK) return "error:" + failure;
  return *address;
}

size_t write_to_file(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::ofstream*>(user);
  out->write(data, static_cast<std::streamsize>(size * count));
  return out->good() ? size * count : 0;
}

int progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* d = static_cast<Downloader*>(user);
  std::lock_guard lock(d->mutex);
  // libcurl reports 0 while the size is not known.
  if (total > 0) d->total = total;
  d->downloaded = now;
  return d->cancel ? 1 : 0;
}

// The package and the private folder made for it; a folder that holds anything else stays.
void remove_package(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  std::filesystem::remove(file.parent_path(), ignored);
}

void run_download(const std::string& id, const std::shared_ptr<Downloader>& d) {
  std::optional<std::string> error;
  {
    std::ofstream out(d->file, std::ios::binary | std::ios::trunc);
    CURL* curl = out ? curl_lib::easy_init() : nullptr;
    if (!curl) {
      error = curl_lib::with_reason("Failed to start the download");
    } else {
      curl_lib::easy_setopt(curl, CURLOPT_URL, d->url.c_str());
      curl_lib::easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
      curl_lib::easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_to_file);
      curl_lib::easy_setopt(curl, CURLOPT_WRITEDATA, &out);
      curl_lib::easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      curl_lib::easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
      curl_lib::easy_setopt(curl, CURLOPT_XFERINFODATA, d.get());
      // A server that stops sending ends the download instead of leaving it open for ever.
      curl_lib::easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_lib::easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(test::update_settings().stall_timeout.count()));
      restrict_protocols(curl);
      const CURLcode code = curl_lib::easy_perform(curl);
      if (code == CURLE_OPERATION_TIMEDOUT) {
        error = "The download stalled: nothing arrived for " +
                std::to_string(test::update_settings().stall_timeout.count()) + " s";
      } else if (code != CURLE_OK) {
        error = failure_text(curl, code, d->url);
      }
      curl_lib::easy_cleanup(curl);
    }
  }
  if (d->cancel) {
    // A cancelled downloader is gone, and its part of a file with it.
    remove_package(d->file);
    std::lock_guard lock(g_downloaders_mutex);
    g_downloaders.erase(id);
    return;
  }
  // Part of a package is of no use: a retry downloads it whole into a folder of its own.
  if (error) remove_package(d->file);
  std::lock_guard lock(d->mutex);
  d->finished = true;
  if (error) {
    d->error = error;
    return;
  }
  // A server that never told the size has sent all of it now.
  if (!d->total) d->total = d->downloaded;
  std::lock_guard all(g_downloaders_mutex);
  g_downloaded[d->url] = d->file;
}

// A folder of this user's alone for the package.
std::optional<std::filesystem::path> private_folder() {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / (cfg::APP_NAME() + "-update-XXXXXX")).string();
  if (ec || ::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(pattern);
}

void start_download(const std::string& url) {
  if (!is_web_address(url)) {
    send_global_event("main", {{"name", "download-new-version"}, {"error", "Not a web address: " + url}});
    return;
  }
  const auto folder = private_folder();
  if (!folder) {
    send_global_event("main", {{"name", "download-new-version"}, {"error", "No folder for the download"}});
    return;
  }
  auto d = std::make_shared<Downloader>();
  d->url = url;
  const auto slash = url.find_last_of('/');
  std::string name = url.substr(slash + 1);
  name = name.substr(0, name.find_first_of("?#"));
  d->file = *folder / (name.empty() || name == "." || name == ".." ? std::string("update.dmg") : name);
  std::string id;
  {
    std::lock_guard lock(g_downloaders_mutex);
    id = std::to_string(g_next_id++);
    g_downloaders[id] = d;
  }
  std::thread([id, d] { run_download(id, d); }).detach();
  send_global_event("main", {{"name", "download-new-version"}, {"id", id}});
}

// Nothing of the package is run here: the core only checks that it was downloaded whole and
// says so; a package that was not is an error the UI shows.
void update_me(const std::string& url) {
  std::filesystem::path file;
  {
    std::lock_guard lock(g_downloaders_mutex);
    if (auto it = g_downloaded.find(url); it != g_downloaded.end()) file = it->second;
  }
  std::error_code ec;
  if (file.empty() || !std::filesystem::is_regular_file(file, ec)) {
    send_global_event("main", {{"name", "update-me"}, {"error", "The update package was not downloaded: " + url}});
    return;
  }
  std::fprintf(stderr, "update package ready: %s\n", file.c_str());
}

}  // namespace

std::string download_state(const std::string& id) {
  if (auto& damaged = test::update_settings().damaged_state_answers; damaged > 0) {
    --damaged;
    return "{\"total_size\":";
  }
  std::shared_ptr<Downloader> d;
  {
    std::lock_guard lock(g_downloaders_mutex);
    if (auto it = g_downloaders.find(id); it != g_downloaders.end()) d = it->second;
  }
  if (!d) return "error:Downloader not found";
  std::lock_guard lock(d->mutex);
  nlohmann::json state = {{"total_size", nullptr},
                          {"downloaded_size", d->downloaded},
                          {"finished", d->finished},
                          {"error", nullptr}};
  if (d->total) state["total_size"] = *d->total;
  if (d->error) state["error"] = *d->error;
  return state.dump();
}

bool answer_common_value(const std::string& key, Reply<std::string>& reply) {
  if (key.starts_with(kVerifiedPrefix)) {
    std::thread([page = key.substr(kVerifiedPrefix.size()), r = std::move(reply)]() mutable { r.ok(verify(page)); })
        .detach();
    return true;
  }
  if (key.starts_with(kDataPrefix)) {
    reply.ok(download_state(key.substr(kDataPrefix.size())));
    return true;
  }
  if (key == "is-printer-installed") {
    const auto& machine = test::simulated_machine();
    const auto delay = machine.printer_answer_delay;
    if (delay.count() == 0) {
      reply.ok(machine.printer_installed);
      return true;
    }
    std::thread([delay, answer = machine.printer_installed, r = std::move(reply)]() mutable {
      std::this_thread::sleep_for(delay);
      r.ok(answer);
    }).detach();
    return true;
  }
  return false;
}

void reset_downloads() {
  std::lock_guard lock(g_downloaders_mutex);
  for (auto& [id, d] : g_downloaders) d->cancel = true;
  g_downloaders.clear();
  g_downloaded.clear();
}

namespace test {
UpdateSettings& update_settings() {
  static UpdateSettings settings;
  return settings;
}
}  // namespace test

std::optional<std::string> download_common_sync(const std::string& key) {
  if (key.starts_with(kDataPrefix)) return download_state(key.substr(kDataPrefix.size()));
  return std::nullopt;
}

namespace api {

void main_set_common(Reply<Unit> reply, std::string key, std::string value) {
  if (key == "download-new-version") {
    start_download(value);
  } else if (key == "cancel-downloader") {
    std::lock_guard lock(g_downloaders_mutex);
    if (auto it = g_downloaders.find(value); it != g_downloaders.end()) {
      const std::shared_ptr<Downloader> d = it->second;
      d->cancel = true;
      // A finished download has no transfer left to notice the flag.
      bool finished = false;
      {
        std::lock_guard state(d->mutex);
        finished = d->finished;
      }
      if (finished) g_downloaders.erase(it);
    }
  } else if (key == "remove-downloader") {
    std::lock_guard lock(g_downloaders_mutex);
    g_downloaders.erase(value);
  } else if (key == "update-me") {
    update_me(value);
  }
  reply.ok();
}

}  // namespace api
}  // namespace corvalis_core
