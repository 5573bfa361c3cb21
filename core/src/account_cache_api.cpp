// The account server the UI talks to, and the address-book and group caches the main window reads
// at start-up, kept sealed beside the other records.
#include "zev_common/config/options.h"
#include "zev_common/config/paths.h"
#include "sealed_file.h"
#include "wire_api.h"

namespace corvalis_core {
namespace {

std::filesystem::path cache_path(std::string_view name) { return zev_common::config::config_folder_path(name); }

void save(Reply<Unit> reply, std::string_view name, const std::string& json) {
  if (!store_sealed_file(cache_path(name), json)) return reply.fail("STORE", "the cache was not stored");
  reply.ok();
}

void clear(Reply<Unit> reply, std::string_view name) {
  std::error_code ignored;
  std::filesystem::remove(cache_path(name), ignored);
  reply.ok();
}

// The empty text when nothing usable is stored.
void load(Reply<std::string> reply, std::string_view name) {
  reply.ok(load_sealed_file(cache_path(name)).value_or(""));
}

}  // namespace

namespace api {

// The base URL every account request appends its "/api/..." path to; empty when no account server
// is configured.
void main_get_api_server(Reply<std::string> reply) { reply.ok(zev_common::config::get_option("api-server")); }

void main_save_ab(Reply<Unit> reply, std::string json) { save(std::move(reply), "ab_cache", json); }
void main_load_ab(Reply<std::string> reply) { load(std::move(reply), "ab_cache"); }
void main_clear_ab(Reply<Unit> reply) { clear(std::move(reply), "ab_cache"); }

void main_save_group(Reply<Unit> reply, std::string json) { save(std::move(reply), "group_cache", json); }
void main_load_group(Reply<std::string> reply) { load(std::move(reply), "group_cache"); }
void main_clear_group(Reply<Unit> reply) { clear(std::move(reply), "group_cache"); }

}  // namespace api
}  // namespace corvalis_core
